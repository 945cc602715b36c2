// Test support: the whole program run headless in a fresh folder holding the screen file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/records.h"
#include "screen/screen_file.h"
#include "support/files.h"
#include "support/headless.h"

namespace qv::testing {

// From the client name: the worked loan, leaving the cursor on the P&I payment.
inline void type_worked_loan(platform::HeadlessBackend& keys) {
  keys.push_key(KEY_DOWN);
  keys.type("100000");
  keys.push_key(KEY_ENTER);  // copies the amount into the principal remaining
  keys.push_keys({KEY_DOWN, KEY_DOWN});
  keys.type("360");
  keys.push_key(KEY_ENTER);
  keys.type("10");
  keys.push_key(KEY_ENTER);
}

class ProgramTest : public HeadlessTest {
 protected:
  static constexpr int kStillRunning = -1;

  void SetUp() override {
    HeadlessTest::SetUp();
    g_setup = make_builtin_setup();
    unsetenv("QUORVANT_CONFIG_KEY");
    home_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-app-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    std::filesystem::current_path(folder_);
    std::filesystem::copy_file(QV_SCREEN_FILE, folder_ / "QUORVANT.SCN");
    // Every key handed to the program is preceded by a picture of what it was looking at.
    keys.on_key = [this](uint16_t) { shots.push_back(screen()); };
  }

  void TearDown() override {
    std::filesystem::current_path(home_);
    chmod(folder_.c_str(), 0700);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    HeadlessTest::TearDown();
  }

  // Runs the program on the queued keys: its exit status, or kStillRunning when it was
  // waiting for another key as the keys ran out.
  int run(std::vector<std::string> args = {}) {
    std::vector<char*> argv;
    std::string name = "quorvant";
    argv.push_back(name.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    try {
      return run_program(static_cast<int>(argv.size()) - 1, argv.data());
    } catch (const platform::ScriptExhausted&) {
      return kStillRunning;
    }
  }

  // The index that the next queued key will have in `shots`.
  std::size_t next_key() { return shots.size() + keys.pending(); }

  static std::string text_of(const platform::TextDisplay& d, int r, int c, int len) {
    return platform::row_text(d, r - 1).substr(c - 1, len);
  }

  // True when painting screen `number` over `shot` changes no cell outside `skip_rows`: the
  // shot shows that screen, with only those rows written over. The display is left as it was.
  bool shows_screen(const platform::TextDisplay& shot, int number,
                    const std::vector<int>& skip_rows) {
    const platform::TextDisplay kept = screen();
    screen() = shot;
    show_screen(g_screen_handle, number);
    const platform::TextDisplay painted = screen();
    screen() = kept;
    for (int r = 0; r < platform::kRows; ++r) {
      if (std::find(skip_rows.begin(), skip_rows.end(), r + 1) != skip_rows.end()) continue;
      for (int c = 0; c < platform::kCols; ++c)
        if (shot.char_at(r, c) != painted.char_at(r, c) ||
            shot.attr_at(r, c) != painted.attr_at(r, c))
          return false;
    }
    return true;
  }

  std::vector<platform::TextDisplay> shots;
  std::filesystem::path folder_;

 private:
  std::filesystem::path home_;
};

}  // namespace qv::testing
