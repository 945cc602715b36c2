// Screen sources: parsing and writing the text form, encoding streams, building and dumping files.
#include "screen/scn_source.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/cp437.h"
#include "platform/palette.h"

namespace qv::scn {

namespace fs = std::filesystem;

namespace {

// Converts screens between editable text sources and the binary screen file, with Screen and its
// grid of cells as the meeting point. Compiling runs each source through read_source and Parser,
// checks the numbering and the base chains, and lets build_file encode the grids into one byte
// vector. Dumping goes the other way: read_file replays each record's stream into a buffer, and
// format_source writes the resulting cells in Parser's text form. Nothing is kept between calls;
// compile and parse failures travel back as false with a message in `error`.
constexpr int kRows = 25;
constexpr int kCols = 80;
// legend_code leaves this character out of its alphabet, so a dumped attribute never shares a code
// with the unpainted cells.
constexpr char32_t kTransparentCode = U'.';
constexpr char kSignature[] = "Quorvant screen file\r\n\x1a";

// Low byte first, the order get16 reads. Bits above the low 16 are dropped, so a wider value needs
// a second call for its high half.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Overwrites bytes already there and never grows the vector, so `at + 1` must be below out.size().
void set16(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Decodes UTF-8; on a malformed sequence returns the 0-based index of its code point.
std::optional<std::size_t> decode_utf8(std::string_view s, std::u32string& out) {
  // Each good sequence adds one element, so out.size() at a failure is the index of the bad code
  // point. The code points before it stay in `out`.
  out.clear();
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    const int extra = b < 0x80             ? 0
                      : (b & 0xE0) == 0xC0 ? 1
                      : (b & 0xF0) == 0xE0 ? 2
                      : (b & 0xF8) == 0xF0 ? 3
                                           : -1;
    if (extra < 0) return out.size();
    // The mask strips the length bits of the lead byte: 1Fh for two bytes, 0Fh for three, 07h for
    // four. E2h 94h 80h starts as 2, becomes 94h after the second byte and 2500h after the third.
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= s.size()) return out.size();
      const auto c = static_cast<uint8_t>(s[i + k]);
      if ((c & 0xC0) != 0x80) return out.size();
      cp = cp << 6 | (c & 0x3F);
    }
    // The smallest value that needs each length. It rejects overlong forms such as C0h 80h for 0;
    // surrogates and values above 10FFFFh are refused on the same line.
    constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return out.size();
    out.push_back(cp);
    i += extra + 1;
  }
  return std::nullopt;
}

// An empty name passes, since a screen may be unnamed.
bool valid_name(std::string_view name) {
  if (name.size() > kMaxNameChars) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

struct Token {
  std::string text;
  int col;  // 1-based, in characters
};

// Decoding first makes columns count characters, not bytes: in " é 1F" the tokens start at columns
// 2 and 4.
std::vector<Token> split(std::string_view line) {
  std::vector<Token> tokens;
  std::u32string cps;
  decode_utf8(line, cps);
  std::string cur;
  int start = 0;
  // Runs one step past the last character and treats that step as a space, so a token that ends
  // the line is stored too.
  for (std::size_t i = 0; i <= cps.size(); ++i) {
    const bool space = i == cps.size() || cps[i] == U' ' || cps[i] == U'\t';
    if (space) {
      if (!cur.empty()) tokens.push_back({cur, start});
      cur.clear();
    } else {
      if (cur.empty()) start = static_cast<int>(i) + 1;
      platform::append_utf8(cur, cps[i]);
    }
  }
  return tokens;
}

// Five digits at most keeps std::stoul far from overflow, so it cannot throw; leading zeros count
// towards the five. `out` is set even when the value is above `max`, so use it only after true.
bool parse_uint(const std::string& s, unsigned long max, unsigned long& out) {
  if (s.empty() || s.size() > 5 ||
      !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  out = std::stoul(s);
  return out <= max;
}

bool parse_hex_byte(const std::string& s, uint8_t& out) {
  if (s.size() != 2 || !std::all_of(s.begin(), s.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c));
      }))
    return false;
  out = static_cast<uint8_t>(std::stoul(s, nullptr, 16));
  return true;
}

