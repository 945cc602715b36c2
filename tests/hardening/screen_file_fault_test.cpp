// The screen file under faults: something else in its place, and the shipped file cut short at
// every byte. The program ends cleanly, and painting never leaves what the file holds.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "hardening_support.h"
#include "platform/display.h"
#include "screen/screen_file.h"
#include "support/program_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using ScreenFileFaultTest = testing::ProgramTest;

// A folder or a pipe cannot be read as a file (and a superuser reads any file whatever its
// permissions, so those are the unreadable screen files a test can make); the program says so
// and ends with status 1 at once, without waiting for a writer.
TEST_F(ScreenFileFaultTest, WhatCannotBeLoadedEndsTheProgramWithItsMessage) {
  const struct {
    const char* what;
    int (*make)(const char*);
  } cases[] = {
      {"folder", [](const char* p) { return mkdir(p, 0755); }},
      {"pipe", [](const char* p) { return mkfifo(p, 0644); }},
      {"empty", [](const char* p) { return truncate(p, 0); }},
      {"65,536 bytes", [](const char* p) { return truncate(p, 65536); }},
  };
  const std::string shipped = read_file("QUORVANT.SCN");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("QUORVANT.SCN");
    write_file("QUORVANT.SCN", shipped);
    if (std::string(c.what) == "folder" || std::string(c.what) == "pipe")
      fs::remove("QUORVANT.SCN");
    ASSERT_EQ(c.make("QUORVANT.SCN"), 0);
    const testing::ChildResult r = testing::in_child([this] {
      alarm(5);
      const int status = run();
      if (status != 1) return "status " + std::to_string(status);
      if (keys.presents() != 0) return std::string("the program waited for a key");
      if (console_text_to_cursor().find("Error reading screen file...") == std::string::npos)
        return "no message: " + console_text_to_cursor();
      return std::string();
    });
    EXPECT_EQ(r.failure, "");
  }
}

// A cell a screen paints from a cut file is a cell that the whole file paints too, or a blank
// of a window cleared before its text was cut off; every other cell keeps what the display
// showed.
TEST_F(ScreenFileFaultTest, EveryPrefixOfTheShippedFileLoadsOrFailsAndPaintsOnlyWhatItHolds) {
  const std::string shipped = read_file("QUORVANT.SCN");
  ASSERT_GT(shipped.size(), 1000u);
  constexpr uint8_t kMark = 0xB1, kMarkAttr = 0x5A;
  const auto marked_display = [] {
    platform::TextDisplay d;
    d.clear(kMarkAttr);
    for (int r = 0; r < platform::kRows; ++r)
      for (int c = 0; c < platform::kCols; ++c) d.put(r, c, kMark, kMarkAttr);
    return d;
  };
  constexpr int kScreens = 10;  // 1-7 are the program's, the others frames or none
  platform::TextDisplay whole[kScreens];
  std::set<uint8_t> blank_attrs[kScreens];
  for (int n = 0; n < kScreens; ++n) {
    reset_screen_files();
    ASSERT_EQ(load_screen_file("QUORVANT.SCN", 1), 0);
    platform::display() = marked_display();
    show_screen(0, n);
    whole[n] = platform::display();
    for (int r = 0; r < platform::kRows; ++r)
      for (int c = 0; c < platform::kCols; ++c)
        if (whole[n].char_at(r, c) == ' ') blank_attrs[n].insert(whole[n].attr_at(r, c));
  }

  int partly_painted = 0;
  for (std::size_t size = 0; size <= shipped.size(); ++size) {
    write_file("CUT.SCN", shipped.substr(0, size));
    reset_screen_files();
    platform::display() = marked_display();
    const int handle = load_screen_file("CUT.SCN", 1);
    if (size == 0) {
      EXPECT_EQ(handle, -1);
      continue;
    }
    ASSERT_EQ(handle, 0) << size;
    for (int n = 0; n < kScreens; ++n) {
      platform::display() = marked_display();
      ASSERT_EQ(show_screen(handle, n), 0);
      const platform::TextDisplay& d = platform::display();
      bool same = true, painted = false;
      for (int r = 0; r < platform::kRows; ++r) {
        for (int c = 0; c < platform::kCols; ++c) {
          const bool kept = d.char_at(r, c) == kMark && d.attr_at(r, c) == kMarkAttr;
          const bool as_whole = d.char_at(r, c) == whole[n].char_at(r, c) &&
                                d.attr_at(r, c) == whole[n].attr_at(r, c);
          const bool blank = d.char_at(r, c) == ' ' && blank_attrs[n].count(d.attr_at(r, c));
          ASSERT_TRUE(kept || as_whole || blank)
              << "size " << size << " screen " << n << " cell " << r << "," << c;
          same = same && as_whole;
          painted = painted || !kept;
        }
      }
      if (painted && !same) ++partly_painted;
    }
  }
  // Cut files do paint what they hold: every screen stands on the frame at the file's end.
  EXPECT_GT(partly_painted, 100);
}

}  // namespace
}  // namespace qv
