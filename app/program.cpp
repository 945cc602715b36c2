// The program from its command line to its exit status, on whichever backend is set.
#include "app/program.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>

#include "app/entry_screen.h"
#include "app/program_state.h"
#include "app/records.h"
#include "app/settings_file.h"
#include "app/settings_screens.h"
#include "platform/display.h"
#include "platform/installed_files.h"
#include "platform/palette.h"
#include "screen/console.h"
#include "screen/screen_file.h"

namespace qv {

namespace {

constexpr const char* kScreenFileName = "QUORVANT.SCN";

// The screen file of the current folder; only when there is none there, the installed one. A
// screen file that is there but unreadable is reported, never passed over.
std::string screen_file_name() {
  struct stat st {};
  if (lstat(kScreenFileName, &st) == 0 || errno != ENOENT) return kScreenFileName;
  const std::string installed = platform::installed_data_file(kScreenFileName);
  return installed.empty() ? kScreenFileName : installed;
}

}  // namespace

int run_program(int argc, char** argv) {
  g_loan = make_blank_loan();
  g_setup = make_builtin_setup();
  g_results = PlanResults{};
  reset_program_state();

  const int handle = load_screen_file(screen_file_name().c_str(), 1);
  if (handle == -1) {
    screen_printf("\r\n\r\nError reading screen file...\r\n\r\n");
    return 1;
  }
  g_screen_handle = handle;
  const SettingsResult loaded = load_settings();

  int status = 0;
  if (argc >= 2 && strcasecmp(argv[1], "setup") == 0) {
    // The letterhead set-up exists to save the letterhead: a save that failed is a failed run.
    if (!run_letterhead_screen()) status = 1;
  } else {
    run_entry_screen(loaded.none_found          ? kBuiltinSettingsMessage
                     : !loaded.replaced.empty() ? kReplacedSettingsMessage
                                                : nullptr);
  }

  text_attr = palette::kPlain;
  clear_screen();
  set_cursor(1, 1);
  return status;
}

std::string console_text_to_cursor() {
  const auto& d = platform::display();
  int last = d.cursor_row();
  int end_col = d.cursor_col();
  if (last > platform::kRows - 1) {
    last = platform::kRows - 1;
    end_col = platform::kCols;
  }
  std::string out;
  for (int r = 0; r <= last; ++r) {
    const int cols = r < last ? platform::kCols : end_col;
    std::string line;
    for (int c = 0; c < cols; ++c) line.push_back(static_cast<char>(d.char_at(r, c)));
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    if (r < last) out += '\n';
  }
  return out;
}

}  // namespace qv