class Parser {
 public:
  // lines_ holds views into `text`, not copies, so the text must outlive the parser. A trailing
  // carriage return is cut, which lets files with either line ending compare equal to the fixed
  // words.
  Parser(std::string_view text, const std::string& file) : file_(file) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (end == text.size() && line.empty()) break;  // the final line break
      lines_.push_back(line);
      start = end + 1;
    }
  }

  bool parse(Screen& out, std::string& error, int* base_line) {
    if (!run(out)) {
      error = error_;
      return false;
    }
    if (base_line) *base_line = base_line_;
    return true;
  }

 private:
  bool fail(int line, int col, const std::string& message) {
    error_ = file_ + ":" + std::to_string(line) + ":" + std::to_string(col) + ": " + message;
    return false;
  }

  // Used for the directives that may appear once; code and byte repeat and do not come through
  // here.
  bool once(std::map<std::string, int>& seen, const Token& t, int line) {
    if (seen.count(t.text)) {
      return fail(
          line, t.col,
          "'" + t.text + "' given twice (first on line " + std::to_string(seen[t.text]) + ")");
    }
    seen[t.text] = line;
    return true;
  }

  // The directives, then the text and attribute layers, then the byte directives over them.
  bool run(Screen& out) {
    // Wipes whatever the caller had in `out`, its name included. Transparent cells depend on this,
    // since paint_row leaves them at their unpainted default.
    out = Screen{};
    std::size_t n = 0;
    for (; n < lines_.size(); ++n) {
      bool text_follows = false;
      if (!directive(out, n, text_follows)) return false;
      if (text_follows) break;
    }
    if (n == lines_.size())
      return fail(static_cast<int>(n) + 1, 1, "missing 'text' line before the text layer");
    const std::size_t text_first = n + 1;
    if (lines_.size() < text_first + kRows + 1 || lines_[text_first + kRows] != "attributes") {
      // In a file that ends early this points just past its last line, otherwise at the line where
      // 'attributes' should stand.
      const std::size_t at = std::min(lines_.size(), text_first + kRows);
      return fail(static_cast<int>(at) + 1, 1,
                  "expected 'attributes' after the 25 lines of the text layer");
    }
    const std::size_t attr_first = text_first + kRows + 1;
    if (lines_.size() < attr_first + kRows)
      return fail(static_cast<int>(lines_.size()) + 1, 1, "the attribute layer needs 25 lines");
    for (int r = 0; r < kRows; ++r)
      if (!paint_row(out, r, text_first + r, attr_first + r)) return false;
    // Has to follow the layers, because the target cell must already be painted. The blank in the
    // text layer is a placeholder: its character is replaced and its attribute kept. A second
    // directive for the same cell fails unless the first one wrote 20h.
    for (const auto& b : bytes_) {
      Cell& cell = out.cells[(b.row - 1) * kCols + (b.column - 1)];
      if (!cell.painted || cell.ch != ' ')
        return fail(b.line, b.col, "a byte directive needs a painted blank cell");
      cell.ch = b.value;
    }
    for (std::size_t i = attr_first + kRows; i < lines_.size(); ++i) {
      const auto tokens = split(lines_[i]);
      if (!tokens.empty() && tokens[0].text[0] != '#')
        return fail(static_cast<int>(i) + 1, tokens[0].col,
                    "unexpected text after the attribute layer");
    }
    return settle_attribute(out);
  }

  // Line `n` of the directives; `text_follows` when it is the 'text' line.
  bool directive(Screen& out, std::size_t n, bool& text_follows) {
    const int ln = static_cast<int>(n) + 1;
    std::u32string cps;
    if (auto bad = decode_utf8(lines_[n], cps))
      return fail(ln, static_cast<int>(*bad) + 1, "not UTF-8");
    const auto tokens = split(lines_[n]);
    if (tokens.empty() || tokens[0].text[0] == '#') return true;
    const Token& key = tokens[0];
    // The handlers index `tokens` by position, so this check must pass before one of them is
    // called; the && chains below keep that order. '#' is looked for only in the first place after
    // the arguments, so 'code # 1F' defines '#' as a code.
    auto args = [&](std::size_t count, const char* usage) {
      // Whatever follows the arguments must be a comment.
      if (tokens.size() == count + 1 ||
          (tokens.size() > count + 1 && tokens[count + 1].text[0] == '#'))
        return true;
      const int col = tokens.size() > count + 1 ? tokens[count + 1].col
                                                : static_cast<int>(lines_[n].size()) + 1;
      return fail(ln, col, std::string("expected: ") + usage);
    };
    if (key.text == "text") {
      text_follows = true;
      return args(0, "text");
    }
    if (key.text == "base")
      return once(seen_, key, ln) && args(1, "base NUMBER") && base(out, tokens, ln);
    if (key.text == "clear")
      return once(seen_, key, ln) && args(1, "clear yes|no") && clear(out, tokens, ln);
    if (key.text == "window")
      return once(seen_, key, ln) && args(4, "window TOP LEFT BOTTOM RIGHT") &&
             window(out, tokens, ln);
    if (key.text == "attribute")
      return once(seen_, key, ln) && args(1, "attribute HEX") && attribute(tokens, ln);
    if (key.text == "code") return args(2, "code CHARACTER HEX|transparent") && code(tokens, ln);
    if (key.text == "byte") return args(3, "byte ROW COLUMN HEX") && byte(tokens, ln);
    return fail(ln, key.col, "unknown directive '" + key.text + "'");
  }

  bool base(Screen& out, const std::vector<Token>& tokens, int ln) {
    unsigned long v = 0;
    if (!parse_uint(tokens[1].text, 65535, v))
      return fail(ln, tokens[1].col, "base must be a screen number (0 for none)");
    out.base = static_cast<uint16_t>(v);
    // Kept for check_numbers_and_bases: whether the base exists cannot be known while a single
    // source is parsed.
    base_line_ = ln;
    return true;
  }

  bool clear(Screen& out, const std::vector<Token>& tokens, int ln) {
    if (tokens[1].text != "yes" && tokens[1].text != "no")
      return fail(ln, tokens[1].col, "clear must be yes or no");
    out.clear = tokens[1].text == "yes";
    clear_line_ = ln;
    return true;
  }

  bool window(Screen& out, const std::vector<Token>& tokens, int ln) {
    unsigned long w[4];
    // Rows sit at even positions and columns at odd ones, which is what `i % 2` relies on to pick
    // the message.
    const unsigned long limits[4] = {kRows, kCols, kRows, kCols};
    for (int i = 0; i < 4; ++i) {
      if (!parse_uint(tokens[i + 1].text, limits[i], w[i]) || w[i] == 0)
        return fail(ln, tokens[i + 1].col,
                    i % 2 ? "column must be 1 to 80" : "row must be 1 to 25");
    }
    // Equal edges pass because the window includes both: 'window 5 1 5 80' is one row high.
    if (w[0] > w[2]) return fail(ln, tokens[3].col, "bottom row is above the top row");
    if (w[1] > w[3]) return fail(ln, tokens[4].col, "right column is left of the left column");
    out.top = static_cast<uint16_t>(w[0]);
    out.left = static_cast<uint16_t>(w[1]);
    out.bottom = static_cast<uint16_t>(w[2]);
    out.right = static_cast<uint16_t>(w[3]);
    return true;
  }

  bool attribute(const std::vector<Token>& tokens, int ln) {
    uint8_t a = 0;
    if (!parse_hex_byte(tokens[1].text, a))
      return fail(ln, tokens[1].col, "attribute must be two hex digits");
    // Held outside the Screen so that "not given" stays distinct from a given value until
    // settle_attribute has seen the layers.
    attribute_ = a;
    return true;
  }

  bool code(const std::vector<Token>& tokens, int ln) {
    std::u32string c;
    decode_utf8(tokens[1].text, c);
    if (c.size() != 1) return fail(ln, tokens[1].col, "a code is one character");
    if (legend_.count(c[0])) return fail(ln, tokens[1].col, "code given twice");
    if (tokens[2].text == "transparent") {
      // An empty optional means a code that leaves its cell unpainted. That differs from a
      // character with no entry at all, which paint_row rejects.
      legend_[c[0]] = std::nullopt;
      return true;
    }
    uint8_t a = 0;
    if (!parse_hex_byte(tokens[2].text, a))
      return fail(ln, tokens[2].col, "expected two hex digits or 'transparent'");
    legend_[c[0]] = a;
    return true;
  }

  bool byte(const std::vector<Token>& tokens, int ln) {
    unsigned long r = 0, c = 0;
    uint8_t b = 0;
    if (!parse_uint(tokens[1].text, kRows, r) || r == 0)
      return fail(ln, tokens[1].col, "row must be 1 to 25");
    if (!parse_uint(tokens[2].text, kCols, c) || c == 0)
      return fail(ln, tokens[2].col, "column must be 1 to 80");
    if (!parse_hex_byte(tokens[3].text, b))
      return fail(ln, tokens[3].col, "character must be two hex digits");
    // Only queued here: directives come before the layers, so there is no painted cell to change
    // yet. The directive's own position goes along for run()'s message.
    bytes_.push_back({ln, tokens[0].col, static_cast<int>(r), static_cast<int>(c), b});
    return true;
  }

  // Row `r` of the screen from its text line and its attribute line.
  bool paint_row(Screen& out, int r, std::size_t text_line, std::size_t attr_line) {
    std::u32string text_row, attr_row;
    const int tl = static_cast<int>(text_line) + 1;
    const int al = static_cast<int>(attr_line) + 1;
    if (auto bad = decode_utf8(lines_[text_line], text_row))
      return fail(tl, static_cast<int>(*bad) + 1, "not UTF-8");
    if (text_row.size() > kCols) return fail(tl, kCols + 1, "text goes past column 80");
    if (auto bad = decode_utf8(lines_[attr_line], attr_row))
      return fail(al, static_cast<int>(*bad) + 1, "not UTF-8");
    // Unlike a text line, which may be short, this one must be complete, because it alone decides
    // which cells are painted.
    if (attr_row.size() != kCols) {
      return fail(al, static_cast<int>(std::min<std::size_t>(attr_row.size(), kCols)) + 1,
                  "an attribute line has 80 codes, this one " + std::to_string(attr_row.size()));
    }
    for (int c = 0; c < kCols; ++c) {
      const char32_t code = attr_row[c];
      const auto it = legend_.find(code);
      if (it == legend_.end()) {
        std::string shown;
        platform::append_utf8(shown, code);
        return fail(al, c + 1, "code '" + shown + "' is not in the legend");
      }
      // Past the end of a short text line the cell gets a blank, so sources need no trailing
      // spaces.
      const char32_t glyph = c < static_cast<int>(text_row.size()) ? text_row[c] : U' ';
      Cell& cell = out.cells[r * kCols + c];
      if (!it->second) {
        if (glyph != U' ') return fail(tl, c + 1, "text on a transparent cell");
        continue;
      }
      // A tab is turned away before the lookup and reported as U+0009.
      const int byte = glyph == U'\t' ? -1 : platform::unicode_to_cp437(glyph);
      if (byte < 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(glyph));
        return fail(tl, c + 1, std::string(hex) + " has no code page 437 glyph");
      }
      cell = {static_cast<uint8_t>(byte), *it->second, true};
    }
    return true;
  }

  // The window's attribute: the one given, or that of the first painted cell.
  bool settle_attribute(Screen& out) {
    // encode_stream starts from this attribute, so borrowing the first painted cell's saves that
    // cell an attribute code. A cleared window gets no such fallback, since the painter fills the
    // whole window with this value. With nothing painted, the plain attribute is used.
    if (attribute_) {
      out.attr = *attribute_;
    } else if (out.clear) {
      return fail(clear_line_, 1, "a cleared window needs an 'attribute'");
    } else {
      const auto first =
          std::find_if(out.cells.begin(), out.cells.end(), [](const Cell& c) { return c.painted; });
      out.attr = first != out.cells.end() ? first->attr : palette::kPlain;
    }
    return true;
  }

  struct ByteCell {
    // `line` and `col` locate the directive in the source; `row` and `column` are the 1-based
    // screen cell.
    int line, col, row, column;
    uint8_t value;
  };
  std::map<std::string, int> seen_;
  std::map<char32_t, std::optional<uint8_t>> legend_;
  std::vector<ByteCell> bytes_;
  std::optional<uint8_t> attribute_;
  int clear_line_ = 0;
  std::string file_;
  std::vector<std::string_view> lines_;
  std::string error_;
  int base_line_ = 0;
};

