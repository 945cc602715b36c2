// Screen sources, the editable text form of the screen file, and the compiler between the two.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/palette.h"
#include "screen/scn_format.h"

namespace qv::scn {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = palette::kPlain;
  bool painted = false;  // false: the cell is skipped and what lies under it shows
};

// One screen as the compiler sees it: what its stream paints, cell by cell, and its record.
struct Screen {
  std::string name;  // at most 10 of a-z 0-9 -, kept in the block's free bytes
  uint16_t base = 0;
  uint16_t top = 1, left = 1, bottom = 25, right = 80;
  bool clear = false;
  uint8_t attr = palette::kPlain;
  std::array<Cell, kScreenCells> cells{};
};

inline constexpr std::size_t kMaxNameChars = 10;

// The shortest stream this encoder finds: runs for repeated cells, skips over unpainted ones.
std::vector<uint8_t> encode_stream(const Screen& screen);
// A whole screen file; screens[0] is screen 1. The caller checks the size limit.
std::vector<uint8_t> build_file(const std::vector<Screen>& screens);
// Every screen of an image as its own stream paints it, bases not applied. Screens whose entry
// or record lies outside the image come back with nothing painted; the list ends at the last
// entry that lies inside.
std::vector<Screen> read_file(Image img);

// Parses one source. On failure returns false and sets `error` to "file:line:col: message".
// `base_line` receives the line of the base directive (0 without one).
bool parse_source(std::string_view text, const std::string& file, Screen& out, std::string& error,
                  int* base_line = nullptr);
std::string format_source(const Screen& screen);

// Compiles every NN-name.scr of a folder; screens must be numbered 1 to N without gaps.
bool compile_folder(const std::string& dir, std::vector<uint8_t>& out, std::string& error);
// Writes one NN-name.scr per screen of the image into `dir`.
bool dump_to_folder(Image img, const std::string& dir, std::string& error);

}  // namespace qv::scn
