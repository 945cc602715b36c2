// The safe way to write a file: replacing, never overwriting, links, devices, FIFOs, leftovers.
#include "platform/safe_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

// The tests write through SafeFile, or through write_file_safely in one call, and then look at the
// folder as well as the contents, since a leftover temporary file is as much a failure as wrong
// bytes. The path under test is open, write, then commit or commit_as; dropping the object before
// a commit must leave the old file alone. Options choose whether to replace, keep the mode, follow
// links or write into FIFOs and devices. The last two tests use a child process, for a death by
// signal and for the order of system calls.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Gives each test an empty folder of its own, so names_in can be compared with the exact set of
// names expected.
class SafeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/qv-safe-file-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SafeFileTest, ReplacesARegularFileWholeAndLeavesNothingElse) {
  const fs::path target = dir_ / "out.csv";
  // The old text is the longer one, so writing over it in place without truncating would leave a
  // tail behind "new".
  write_file(target, "old contents that are longer than the new ones\n");
  std::string error;
  ASSERT_TRUE(write_file_safely(target, "new\n", {}, &error)) << error;
  EXPECT_EQ(read_file(target), "new\n");
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"out.csv"});
}

TEST_F(SafeFileTest, UntilTheCommitTheOldFileStaysAndADiscardLeavesNoTrace) {
  const fs::path target = dir_ / "out.csv";
  write_file(target, "old\n");
  {
    // The block ends the object's life with no commit, and its destructor has to remove the
    // temporary file.
    SafeFile file;
    ASSERT_TRUE(file.open(target));
    ASSERT_TRUE(file.write(std::string_view("half of the new")));
    EXPECT_EQ(read_file(target), "old\n");
    EXPECT_EQ(names_in(dir_).size(), 2u);  // the target and one temporary file
  }
  EXPECT_EQ(read_file(target), "old\n");
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"out.csv"});
}

TEST_F(SafeFileTest, NeverOverwritingKeepsTheFileAndLetsTheCallerTryAnotherName) {
  const fs::path taken = dir_ / "report.pdf";
  write_file(taken, "earlier report");
  SafeFile file(SafeFileOptions{.replace = false});
  ASSERT_TRUE(file.open(taken));
  ASSERT_TRUE(file.write(std::string_view("new report")));
  std::string error;
  // The refused commit must keep the bytes already written: commit_as below puts them under
  // another name with no second write.
  EXPECT_FALSE(file.commit(&error));
  EXPECT_EQ(file.error_code(), EEXIST);
  EXPECT_EQ(error, taken.string() + ": File exists");
  ASSERT_TRUE(file.commit_as(dir_ / "report-2.pdf"));
  EXPECT_EQ(read_file(taken), "earlier report");
  EXPECT_EQ(read_file(dir_ / "report-2.pdf"), "new report");
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"report.pdf", "report-2.pdf"}));
}

TEST_F(SafeFileTest, KeepsTheOldPermissionsOnlyWhenAsked) {
  // The mask is fixed so that a new file's mode is known: 0666 less 022 is 0644, which differs
  // from the 0640 set below. It belongs to the whole process, so the old one is put back at the
  // end.
  const mode_t mask = umask(022);
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keep" : "new file");
    const fs::path target = dir_ / "settings";
    write_file(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(write_file_safely(target, "new", SafeFileOptions{.keep_mode = keep}));
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, keep ? 0640u : 0644u);
  }
  umask(mask);
}

TEST_F(SafeFileTest, ALinkIsWrittenThroughToItsTargetInAnotherFolder) {
  fs::create_directory(dir_ / "shared");
  fs::create_directory(dir_ / "here");
  write_file(dir_ / "shared" / "book.csv", "old");
  // A relative link counts from the folder that holds it, here "here", and not from the working
  // directory. The second link adds one more step to follow.
  fs::create_symlink("../shared/book.csv", dir_ / "here" / "link");
  fs::create_symlink("link", dir_ / "here" / "link-to-link");
  ASSERT_TRUE(write_file_safely(dir_ / "here" / "link-to-link", "new"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "here" / "link"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "here" / "link-to-link"));
  EXPECT_EQ(read_file(dir_ / "shared" / "book.csv"), "new");
  // No temporary file may stay in the target's folder or in the links' folder.
  EXPECT_EQ(names_in(dir_ / "shared"), std::set<std::string>{"book.csv"});
  EXPECT_EQ(names_in(dir_ / "here"), (std::set<std::string>{"link", "link-to-link"}));
}

TEST_F(SafeFileTest, ALinkIsReplacedWhenNotToBeFollowedAndALoopCannotBeFollowed) {
  write_file(dir_ / "target", "old");
  fs::create_symlink("target", dir_ / "link");
  // With follow_links off the name itself is replaced: "link" becomes a regular file and "target"
  // keeps its old text.
  ASSERT_TRUE(write_file_safely(dir_ / "link", "new", SafeFileOptions{.follow_links = false}));
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(read_file(dir_ / "link"), "new");
  EXPECT_EQ(read_file(dir_ / "target"), "old");

  // Each link names the other, so following them has no end and the system's ELOOP text is
  // expected, after the path the caller gave.
  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  std::string error;
  EXPECT_FALSE(write_file_safely(dir_ / "loop-a", "new", {}, &error));
  EXPECT_EQ(error, (dir_ / "loop-a").string() + ": Too many levels of symbolic links");
  // This link can be read, but the folder it leads to does not exist, so there is nowhere to
  // create the file. The message still names the link.
  fs::create_symlink("missing-folder/file", dir_ / "dangling");
  EXPECT_FALSE(write_file_safely(dir_ / "dangling", "new", {}, &error));
  EXPECT_EQ(error, (dir_ / "dangling").string() + ": No such file or directory");
}