// Codes for the dump's legend, in the order attributes first appear.
char32_t legend_code(std::size_t i) {
  // These 93 characters are printable ASCII without the space, which split would swallow, and
  // without the transparent code. Index 93 continues at U+00C0, so even 256 different attributes
  // get distinct codes, the last being U+0162.
  static const std::u32string ascii =
      U"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!\"$%&'()*+,-/"
      U":;<=>?@[\\]^_`{|}~#";
  return i < ascii.size() ? ascii[i] : static_cast<char32_t>(0xC0 + (i - ascii.size()));
}

bool read_bytes(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

}  // namespace

// Walks the cells as one line of 2000, so runs and skips may cross from one row into the next.
// `attr` mirrors the attribute the decoder has at that point, which begins as the record's own; a
// change must be written before the characters it applies to.
std::vector<uint8_t> encode_stream(const Screen& s) {
  std::vector<uint8_t> out;
  uint8_t attr = s.attr;
  int skipped = 0;
  for (int i = 0; i < kScreenCells;) {
    const Cell& c = s.cells[i];
    if (!c.painted) {
      ++skipped;
      ++i;
      continue;
    }
    if (skipped > 0) {  // at most 2000 cells, so one skip code always suffices
      out.push_back(kCodeSkip);
      // Skips count bytes, two to a cell: three unpainted cells give 09h 06h 00h. The skip is held
      // back until a painted cell follows it.
      put16(out, skipped * 2);
      skipped = 0;
    }
    if (c.attr != attr) {
      out.push_back(kCodeAttr);
      out.push_back(c.attr);
      attr = c.attr;
    }
    int k = 1;
    while (i + k < kScreenCells && s.cells[i + k].painted && s.cells[i + k].ch == c.ch &&
           s.cells[i + k].attr == c.attr)
      ++k;
    // A character equal to one of the three code values would be read as a code if written
    // plainly, so even a single one becomes a run: FFh alone is written FFh FFh 01h 00h. Other
    // characters become a run from five up: 80 blanks give FFh 20h 50h 00h, while four stay as
    // four bytes.
    const bool code_byte = c.ch == kCodeAttr || c.ch == kCodeSkip || c.ch == kCodeRun;
    if (code_byte || k > 4) {  // a run costs four bytes
      out.push_back(kCodeRun);
      out.push_back(c.ch);
      put16(out, k);
    } else {
      out.insert(out.end(), k, c.ch);
    }
    i += k;
  }
  return out;  // cells after the last painted one need no skip: the stream just ends
}

