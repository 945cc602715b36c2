// Choice fields: one label out of a short list, stepped through or picked by a hot key.
#include <cstring>

#include "forms/editing.h"
#include "forms/form.h"

namespace qv {

using namespace forms_detail;

// The high byte of a hot key is compared with the key's scan code and the low byte with its
// character; FF in either accepts anything. 0x15FF therefore answers to scan code 0x15 in upper or
// lower case. The last member is what the field stores.
const ChoiceItem yes_no_choices[2] = {
    {" Yes ", 0x15FF, 'y'},
    {" No ", 0x31FF, 'n'},
};

const ChoiceItem plan_choices[2] = {
    {" Bi-Weekly ", 0x30FF, 'B'},
    {" Semi-Monthly ", 0x1FFF, 'S'},
};

namespace {

constexpr uint16_t kAnyByte = 0xFF;
constexpr uint8_t kBlank = 0x20;

// The last item holding `value`; the first item when none does.
int selection_for(int value, const ChoiceItem* choices, int count) {
  int selected = 0;
  for (int i = 0; i < count; ++i)
    if (choices[i].choice_value == value) selected = i;
  return selected;
}

int label_length(const char* label) {
  // Blanking covers at most kFillLength columns, so a longer label is cut to what can be wiped
  // again.
  const int len = static_cast<int>(std::strlen(label));
  return len > kFillLength ? kFillLength : len;
}

int longest_label(const ChoiceItem* choices, int count) {
  int longest = 0;
  for (int i = 0; i < count; ++i) {
    const int len = label_length(choices[i].label);
    if (len > longest) longest = len;
  }
  return longest;
}

// The whole area of the longest label is blanked first, so a shorter label leaves no remains.
void show_label(int row, int col, const ChoiceItem& item, int longest, uint8_t label_attr,
                uint8_t blank_attr) {
  // Labels end just before col. With col 50 and the plan choices, 14 columns from 36 are blanked
  // and the 11 characters of " Bi-Weekly " start at 39.
  text_attr = blank_attr;
  put_run(row, col - longest, longest, kBlankLine);
  text_attr = label_attr;
  const int len = label_length(item.label);
  put_field(row, col - len, len, item.label);
}

bool hot_key_matches(uint16_t hot_key, KeyCode key) {
  const uint16_t scan = hot_key >> 8;
  const uint16_t ch = hot_key & 0xFF;
  return (scan == kAnyByte || scan == (key >> 8)) && (ch == kAnyByte || ch == (key & 0xFF));
}

}  // namespace

void draw_choice(int row, int col, int current, const ChoiceItem* choices, int count,
                 uint8_t field_attr, uint8_t choice_blank_attr) {
  if (count <= 0) return;
  const TextAttrGuard keep_attr;
  show_label(row, col, choices[selection_for(current, choices, count)],
             longest_label(choices, count), field_attr, choice_blank_attr);
}

KeyCode edit_choice(int row, int col, const ChoiceItem* choices, int count, uint8_t edit_attr,
                    uint8_t field_attr, uint8_t choice_blank_attr, int16_t* value,
                    ReadKeyFn read_key) {
  if (count <= 0) return 0;  // nothing to choose from: the field is passed as if picked
  if (read_key == nullptr) read_key = read_text_key;
  const TextAttrGuard keep_attr;
  // A stored value that matches no item starts on the first one, and leaving the field then stores
  // that item's value.
  int selected = selection_for(*value, choices, count);
  const int longest = longest_label(choices, count);
  set_cursor(row, col);

  KeyCode key = 0;
  for (;;) {
    show_label(row, col, choices[selected], longest, edit_attr, choice_blank_attr);
    key = read_key();
    const EditAction action = map_edit_key(key);
    if (action == EditAction::Accept || action == EditAction::AcceptAlt) break;
    bool carried_out = true;
    if (action == EditAction::CursorLeft) {
      // Stepping wraps round at both ends, so the index stays within the list.
      selected = selected == 0 ? count - 1 : selected - 1;
    } else if (action == EditAction::CursorRight) {
      selected = selected == count - 1 ? 0 : selected + 1;
    } else {
      carried_out = false;
    }
    if (carried_out) continue;
    // Tested after the stepping keys and before the hot keys: a key on the exit list leaves the
    // field even if it would also pick an item.
    if (is_exit_key(key)) break;
    const uint8_t ch = static_cast<uint8_t>(key & 0xFF);
    // Keys without a character stop here. Otherwise 0x3000 would pick the item with hot key
    // 0x30FF, since its scan code alone matches.
    if (ch == 0) continue;
    if (ch == kBlank) {
      selected = selected == count - 1 ? 0 : selected + 1;
      continue;
    }
    int hit = -1;
    // The first matching item wins when two share a hot key.
    for (int i = 0; i < count && hit < 0; ++i)
      if (hot_key_matches(choices[i].hot_key, key)) hit = i;
    if (hit >= 0) {
      selected = hit;
      // Zero tells run_form that an item was picked, and it moves on as it does after Enter.
      key = 0;
      break;
    }
  }

  // Every way out of the loop passes here, exit keys included, so the item shown last is stored
  // and no key restores the old value.
  show_label(row, col, choices[selected], longest, field_attr, choice_blank_attr);
  *value = choices[selected].choice_value;
  return key;
}

}  // namespace qv
