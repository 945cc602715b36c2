// The active key table, the exit-key list, the initial insert mode and the key filters.
#include <array>
#include <cstddef>
#include <cstdio>

#include "forms/editing.h"
#include "forms/form.h"

namespace qv {

KeyCode exit_keys[kExitKeySlots] = {};

namespace {

// The key table in force; only this file writes it, and reset_forms() puts it back.
KeyTable g_active = kBuiltinKeyTable;

// Copies a 0-terminated list into exit_keys from `at`, cut so that the terminator always
// lands inside the slots.
void copy_exit_list(int at, const KeyCode* list) {
  int i = at;
  if (list != nullptr) {
    for (const KeyCode* k = list; *k != 0 && i < kExitKeySlots - 1; ++k) exit_keys[i++] = *k;
  }
  exit_keys[i] = 0;
}

int terminator_index() {
  for (int i = 0; i < kExitKeySlots; ++i)
    if (exit_keys[i] == 0) return i;
  return kExitKeySlots - 1;  // not reached: every write keeps a terminator
}

}  // namespace

namespace forms_detail {

const char kBlankLine[kFillLength + 1] =
    "                                                                                ";
const char kUnderscoreLine[kFillLength + 1] =
    "________________________________________________________________________________";

}  // namespace forms_detail

void install_key_table(const KeyTable& table) {
  g_active = table;
}

const KeyTable& active_key_table() {
  return g_active;
}

namespace {

using KeySlot = KeyCode KeyTable::*;
constexpr auto kActionCount = static_cast<std::size_t>(EditAction::Count);

constexpr std::size_t index_of(EditAction action) {
  return static_cast<std::size_t>(action);
}

// The key table slot of each action, indexed by the action; None has none.
constexpr std::array<KeySlot, kActionCount> kSlotOfAction = [] {
  std::array<KeySlot, kActionCount> slots{};
  slots[index_of(EditAction::CursorLeft)] = &KeyTable::left_key;
  slots[index_of(EditAction::CursorRight)] = &KeyTable::right_key;
  slots[index_of(EditAction::DeleteLeft)] = &KeyTable::delete_left_key;
  slots[index_of(EditAction::DeleteAtCursor)] = &KeyTable::delete_key;
  slots[index_of(EditAction::ClearField)] = &KeyTable::clear_key;
  slots[index_of(EditAction::Accept)] = &KeyTable::accept_key;
  slots[index_of(EditAction::AcceptAlt)] = &KeyTable::accept_alt_key;
  slots[index_of(EditAction::InsertToggle)] = &KeyTable::insert_key;
  slots[index_of(EditAction::Home)] = &KeyTable::home_key;
  slots[index_of(EditAction::End)] = &KeyTable::end_key;
  slots[index_of(EditAction::CtrlHome)] = &KeyTable::ctrl_home_key;
  slots[index_of(EditAction::CtrlEnd)] = &KeyTable::ctrl_end_key;
  slots[index_of(EditAction::CtrlLeft)] = &KeyTable::ctrl_left_key;
  slots[index_of(EditAction::CtrlRight)] = &KeyTable::ctrl_right_key;
  return slots;
}();

constexpr bool every_action_has_its_own_slot() {
  if (kSlotOfAction[index_of(EditAction::None)] != nullptr) return false;
  for (std::size_t a = 1; a < kActionCount; ++a) {
    if (kSlotOfAction[a] == nullptr) return false;
    for (std::size_t b = a + 1; b < kActionCount; ++b)
      if (kSlotOfAction[a] == kSlotOfAction[b]) return false;
  }
  return true;
}
static_assert(every_action_has_its_own_slot(), "each edit action needs a key table slot");

}  // namespace

EditAction map_edit_key(KeyCode key) {
  if (key == 0) return EditAction::None;
  for (std::size_t a = 1; a < kActionCount; ++a)
    if (g_active.*kSlotOfAction[a] == key) return static_cast<EditAction>(a);
  return EditAction::None;
}

void set_exit_keys(const KeyCode* list) {
  copy_exit_list(0, list);
}

void push_exit_keys(const KeyCode* list) {
  if (list == nullptr || list[0] == 0) return;
  const int end = terminator_index();
  // The separator needs a terminator behind it; without that room the push is dropped.
  if (end + 1 >= kExitKeySlots) return;
  exit_keys[end] = kExitKeySeparator;
  copy_exit_list(end + 1, list);
}

void pop_exit_keys() {
  const int end = terminator_index();
  for (int i = end - 1; i >= 0; --i) {
    if (exit_keys[i] == kExitKeySeparator) {
      exit_keys[i] = 0;
      return;
    }
  }
}

bool is_exit_key(KeyCode key) {
  if (key == kExitKeySeparator) return false;
  for (int i = 0; i < kExitKeySlots && exit_keys[i] != 0; ++i)
    if (exit_keys[i] == key) return true;
  return false;
}

bool initial_insert_mode() {
  if (g_active.insert_policy == '-') return false;
  if (g_active.insert_policy == '+') return true;
  if (g_active.insert_key == 0) return false;
  // Only the Insert toggle alone counts: with Num Lock or Caps Lock on as well it is overwrite.
  return shift_state() == 0x80;
}

namespace {

// A character without a PC letter reaches only a text editor, which tells the user so; a
// number field passes it over as it does letters.
KeyCode read_filtered(bool (*accepts)(uint8_t), bool take_not_in_pc_set) {
  for (;;) {
    const KeyCode key = get_key();
    if (map_edit_key(key) != EditAction::None || is_exit_key(key) || accepts(key & 0xFF))
      return key;
    if (take_not_in_pc_set && key == KEY_NOT_IN_PC_SET && key_typed_outside_pc_set() != 0)
      return key;
  }
}

// Code page 437's letters and signs above 0x7F are text too (names such as "M\x81ller"), as
// the terminal delivers them for the characters typed; 0x7F is the delete key's code.
bool printable(uint8_t ch) {
  return (ch >= 0x20 && ch <= 0x7E) || ch >= 0x80;
}
bool digit(uint8_t ch) {
  return ch >= '0' && ch <= '9';
}
bool integer_char(uint8_t ch) {
  return digit(ch) || ch == '-';
}
bool decimal_char(uint8_t ch) {
  return digit(ch) || ch == '-' || ch == '.';
}

}  // namespace

KeyCode read_text_key() {
  return read_filtered(printable, true);
}
KeyCode read_integer_key() {
  return read_filtered(integer_char, false);
}
KeyCode read_decimal_key() {
  return read_filtered(decimal_char, false);
}

namespace forms_detail {

bool TypedCharacterNote::refused(KeyCode key) {
  note_.hide();
  if (key != KEY_NOT_IN_PC_SET || key_typed_outside_pc_set() == 0) return false;
  sound_bell();
  note_.show("That character is not in the PC character set: not typed");
  return true;
}

void TypedCharacterNote::typed(uint8_t ch) {
  if (stand_in_noted_ || key_typed_outside_pc_set() == 0) return;
  char text[KeyLineNote::kLastCol + 1];
  std::snprintf(text, sizeof text, "That letter is not in the PC character set: typed as \"%c\"",
                static_cast<char>(ch));
  note_.show(text);
  stand_in_noted_ = true;
}

}  // namespace forms_detail

void reset_forms() {
  g_active = kBuiltinKeyTable;
  for (KeyCode& k : exit_keys) k = 0;
}

}  // namespace qv
