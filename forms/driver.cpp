// The form driver: drawing a range of fields and moving between them while they are edited.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "forms/editing.h"
#include "forms/form.h"
#include "screen/decimal_text.h"
#include "screen/screen_file.h"

namespace qv {

namespace forms_detail {

// The count is held to kFillLength so that no more is asked of fill_line than a fill line holds.
void put_run(int row, int col, int count, const char* fill_line) {
  if (count <= 0) return;
  put_field(row, col, count < kFillLength ? count : kFillLength, fill_line);
}

void put_right(int row, int col, int width, const char* text) {
  if (width <= 0) return;
  const int len = static_cast<int>(std::strlen(text));
  // A text too long for the field starts at its left edge and only width characters are asked for.
  // A shorter one is moved right: 7 characters in a width of 12 at column 32 start at column 37.
  if (len >= width) {
    put_field(row, col, width, text);
  } else {
    put_field(row, col + width - len, len, text);
  }
}

void fixed_text(double x, int decimals, char* out) {
  if (decimals < 0) decimals = 0;
  if (decimals > kMaxFixedDecimals) decimals = kMaxFixedDecimals;
  // The formatter's domain: finite values below 10^19, whose text always fits kNumberTextSize.
  if (!std::isfinite(x) || std::fabs(x) >= 1e19) {
    // The empty text is the sign for "cannot be shown", which field_text turns into asterisks.
    out[0] = '\0';
    return;
  }
  format_fixed(x, decimals, out);
}

void field_text(double x, int decimals, int width, char* out) {
  // The width is limited first because the asterisks and their closing zero are written into out,
  // which must have kNumberTextSize bytes.
  if (width > kNumberTextSize - 1) width = kNumberTextSize - 1;
  if (width < 0) width = 0;
  fixed_text(x, decimals, out);
  const std::size_t room = static_cast<std::size_t>(width);
  if (out[0] != '\0' && std::strlen(out) <= room) return;
  // A number that is too wide gives up its decimals before it gives up its digits. With two
  // decimals, 250.25 fits a width of 6; in a width of 4 it becomes 250, and in a width of 2 it
  // becomes **.
  if (out[0] != '\0' && decimals > 0) {
    fixed_text(x, 0, out);
    if (std::strlen(out) <= room) return;
  }
  std::memset(out, '*', room);
  out[room] = '\0';
}

}  // namespace forms_detail

using namespace forms_detail;

namespace {

int field_type(const FieldDesc& f) {
  // The sign of the type is a flag of its own: run_form ends after Enter on a field with a
  // negative type. Drawing and editing need only the kind, hence the absolute value.
  return std::abs(static_cast<int>(f.type));
}

// A text of `width` characters has room for width + 1 bytes, so never read further.
int text_length(const char* text, int limit) {
  // A negative limit must not reach strnlen, where it would turn into a huge unsigned length.
  return limit <= 0 ? 0 : static_cast<int>(strnlen(text, static_cast<std::size_t>(limit)));
}

// The type decides how f.value is read: characters for texts, a double for decimals, an int16_t
// for integers and choices. A table entry whose type and pointer disagree would read the wrong
// memory.
void draw_field(const FieldDesc& f) {
  char number[kNumberTextSize];
  switch (field_type(f)) {
    case kTextField: {
      const char* text = static_cast<const char*>(f.value);
      put_field(f.row, f.col, text_length(text, f.width), text);
      break;
    }
    case kControlStringField: {
      const char* text = static_cast<const char*>(f.value);
      // The text is held to the smaller of f.a and the width, so a larger f.a cannot draw past the
      // field.
      put_field(f.row, f.col, text_length(text, f.a < f.width ? f.a : f.width), text);
      break;
    }
    case kDecimalField: {
      const double v = *static_cast<const double*>(f.value);
      // Zero is left undrawn, so the field keeps whatever the screen already shows there.
      if (v == 0.0) break;
      field_text(v, f.b, f.width, number);
      put_right(f.row, f.col, f.width, number);
      break;
    }
    case kIntegerField: {
      const int16_t v = *static_cast<const int16_t*>(f.value);
      if (v == 0) break;
      field_text(v, 0, f.width, number);
      put_right(f.row, f.col, f.width, number);
      break;
    }
    case kYesNoField:
      draw_choice(f.row, f.col, *static_cast<const int16_t*>(f.value), yes_no_choices, 2,
                  field_attr, choice_blank_attr);
      break;
    case kPlanField:
      draw_choice(f.row, f.col, *static_cast<const int16_t*>(f.value), plan_choices, 2, field_attr,
                  choice_blank_attr);
      break;
    default:
      break;
  }
}

// A field of an unknown type has nothing to edit: it waits for a key that leaves it.
KeyCode pass_field() {
  for (;;) {
    const KeyCode key = read_text_key();
    const EditAction action = map_edit_key(key);
    if (action == EditAction::Accept || action == EditAction::AcceptAlt || is_exit_key(key))
      return key;
  }
}

// Each editor writes straight into the caller's variable through f.value and returns the key that
// ended it, which is all run_form needs to choose the next field.
KeyCode edit_field(const FieldDesc& f) {
  switch (field_type(f)) {
    case kTextField:
      return edit_text(f.row, f.col, edit_attr, field_attr, static_cast<char*>(f.value), f.width,
                       read_text_key);
    case kControlStringField:
      return edit_control_string(f.row, f.col, edit_attr, field_attr, static_cast<char*>(f.value),
                                 f.width, f.a, f.b, get_key);
    case kDecimalField:
      return edit_decimal(f.row, f.col, edit_attr, field_attr, static_cast<double*>(f.value),
                          f.width, f.a, f.b, read_decimal_key);
    case kIntegerField:
      return edit_integer(f.row, f.col, edit_attr, field_attr, static_cast<int16_t*>(f.value),
                          f.width, read_integer_key);
    case kYesNoField:
      return edit_choice(f.row, f.col, yes_no_choices, 2, edit_attr, field_attr, choice_blank_attr,
                         static_cast<int16_t*>(f.value), read_text_key);
    case kPlanField:
      return edit_choice(f.row, f.col, plan_choices, 2, edit_attr, field_attr, choice_blank_attr,
                         static_cast<int16_t*>(f.value), read_text_key);
    default:
      return pass_field();
  }
}

}  // namespace

void draw_fields(int first, int last, const FieldDesc* table, int screen) {
  const TextAttrGuard keep_attr;
  // The background goes first, since showing it afterwards would cover the fields. Callers that
  // only refresh values pass kNoScreen.
  if (screen != kNoScreen) show_screen(g_screen_handle, screen);
  for (int i = first; i <= last; ++i) {
    text_attr = field_attr;
    draw_field(table[i]);
  }
}

KeyCode run_form(int first, int last, int& current, const FieldDesc* table,
                 const KeyCode* exit_list) {
  static const KeyCode kDriverKeys[] = {KEY_UP, KEY_DOWN, 0};
  // The caller's list is set first and the driver's Up and Down are added to it, so the editors
  // also return on those two. The pop after the loop takes them off again.
  set_exit_keys(exit_list);
  push_exit_keys(kDriverKeys);

  // A starting field outside the range is moved to its nearer end: with fields 3 to 9, a current
  // of 12 starts at 9.
  int c = current < first ? first : (current > last ? last : current);
  KeyCode key = 0;
  for (bool finished = false; !finished;) {
    const FieldDesc& f = table[c];
    key = edit_field(f);
    switch (key) {
      case 0:  // a choice hot key
      case KEY_ENTER:
      case KEY_PAD_PLUS:
        // The position advances even when this ends the form, so current then names the following
        // field, or first after the last.
        finished = f.type < 0;
        c = c == last ? first : c + 1;
        break;
      // Up and Down never end the form, whatever the sign of the type. In a range of 2 to 5, Down
      // from 5 goes to 2 and Up from 2 goes to 5.
      case KEY_DOWN:
        c = c == last ? first : c + 1;
        break;
      case KEY_UP:
        c = c == first ? last : c - 1;
        break;
      // Any other key returned by an editor ends the form without moving, so the caller gets the
      // key together with the field it was pressed in.
      default:
        finished = true;
        break;
    }
  }

  pop_exit_keys();
  current = c;
  return key;
}

}  // namespace qv
