// The quorvant program in a terminal.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/program.h"
#include "platform/command_line.h"
#include "platform/installed_files.h"
#include "platform/terminal.h"
#include "platform/web_link.h"

namespace {

constexpr const char* kProgram = "quorvant";

// The help text around the option lines.
constexpr const char* kHelpIntro =
    "Usage: quorvant [setup]\n"
    "  or:  quorvant --help | --version\n"
    "\n"
    "Bi-weekly and semi-monthly mortgage plan analyser for loan officers, in a terminal of at\n"
    "least 80 x 25 cells.\n"
    "\n"
    "  setup      edit the four letterhead lines (any letter case), save them and end\n";
// The lines of --help and --version come between the two, lined up with the argument's.
constexpr std::size_t kOptionColumn = 11;
constexpr const char* kHelpEnd =
    "\n"
    "Files: the screen file QUORVANT.SCN and the report file QUORVANT.PRN are in the folder\n"
    "named by QUORVANT_DIR, else in the current folder. Without a screen file there, the\n"
    "installed one (share/quorvant/ beside the program's bin/) is used. The settings\n"
    "QUORVANT.CFG are read from the first of: that folder, $XDG_CONFIG_HOME/quorvant/ (by\n"
    "default ~/.config/quorvant/), /etc/quorvant/ (the branch's defaults). A save goes to\n"
    "the file read, but never to the branch's defaults: then, or when there is none, to the\n"
    "folder QUORVANT_DIR names, else to the user's folder.\n"
    "\n"
    "Environment:\n"
    "  QUORVANT_DIR              the folder of the settings, screen and report files\n"
    "  XDG_CONFIG_HOME           the user's settings folder is its quorvant/ folder\n"
    "  HOME                      without XDG_CONFIG_HOME: ~/.config/quorvant/ is\n"
    "  QUORVANT_DEFAULTS         the branch's defaults (/etc/quorvant/QUORVANT.CFG)\n"
    "  QUORVANT_PRINTER          where reports go: file:PATH, device:PATH, cups:QUEUE,\n"
    "                            pdf:PATH or cups-pdf:QUEUE (default: QUORVANT.PRN)\n"
    "  QUORVANT_PRINTER_TIMEOUT  milliseconds a printer device may take for a byte (1000)\n"
    "  QUORVANT_PDF_PAPER        a4 for A4 PDF pages (default: Letter)\n"
    "  QUORVANT_PDF              report: a PDF holds the report's lines, not the hand-out\n"
    "  QUORVANT_OFFICER          who prepared the hand-out: name and telephone\n"
    "  SOURCE_DATE_EPOCH         seconds since 1970 of the date the hand-out shows\n"
    "  QUORVANT_CONFIG_KEY       three characters that scramble the letterhead lines\n"
    "  QUORVANT_ISA              generic: analyse loan books without AVX2\n"
    "  TERM                      the terminal type\n"
    "  NO_COLOR                  non-empty: draw in monochrome\n"
    "  ESCDELAY                  milliseconds a lone Esc waits for the rest of a key (25)\n"
    "\n"
    "Exit status: 0 after a normal end, 1 when the screen file cannot be loaded, 2 for a bad\n"
    "command line or when there is no terminal to run on.\n";

}  // namespace

int main(int argc, char** argv) {
  qv::platform::CommandLine line;
  std::string error;
  if (!qv::platform::parse_command_line(argc, argv, {}, line, error))
    return qv::platform::command_line_error(kProgram, error);
  if (line.help)
    return qv::platform::print_text(
        kProgram, kHelpIntro + qv::platform::option_help({}, kOptionColumn) + kHelpEnd);
  if (line.version) return qv::platform::print_text(kProgram, qv::platform::version_text(kProgram));
  // Only the letterhead set-up takes an argument; anything else is a mistyped command, not a
  // normal run.
  for (std::size_t i = 0; i < line.operands.size(); ++i) {
    if (i > 0 || strcasecmp(line.operands[i].c_str(), "setup") != 0)
      return qv::platform::command_line_error(kProgram,
                                              "unexpected argument '" + line.operands[i] + "'");
  }
  // The settings, the screen file and the reports all live in the working folder.
  const std::string dir = qv::platform::working_folder_setting();
  if (!dir.empty() && chdir(dir.c_str()) != 0) {
    return qv::platform::command_line_error(kProgram,
                                            "QUORVANT_DIR " + dir + ": " + std::strerror(errno));
  }
  char setup[] = "setup";
  char* program_args[] = {argv[0], setup, nullptr};
  const int program_argc = line.operands.empty() ? 1 : 2;

  // Started by the web server for one browser session: the display goes over the socket it
  // handed down instead of to a terminal.
  if (const char* link = std::getenv(qv::platform::kWebLinkVariable)) {
    char* end = nullptr;
    const long fd = std::strtol(link, &end, 10);
    unsetenv(qv::platform::kWebLinkVariable);
    if (end == link || *end != '\0' || fd < 3 || fd > 1023)
      return qv::platform::command_line_error(
          kProgram, std::string(qv::platform::kWebLinkVariable) + " does not name a descriptor");
    return qv::platform::run_on_web_link(
        static_cast<int>(fd), [&] { return qv::run_program(program_argc, program_args); });
  }
  const int status =
      qv::platform::run_in_terminal([&] { return qv::run_program(program_argc, program_args); });
  // The terminal shows the user's own screen again by now, so a start-up failure would go
  // unseen: repeat what the program wrote.
  if (status != 0) std::fputs(qv::console_text_to_cursor().c_str(), stdout);
  return status;
}
