// Reading and writing comma-separated records: quoted fields, doubled quotes, CRLF or LF.
#include "batch/csv.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

}  // namespace

CsvReader::CsvReader(int fd) : fd_(fd), buffer_(kReadBytes, '\0') {}

CsvReader::CsvReader(std::string_view text) : view_(text), eof_(true) {}

CsvReader::CsvReader(std::string_view block, long first_line, std::uint64_t offset)
    : view_(block), eof_(true), consumed_(offset), line_(first_line) {}

bool CsvReader::at_end() {
  return view_.empty() && !refill();
}

bool CsvReader::take_block(std::string& block, std::size_t want) {
  block.clear();
  // The reader's states, followed from the block's start without keeping any field, so that
  // the block is cut at a line break that ends a record; the limits on fields are not followed,
  // so a cut may still fall inside a record, which the next block's reader then finds. The
  // scan jumps from quote to quote and line break to line break.
  enum class At : unsigned char { Outside, Quoted, AfterQuote, BadRecord };
  At at = At::Outside;
  char before = '\n';  // the byte before the scan's position
  const auto find = [](const char* from, const char* to, char c) {
    return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(to - from)));
  };
  while (!at_end()) {
    const char* const begin = view_.data();
    const char* const end = begin + view_.size();
    const std::size_t room = want > block.size() ? want - block.size() : 0;
    const char* cut = nullptr;        // a line break that ends a record
    const char* any_break = nullptr;  // for input whose quotes do not pair
    for (const char* p = begin; p < end;) {
      if (at == At::Quoted) {
        const char* q = find(p, end, '"');
        const char* last =
            q == nullptr ? static_cast<const char*>(memrchr(p, '\n', end - p)) : nullptr;
        if (last != nullptr) any_break = last;
        if (q == nullptr) break;
        at = At::AfterQuote;
        before = '"';
        p = q + 1;
        continue;
      }
      if (at == At::AfterQuote) {
        const char c = *p;
        if (c == '"') {
          at = At::Quoted;
          ++p;
          continue;
        }
        at = c == ',' || c == '\r' || c == '\n' ? At::Outside : At::BadRecord;
        continue;
      }
      const char* n = find(p, end, '\n');
      const char* stop = n == nullptr ? end : n;
      if (at == At::Outside) {
        if (const char* q = find(p, stop, '"')) {
          // A quote opens a field only at the field's start.
          const char previous = q == p ? before : q[-1];
          at = previous == ',' || previous == '\n' ? At::Quoted : At::BadRecord;
          before = '"';
          p = q + 1;
          continue;
        }
      }
      if (n == nullptr) {
        before = end[-1];
        break;
      }
      at = At::Outside;
      before = '\n';
      cut = any_break = n;
      p = n + 1;
      if (static_cast<std::size_t>(n - begin) >= room) break;
    }
    std::size_t at_cut = cut == nullptr ? std::string_view::npos : cut - begin;
    if (cut == nullptr && any_break != nullptr && block.size() + view_.size() > 16 * want)
      at_cut = any_break - begin;
    if (at_cut == std::string_view::npos || (at_cut < room && view_.size() < room)) {
      block.append(view_);
      view_ = {};
      continue;
    }
    block.append(view_.substr(0, at_cut + 1));
    view_.remove_prefix(at_cut + 1);
    break;
  }
  // A read that failed ends the input, and the unfinished record at the end with it.
  if (!read_error_.empty()) block.erase(block.rfind('\n') + 1);
  consumed_ += block.size();
  line_ += static_cast<long>(std::count(block.begin(), block.end(), '\n'));
  return !block.empty();
}

bool CsvReader::refill() {
  if (eof_) return false;
  for (;;) {
    const ssize_t n = read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error_ = std::strerror(errno);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    view_ = std::string_view(buffer_.data(), static_cast<std::size_t>(n));
    return true;
  }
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
  for (int c = peek(); c != -1; c = peek()) {
    advance();
    if (c == '\n') return;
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
  record.error.clear();
  record.error_field = 0;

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

  const auto fail = [&](const char* reason) {
    record.error = reason;
    record.error_field = static_cast<int>(used);
    skip_rest_of_line();
    return read_error_.empty();
  };
  const auto too_long = [&](const std::string& field) { return field.size() > kMaxFieldBytes; };
  // Moves the run of ordinary bytes at the front into `field`; false when there is none.
  const auto take_run = [&](std::string& field, const ByteSet& stop) {
    const std::size_t n = plain_run(view_, stop);
    field.append(view_.substr(0, n));
    view_.remove_prefix(n);
    consumed_ += n;
    return n != 0;
  };

  for (;;) {
    if (used == kMaxFields) return fail("too many fields");
    if (used == record.fields.size()) record.fields.emplace_back();
    std::string& field = record.fields[used++];
    field.clear();
    if (peek() == '"') {
      advance();
      for (;;) {
        if (peek() == -1) {
          record.error = kQuoteNotClosed;
          record.error_field = static_cast<int>(used);
          return read_error_.empty();
        }
        if (take_run(field, kQuotedStop)) {
          if (too_long(field)) return fail("field too long");
          continue;
        }
        const char q = view_.front();
        advance();
        if (q == '\n') {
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
        continue;
      }
      if (after == -1) return read_error_.empty();
      if (after == '\n' || after == '\r') {
        advance();
        if (after == '\n') return read_error_.empty();
        if (peek() == '\n') {
          advance();
          return read_error_.empty();
        }
        // A CR alone ends no line: what follows it would count as the same line.
        return fail(kLoneCarriageReturn);
      }
      return fail("text after a closing quote");
    }
    for (;;) {
      if (peek() == -1) return read_error_.empty();
      if (take_run(field, kUnquotedStop)) {
        if (too_long(field)) return fail("field too long");
        continue;
      }
      const char c = view_.front();
      if (c == '"') return fail("quote inside an unquoted field");
      advance();
      if (c == ',') break;
      if (c == '\n') return read_error_.empty();
      // CR ends the record only before LF; a lone CR stays in the field.
      if (peek() == '\n') {
        advance();
        return read_error_.empty();
      }
      field += '\r';
    }
  }
}

void append_csv_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(field);
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace qv::batch
