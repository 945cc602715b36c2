// The reset of what the program keeps for a run: each part back as at the program's start.
#include "app/program_state.h"

#include <filesystem>
#include <string>

#include "analysis/printer.h"
#include "forms/form.h"
#include "platform/print_dest.h"
#include "screen/console.h"
#include "screen/keyboard.h"
#include "screen/screen_file.h"
#include "support/program_fixture.h"
#include "support/scoped_env.h"

namespace qv {
namespace {

using ProgramStateTest = testing::ProgramTest;

// Counts the jobs it is given and takes every byte.
class CountingDestination : public platform::PrintDestination {
 public:
  bool open_job(const platform::PrintJobInfo&, std::string*) override {
    ++opened;
    return true;
  }
  uint8_t put_byte(uint8_t) override { return 0; }
  bool close_job(std::string*) override { return true; }

  int opened = 0;
};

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
  CountingDestination chosen;
  use_print_destination(&chosen);

  reset_program_state();

  EXPECT_EQ(active_key_table().left_key, kBuiltinKeyTable.left_key);
  EXPECT_EQ(exit_keys[0], 0);
  EXPECT_EQ(shift_state(), fresh_shift);
  EXPECT_EQ(text_attr, 0x07);
  EXPECT_EQ(g_screen_handle, -1);
  EXPECT_EQ(load_screen_file("QUORVANT.SCN", 1), 0);  // the first slot is free again
  // The next report goes where the environment says, not to the destination chosen before.
  testing::ScopedEnv printer("QUORVANT_PRINTER", "file:out.prn");
  EXPECT_EQ(print_wide_report(), 0);
  end_print_job();
  EXPECT_EQ(chosen.opened, 0);
  EXPECT_TRUE(std::filesystem::exists("out.prn"));
}

}  // namespace
}  // namespace qv
