// The settings file under faults: a full disk, a folder or a pipe in its place, a save killed
// or failing at each of its system calls. The saved settings always survive whole.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "app/records.h"
#include "app/settings_file.h"
#include "hardening_support.h"
#include "support/program_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

SetupRecord old_setup() {
  SetupRecord s = make_builtin_setup();
  std::strcpy(s.letterhead[0], "Harbour Home Loans");
  s.draft_fee = 2.5;
  return s;
}

SetupRecord new_setup() {
  SetupRecord s = make_builtin_setup();
  std::strcpy(s.letterhead[0], "Quayside Mortgage Centre");
  std::strcpy(s.letterhead[2], std::string(50, '#').c_str());
  s.draft_fee = 4.75;
  s.narrow_width = 96;
  return s;
}

std::string record_bytes(const SetupRecord& s) {
  uint8_t bytes[kSetupRecordBytes];
  setup_to_bytes(s, bytes);
  return {reinterpret_cast<char*>(bytes), sizeof bytes};
}

// The names in the current folder other than the screen file.
std::set<std::string> folder_names() {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().filename() != "QUORVANT.SCN") names.insert(e.path().filename().string());
  return names;
}

class SettingsFaultTest : public testing::ProgramTest {
 protected:
  // The old settings saved; the record in memory holds the new ones, not yet saved.
  void save_old() {
    g_setup = old_setup();
    ASSERT_TRUE(save_settings().ok);
    old_file_ = read_file(kSettingsFileName);
    g_setup = new_setup();
    new_record_ = record_bytes(g_setup);
  }
  // What a fresh start would load.
  std::string loaded_settings() {
    SetupRecord s = make_builtin_setup();
    read_settings_file(kSettingsFileName, s);
    return record_bytes(s);
  }

  std::string old_file_;
  std::string new_record_;
};

TEST_F(SettingsFaultTest, AFullDiskKeepsTheSavedSettingsAndTheNextSaveWorksOnceThereIsRoom) {
  const testing::ChildResult r = testing::in_child([] {
    const std::string why = testing::mount_small_disk("disk", 64 * 1024);
    if (!why.empty()) testing::skip_child(why);
    if (chdir("disk") != 0) return std::string("no disk folder");
    g_setup = old_setup();
    if (!save_settings().ok) return std::string("the first save failed");
    if (!testing::fill_disk("filler")) return std::string("the disk did not fill up");
    g_setup = new_setup();
    const SettingsResult full = save_settings();
    if (full.ok) return std::string("a save to a full disk succeeded");
    if (std::strcmp(full.error_text(), "No space left on device") != 0)
      return std::string("reason: ") + full.error_text();
    SetupRecord s = make_builtin_setup();
    read_settings_file(kSettingsFileName, s);
    if (record_bytes(s) != record_bytes(old_setup())) return std::string("old settings lost");
    if (folder_names() != std::set<std::string>{"QUORVANT.CFG", "filler"})
      return std::string("the failed save left a file behind");
    unlink("filler");
    if (!save_settings().ok) return std::string("the save after freeing space failed");
    read_settings_file(kSettingsFileName, s);
    if (record_bytes(s) != record_bytes(new_setup())) return std::string("new settings lost");
    return std::string();
  });
  if (!r.skipped.empty()) GTEST_SKIP() << r.skipped;
  EXPECT_EQ(r.failure, "");
}

