// The quorvant program in a terminal.
#include <cstdio>
#include <cstring>

#include "app/program.h"
#include "platform/terminal.h"

namespace {

constexpr const char* kHelp =
    "Usage: quorvant [setup]\n"
    "\n"
    "Bi-weekly and semi-monthly mortgage plan analyser for loan officers.\n"
    "Run it in the folder that holds QUORVANT.SCN; the settings are kept in QUORVANT.CFG there.\n"
    "\n"
    "  setup      edit the four letterhead lines, save them and end\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("quorvant " QV_VERSION);
    return 0;
  }
  const int status = qv::platform::run_in_terminal([&] { return qv::run_program(argc, argv); });
  // The terminal shows the user's own screen again by now, so a start-up failure would go
  // unseen: repeat what the program wrote.
  if (status != 0) std::fputs(qv::console_text_to_cursor().c_str(), stdout);
  return status;
}