std::vector<uint8_t> build_file(const std::vector<Screen>& screens) {
  std::vector<uint8_t> out(kHeaderBytes, 0);
  std::copy(std::begin(kSignature), std::end(kSignature) - 1, out.begin());
  set16(out, kCountField, static_cast<uint32_t>(screens.size()));
  set16(out, kIndexField, kHeaderBytes);
  // The whole index must be reserved before the first block is appended, because each entry
  // records out.size() as its block's offset. With two screens the index fills bytes 186 to 205
  // and the first block starts at 206.
  out.resize(kHeaderBytes + screens.size() * kEntryBytes, 0);
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const Screen& s = screens[i];
    const std::vector<uint8_t> stream = encode_stream(s);
    const std::size_t entry = kHeaderBytes + i * kEntryBytes;
    // The offset points at the ten prefix bytes that hold the name, and the record begins right
    // after them. The length leaves the prefix out: a 20-byte stream gives 15 + 20 = 35.
    set16(out, entry, static_cast<uint32_t>(out.size()));
    set16(out, entry + 2, static_cast<uint32_t>(out.size() >> 16));
    set16(out, entry + 4, static_cast<uint32_t>(kRecordHeaderBytes + stream.size()));
    set16(out, entry + 6, s.base);
    std::string name = s.name.substr(0, kBlockPrefixBytes);
    // Shorter names are padded with zeros; a ten-character name fills the prefix and has no zero
    // after it.
    name.resize(kBlockPrefixBytes, '\0');
    out.insert(out.end(), name.begin(), name.end());
    put16(out, static_cast<uint32_t>(stream.size()));
    put16(out, 0);
    put16(out, s.top);
    put16(out, s.left);
    put16(out, s.bottom);
    put16(out, s.right);
    out.push_back(s.clear ? 1 : 0);
    out.push_back(0);
    out.push_back(s.attr);
    out.insert(out.end(), stream.begin(), stream.end());
  }
  return out;
}

