// The settings screen and the letterhead set-up, run through the whole program.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "app/records.h"
#include "app/settings_file.h"
#include "support/program_fixture.h"
#include "support/scoped_env.h"

namespace qv {
namespace {

using SettingsScreensTest = testing::ProgramTest;
using testing::read_file;
using testing::write_file;

constexpr const char* kNotSaved =
    "The settings could not be saved: Permission denied. Press any key.";

TEST_F(SettingsScreensTest, OnlyF9LeavesTheSettingsScreen) {
  bool saved_before_f9 = true;
  keys.on_key = [&, snap = keys.on_key](uint16_t k) {
    snap(k);
    if (k == KEY_F9) saved_before_f9 = std::filesystem::exists("QUORVANT.CFG");
  };
  keys.push_key(KEY_F2);
  keys.type("9");
  keys.push_keys({KEY_ESC, KEY_F2, KEY_F3, KEY_UP});
  const std::size_t before_f9 = next_key();
  keys.push_key(KEY_F9);
  ASSERT_EQ(run(), kStillRunning);

  EXPECT_EQ(shots[before_f9].cursor_row() + 1, 19);  // still on the settings form
  EXPECT_TRUE(shows_screen(shots[1], 4, {2, 9, 11, 16, 17, 18, 19}));
  EXPECT_FALSE(saved_before_f9);
  // F9 saved and the entry screen is back, waiting in the client name.
  EXPECT_EQ(read_file("QUORVANT.CFG").size(), 334u);
  EXPECT_EQ(cursor_row(), 5);
  EXPECT_EQ(g_setup.draft_fee, 9.0);
  g_setup = make_builtin_setup();
  load_settings();
  EXPECT_EQ(g_setup.draft_fee, 9.0);
}

// With no settings file in any place, the entry screen says once that the sample settings are
// in force, before any of them reaches a report.
TEST_F(SettingsScreensTest, NoSettingsFileAnywhereIsSaidOnce) {
  const std::string none = std::filesystem::current_path().string() + "/none";
  testing::ScopedEnv xdg("XDG_CONFIG_HOME", none.c_str());
  testing::ScopedEnv defaults("QUORVANT_DEFAULTS", none.c_str());
  const std::size_t told = next_key();
  keys.push_key(0x2D78);
  const std::size_t after = next_key();
  keys.push_key(KEY_F3);
  ASSERT_EQ(run(), kStillRunning);
  EXPECT_NE(text_of(shots[told], 24, 1, 80).find(kBuiltinSettingsMessage), std::string::npos)
      << text_of(shots[told], 24, 1, 80);
  EXPECT_EQ(text_of(shots[after], 24, 1, 80).find(kBuiltinSettingsMessage), std::string::npos);
}

// Another program saves a new fee while this one edits the credit rate: F2 showed the file's
// values, and F9 keeps both changes and says so.
TEST_F(SettingsScreensTest, ASaveMadeMeanwhileIsKeptBesideTheFieldsEditedHere) {
  g_setup = make_builtin_setup();
  g_setup.draft_fee = 1.5;
  ASSERT_TRUE(save_settings().ok);
  g_setup = make_builtin_setup();  // this program started before that save
  keys.on_key = [&, snap = keys.on_key](uint16_t k) {
    snap(k);
    if (k != KEY_F9) return;
    const SetupRecord mine = g_setup;
    g_setup = make_builtin_setup();
    g_setup.draft_fee = 4.2;  // the other program's save
    g_setup.credit_rate = 7.0;
    ASSERT_TRUE(save_settings().ok);
    g_setup = mine;
  };
  keys.push_key(KEY_F2);
  const std::size_t shown = next_key();
  keys.push_key(KEY_DOWN);
  keys.type("5.5");
  keys.push_key(KEY_ENTER);
  keys.push_key(KEY_F9);
  const std::size_t saved = next_key();
  keys.push_key(0x2D78);
  ASSERT_EQ(run(), kStillRunning);
  EXPECT_NE(text_of(shots[shown], 9, 1, 80).find("1.50"), std::string::npos);  // read at F2
  EXPECT_NE(text_of(shots[saved], 24, 1, 80).find(kMergedSettingsMessage), std::string::npos)
      << text_of(shots[saved], 24, 1, 80);
  g_setup = make_builtin_setup();
  load_settings();
  EXPECT_EQ(g_setup.draft_fee, 4.2);    // the other program's
  EXPECT_EQ(g_setup.credit_rate, 5.5);  // this one's, changed on both sides
}

// A page width no field can show, as a settings file may hold it, is replaced by the built-in
// one when the file is read: the entry screen says so once, and the settings screen shows the
// width in force.
TEST_F(SettingsScreensTest, AWidthNoFieldCanShowIsReplacedAndTheEntryScreenSaysSo) {
  g_setup = make_builtin_setup();
  ASSERT_TRUE(save_settings().ok);
  std::string file = read_file("QUORVANT.CFG");
  file[16] = '\xFF';  // wide_width, little-endian: 32767
  file[17] = '\x7F';
  write_file("QUORVANT.CFG", file);
  const std::size_t told = next_key();
  keys.push_key(0x2D78);  // any key
  keys.push_key(KEY_F2);
  const std::size_t shown = next_key();
  keys.push_keys({KEY_DOWN, KEY_DOWN, KEY_DOWN});  // through the wide page width
  keys.push_key(KEY_F9);
  const std::size_t back = next_key();
  ASSERT_EQ(run(), kStillRunning);
  EXPECT_EQ(text_of(shots[told], 24, 1, 80),
            testing::centred_row(
                "Unusable settings were replaced by the built-in values. Press any key."));
  EXPECT_EQ(text_of(shots[shown], 16, 17, 5), " 132 ");
  EXPECT_EQ(g_setup.wide_width, 132);
  // Told once: not again when the entry screen comes back after the settings.
  EXPECT_EQ(shots.size(), back);
  EXPECT_EQ(row(24).find("Unusable"), std::string::npos);
}

TEST_F(SettingsScreensTest, LetterheadLinesTakeCodePage437Letters) {
  keys.push_key(KEY_DOWN);
  keys.type("Stra");
  keys.push_key(0x00E1);  // sharp s, as the keyboard decoder delivers it
  keys.type("e 5, K");
  keys.push_key(0x0094);  // o with diaeresis
  keys.type("ln");
  const std::size_t typed = next_key();
  keys.push_key(KEY_F9);
  ASSERT_EQ(run({"setup"}), 0);
  EXPECT_EQ(text_of(shots[typed], 13, 24, 14),
            "Stra\xE1"
            "e 5, K\x94ln");
  g_setup = make_builtin_setup();
  ASSERT_TRUE(load_settings().ok);
  EXPECT_STREQ(g_setup.letterhead[1],
               "Stra\xE1"
               "e 5, K\x94ln");
}

TEST_F(SettingsScreensTest, LetterheadSetUpSavesTheLetterheadAndEnds) {
  keys.push_key(KEY_DOWN);
  keys.type("12 Quay Street");
  keys.push_key(KEY_F9);
  ASSERT_EQ(run({"setup"}), 0);  // no entry screen waited for a key
  EXPECT_EQ(row(1), std::string(80, ' '));
  EXPECT_TRUE(shows_screen(shots[0], 6, {2, 12, 13, 14, 15, 24}));  // 24: the insert mode
  g_setup = make_builtin_setup();
  ASSERT_TRUE(load_settings().ok);
  EXPECT_STREQ(g_setup.letterhead[1], "12 Quay Street");
  EXPECT_STREQ(g_setup.letterhead[0], make_builtin_setup().letterhead[0]);
}

TEST_F(SettingsScreensTest, FailedSaveIsShownAndTheSettingsStayInForce) {
  const struct {
    bool letterhead_set_up;
    const char* typed;
  } cases[] = {{false, "9"}, {true, "Acme Mortgage"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letterhead_set_up);
    shots.clear();
    chmod("QUORVANT.CFG", 0644);
    g_setup = make_builtin_setup();
    ASSERT_TRUE(save_settings().ok);
    chmod("QUORVANT.CFG", 0444);
    const std::string old = read_file("QUORVANT.CFG");

    if (!c.letterhead_set_up) keys.push_key(KEY_F2);
    keys.type(c.typed);
    keys.push_key(KEY_F9);
    const std::size_t message = next_key();
    keys.push_key(0x2D78);  // any key
    const int status =
        run(c.letterhead_set_up ? std::vector<std::string>{"setup"} : std::vector<std::string>{});

    // Centred between the borders: 78 cells, the 66 characters with 6 blanks each side.
    EXPECT_EQ(text_of(shots[message], 24, 2, 78),
              std::string(6, ' ') + kNotSaved + std::string(6, ' '));
    EXPECT_EQ(read_file("QUORVANT.CFG"), old);
    if (c.letterhead_set_up) {
      EXPECT_EQ(status, 1);  // the run did not do what it was for
      EXPECT_STREQ(g_setup.letterhead[0], "Acme Mortgage");
    } else {
      EXPECT_EQ(status, kStillRunning);
      EXPECT_EQ(g_setup.draft_fee, 9.0);
      // Repainted, the key line too, where only the client name's insert mode is added.
      EXPECT_TRUE(shows_screen(screen(), 1, {2, 5, 19, 21, 22, 24}));
      EXPECT_EQ(text_at(24, 1, 75), text_of(shots[0], 24, 1, 75));
      EXPECT_EQ(text_at(24, 76, 3), "Ovr");
    }
  }
}

}  // namespace
}  // namespace qv
