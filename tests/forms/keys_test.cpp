// Key table, action mapping, exit-key list, initial insert mode and key filters.
#include <vector>

#include "tests/forms/form_fixture.h"

namespace qv::testing {
namespace {

using KeysTest = FormTest;

TEST_F(KeysTest, BuiltInTableUntilOneIsInstalled) {
  using enum EditAction;
  // SetUp has already installed the forms' table, so it has to be dropped here or the builtin
  // column would be checked against the wrong table.
  reset_forms();
  struct Case {
    KeyCode key;
    EditAction builtin, forms;
  };
  // Esc is the one key whose two columns differ, because the forms' table sets its clear slot to
  // 0. That empty slot must not match key code 0 either, so Ctrl+Break maps to None under both
  // tables.
  const Case cases[] = {
      {KEY_LEFT, CursorLeft, CursorLeft},
      {KEY_RIGHT, CursorRight, CursorRight},
      {KEY_BACKSPACE, DeleteLeft, DeleteLeft},
      {KEY_DEL, DeleteAtCursor, DeleteAtCursor},
      {KEY_ESC, ClearField, None},
      {KEY_ENTER, Accept, Accept},
      {KEY_PAD_PLUS, AcceptAlt, AcceptAlt},
      {KEY_INS, InsertToggle, InsertToggle},
      {KEY_HOME, Home, Home},
      {KEY_END, End, End},
      {KEY_CTRL_HOME, CtrlHome, CtrlHome},
      {KEY_CTRL_END, CtrlEnd, CtrlEnd},
      {KEY_CTRL_LEFT, CtrlLeft, CtrlLeft},
      {KEY_CTRL_RIGHT, CtrlRight, CtrlRight},
      {0, None, None},
      {0x1E61, None, None},
      {0x0D2B, None, None},  // the main keyboard's +, not the keypad's
  };
  EXPECT_EQ(active_key_table().clear_on_first_key, 0);
  EXPECT_EQ(active_key_table().insert_policy, 0);
  for (const Case& c : cases) EXPECT_EQ(map_edit_key(c.key), c.builtin) << std::hex << c.key;
  install_key_table(forms_key_table());
  for (const Case& c : cases) EXPECT_EQ(map_edit_key(c.key), c.forms) << std::hex << c.key;
}

TEST_F(KeysTest, FirstMatchingSlotWins) {
  using enum EditAction;
  KeyTable t = forms_key_table();
  // KEY_LEFT now sits in two slots, and the lookup has to settle on CursorLeft, not Home. The
  // emptied end slot leaves KEY_END without an action.
  t.home_key = KEY_LEFT;  // also bound to an earlier slot
  t.end_key = 0;
  install_key_table(t);
  EXPECT_EQ(map_edit_key(KEY_LEFT), CursorLeft);
  EXPECT_EQ(map_edit_key(KEY_END), None);
}

TEST_F(KeysTest, ExitListPushPop) {
  const KeyCode caller[] = {KEY_F2, KEY_F9, 0};
  const KeyCode driver[] = {KEY_UP, KEY_DOWN, 0};
  const KeyCode empty[] = {0};
  set_exit_keys(caller);
  push_exit_keys(empty);  // nothing pushed: a pop must still find no separator
  push_exit_keys(driver);
  // Six codes cover the whole list: two caller keys, the 0xFFFF separator, two driver keys and the
  // closing 0.
  const std::vector<KeyCode> pushed(exit_keys, exit_keys + 6);
  EXPECT_EQ(pushed, (std::vector<KeyCode>{KEY_F2, KEY_F9, 0xFFFF, KEY_UP, KEY_DOWN, 0}));
  EXPECT_TRUE(is_exit_key(KEY_DOWN));
  // The separator and the terminator are stored among the keys but must not count as keys;
  // otherwise Ctrl+Break, whose code is 0, would end a form.
  EXPECT_FALSE(is_exit_key(0xFFFF));
  EXPECT_FALSE(is_exit_key(0));
  pop_exit_keys();
  EXPECT_TRUE(is_exit_key(KEY_F9));
  EXPECT_FALSE(is_exit_key(KEY_UP));
  pop_exit_keys();  // no separator left: unchanged
  EXPECT_TRUE(is_exit_key(KEY_F2));
  EXPECT_TRUE(is_exit_key(KEY_F9));
}

// The last slot is reserved for the terminator, so of 60 keys the first 49 are kept and the 50th
// is dropped. A push into that full list must leave it unchanged.
TEST_F(KeysTest, ExitListNeverOutgrowsItsSlots) {
  std::vector<KeyCode> many;
  for (int i = 1; i <= 60; ++i) many.push_back(static_cast<KeyCode>(0x1000 + i));
  many.push_back(0);
  set_exit_keys(many.data());
  EXPECT_EQ(exit_keys[kExitKeySlots - 1], 0);
  EXPECT_TRUE(is_exit_key(0x1000 + 49));
  EXPECT_FALSE(is_exit_key(0x1000 + 50));

  const KeyCode driver[] = {KEY_UP, KEY_DOWN, 0};
  push_exit_keys(driver);  // no room left: dropped
  EXPECT_FALSE(is_exit_key(KEY_UP));

  many[47] = 0;  // 47 keys: room for the separator and one pushed key
  set_exit_keys(many.data());
  // The 47 caller keys fill indexes 0 to 46, the separator takes 47, KEY_UP takes 48 and the
  // terminator 49, so KEY_DOWN is cut off.
  push_exit_keys(driver);
  EXPECT_EQ(exit_keys[47], 0xFFFF);
  EXPECT_TRUE(is_exit_key(KEY_UP));
  EXPECT_FALSE(is_exit_key(KEY_DOWN));
  EXPECT_EQ(exit_keys[kExitKeySlots - 1], 0);
  pop_exit_keys();
  EXPECT_FALSE(is_exit_key(KEY_UP));
  EXPECT_TRUE(is_exit_key(0x1000 + 47));
}

// Policy '+' forces insert and '-' forces overwrite, whatever the keyboard says. With 0 or an
// unknown policy the shift flags decide: 0x80 alone gives insert, while a further 0x20 or 0x40
// gives overwrite. Under policy 0 a table without an insert key also starts in overwrite.
TEST_F(KeysTest, InitialInsertMode) {
  struct Case {
    char policy;
    KeyCode insert_key;
    uint8_t shift;
    bool insert;
  };
  const Case cases[] = {
      {0, KEY_INS, 0x80, true},  {0, KEY_INS, 0xA0, false},   {0, KEY_INS, 0xC0, false},
      {0, KEY_INS, 0x00, false}, {0, 0, 0x80, false},         {'+', KEY_INS, 0x00, true},
      {'+', 0, 0xA0, true},      {'-', KEY_INS, 0x80, false}, {'x', KEY_INS, 0x80, true},
  };
  for (const Case& c : cases) {
    KeyTable t = forms_key_table();
    t.insert_policy = c.policy;
    t.insert_key = c.insert_key;
    install_key_table(t);
    keys.set_shift_state(c.shift);
    EXPECT_EQ(initial_insert_mode(), c.insert)
        << "policy " << int(c.policy) << " shift " << std::hex << int(c.shift);
  }
}

TEST_F(KeysTest, FiltersDiscardWhatTheFieldCannotUse) {
  // The list must be set before the filters run: F9 gets through because it is listed, while F2 is
  // discarded.
  const KeyCode exits[] = {KEY_F9, 0};
  set_exit_keys(exits);
  struct Case {
    ReadKeyFn filter;
    const char* keys;
    KeyCode want;
  };
  // A wanted code holds the scan code in its high byte and the ASCII character in its low byte, so
  // 0x0635 is the typed 5. The usable key comes last in each script, which is why nothing may
  // remain pending after one call.
  const Case cases[] = {
      {read_text_key, "[BRK][F2][#1E00]a", 0x1E61},
      {read_text_key, "[BRK][TAB][F9]", KEY_F9},
      {read_text_key, "[#0000][HOME]", KEY_HOME},
      {read_text_key, "[#011B]~", 0x297E},  // Esc has no action in the forms' table
      {read_integer_key, "a.+5", 0x0635},
      {read_integer_key, "x-", 0x0C2D},
      {read_integer_key, "[ESC][L]", KEY_LEFT},
      {read_decimal_key, "a,.", 0x342E},
      {read_decimal_key, "[F2][PLUS]", KEY_PAD_PLUS},
  };
  for (const Case& c : cases) {
    keys.clear_keys();
    push_script(c.keys);
    EXPECT_EQ(c.filter(), c.want) << c.keys;
    EXPECT_EQ(keys.pending(), 0u) << c.keys;
  }
}

}  // namespace
}  // namespace qv::testing