std::vector<Screen> read_file(Image img) {
  std::vector<Screen> screens;
  const uint32_t index = index_offset(img);
  Entry entry{};
  for (uint32_t n = 1; read_entry(img, index, n, entry); ++n) {
    // Added before the record is read, so a screen with an unreadable record still takes its place
    // and screens[n - 1] stays screen n.
    Screen& s = screens.emplace_back();
    s.base = entry.base;
    Record rec{};
    if (!read_record(img, entry, rec)) continue;
    s.top = rec.top;
    s.left = rec.left;
    s.bottom = rec.bottom;
    s.right = rec.right;
    s.clear = rec.clear == 1;
    s.attr = rec.attr;
    std::array<uint8_t, kScreenBytes> buf{};
    // The buffer alone cannot tell a byte the stream wrote as zero from one it skipped; these
    // flags can.
    std::array<bool, kScreenBytes> written{};
    paint_stream(rec.stream, rec.stream_length, rec.attr, buf.data(), written.data());
    for (int i = 0; i < kScreenCells; ++i) {
      Cell& c = s.cells[i];
      // Skips count bytes, so a stream may write only one half of a cell. Such a cell counts as
      // painted: a missing character stays a blank, and a missing attribute comes from the record.
      c.painted = written[2 * i] || written[2 * i + 1];
      if (written[2 * i]) c.ch = buf[2 * i];
      c.attr = written[2 * i + 1] ? buf[2 * i + 1] : rec.attr;
    }
    std::string name(reinterpret_cast<const char*>(img.data + entry.block),
                     std::min<std::size_t>(kBlockPrefixBytes, img.size - entry.block));
    name = name.substr(0, name.find('\0'));
    // The name ends up in a file name in dump_to_folder, so prefix bytes outside the allowed set,
    // a slash for instance, leave the screen unnamed.
    if (valid_name(name)) s.name = name;
  }
  return screens;
}

