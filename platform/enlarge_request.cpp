// The request to enlarge a terminal too small for the 80 x 25 screen, fitted to its size.
#include "platform/enlarge_request.h"

#include "platform/display.h"

namespace qv::platform {

namespace {

using Words = std::vector<std::string>;

// Words longer than the width are broken at it; false when `whole` asks that none is.
bool wrap(const Words& words, std::size_t width, bool whole, std::vector<std::string>& lines) {
  lines.clear();
  std::string line;
  for (const std::string& word : words) {
    if (word.size() > width) {
      if (whole) return false;
      if (!line.empty()) lines.push_back(line), line.clear();
      for (std::size_t at = 0; at < word.size(); at += width) {
        const std::string piece = word.substr(at, width);
        if (piece.size() == width)
          lines.push_back(piece);
        else
          line = piece;
      }
    } else if (line.empty()) {
      line = word;
    } else if (line.size() + 1 + word.size() <= width) {
      line += ' ' + word;
    } else {
      lines.push_back(line);
      line = word;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return true;
}

}  // namespace

std::vector<std::string> enlarge_request_lines(int cols, int rows) {
  if (cols <= 0 || rows <= 0) return {};
  const std::string need = std::to_string(kCols) + " x " + std::to_string(kRows);
  const std::string now = "(now " + std::to_string(cols) + " x " + std::to_string(rows) + ").";
  // The sizes stay whole words: "80 x 25" is not to be read as "80 x" and "25".
  const Words wordings[] = {
      {"Please", "enlarge", "the", "terminal", "to", "at", "least", need, now},
      {"Please", "enlarge", "to", need, now},
      {"Enlarge", "to", need, now},
      {"Enlarge", "to", need + "."},
      {"Enlarge", std::to_string(kCols) + "x" + std::to_string(kRows)},
      {std::to_string(kCols) + "x" + std::to_string(kRows)},
  };
  const std::size_t width = static_cast<std::size_t>(cols);
  const std::size_t height = static_cast<std::size_t>(rows);
  std::vector<std::string> lines;
  for (const Words& words : wordings)
    if (wrap(words, width, true, lines) && lines.size() <= height) return lines;
  wrap(wordings[std::size(wordings) - 1], width, false, lines);
  if (lines.size() > height) lines.resize(height);
  return lines;
}

}  // namespace qv::platform