// Something else in the file's place: the load neither waits for a pipe's writer nor changes
// the settings; the save refuses to replace a folder, saying why, and replaces a pipe by the
// file, which then loads.
TEST_F(SettingsFaultTest, AFolderOrAPipeInPlaceOfTheFile) {
  const struct {
    const char* what;
    int (*make)(const char*);
    const char* reason;
  } cases[] = {
      {"folder", [](const char* p) { return mkdir(p, 0755); }, "Is a directory"},
      {"pipe", [](const char* p) { return mkfifo(p, 0644); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.make(kSettingsFileName), 0);
    g_setup = new_setup();
    EXPECT_EQ(testing::in_child([] {
                alarm(5);  // a load that waits for a writer ends here
                load_settings();
                return record_bytes(g_setup) == record_bytes(new_setup()) ? "" : "settings changed";
              }).failure,
              "");
    const SettingsResult saved = save_settings();
    if (c.reason) {
      EXPECT_FALSE(saved.ok);
      EXPECT_STREQ(saved.error_text(), c.reason);
      EXPECT_TRUE(fs::is_directory(kSettingsFileName));
      EXPECT_EQ(folder_names(), std::set<std::string>{kSettingsFileName});
    } else {
      EXPECT_TRUE(saved.ok);
      EXPECT_TRUE(fs::is_regular_file(kSettingsFileName));
      EXPECT_EQ(loaded_settings(), record_bytes(new_setup()));
    }
    fs::remove_all(kSettingsFileName);
  }
}

#if defined(__x86_64__)

// How one traced save ended.
struct TracedSave {
  bool stopped_there = false;  // the chosen stop was reached (and the child killed or the
                               // call failed there)
  int status = -1;             // the child's exit status when it ended by itself: 0 saved
};

// Runs save_settings in a child traced from system call to system call. Counting starts and
// ends at a marker call the child makes around the save. At the `kill_at`-th stop (entries and
// exits of calls alternate) the child is killed; at the entry of the `fail_call`-th call the
// call is skipped and made to return `error`. -1 for neither.
TracedSave traced_save(long kill_at, long fail_call, int error) {
  TracedSave out;
  const pid_t child = fork();
  if (child < 0) return out;
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(99);
    raise(SIGSTOP);
    syscall(SYS_getppid);
    const bool saved = save_settings().ok;
    syscall(SYS_getppid);
    _exit(saved ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFSTOPPED(status)) return out;
  ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  long stops = 0, calls = 0;
  int markers = 0;
  bool entering = true, failing = false;
  int deliver = 0;
  for (;;) {
    ptrace(markers == 2 ? PTRACE_CONT : PTRACE_SYSCALL, child, nullptr,
           reinterpret_cast<void*>(static_cast<long>(deliver)));
    deliver = 0;
    if (waitpid(child, &status, 0) != child) return out;
    if (WIFEXITED(status)) {
      out.status = WEXITSTATUS(status);
      return out;
    }
    if (WIFSIGNALED(status)) return out;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status);
      continue;
    }
    user_regs_struct regs{};
    ptrace(PTRACE_GETREGS, child, nullptr, &regs);
    const bool entry = entering;
    entering = !entering;
    const bool marker = regs.orig_rax == SYS_getppid;
    if (entry && marker) ++markers;
    if (markers != 1 || marker) continue;
    if (stops++ == kill_at) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      out.stopped_there = true;
      return out;
    }
    if (entry && calls++ == fail_call) {
      regs.orig_rax = static_cast<unsigned long long>(-1);  // no such call: the kernel skips it
      ptrace(PTRACE_SETREGS, child, nullptr, &regs);
      failing = true;
      out.stopped_there = true;
    } else if (!entry && failing) {
      regs.rax = static_cast<unsigned long long>(-static_cast<long long>(error));
      ptrace(PTRACE_SETREGS, child, nullptr, &regs);
      failing = false;
    }
  }
}

bool can_trace() {
  const pid_t child = fork();
  if (child == 0) _exit(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A save killed before and after each of its system calls leaves the old settings or the new
// ones, whole; the old ones up to some call and the new ones from there on.
TEST_F(SettingsFaultTest, ASaveKilledAtAnySystemCallLeavesOneWholeSettingsFile) {
  if (!can_trace()) GTEST_SKIP() << "this process may not trace its children";
  save_old();
  bool saw_new = false;
  long kill_at = 0;
  for (;; ++kill_at) {
    write_file(kSettingsFileName, old_file_);
    const TracedSave r = traced_save(kill_at, -1, 0);
    const std::string loaded = loaded_settings();
    if (loaded == new_record_) {
      saw_new = true;
    } else {
      ASSERT_EQ(loaded, record_bytes(old_setup())) << "killed at stop " << kill_at;
      ASSERT_FALSE(saw_new) << "the old settings came back at stop " << kill_at;
    }
    // A killed save may leave its unfinished temporary file, never a changed settings file.
    for (const std::string& name : folder_names())
      if (name != kSettingsFileName) fs::remove(name);
    if (!r.stopped_there) {
      ASSERT_EQ(r.status, 0);
      break;
    }
  }
  EXPECT_TRUE(saw_new);
  std::printf("a save killed at each of its %ld stops\n", kill_at);
  EXPECT_GE(kill_at, 8);  // create, write, sync, close, rename at least, each entered and left
}

// Each system call of a save made to fail in turn: a save that reports failure leaves the
// old file and nothing else, a save that reports success leaves the new file.
TEST_F(SettingsFaultTest, ASaveWhoseSystemCallsFailInTurnReportsWhatItLeft) {
  if (!can_trace()) GTEST_SKIP() << "this process may not trace its children";
  save_old();
  for (int error : {EIO, ENOSPC, EDQUOT, EINTR}) {
    int failures = 0;
    for (long call = 0;; ++call) {
      SCOPED_TRACE(std::string(std::strerror(error)) + " at call " + std::to_string(call));
      write_file(kSettingsFileName, old_file_);
      const TracedSave r = traced_save(-1, call, error);
      ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status;
      if (r.status == 0) {
        EXPECT_EQ(loaded_settings(), new_record_);
      } else {
        ++failures;
        EXPECT_EQ(read_file(kSettingsFileName), old_file_);
      }
      EXPECT_EQ(folder_names(), std::set<std::string>{kSettingsFileName});
      if (!r.stopped_there) break;
    }
    std::printf("%s: %d of the save's calls fail it\n", std::strerror(error), failures);
    EXPECT_GE(failures, 4);
  }
}

#endif

}  // namespace
}  // namespace qv
