// The settings file: scrambling, its bytes, short and long files, and safe saving.
#include "app/settings_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "app/records.h"
#include "support/program_fixture.h"
#include "support/scoped_env.h"

namespace qv {
namespace {

using SettingsFileTest = testing::ProgramTest;
using testing::read_file;
using testing::write_file;

std::string setup_bytes(const SetupRecord& s) {
  uint8_t bytes[kSetupRecordBytes];
  setup_to_bytes(s, bytes);
  return {reinterpret_cast<char*>(bytes), sizeof bytes};
}

SetupRecord edited_setup() {
  SetupRecord s = make_builtin_setup();
  s.draft_fee = 3.5;
  s.credit_rate = 7.125;
  s.wide_width = 120;
  s.narrow_top_lines = 3;
  std::strcpy(s.wide_printer_setup,
              "\x1b"
              "E\x1b(s12H");
  s.narrow_form_feed = 'n';
  std::strcpy(s.letterhead[0], "Harbour Home Loans");
  std::memset(s.letterhead[1], 0, sizeof s.letterhead[1]);
  std::strcpy(s.letterhead[3], std::string(50, '~').c_str());
  return s;
}

TEST(ScrambleLine, TransformsEveryByteWithTheKeyInTurn) {
  char line[6] = {'A', 'B', 'C', 'D', 0, 'z'};
  scramble_line(line, 6, "Qv7");
  const char key[] = "Qv7";
  const char plain[6] = {'A', 'B', 'C', 'D', 0, 'z'};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(static_cast<uint8_t>(line[i]), static_cast<uint8_t>(~(plain[i] ^ key[i % 3]))) << i;
  scramble_line(line, 6, "Qv7");
  EXPECT_EQ(std::memcmp(line, plain, 6), 0);
}

TEST(ScrambleLine, LeavesTheLineAloneWhenThereIsNothingToDo) {
  const struct {
    char first;
    int length;
    const char* key;
  } cases[] = {{0, 6, "Qv7"}, {'A', 0, "Qv7"}, {'A', -1, "Qv7"}, {'A', 6, ""}};
  for (const auto& c : cases) {
    char line[6] = {c.first, 'B', 'C', 0, 0, 0};
    const std::string before(line, 6);
    scramble_line(line, c.length, c.key);
    EXPECT_EQ(std::string(line, 6), before) << c.length << c.key;
  }
}

// The order of the settings places, first found wins; a save goes where the file was found
// but never into the branch's defaults.
TEST_F(SettingsFileTest, PlacesAreSearchedInOrderAndSavesGoToTheOfficersOwn) {
  const std::string root = std::filesystem::current_path().string();
  const std::string work = root + "/work", config = root + "/config", system = root + "/etc.cfg";
  std::filesystem::create_directories(work);
  const std::string work_file = work + "/QUORVANT.CFG";
  const std::string user_file = config + "/quorvant/QUORVANT.CFG";
  const struct {
    bool in_work, in_user, in_system, dir_named;
    const char* read_from;  // w, u, s or none
    const char* save_to;
  } cases[] = {
      {true, true, true, true, "w", "w"},    {false, true, true, true, "u", "u"},
      {false, false, true, true, "s", "w"},  {false, false, false, true, "", "w"},
      {false, false, true, false, "s", "u"}, {false, false, false, false, "", "u"},
      {true, false, false, false, "w", "w"}, {false, true, false, false, "u", "u"},
  };
  const auto path_of = [&](const std::string& which) {
    return which == "w" ? work_file : which == "u" ? user_file : which == "s" ? system : "";
  };
  for (const auto& c : cases) {
    std::filesystem::remove(work_file);
    std::filesystem::remove_all(config);
    std::filesystem::remove(system);
    if (c.in_work) write_file(work_file, "x");
    if (c.in_user) {
      std::filesystem::create_directories(config + "/quorvant");
      write_file(user_file, "x");
    }
    if (c.in_system) write_file(system, "x");
    testing::ScopedEnv dir("QUORVANT_DIR", c.dir_named ? work.c_str() : nullptr);
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    testing::ScopedEnv defaults("QUORVANT_DEFAULTS", system.c_str());
    const SettingsFileChoice choice = choose_settings_file(settings_places(work));
    EXPECT_EQ(choice.read_from, path_of(c.read_from)) << c.in_work << c.in_user << c.in_system;
    EXPECT_EQ(choice.save_to, path_of(c.save_to)) << c.in_work << c.in_user << c.in_system;
  }
}

// Without XDG_CONFIG_HOME (or with a relative one) the user's folder is ~/.config/quorvant/.
TEST(SettingsPlaces, UserFolderFromTheHomeFolder) {
  testing::ScopedEnv home("HOME", "/home/ann");
  {
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(settings_places("").user, "/home/ann/.config/quorvant/QUORVANT.CFG");
  }
  testing::ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(settings_places("").user, "/home/ann/.config/quorvant/QUORVANT.CFG");
  testing::ScopedEnv defaults("QUORVANT_DEFAULTS", nullptr);
  EXPECT_EQ(settings_places("").system, "/etc/quorvant/QUORVANT.CFG");
}

// A first save with no file anywhere makes the user's folder.
TEST_F(SettingsFileTest, AFirstSaveMakesTheUsersFolder) {
  const std::string config = std::filesystem::current_path().string() + "/fresh-config";
  testing::ScopedEnv dir("QUORVANT_DIR", nullptr);
  testing::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
  testing::ScopedEnv defaults("QUORVANT_DEFAULTS", (config + "-none").c_str());
  EXPECT_TRUE(load_settings().none_found);
  g_setup = edited_setup();
  ASSERT_TRUE(save_settings().ok);
  EXPECT_EQ(read_file(config + "/quorvant/QUORVANT.CFG").size(), kSetupRecordBytes);
  EXPECT_FALSE(std::filesystem::exists("QUORVANT.CFG"));
  g_setup = make_builtin_setup();
  EXPECT_FALSE(load_settings().none_found);
  EXPECT_EQ(g_setup.draft_fee, 3.5);
}

// Field by field: each side's change kept, this side's where both changed.
TEST(MergeSettings, TakesTheOtherSidesChangesOfFieldsLeftAlone) {
  const SetupRecord shown = make_builtin_setup();
  SetupRecord mine = shown, theirs = shown;
  mine.credit_rate = 5.5;
  mine.draft_fee = 1.0;
  theirs.draft_fee = 4.2;
  std::strcpy(theirs.letterhead[1], "12 New Street");
  theirs.narrow_width = 72;
  EXPECT_TRUE(merge_settings(mine, shown, theirs));
  EXPECT_EQ(mine.draft_fee, 1.0);
  EXPECT_EQ(mine.credit_rate, 5.5);
  EXPECT_STREQ(mine.letterhead[1], "12 New Street");
  EXPECT_EQ(mine.narrow_width, 72);
  EXPECT_STREQ(mine.letterhead[0], shown.letterhead[0]);
  SetupRecord same = shown;
  EXPECT_FALSE(merge_settings(same, shown, shown));
}

TEST_F(SettingsFileTest, SaveThenLoadGivesTheSameSettings) {
  const SetupRecord saved = edited_setup();
  g_setup = saved;
  ASSERT_TRUE(save_settings().ok);
  g_setup = make_builtin_setup();
  ASSERT_TRUE(load_settings().ok);
  EXPECT_EQ(setup_bytes(g_setup), setup_bytes(saved));
  EXPECT_EQ(setup_bytes(g_setup), setup_bytes(saved));  // memory stays plain after a save
}

TEST_F(SettingsFileTest, FileHoldsTheRecordWithScrambledLetterhead) {
  g_setup = edited_setup();
  ASSERT_TRUE(save_settings().ok);
  const std::string file = read_file("QUORVANT.CFG");
  const std::string plain = setup_bytes(g_setup);
  ASSERT_EQ(file.size(), 334u);
  EXPECT_EQ(file.substr(0, 130), plain.substr(0, 130));
  double fee;
  std::memcpy(&fee, file.data(), 8);
  EXPECT_EQ(fee, 3.5);
  EXPECT_EQ(static_cast<uint8_t>(file[16]), 120);
  EXPECT_EQ(file[17], 0);
  EXPECT_EQ(file[20], 27);
  EXPECT_EQ(static_cast<uint8_t>(file[128]), 'n');
  for (int line : {0, 2, 3})
    for (int i = 0; i < 51; ++i)
      EXPECT_NE(file[kLetterheadOffsets[line] + i], plain[kLetterheadOffsets[line] + i])
          << line << ":" << i;
  EXPECT_EQ(file.substr(181, 51), plain.substr(181, 51));
  EXPECT_EQ(file.substr(181, 51), std::string(51, '\0'));
}

TEST_F(SettingsFileTest, NoFileKeepsTheSettings) {
  const std::string none = std::filesystem::current_path().string() + "/none";
  testing::ScopedEnv xdg("XDG_CONFIG_HOME", none.c_str());
  testing::ScopedEnv defaults("QUORVANT_DEFAULTS", none.c_str());
  const SettingsResult loaded = load_settings();
  EXPECT_TRUE(loaded.none_found);
  EXPECT_FALSE(loaded.ok);
  EXPECT_STREQ(loaded.error_text(), "No such file or directory");
  EXPECT_EQ(setup_bytes(g_setup), setup_bytes(make_builtin_setup()));
}

TEST_F(SettingsFileTest, LongFileIsReadByItsFirstRecord) {
  g_setup = edited_setup();
  ASSERT_TRUE(save_settings().ok);
  write_file("QUORVANT.CFG", read_file("QUORVANT.CFG") + std::string(166, '\x55'));
  g_setup = make_builtin_setup();
  ASSERT_TRUE(load_settings().ok);
  EXPECT_EQ(setup_bytes(g_setup), setup_bytes(edited_setup()));
}

TEST_F(SettingsFileTest, ShortFileReplacesOnlyItsPrefix) {
  const struct { std::size_t length; } cases[] = {{1}, {40}, {200}, {333}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    g_setup = make_builtin_setup();
    const std::string builtin = setup_bytes(g_setup);
    write_file("QUORVANT.CFG", std::string(c.length, 'A'));
    ASSERT_TRUE(load_settings().ok);
    const std::string now = setup_bytes(g_setup);
    EXPECT_EQ(now.substr(c.length), builtin.substr(c.length));
    // Every text field ends within its 51 bytes; a line of the file is taken as it stands.
    for (const char* text :
         {g_setup.wide_printer_setup, g_setup.narrow_printer_setup, g_setup.letterhead[0],
          g_setup.letterhead[1], g_setup.letterhead[2], g_setup.letterhead[3]})
      EXPECT_LE(strnlen(text, 51), 50u);
    if (c.length > 181) {
      EXPECT_EQ(std::string(g_setup.letterhead[0]), std::string(50, 'A'));
    }
    if (c.length == 40) {
      EXPECT_EQ(std::string(g_setup.wide_printer_setup), std::string(20, 'A'));
    }
  }
}

TEST_F(SettingsFileTest, KeyFromTheEnvironmentWhenItFits) {
  const struct {
    const char* value;
    const char* key;
  } cases[] = {
      {"abc", "abc"},
      {"ab", kBuiltinSettingsKey},
      {"abcd", kBuiltinSettingsKey},
      {"a\x80z", kBuiltinSettingsKey},
      {"", kBuiltinSettingsKey},
  };
  for (const auto& c : cases) {
    setenv("QUORVANT_CONFIG_KEY", c.value, 1);
    EXPECT_STREQ(settings_key(), c.key) << c.value;
  }
  setenv("QUORVANT_CONFIG_KEY", "k9!", 1);
  g_setup = edited_setup();
  ASSERT_TRUE(save_settings().ok);
  EXPECT_EQ(static_cast<uint8_t>(read_file("QUORVANT.CFG")[130]),
            static_cast<uint8_t>(~('H' ^ 'k')));
  unsetenv("QUORVANT_CONFIG_KEY");
  g_setup = make_builtin_setup();
  load_settings();
  EXPECT_STRNE(g_setup.letterhead[0], "Harbour Home Loans");
}

// A save cut off after any number of bytes (the file size limit of a child process) fails
// and leaves the file already saved whole, with no temporary file behind.
TEST_F(SettingsFileTest, InterruptedSaveKeepsTheOldFile) {
  ASSERT_TRUE(save_settings().ok);
  const std::string old = read_file("QUORVANT.CFG");
  g_setup = edited_setup();
  for (rlim_t limit = 0; limit < kSetupRecordBytes; ++limit) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit cap = {limit, limit};
      setrlimit(RLIMIT_FSIZE, &cap);
      const SettingsResult saved = save_settings();
      _exit(!saved.ok && std::strcmp(saved.error_text(), "File too large") == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << limit;
    ASSERT_EQ(read_file("QUORVANT.CFG"), old) << limit;
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder_)) ++files;
  EXPECT_EQ(files, 2u);  // the screen file and the settings file
  ASSERT_TRUE(save_settings().ok);
  EXPECT_NE(read_file("QUORVANT.CFG"), old);
}

// A save killed between creating its temporary file and renaming it leaves that file; the
// next save removes it, and leaves alone one that belongs to a program still running.
TEST_F(SettingsFileTest, SaveRemovesTemporariesOfKilledSaves) {
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string stale = ".QUORVANT.CFG." + std::to_string(gone) + ".0.tmp";
  const std::string live = ".QUORVANT.CFG." + std::to_string(getpid()) + ".999.tmp";
  const std::string other = ".QUORVANT.CFG.notapid.tmp";
  for (const std::string& name : {stale, live, other}) std::ofstream(name) << "partial";
  ASSERT_TRUE(save_settings().ok);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(other));
}

