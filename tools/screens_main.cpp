// The screen compiler: screen sources to a screen file and back, and a terminal preview.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/cp437.h"
#include "platform/display.h"
#include "platform/safe_file.h"
#include "screen/scn_source.h"
#include "screen/screen_file.h"

namespace {

// Compiles a folder of screen sources into one screen file, writes such a file back as sources, or
// prints one of its screens as text. Options and operands are checked in full before any file is
// touched. Building and dumping pass the file's bytes through memory, while the preview loads the
// file, lets the screen painter fill the display's cells and turns those cells into UTF-8 with
// colour sequences. Bad usage and failed work return different exit statuses.
constexpr const char* kProgram = "quorvant-screens";

// The help text around the options' lines.
constexpr const char* kHelpIntro =
    "Usage: quorvant-screens build SRC_DIR OUT.SCN\n"
    "  or:  quorvant-screens dump FILE.SCN DIR\n"
    "  or:  quorvant-screens view [--plain] FILE.SCN N\n"
    "  or:  quorvant-screens --help | --version\n"
    "\n"
    "Compiles the screen sources (*.scr) of quorvant into its screen file, writes a screen\n"
    "file back as sources, or paints one screen with its bases to the terminal.\n"
    "\n"
    "  build      compile the sources of SRC_DIR into OUT.SCN; the file appears only whole\n"
    "  dump       write the screens of FILE.SCN as sources into DIR\n"
    "  view       paint screen N of FILE.SCN to standard output, in colour on a terminal\n"
    "             unless NO_COLOR is set\n";
constexpr const char* kHelpEnd =
    "\n"
    "Exit status: 0 when done, 1 when a file cannot be read, compiled or written, 2 for a\n"
    "bad command line, a screen number the file does not hold or a failed write to standard\n"
    "output.\n";
constexpr std::size_t kOptionColumn = 11;  // lined up with the commands

struct ScreensOptions {
  bool plain = false;
};

using Option = qv::platform::Option<ScreensOptions>;

constexpr Option kOptions[] = {
    {{"plain", 0, nullptr, "with view: characters only, no colours"},
     Option::flag<&ScreensOptions::plain>},
};
// Checks the option table while compiling, so a table that fails the check stops the build.
static_assert(qv::platform::options_complete<ScreensOptions>(kOptions));

bool read_file(const char* path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives false and leaves out as it was. An empty file is no
  // failure: it gives true and no bytes.
  if (!in) return false;
  // Stream buffer iterators take every byte as it is; formatted reading would skip those that look
  // like white space.
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Colours only for a terminal, and not when NO_COLOR is set to anything.
bool colours_wanted() {
  const char* no_color = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as not set.
  return isatty(STDOUT_FILENO) && (no_color == nullptr || *no_color == '\0');
}

// Paints through the program's own loader and painter, so the preview is what the program shows.
int view(const char* file, const std::string& number_text, bool plain) {
  const int handle = qv::load_screen_file(file, 1);
  if (handle < 0) {
    std::fprintf(stderr, "%s: %s: cannot be loaded\n", kProgram, file);
    return 1;
  }
  const int count = qv::screen_file_count(handle);
  int number = 0;
  const char* first = number_text.data();
  const char* last = first + number_text.size();
  const auto [end, ec] = std::from_chars(first, last, number);
  // The whole text must be a number within the file's range. "3x" parses as 3 but stops before its
  // end and is refused, as are an empty text, a sign and a number too large for int. The test for
  // an empty text comes first, since the next ones look at its first character.
  if (number_text.empty() || number_text[0] == '-' || number_text[0] == '+' || ec != std::errc() ||
      end != last || number < 1 || number > count) {
    return qv::platform::command_line_error(kProgram, "no screen '" + number_text + "' in " + file +
                                                          " (it holds screens 1 to " +
                                                          std::to_string(count) + ")");
  }
  // Paints into the display's cells in memory, which the loop below reads back, so it has to come
  // first.
  qv::show_screen(handle, number);
  // PC colour numbers (blue is 1, red 4) in the order of the terminal's (red 1, blue 4).
  static const int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const auto& d = qv::platform::display();
  std::string out;
  for (int r = 0; r < qv::platform::kRows; ++r) {
    // No attribute is -1, so every row begins with a colour sequence. It needs one, because the
    // end of the row before has reset the colours.
    int last_attr = -1;
    for (int c = 0; c < qv::platform::kCols; ++c) {
      const int a = d.attr_at(r, c);
      // A sequence is written only where the attribute changes, which keeps the output short.
      if (!plain && a != last_attr) {
        const int fg = a & 0x0F;
        char sgr[32];
        // Attribute 1Eh has text colour 14, giving 90 + kAnsi[6] = 93, and background 1, giving 40
        // + kAnsi[1] = 44, so the sequence ends in "0;93;44m". Text colours from 8 up use the
        // bright range from 90. Bit 7 of the attribute is masked off and not shown.
        std::snprintf(sgr, sizeof sgr, "\x1b[0;%d;%dm",
                      fg < 8 ? 30 + kAnsi[fg] : 90 + kAnsi[fg - 8], 40 + kAnsi[a >> 4 & 7]);
        out += sgr;
        last_attr = a;
      }
      // Cells hold code page 437 bytes, which a UTF-8 terminal would not show as the same
      // characters.
      qv::platform::append_utf8(out, qv::platform::cp437_to_unicode(d.char_at(r, c)));
    }
    // The colours are reset before the line break, so the last background does not run on into the
    // rest of the terminal's line.
    out += plain ? "\n" : "\x1b[0m\n";
  }
  return qv::platform::print_text(kProgram, out);
}

}  // namespace

int main(int argc, char** argv) {
  qv::platform::CommandLine line;
  std::string error;
  if (!qv::platform::parse_command_line<ScreensOptions>(argc, argv, kOptions, line, error))
    return qv::platform::command_line_error(kProgram, error);
  // Help and version are answered before the operands are looked at, so they work without a
  // command.
  if (line.help)
    return qv::platform::print_text(
        kProgram,
        kHelpIntro + qv::platform::option_help<ScreensOptions>(kOptions, kOptionColumn) + kHelpEnd);
  if (line.version) return qv::platform::print_text(kProgram, qv::platform::version_text(kProgram));
  ScreensOptions options;
  if (!qv::platform::store_options<ScreensOptions>(kOptions, line, options, error))
    return qv::platform::command_line_error(kProgram, error);
  const bool plain = options.plain;
  const std::vector<std::string>& args = line.operands;
  const std::string command = args.empty() ? "" : args[0];
  if (command != "build" && command != "dump" && command != "view")
    return qv::platform::command_line_error(kProgram, command.empty()
                                                          ? "no command (build, dump or view)"
                                                          : "unknown command '" + command + "'");
  // The command itself is the first operand, so its two arguments make three.
  if (args.size() != 3)
    return qv::platform::command_line_error(kProgram, command + " takes two arguments");
  // Refused and not ignored, so that the option is never given without effect.
  if (plain && command != "view")
    return qv::platform::command_line_error(kProgram, "--plain goes with view only");
  if (command == "build") {
    std::vector<uint8_t> bytes;
    // The sources are compiled completely in memory first; on an error the function returns before
    // the output file is touched.
    if (!qv::scn::compile_folder(args[1].c_str(), bytes, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    // Written beside its place and moved there whole: a failed build leaves the old file.
    if (!qv::platform::write_file_safely(
            args[2], {reinterpret_cast<const char*>(bytes.data()), bytes.size()})) {
      std::fprintf(stderr, "%s: cannot be written\n", args[2].c_str());
      return 1;
    }
    return 0;
  }
  if (command == "dump") {
    std::vector<uint8_t> bytes;
    if (!read_file(args[1].c_str(), bytes)) {
      std::fprintf(stderr, "%s: cannot be read\n", args[1].c_str());
      return 1;
    }
    // The text in error is printed alone, without a file name in front, so it has to say by itself
    // what went wrong.
    if (!qv::scn::dump_to_folder({bytes.data(), bytes.size()}, args[2], error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  // Output sent to a file or a pipe is plain even without --plain, so it holds no escape
  // sequences.
  return view(args[1].c_str(), args[2], plain || !colours_wanted());
}
