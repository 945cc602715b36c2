// The configuration file: scrambling, its bytes, short and long files, and safe saving.
#include "app/config.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>

#include "app/records.h"
#include "program_fixture.h"

namespace qv {
namespace {

using ConfigTest = testing::ProgramTest;

// Checks that settings survive the trip through the configuration file and that a failed save
// leaves the old file whole. The tests set g_setup, call save_config or load_config, and look at
// the result as bytes: setup_bytes turns a record into its plain stored form, so two records can
// be compared without regard to how they lie in memory. On disk the letterhead rows alone are
// scrambled, with the key from config_key. The later tests cut a save short, forbid it or leave
// stray files in its way, and then look at what the folder holds.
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

// Applying the same key twice gives the line back. 'A' with 'Q' is 0x41 ^ 0x51 = 0x10, inverted
// 0xEF; mixing that with 'Q' and inverting again returns 0x41. The zero at index 4 is changed like
// its neighbours, so it does not end the line.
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

// A zero first byte counts as an empty line, and a length of zero or less as nothing to scramble,
// whatever the other bytes hold.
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

TEST_F(ConfigTest, SaveThenLoadGivesTheSameSettings) {
  const SetupRecord saved = edited_setup();
  g_setup = saved;
  ASSERT_EQ(save_config(), 0);
  g_setup = make_builtin_setup();
  ASSERT_EQ(load_config(), 0);
  EXPECT_EQ(setup_bytes(g_setup), setup_bytes(saved));
  EXPECT_EQ(setup_bytes(g_setup), setup_bytes(saved));  // memory stays plain after a save
}

TEST_F(ConfigTest, FileHoldsTheRecordWithScrambledLetterhead) {
  g_setup = edited_setup();
  ASSERT_EQ(save_config(), 0);
  const std::string file = read_file("QUORVANT.CFG");
  // Taken from g_setup after the save: had the save scrambled it in place, file and memory would
  // agree and the letterhead check below would fail.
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
  // The row that starts with a zero byte is stored unscrambled, at 130 + 51 = 181.
  EXPECT_EQ(file.substr(181, 51), plain.substr(181, 51));
  EXPECT_EQ(file.substr(181, 51), std::string(51, '\0'));
}

TEST_F(ConfigTest, NoFileKeepsTheSettings) {
  EXPECT_EQ(load_config(), -1);
  EXPECT_EQ(setup_bytes(g_setup), setup_bytes(make_builtin_setup()));
}

TEST_F(ConfigTest, LongFileIsReadByItsFirstRecord) {
  g_setup = edited_setup();
  ASSERT_EQ(save_config(), 0);
  write_file("QUORVANT.CFG", read_file("QUORVANT.CFG") + std::string(166, '\x55'));
  g_setup = make_builtin_setup();
  ASSERT_EQ(load_config(), 0);
  EXPECT_EQ(setup_bytes(g_setup), setup_bytes(edited_setup()));
}

// A file that ends early overwrites just as many bytes at the start of the record as it has; the
// rest keeps its value, even from the middle of a field.
TEST_F(ConfigTest, ShortFileReplacesOnlyItsPrefix) {
  const struct { std::size_t length; } cases[] = {{1}, {40}, {200}, {333}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    g_setup = make_builtin_setup();
    const std::string builtin = setup_bytes(g_setup);
    write_file("QUORVANT.CFG", std::string(c.length, 'A'));
    ASSERT_EQ(load_config(), 0);
    const std::string now = setup_bytes(g_setup);
    EXPECT_EQ(now.substr(c.length), builtin.substr(c.length));
    // Every text field ends within its 51 bytes; a line of the file is taken as it stands.
    for (const char* text :
         {g_setup.wide_printer_setup, g_setup.narrow_printer_setup, g_setup.letterhead[0],
          g_setup.letterhead[1], g_setup.letterhead[2], g_setup.letterhead[3]})
      EXPECT_LE(strnlen(text, 51), 50u);
    // Past 181 bytes the first letterhead row, bytes 130 to 180, comes wholly from the file; its
    // 51st byte must give way to a terminator, leaving 50.
    if (c.length > 181) {
      EXPECT_EQ(std::string(g_setup.letterhead[0]), std::string(50, 'A'));
    }
    if (c.length == 40) {
      EXPECT_EQ(std::string(g_setup.wide_printer_setup), std::string(20, 'A'));
    }
  }
}

// Values of two or four characters are turned down, and so is one with a byte of 0x80; the
// built-in key then serves. The variable is read anew at each call.
TEST_F(ConfigTest, KeyFromTheEnvironmentWhenItFits) {
  const struct {
    const char* value;
    const char* key;
  } cases[] = {
      {"abc", "abc"},
      {"ab", kBuiltinConfigKey},
      {"abcd", kBuiltinConfigKey},
      {"a\x80z", kBuiltinConfigKey},
      {"", kBuiltinConfigKey},
  };
  for (const auto& c : cases) {
    setenv("QUORVANT_CONFIG_KEY", c.value, 1);
    EXPECT_STREQ(config_key(), c.key) << c.value;
  }
  setenv("QUORVANT_CONFIG_KEY", "k9!", 1);
  g_setup = edited_setup();
  ASSERT_EQ(save_config(), 0);
  // 'H' is 0x48 and 'k' is 0x6B: 0x48 ^ 0x6B = 0x23, inverted 0xDC.
  EXPECT_EQ(static_cast<uint8_t>(read_file("QUORVANT.CFG")[130]),
            static_cast<uint8_t>(~('H' ^ 'k')));
  unsetenv("QUORVANT_CONFIG_KEY");
  g_setup = make_builtin_setup();
  load_config();
  EXPECT_STRNE(g_setup.letterhead[0], "Harbour Home Loans");
}

// A save cut off after any number of bytes (the file size limit of a child process) fails
// and leaves the file already saved whole, with no temporary file behind.
TEST_F(ConfigTest, InterruptedSaveKeepsTheOldFile) {
  ASSERT_EQ(save_config(), 0);
  const std::string old = read_file("QUORVANT.CFG");
  g_setup = edited_setup();
  for (rlim_t limit = 0; limit < kSetupRecordBytes; ++limit) {
    // The limit holds for a whole process, so a child takes it and the test itself can still
    // write.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Without this the signal would kill the child at the limit; ignored, it lets the write fail
      // with an error that save_config can report.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit cap = {limit, limit};
      setrlimit(RLIMIT_FSIZE, &cap);
      _exit(save_config() == -1 && std::strcmp(config_save_error(), "File too large") == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << limit;
    ASSERT_EQ(read_file("QUORVANT.CFG"), old) << limit;
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder_)) ++files;
  EXPECT_EQ(files, 2u);  // the screen file and the configuration file
  ASSERT_EQ(save_config(), 0);
  EXPECT_NE(read_file("QUORVANT.CFG"), old);
}

// A save killed between creating its temporary file and renaming it leaves that file; the
// next save removes it, and leaves alone one that belongs to a program still running.
TEST_F(ConfigTest, SaveRemovesTemporariesOfKilledSaves) {
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  // Until it is waited for, an ended child still holds its process number; only then does the
  // number count as gone.
  waitpid(gone, nullptr, 0);
  const std::string stale = ".QUORVANT.CFG." + std::to_string(gone) + ".0.tmp";
  const std::string live = ".QUORVANT.CFG." + std::to_string(getpid()) + ".999.tmp";
  const std::string other = ".QUORVANT.CFG.notapid.tmp";
  for (const std::string& name : {stale, live, other}) std::ofstream(name) << "partial";
  ASSERT_EQ(save_config(), 0);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(other));
}

TEST_F(ConfigTest, ReadOnlyFileOrFolderIsNotReplaced) {
  ASSERT_EQ(save_config(), 0);
  const std::string old = read_file("QUORVANT.CFG");
  g_setup = edited_setup();

  // Renaming over a file needs leave to write the folder, not the file, so the save has to look at
  // the file itself to refuse this.
  chmod("QUORVANT.CFG", 0444);
  EXPECT_EQ(save_config(), -1);
  EXPECT_STREQ(config_save_error(), "Permission denied");
  EXPECT_EQ(read_file("QUORVANT.CFG"), old);
  chmod("QUORVANT.CFG", 0644);

  // A folder that may not be written; a superuser could write it anyway, so the child
  // drops to an ordinary user first.
  chmod(folder_.c_str(), 0555);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
    _exit(save_config() == -1 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Made writable before the checks, since a failing ASSERT returns at once and would leave a
  // folder whose files an ordinary user cannot remove.
  chmod(folder_.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file("QUORVANT.CFG"), old);
}

}  // namespace
}  // namespace qv
