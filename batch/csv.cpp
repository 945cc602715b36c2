// Reading and writing comma-separated records: quoted fields, doubled quotes, CRLF or LF.
#include "batch/csv.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace qv::batch {

namespace {

constexpr std::size_t kReadBytes = 256 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The bytes that end a run of plain field text, unquoted and quoted.
struct ByteSet {
  constexpr explicit ByteSet(std::string_view bytes) : in() {
    for (const char c : bytes) in[static_cast<unsigned char>(c)] = true;
  }
  bool in[256];
};
constexpr ByteSet kUnquotedStop(",\n\r\"");
constexpr ByteSet kQuotedStop("\"\n");

// Length of the run at the start of `text` free of the bytes in `stop`.
std::size_t plain_run(std::string_view text, const ByteSet& stop) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end && !stop.in[static_cast<unsigned char>(*p)]) ++p;
  return static_cast<std::size_t>(p - text.data());
}

// Moves the run of bytes at the front of `view` free of those in `stop` into `field`, counting
// them in `consumed`; false when there is none. It and the two field readers are inlined into
// CsvReader::next: as calls, once a field, they cost the byte-by-byte reader a third of its speed.
[[gnu::always_inline]] inline bool take_run(std::string_view& view, std::uint64_t& consumed,
                                            std::string& field, const ByteSet& stop) {
  const std::size_t n = plain_run(view, stop);
  field.append(view.substr(0, n));
  view.remove_prefix(n);
  consumed += n;
  return n != 0;
}

// Line breaks in `text`, eight bytes at a time: this thread counts every byte of the input.
std::size_t count_line_breaks(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7F;
  const char* p = text.data();
  std::size_t left = text.size();
  std::size_t count = 0;
  while (left >= 8) {
    // Each byte of `sum` counts up to 255 words' line breaks.
    std::uint64_t sum = 0;
    for (int words = 0; words < 255 && left >= 8; ++words, p += 8, left -= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t x = word ^ (kOnes * '\n');  // a zero byte for each line break
      sum += (~(((x & kLow) + kLow) | x) >> 7) & kOnes;
    }
    count += (sum * kOnes) >> 56;
  }
  return count + static_cast<std::size_t>(std::count(p, p + left, '\n'));
}

}  // namespace

CsvReader::CsvReader(int fd) : fd_(fd), buffer_(kReadBytes, '\0') {}

CsvReader::CsvReader(std::string_view text) : view_(text), eof_(true) {}

CsvReader::CsvReader(std::string_view block, long first_line, std::uint64_t offset)
    : view_(block), eof_(true), consumed_(offset), line_(first_line) {}

bool CsvReader::at_end() {
  return pending_.empty() && view_.empty() && !refill();
}

bool CsvReader::append_line(std::string& block) {
  // Where the line began: part of it may be in the block already.
  // A byte or two past the most a record holds, so that the part kept is refused for its
  // length as the whole line is.
  const std::size_t limit = block.rfind('\n') + 1 + kMaxLineBytes + 2;  // npos + 1: the start
  while (!view_.empty() || refill()) {
    const auto* n = static_cast<const char*>(std::memchr(view_.data(), '\n', view_.size()));
    const std::size_t taken = n == nullptr ? view_.size() : n - view_.data() + 1;
    if (block.size() + taken <= limit) {
      block.append(view_.data(), taken);
      view_.remove_prefix(taken);
      if (n != nullptr) return true;
      continue;
    }
    // A line no record fits in: the block keeps its start, which reads as a refused record,
    // and the rest is skipped in pieces rather than held.
    const std::size_t kept = limit - block.size();
    block.append(view_.data(), kept);
    block += '\n';
    std::uint64_t rest = taken - kept;
    view_.remove_prefix(taken);
    while (n == nullptr && (!view_.empty() || refill())) {
      n = static_cast<const char*>(std::memchr(view_.data(), '\n', view_.size()));
      const std::size_t more = n == nullptr ? view_.size() : n - view_.data() + 1;
      rest += more;
      view_.remove_prefix(more);
    }
    skipped_ += rest - 1;  // the block's line break stands for the line's own
    return true;
  }
  return false;
}