TEST_F(SafeFileTest, AFifoIsWrittenIntoAndStaysAFifo) {
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO for writing needs a reader at the other end, so the reading runs in a thread.
  // It ends when the writer closes the FIFO.
  std::thread reader([&] { received = read_file(fifo); });
  const bool written =
      write_file_safely(fifo, "row 1\nrow 2\n", SafeFileOptions{.into_special = true});
  // The thread fills `received` without a lock, so it may be looked at only after the join.
  reader.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(received, "row 1\nrow 2\n");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"pipe"});
}

TEST_F(SafeFileTest, ADeviceIsWrittenIntoWithItsErrorsReported) {
  std::string error;
  EXPECT_TRUE(write_file_safely("/dev/null", "gone", SafeFileOptions{.into_special = true}, &error))
      << error;
  // Through a link, as a user's own name for the device would be.
  fs::create_symlink("/dev/full", dir_ / "full");
  // Every write to /dev/full fails with ENOSPC, which shows that a failed write into a device
  // reaches the caller.
  EXPECT_FALSE(
      write_file_safely(dir_ / "full", "no room", SafeFileOptions{.into_special = true}, &error));
  EXPECT_EQ(error, (dir_ / "full").string() + ": No space left on device");
  EXPECT_TRUE(fs::is_symlink(dir_ / "full"));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// Killed before its commit, a program that asked for it removes its temporary files and ends
// as the signal ends it.
TEST_F(SafeFileTest, AnEndingSignalRemovesTheUnfinishedFiles) {
  const fs::path target = dir_ / "out.csv";
  write_file(target, "old");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Asked for in the child alone, so the test program's own handling of SIGTERM does not change.
    remove_unfinished_files_on({SIGTERM});
    // Two files are open at once, one for an existing target and one for a new name, so cleaning
    // up just one of them would show.
    SafeFile first, second;
    if (!first.open(target) || !first.write(std::string_view("new")) ||
        !second.open(dir_ / "other"))
      _exit(3);
    // The signal should end the child here; status 4 means it lived on. _exit runs no destructors,
    // so these two objects cannot tidy up and hide a handler that did not.
    kill(getpid(), SIGTERM);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A handler that cleaned up and then exited normally would fail here: the parent must see a
  // death by SIGTERM.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"out.csv"});
  EXPECT_EQ(read_file(target), "old");
}

// The order that makes a write survive a crash: the new file's bytes reach the disk before
// its name replaces the old one, and the folder holding the new name reaches it after. Seen
// from outside, in a writer of its own run with a library logging those calls preloaded.
TEST_F(SafeFileTest, SyncsTheFileThenRenamesThenSyncsTheFolder) {
  // The logged paths are compared as text, so links in the temporary folder's own path are
  // resolved first.
  const fs::path folder = fs::canonical(dir_);
  const fs::path target = folder / "out.csv";
  const fs::path log = folder / "calls.log";
  write_file(target, "old");
  std::vector<std::string> env;
  // The environment is copied without ASAN_OPTIONS, which is added again below with one more
  // setting; two entries of that name would leave it unclear which one counts.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
  env.push_back(std::string("LD_PRELOAD=") + QV_CALL_LOG_SHIM);
  env.push_back("QV_CALL_LOG=" + log.string());
  // A sanitised writer wants its runtime loaded first; the log library is harmless before it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0");
  // These pointers lead into the strings of `env`, so `env` must not change from here until
  // execve. The list ends with a null pointer, as execve requires.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = QV_SAFE_WRITE_HELPER, path = target.string(), text = "new";
  char* argv[] = {program.data(), path.data(), text.data(), nullptr};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execve(argv[0], argv, envp.data());
    // Reached only when execve fails; 127 differs from the helper's own statuses 0, 1 and 2.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(read_file(target), "new");

  std::vector<std::string> calls;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) calls.push_back(line);
  // Exactly three calls are allowed: sync the file, rename it, sync the folder.
  ASSERT_EQ(calls.size(), 3u) << read_file(log);
  // "fsync file PATH" or "fdatasync file PATH": the temporary file beside the target.
  const std::regex file_sync("f(?:data)?sync file (.*/)(\\.out\\.csv\\.[0-9]+\\.[0-9]+\\.tmp)");
  std::smatch temp;
  ASSERT_TRUE(std::regex_match(calls[0], temp, file_sync)) << calls[0];
  EXPECT_EQ(temp[1].str(), folder.string() + "/");
  // The name caught from the sync must be the one renamed, such as .out.csv.123.4.tmp; syncing
  // some other file would not protect this one.
  EXPECT_EQ(calls[1], "rename " + (folder / temp[2].str()).string() + " " + target.string());
  EXPECT_TRUE(calls[2] == "fsync folder " + folder.string() ||
              calls[2] == "fdatasync folder " + folder.string())
      << calls[2];
}

}  // namespace
}  // namespace qv::platform
