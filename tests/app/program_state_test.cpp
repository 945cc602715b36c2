// The reset of what the program keeps for a run: each part back as at the program's start.
#include "app/program_state.h"

#include "forms/form.h"
#include "screen/console.h"
#include "screen/keyboard.h"
#include "screen/screen_file.h"
#include "support/program_fixture.h"

namespace qv {
namespace {

using ProgramStateTest = testing::ProgramTest;

TEST_F(ProgramStateTest, PutsBackWhatARunLeaves) {
  KeyTable table = kBuiltinKeyTable;
  table.left_key = KEY_F8;
  install_key_table(table);
  const KeyCode exits[] = {KEY_F9, 0};
  set_exit_keys(exits);
  const int fresh_shift = shift_state();
  keys.push_key(KEY_INS);
  get_key();
  ASSERT_NE(shift_state(), fresh_shift);  // Insert is on
  text_attr = 0x4F;
  g_screen_handle = load_screen_file("QUORVANT.SCN", 1);
  ASSERT_EQ(g_screen_handle, 0);

  reset_program_state();

  EXPECT_EQ(active_key_table().left_key, kBuiltinKeyTable.left_key);
  EXPECT_EQ(exit_keys[0], 0);
  EXPECT_EQ(shift_state(), fresh_shift);
  EXPECT_EQ(text_attr, 0x07);
  EXPECT_EQ(g_screen_handle, -1);
  EXPECT_EQ(load_screen_file("QUORVANT.SCN", 1), 0);  // the first slot is free again
}

}  // namespace
}  // namespace qv