bool CsvReader::take_block(std::string& block, std::size_t want) {
  block.assign(pending_);
  while (block.size() + 1 < want && (!view_.empty() || refill())) {
    const std::size_t taken = std::min(view_.size(), want - 1 - block.size());
    block.append(view_.data(), taken);
    view_.remove_prefix(taken);
  }
  // The cut: a line break from `want` bytes on between two lines that each hold an even number
  // of quotes, as a line break between records mostly is and one inside a quoted field mostly
  // is not. That is all this thread looks at: a cut that falls inside a record all the same is
  // found by the workers, and the block after it read again from that record's start.
  std::size_t cut = block.size();
  if (append_line(block)) {
    for (int tries = 0; tries < kCutTries; ++tries) {
      const std::size_t at = block.size();
      // Long lines end the looking: the block stays within a few of them of `want`.
      if (at > want + kMaxLineBytes) {
        cut = at;
        break;
      }
      // Where the line before the cut starts: npos + 1 is the block's start.
      const std::size_t line = at < 2 ? 0 : block.rfind('\n', at - 2) + 1;
      if (!append_line(block)) {
        cut = block.size();
        break;
      }
      cut = at;
      const auto even = [&](std::size_t from, std::size_t to) {
        return std::count(block.begin() + from, block.begin() + to, '"') % 2 == 0;
      };
      if (even(line, at) && even(at, block.size())) break;
    }
  } else {
    cut = block.size();
  }
  pending_.assign(block, cut);
  block.resize(cut);
  // A read that failed ends the input, and the unfinished record at the end with it.
  if (!read_error_.empty()) block.erase(block.rfind('\n') + 1);
  consumed_ += block.size() + skipped_;
  skipped_ = 0;
  line_ += static_cast<long>(count_line_breaks(block));
  return !block.empty();
}