bool parse_source(std::string_view text, const std::string& file, Screen& out, std::string& error,
                  int* base_line) {
  return Parser(text, file).parse(out, error, base_line);
}

std::string format_source(const Screen& s) {
  // Attributes in the order they first appear, each once; the position in this list picks the
  // legend code.
  std::vector<uint8_t> attrs;
  for (const Cell& c : s.cells)
    if (c.painted && std::find(attrs.begin(), attrs.end(), c.attr) == attrs.end())
      attrs.push_back(c.attr);
  std::map<uint8_t, char32_t> code;
  for (std::size_t i = 0; i < attrs.size(); ++i) code[attrs[i]] = legend_code(i);

  char line[128];
  std::string out = "# Screen";
  if (!s.name.empty()) out += " " + s.name;
  out += ", as dumped from a screen file.\n";
  std::snprintf(line, sizeof line, "base %u\nclear %s\nwindow %u %u %u %u\nattribute %02X\n",
                s.base, s.clear ? "yes" : "no", s.top, s.left, s.bottom, s.right, s.attr);
  out += line;
  out += "code . transparent\n";
  for (uint8_t a : attrs) {
    out += "code ";
    platform::append_utf8(out, code[a]);
    std::snprintf(line, sizeof line, " %02X\n", a);
    out += line;
  }
  for (int i = 0; i < kScreenCells; ++i) {
    // Character 00h goes through a byte directive instead of the text layer. Cell index 165 is
    // written as 'byte 3 6 00': 165 / 80 + 1 and 165 % 80 + 1.
    if (s.cells[i].painted && s.cells[i].ch == 0) {
      std::snprintf(line, sizeof line, "byte %d %d 00\n", i / kCols + 1, i % kCols + 1);
      out += line;
    }
  }
  out += "text\n";
  for (int r = 0; r < kRows; ++r) {
    std::string row;
    for (int c = 0; c < kCols; ++c) {
      const Cell& cell = s.cells[r * kCols + c];
      platform::append_utf8(row, cell.painted ? platform::cp437_to_unicode(cell.ch) : U' ');
    }
    // paint_row pads short lines again, so nothing is lost. For a row of blanks the search returns
    // npos, and npos + 1 wraps to 0, which erases the whole row.
    row.erase(row.find_last_not_of(' ') + 1);
    out += row + "\n";
  }
  out += "attributes\n";
  for (int r = 0; r < kRows; ++r) {
    std::string row;
    for (int c = 0; c < kCols; ++c) {
      const Cell& cell = s.cells[r * kCols + c];
      // Attribute rows are not trimmed, as the parser wants all 80 codes. The lookup finds each
      // painted attribute because the legend was built from these same cells.
      platform::append_utf8(row, cell.painted ? code[cell.attr] : kTransparentCode);
    }
    out += row + "\n";
  }
  return out;
}

