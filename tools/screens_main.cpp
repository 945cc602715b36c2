// The screen compiler: screen sources to a screen file and back, and a terminal preview.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/display.h"
#include "screen/scn_source.h"
#include "screen/screen_file.h"

namespace {

int usage() {
  std::fputs(
      "usage: quorvant-screens build SRC_DIR OUT.SCN   compile the screen sources\n"
      "       quorvant-screens dump FILE.SCN DIR       write a screen file back as sources\n"
      "       quorvant-screens view FILE.SCN N [--plain]\n"
      "                                                paint screen N (with its bases) to the\n"
      "                                                terminal, in colour unless --plain\n",
      stderr);
  return 2;
}

bool read_file(const char* path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Paints through the program's own loader and painter, so the preview is what the program shows.
int view(const char* file, int number, bool plain) {
  const int handle = qv::load_screen_file(file, 1);
  if (handle < 0) {
    std::fprintf(stderr, "\n%s: cannot be loaded\n", file);
    return 1;
  }
  qv::show_screen(handle, number);
  // PC colour numbers (blue is 1, red 4) in the order of the terminal's (red 1, blue 4).
  static const int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const auto& d = qv::platform::display();
  std::string out;
  for (int r = 0; r < qv::platform::kRows; ++r) {
    int last = -1;
    for (int c = 0; c < qv::platform::kCols; ++c) {
      const int a = d.attr_at(r, c);
      if (!plain && a != last) {
        const int fg = a & 0x0F;
        char sgr[32];
        std::snprintf(sgr, sizeof sgr, "\x1b[0;%d;%dm",
                      fg < 8 ? 30 + kAnsi[fg] : 90 + kAnsi[fg - 8], 40 + kAnsi[a >> 4 & 7]);
        out += sgr;
        last = a;
      }
      qv::platform::append_utf8(out, qv::platform::cp437_to_unicode(d.char_at(r, c)));
    }
    out += plain ? "\n" : "\x1b[0m\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string command = argv[1];
  std::string error;
  if (command == "build" && argc == 4) {
    std::vector<uint8_t> bytes;
    if (!qv::scn::compile_folder(argv[2], bytes, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    // Written beside its place and moved there whole: a failed build leaves the old file.
    const std::string temporary = std::string(argv[3]) + ".tmp";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out || std::rename(temporary.c_str(), argv[3]) != 0) {
      std::remove(temporary.c_str());
      std::fprintf(stderr, "%s: cannot be written\n", argv[3]);
      return 1;
    }
    return 0;
  }
  if (command == "dump" && argc == 4) {
    std::vector<uint8_t> bytes;
    if (!read_file(argv[2], bytes)) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[2]);
      return 1;
    }
    if (!qv::scn::dump_to_folder({bytes.data(), bytes.size()}, argv[3], error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (command == "view" && (argc == 4 || (argc == 5 && std::strcmp(argv[4], "--plain") == 0))) {
    return view(argv[2], std::atoi(argv[3]), argc == 5);
  }
  return usage();
}