// Saved through a link, the save leaves its temporary file beside the file the link names;
// that is where the next save looks for those of killed saves.
TEST_F(SettingsFileTest, SaveThroughALinkRemovesTemporariesOfKilledSavesThere) {
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  std::filesystem::create_directory("shared");
  std::filesystem::create_symlink("shared/LENDER.CFG", kSettingsFileName);
  const std::string stale = "shared/.LENDER.CFG." + std::to_string(gone) + ".0.tmp";
  std::ofstream(stale) << "partial";
  ASSERT_TRUE(save_settings().ok);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::is_regular_file("shared/LENDER.CFG"));
}

TEST_F(SettingsFileTest, ReadOnlyFileOrFolderIsNotReplaced) {
  ASSERT_TRUE(save_settings().ok);
  const std::string old = read_file("QUORVANT.CFG");
  g_setup = edited_setup();

  chmod("QUORVANT.CFG", 0444);
  const SettingsResult locked = save_settings();
  EXPECT_FALSE(locked.ok);
  EXPECT_STREQ(locked.error_text(), "Permission denied");
  EXPECT_EQ(read_file("QUORVANT.CFG"), old);
  chmod("QUORVANT.CFG", 0644);

  // A folder that may not be written; a superuser could write it anyway, so the child
  // drops to an ordinary user first.
  chmod(folder_.c_str(), 0555);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
    _exit(save_settings().ok ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  chmod(folder_.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file("QUORVANT.CFG"), old);
}

// A settings file shared through a symbolic link is saved through the link: the shared file
// gets the new settings, the link stays, and no temporary file is left in either folder.
TEST_F(SettingsFileTest, ALinkedSettingsFileIsSavedThroughTheLink) {
  std::filesystem::create_directory("shared");
  g_setup = make_builtin_setup();
  ASSERT_TRUE(save_settings().ok);
  std::filesystem::rename(kSettingsFileName, "shared/LENDER.CFG");
  std::filesystem::create_symlink("shared/LENDER.CFG", kSettingsFileName);
  g_setup = edited_setup();
  ASSERT_TRUE(save_settings().ok);
  EXPECT_TRUE(std::filesystem::is_symlink(kSettingsFileName));
  SetupRecord shared = make_builtin_setup();
  ASSERT_TRUE(read_settings_file("shared/LENDER.CFG", shared).ok);
  EXPECT_EQ(setup_bytes(shared), setup_bytes(edited_setup()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("shared"),
                          std::filesystem::directory_iterator()),
            1);
  // A link that leads nowhere a file can be made fails the save, saying why.
  std::filesystem::remove(kSettingsFileName);
  std::filesystem::create_symlink("gone/LENDER.CFG", kSettingsFileName);
  const SettingsResult nowhere = save_settings();
  EXPECT_FALSE(nowhere.ok);
  EXPECT_STREQ(nowhere.error_text(), "No such file or directory");
  std::filesystem::remove(kSettingsFileName);
  std::filesystem::create_symlink(kSettingsFileName, kSettingsFileName);
  const SettingsResult looped = save_settings();
  EXPECT_FALSE(looped.ok);
  EXPECT_STREQ(looped.error_text(), "Too many levels of symbolic links");
}

// The file's bytes with one field's bytes put in at its offset in the record.
std::string with_field(const std::string& file, std::size_t offset, const void* value,
                       std::size_t size) {
  std::string out = file;
  out.replace(offset, size, static_cast<const char*>(value), size);
  return out;
}

// Values no settings field can show or take are replaced by the built-in ones when read,
// each named; the values the fields do take all read back as they were saved.
TEST_F(SettingsFileTest, UnusableValuesAreReplacedByTheBuiltInOnes) {
  g_setup = edited_setup();
  ASSERT_TRUE(save_settings().ok);
  const std::string good = read_file(kSettingsFileName);
  const double nan = std::nan(""), inf = HUGE_VAL;
  const struct {
    const char* name;
    std::size_t offset;
    double number;  // for the two amounts
    int16_t count;  // for the others
  } cases[] = {
      {"draft_fee", 0, nan, 0},           {"draft_fee", 0, inf, 0},
      {"draft_fee", 0, 1000.0, 0},        {"draft_fee", 0, -999.99, 0},
      {"credit_rate", 8, 1e300, 0},       {"credit_rate", 8, 100.0, 0},
      {"credit_rate", 8, -inf, 0},        {"wide_width", 16, 0, 32767},
      {"wide_width", 16, 0, 256},         {"wide_width", 16, 0, -100},
      {"wide_top_lines", 18, 0, 100},     {"narrow_width", 73, 0, 32767},
      {"narrow_top_lines", 75, 0, 32767}, {"wide_form_feed", 71, 0, 'x'},
      {"narrow_form_feed", 128, 0, 0},
  };
  const SetupRecord builtin = make_builtin_setup();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.number) + " " +
                 std::to_string(c.count));
    const bool amount = c.offset < 16;
    write_file(kSettingsFileName, amount ? with_field(good, c.offset, &c.number, 8)
                                         : with_field(good, c.offset, &c.count, 2));
    SetupRecord read = edited_setup();
    const SettingsResult result = read_settings_file(kSettingsFileName, read);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.replaced, std::string(c.name) + " ");
    // That one field has the built-in value, every other the file's.
    SetupRecord want = edited_setup();
    uint8_t want_bytes[kSetupRecordBytes], builtin_bytes[kSetupRecordBytes];
    setup_to_bytes(want, want_bytes);
    setup_to_bytes(builtin, builtin_bytes);
    std::memcpy(want_bytes + c.offset, builtin_bytes + c.offset, amount ? 8 : 2);
    EXPECT_EQ(setup_bytes(read),
              std::string(reinterpret_cast<char*>(want_bytes), sizeof want_bytes));
  }

  // The edges of what the fields take, typed as the officer would: all kept.
  SetupRecord edge = make_builtin_setup();
  for (const auto& [fee, rate, width, lines] :
       {std::tuple{999.99, 99.999, 255, 99}, std::tuple{-999.9, -9.999, -99, -99},
        std::tuple{-99.99, 0.001, 0, 0}, std::tuple{0.01, 12.5, 1, 1}}) {
    SCOPED_TRACE(fee);
    edge.draft_fee = fee;
    edge.credit_rate = rate;
    edge.wide_width = edge.narrow_width = static_cast<int16_t>(width);
    edge.wide_top_lines = edge.narrow_top_lines = static_cast<int16_t>(lines);
    edge.wide_form_feed = 'n';
    g_setup = edge;
    const SettingsResult saved = save_settings();
    ASSERT_TRUE(saved.ok);
    EXPECT_EQ(saved.replaced, "");
    SetupRecord read = make_builtin_setup();
    const SettingsResult result = read_settings_file(kSettingsFileName, read);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.replaced, "");
    EXPECT_EQ(setup_bytes(read), setup_bytes(edge));
  }
}

}  // namespace
}  // namespace qv