namespace {

// Each screen of a folder by its number, with the line of its base directive and its file.
struct Source {
  Screen screen;
  int base_line = 0;
  std::string file;
};
using Sources = std::map<unsigned long, Source>;

// Reads and parses one NN.scr or NN-name.scr into `screens`.
bool read_source(const fs::path& path, Sources& screens, std::string& error) {
  const std::string file = path.string();
  const std::string stem = path.stem().string();
  // '07-title' splits into '07' and '-title'. A stem of digits alone gives npos, so all of it is
  // the number and the name is empty.
  const std::size_t digits = stem.find_first_not_of("0123456789");
  const std::string number = stem.substr(0, digits);
  const std::string name = digits == std::string::npos ? "" : stem.substr(digits);
  unsigned long n = 0;
  if (!parse_uint(number, 65535, n) || n == 0 ||
      (!name.empty() && (name[0] != '-' || !valid_name(name.substr(1))))) {
    error = file + ": a screen source is named NN.scr or NN-name.scr (name: up to 10 of a-z 0-9 -)";
    return false;
  }
  // Compares by value, not spelling, so 7.scr and 07.scr collide.
  if (screens.count(n)) {
    error = file + ": screen " + std::to_string(n) + " is also " + screens[n].file;
    return false;
  }
  screens[n].file = file;
  std::string text;
  if (!read_bytes(path, text)) {
    error = file + ": cannot be read";
    return false;
  }
  Source& source = screens[n];
  if (!parse_source(text, file, source.screen, error, &source.base_line)) return false;
  // Must come after parse_source, which resets the whole Screen.
  source.screen.name = name.empty() ? "" : name.substr(1);
  return true;
}

// Every screen from 1 to the highest is there, and each chain of base screens ends within the
// painter's layers.
bool check_numbers_and_bases(const std::string& dir, const Sources& screens, std::string& error) {
  // The map is ordered, so its last key is the highest number. It must not be empty;
  // compile_folder rules that out first.
  const unsigned long count = screens.rbegin()->first;
  for (unsigned long n = 1; n <= count; ++n) {
    if (!screens.count(n)) {
      error = dir + ": screen " + std::to_string(n) + " is missing (screens are numbered 1 to " +
              std::to_string(count) + ")";
      return false;
    }
  }
  for (const auto& item : screens) {
    const unsigned long n = item.first;
    const Source& source = item.second;
    // Reports at the checked screen's base directive. A screen without one has base 0 and a single
    // layer, so it does not get here.
    auto fail = [&](const std::string& message) {
      error = source.file + ":" + std::to_string(source.base_line) + ":1: " + message;
      return false;
    };
    const uint16_t base = source.screen.base;
    if (base > count) return fail("base screen " + std::to_string(base) + " does not exist");
    // Starting with the screen itself catches a screen based on itself, and makes the size a count
    // of layers: a screen with 15 bases below it gives 16 and still passes.
    std::vector<unsigned long> seen{n};
    for (unsigned long k = base; k != 0; k = screens.at(k).screen.base) {
      if (std::find(seen.begin(), seen.end(), k) != seen.end())
        return fail("the chain of base screens comes back to screen " + std::to_string(k));
      seen.push_back(k);
    }
    // The painter stops a chain at its layer limit; a deeper one would lose its frame.
    if (seen.size() > static_cast<std::size_t>(kMaxLayers))
      return fail("screen " + std::to_string(n) + " and its base screens are more than " +
                  std::to_string(kMaxLayers) + " layers deep");
  }
  return true;
}

}  // namespace