bool CsvReader::refill(bool keep_unread) {
  if (eof_) return false;
  keep_raw_bytes();
  const std::size_t unread = keep_unread ? view_.size() : 0;
  const bool decode = encoding_ == InputEncoding::Cp1252;
  std::size_t at = 0;  // where the read goes in buffer_
  if (!decode && unread > 0) {
    std::memmove(buffer_.data(), view_.data(), unread);
    if (buffer_.size() < unread + kReadBytes) buffer_.resize(unread + kReadBytes);
    at = unread;
  }
  for (;;) {
    const ssize_t n = read(fd_, buffer_.data() + at, buffer_.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error_ = std::strerror(errno);
    if (n <= 0) {
      eof_ = true;
      if (raw_from_ != nullptr) raw_from_ = view_.data();
      return false;
    }
    const auto got = static_cast<std::size_t>(n);
    if (decode) {
      decoded_.erase(0, decoded_.size() - unread);
      append_cp1252_as_utf8(decoded_, std::string_view(buffer_.data(), got));
      view_ = decoded_;
    } else {
      view_ = std::string_view(buffer_.data(), at + got);
    }
    if (raw_from_ != nullptr) raw_from_ = view_.data();
    return true;
  }
}

void CsvReader::keep_raw_bytes() {
  if (raw_from_ == nullptr) return;
  const auto n = static_cast<std::size_t>(view_.data() - raw_from_);
  raw_.append(raw_from_, std::min(n, kMaxRawBytes - std::min(kMaxRawBytes, raw_.size())));
  raw_from_ = view_.data();
}

void CsvReader::finish_raw(CsvRecord& record) {
  if (raw_from_ == nullptr) return;
  keep_raw_bytes();
  raw_from_ = nullptr;
  std::string_view raw = raw_;
  if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  record.raw.assign(raw);
}

bool CsvReader::whole_record_ahead() {
  const char* line_break = nullptr;
  for (;;) {
    line_break = static_cast<const char*>(std::memchr(view_.data(), '\n', view_.size()));
    if (line_break != nullptr || view_.size() > kMaxLineBytes || !refill(true)) break;
  }
  if (line_break == nullptr && !eof_) return false;  // a longer line than any record
  std::string_view line =
      view_.substr(0, line_break == nullptr ? view_.size()
                                            : static_cast<std::size_t>(line_break - view_.data()));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return false;
  CsvReader alone(line);
  alone.consumed_ = 1;  // not the input's start, where a byte order mark would be skipped
  CsvRecord record;
  return alone.next(record) && record.error.empty() && record.fields.size() == width_ &&
         alone.at_end();
}

int CsvReader::peek() {
  if (view_.empty() && !refill()) return -1;
  return static_cast<unsigned char>(view_.front());
}

void CsvReader::advance() {
  if (view_.front() == '\n') ++line_;
  view_.remove_prefix(1);
  ++consumed_;
}

void CsvReader::skip_rest_of_line() {
  // In pieces: the line may be far longer than any record.
  while (!view_.empty() || refill()) {
    const auto* n = static_cast<const char*>(std::memchr(view_.data(), '\n', view_.size()));
    const std::size_t taken = n == nullptr ? view_.size() : n - view_.data() + 1;
    view_.remove_prefix(taken);
    consumed_ += taken;
    if (n != nullptr) {
      ++line_;
      return;
    }
  }
}

bool CsvReader::next_whole_line(CsvRecord& record, std::size_t& used) {
  const char* const begin = view_.data();
  const auto* const line_break = static_cast<const char*>(std::memchr(begin, '\n', view_.size()));
  if (line_break == nullptr) return false;  // the line may go on in the next read
  // A CR before the LF ends the line with it.
  const char* const end =
      line_break > begin && line_break[-1] == '\r' ? line_break - 1 : line_break;
  // No field of a shorter line is too long.
  if (static_cast<std::size_t>(end - begin) > kMaxFieldBytes) return false;
  std::size_t n = 0;
  for (const char* p = begin;;) {
    if (n == kMaxFields) return false;
    const char* start = p;
    const char* stop;
    const char* after;
    if (p != end && *p == '"') {
      start = p + 1;
      stop =
          static_cast<const char*>(std::memchr(start, '"', static_cast<std::size_t>(end - start)));
      // A quote doubled or not closed on this line, or text after the closing quote.
      if (stop == nullptr || (stop + 1 != end && stop[1] != ',')) return false;
      after = stop + 1;
    } else {
      stop = p + plain_run(std::string_view(p, static_cast<std::size_t>(end - p)), kUnquotedStop);
      if (stop != end && *stop != ',') return false;  // a quote or a CR inside the field
      after = stop;
    }
    if (n == record.fields.size()) record.fields.emplace_back();
    record.fields[n++].assign(start, static_cast<std::size_t>(stop - start));
    if (after == end) break;
    p = after + 1;  // past the comma
  }
  used = n;
  if (keep_raw_) {
    record.raw.assign(begin, static_cast<std::size_t>(end - begin));
    raw_from_ = nullptr;
  }
  const auto taken = static_cast<std::size_t>(line_break + 1 - begin);
  view_.remove_prefix(taken);
  consumed_ += taken;
  ++line_;
  return true;
}

bool CsvReader::start_record(CsvRecord& record) {
  record.error.clear();
  record.error_field = 0;
  record.error_line = 0;
  // A spreadsheet's byte order mark is not part of the first field.
  if (consumed_ == 0 && peek() == 0xEF && view_.substr(0, 3) == kByteOrderMark) {
    view_.remove_prefix(3);
    consumed_ += 3;
  }
  for (;;) {
    const int c = peek();
    if (c == -1) return false;
    if (c != '\n' && c != '\r') break;
    advance();
  }
  record.line = line_;
  record_start_ = consumed_;
  if (keep_raw_) {
    raw_.clear();
    raw_from_ = view_.data();
  }
  return true;
}

void CsvReader::refuse(CsvRecord& record, std::size_t used, const char* reason) {
  record.error = reason;
  record.error_field = static_cast<int>(used);
  skip_rest_of_line();
}

[[gnu::always_inline]] inline bool CsvReader::read_quoted_field(CsvRecord& record,
                                                                std::string& field,
                                                                std::size_t used, long quote_line) {
  const auto at_the_quote = [&] {
    if (quote_line != record.line) record.error_line = quote_line;
  };
  for (;;) {
    if (peek() == -1) {
      record.error = kQuoteNotClosed;
      record.error_field = static_cast<int>(used);
      at_the_quote();
      return false;
    }
    if (take_run(view_, consumed_, field, kQuotedStop)) {
      if (field.size() > kMaxFieldBytes) {
        at_the_quote();
        refuse(record, used, "field too long");
        return false;
      }
      if (consumed_ - record_start_ > kMaxLineBytes) {
        at_the_quote();
        refuse(record, used, kLineTooLong.data());
        return false;
      }
      continue;
    }
    const char q = view_.front();
    advance();
    if (q == '\n') {
      // A stray quote would take the rows after it into its field: a line that is a row of
      // its own ends the field, unclosed, and is read as the row it is.
      if (width_ != 0 && whole_record_ahead()) {
        record.error = kQuoteNotClosedOnItsLine;
        record.error_field = static_cast<int>(used);
        at_the_quote();
        return false;
      }
      field += '\n';
      continue;
    }
    if (peek() != '"') break;  // the closing quote
    advance();
    field += '"';
  }
  const int after = peek();
  if (after == ',') {
    advance();
    return true;
  }
  if (after == -1) return false;
  if (after == '\n' || after == '\r') {
    advance();
    if (after == '\n') return false;
    if (peek() == '\n') {
      advance();
      return false;
    }
    // A CR alone ends no line: what follows it would count as the same line.
    refuse(record, used, kLoneCarriageReturn);
    return false;
  }
  refuse(record, used, "text after a closing quote");
  return false;
}

[[gnu::always_inline]] inline bool CsvReader::read_unquoted_field(CsvRecord& record,
                                                                  std::string& field,
                                                                  std::size_t used) {
  for (;;) {
    if (peek() == -1) return false;
    if (take_run(view_, consumed_, field, kUnquotedStop)) {
      if (field.size() > kMaxFieldBytes) {
        refuse(record, used, "field too long");
        return false;
      }
      if (consumed_ - record_start_ > kMaxLineBytes) {
        refuse(record, used, kLineTooLong.data());
        return false;
      }
      continue;
    }
    const char c = view_.front();
    if (c == '"') {
      refuse(record, used, "quote inside an unquoted field");
      return false;
    }
    advance();
    if (c == ',') return true;
    if (c == '\n') return false;
    // CR ends the record only before LF; a lone CR stays in the field.
    if (peek() == '\n') {
      advance();
      return false;
    }
    field += '\r';
  }
}

bool CsvReader::next(CsvRecord& record) {
  // The fields keep their strings from record to record, so that a reused record needs no
  // allocation; `used` of them belong to this record.
  std::size_t used = 0;
  struct Trim {
    CsvRecord& record;
    std::size_t& used;
    ~Trim() { record.fields.resize(used); }
  } trim{record, used};
  if (!start_record(record)) return false;
  if (whole_lines_ && next_whole_line(record, used)) return read_error_.empty();
  struct Raw {
    CsvReader& reader;
    CsvRecord& record;
    ~Raw() { reader.finish_raw(record); }
  } raw{*this, record};
  for (bool more = true; more;) {
    if (used == kMaxFields) {
      refuse(record, used, "too many fields");
      break;
    }
    if (used == record.fields.size()) record.fields.emplace_back();
    std::string& field = record.fields[used++];
    field.clear();
    if (peek() == '"') {
      const long quote_line = line_;
      advance();
      more = read_quoted_field(record, field, used, quote_line);
    } else {
      more = read_unquoted_field(record, field, used);
    }
  }
  // The length is looked at after each run of field text; a record cut short in a block for
  // its length may end on other bytes. Its line end is two bytes at most.
  if (record.error.empty() && consumed_ - record_start_ > kMaxLineBytes + 2) {
    record.error = kLineTooLong;
    record.error_field = static_cast<int>(used);
  }
  return read_error_.empty();
}

void append_cp1252_as_utf8(std::string& out, std::string_view bytes) {
  // 0x80-0x9F as Windows-1252 has them; 0 for the five it leaves undefined. From 0xA0 on the
  // byte is its own code point.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
  };
  out.reserve(out.size() + bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
      continue;
    }
    const char32_t cp = b < 0xA0 ? kHigh[b - 0x80] : b;
    if (cp == 0) {
      out += ch;  // no UTF-8 has it, so that the row that holds it is refused
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
}

void append_csv_field(std::string& out, std::string_view field) {
  const auto special = [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; };
  if (std::none_of(field.begin(), field.end(), special)) {
    out.append(field);
    return;
  }
  out += '"';
  // The text up to each quote and the quote, doubled.
  for (std::size_t at = 0; at < field.size();) {
    const std::size_t quote = std::min(field.find('"', at), field.size());
    out.append(field.substr(at, quote - at));
    if (quote < field.size()) out += "\"\"";
    at = quote + 1;
  }
  out += '"';
}

}  // namespace qv::batch
