// Table-driven data-entry forms: field table, key table, exit keys, driver and editors.
#pragma once

#include <cstdint>

#include "platform/palette.h"
#include "screen/keyboard.h"

namespace qv {

// One entry of a field table. A negative type -t is type t with the return mark.
struct FieldDesc {
  int16_t row;
  int16_t col;
  int16_t width;
  int16_t type;
  int16_t a;
  int16_t b;
  void* value;
};

// Field type codes.
inline constexpr int16_t kTextField = 1;
inline constexpr int16_t kControlStringField = 2;
inline constexpr int16_t kDecimalField = 3;
inline constexpr int16_t kIntegerField = 4;
inline constexpr int16_t kYesNoField = 5;
inline constexpr int16_t kPlanField = 6;

struct KeyTable {
  KeyCode left_key;
  KeyCode right_key;
  KeyCode delete_left_key;
  KeyCode delete_key;
  KeyCode clear_key;
  uint8_t clear_on_first_key;
  KeyCode accept_key;
  KeyCode accept_alt_key;
  KeyCode insert_key;
  char insert_policy;  // '+' insert, '-' overwrite, other: follow the Insert toggle
  KeyCode home_key;
  KeyCode end_key;
  KeyCode ctrl_home_key;
  KeyCode ctrl_end_key;
  KeyCode ctrl_left_key;
  KeyCode ctrl_right_key;
};

enum class EditAction : int {
  None = 0,
  CursorLeft = 1,
  CursorRight = 2,
  DeleteLeft = 3,
  DeleteAtCursor = 4,
  ClearField = 5,
  Accept = 6,
  AcceptAlt = 7,
  InsertToggle = 8,
  Home = 9,
  End = 10,
  CtrlHome = 11,
  CtrlEnd = 12,
  CtrlLeft = 13,
  CtrlRight = 14,
  // Not an action: one past the last, so the size of a table indexed by action.
  Count,
};

// Display attributes of the editors.
inline constexpr uint8_t edit_attr = palette::kEditField;
inline constexpr uint8_t field_attr = palette::kField;
inline constexpr uint8_t choice_blank_attr = palette::kField;

// The key table in force before any form installs one: Esc clears a field and a first key
// does not replace it.
inline constexpr KeyTable kBuiltinKeyTable = {
    .left_key = KEY_LEFT,
    .right_key = KEY_RIGHT,
    .delete_left_key = KEY_BACKSPACE,
    .delete_key = KEY_DEL,
    .clear_key = KEY_ESC,
    .clear_on_first_key = 0,
    .accept_key = KEY_ENTER,
    .accept_alt_key = KEY_PAD_PLUS,
    .insert_key = KEY_INS,
    .insert_policy = 0,
    .home_key = KEY_HOME,
    .end_key = KEY_END,
    .ctrl_home_key = KEY_CTRL_HOME,
    .ctrl_end_key = KEY_CTRL_END,
    .ctrl_left_key = KEY_CTRL_LEFT,
    .ctrl_right_key = KEY_CTRL_RIGHT,
};
// The table in force is kept by the forms library alone: installed here, read through
// active_key_table(), put back to kBuiltinKeyTable by reset_forms().
void install_key_table(const KeyTable& table);
const KeyTable& active_key_table();
// The action of the first slot, in action order, that holds `key`; None for none.
EditAction map_edit_key(KeyCode key);

// The exit-key list: keys up to the first 0; 0xFFFF separates a pushed list. Written only
// through the functions below; reset_forms() empties it.
inline constexpr int kExitKeySlots = 50;
inline constexpr KeyCode kExitKeySeparator = 0xFFFF;
extern KeyCode exit_keys[kExitKeySlots];
void set_exit_keys(const KeyCode* list);
void push_exit_keys(const KeyCode* list);
void pop_exit_keys();
bool is_exit_key(KeyCode key);

bool initial_insert_mode();

using ReadKeyFn = KeyCode (*)();
KeyCode read_text_key();
KeyCode read_integer_key();
KeyCode read_decimal_key();

// Paints screen `screen` first unless it is kNoScreen, then the values of entries first..last.
inline constexpr int kNoScreen = -1;
void draw_fields(int first, int last, const FieldDesc* table, int screen);
// Edits fields first..last from `current` until a key ends the run; returns that key.
KeyCode run_form(int first, int last, int& current, const FieldDesc* table,
                 const KeyCode* exit_list);

KeyCode edit_text(int row, int col, uint8_t edit_attr, uint8_t field_attr, char* text, int width,
                  ReadKeyFn read_key);
KeyCode edit_control_string(int row, int col, uint8_t edit_attr, uint8_t field_attr, char* text,
                            int width, int window, int step, ReadKeyFn read_key);
KeyCode edit_decimal(int row, int col, uint8_t edit_attr, uint8_t field_attr, double* value,
                     int width, int a, int b, ReadKeyFn read_key);
KeyCode edit_integer(int row, int col, uint8_t edit_attr, uint8_t field_attr, int16_t* value,
                     int width, ReadKeyFn read_key);

struct ChoiceItem {
  const char* label;
  uint16_t hot_key;  // scan code high (0xFF any), character low (0xFF any)
  int16_t choice_value;
};
extern const ChoiceItem yes_no_choices[2];
extern const ChoiceItem plan_choices[2];

KeyCode edit_choice(int row, int col, const ChoiceItem* choices, int count, uint8_t edit_attr,
                    uint8_t field_attr, uint8_t choice_blank_attr, int16_t* value,
                    ReadKeyFn read_key);
void draw_choice(int row, int col, int current, const ChoiceItem* choices, int count,
                 uint8_t field_attr, uint8_t choice_blank_attr);

// Puts the forms library's whole state, the key table in force and the exit-key list, back
// as at program start (for a fresh run).
void reset_forms();

}  // namespace qv