bool compile_folder(const std::string& dir, std::vector<uint8_t>& out, std::string& error) {
  std::error_code ec;
  std::vector<fs::path> files;
  // When the folder cannot be opened the iterator starts at its end, so the loop is skipped and
  // `ec` is reported below.
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".scr") files.push_back(e.path());
  if (ec) {
    error = dir + ": " + ec.message();
    return false;
  }
  // Directory order is unspecified; sorting makes the first error reported the same from run to
  // run. It does not number the screens: '10.scr' sorts before '2.scr', and the map then orders
  // them by value.
  std::sort(files.begin(), files.end());
  Sources screens;
  for (const fs::path& path : files)
    if (!read_source(path, screens, error)) return false;
  if (screens.empty()) {
    error = dir + ": no screen sources (*.scr)";
    return false;
  }
  if (!check_numbers_and_bases(dir, screens, error)) return false;
  std::vector<Screen> list;
  for (auto& [n, source] : screens) list.push_back(source.screen);
  out = build_file(list);
  // The size is known only after encoding. Painting looks at the low 16 bits of a block offset, so
  // blocks beyond that range would not be found. On this failure `out` already holds the oversized
  // file.
  if (out.size() > kMaxFileBytes) {
    error = dir + ": the screens need " + std::to_string(out.size()) +
            " bytes, more than a screen file holds (" + std::to_string(kMaxFileBytes) + ")";
    return false;
  }
  return true;
}

bool dump_to_folder(Image img, const std::string& dir, std::string& error) {
  std::error_code ec;
  // The result is not tested here; a folder that cannot be made shows up as a failed write of the
  // first screen.
  fs::create_directories(dir, ec);
  const std::vector<Screen> screens = read_file(img);
  for (std::size_t i = 0; i < screens.size(); ++i) {
    char file[32];
    // Pads to two digits, so screen 7 becomes '07' and screen 100 stays '100'; read_source takes
    // both forms.
    std::snprintf(file, sizeof file, "%02zu", i + 1);
    std::string name = file;
    if (!screens[i].name.empty()) name += "-" + screens[i].name;
    const fs::path path = fs::path(dir) / (name + ".scr");
    std::ofstream of(path, std::ios::binary);
    of << format_source(screens[i]);
    // Files written before the failing one stay in the folder.
    if (!of) {
      error = path.string() + ": cannot be written";
      return false;
    }
  }
  return true;
}

}  // namespace qv::scn
