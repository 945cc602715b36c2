// Reading and writing comma-separated records: quoted fields, doubled quotes, CRLF or LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::batch {

struct CsvRecord {
  std::vector<std::string> fields;
  long line = 0;        // the input line the record starts on, 1-based
  std::string error;    // empty for a well-formed record
  int error_field = 0;  // 1-based field where the record went wrong
  long error_line = 0;  // the line of the fault, when it is not the record's first one
  // The record's bytes as read, without its line end, when the reader keeps them (keep_raw);
  // at most kMaxRawBytes of them.
  std::string raw;
};

// How the input's bytes are written. A Windows-1252 input is read as the UTF-8 of the same
// characters; a byte that code page leaves undefined is kept as it is, which no UTF-8 is.
enum class InputEncoding { Utf8, Cp1252 };

// Why a record, or the header, is refused when the lines end in CR alone.
inline constexpr const char* kLoneCarriageReturn =
    "the lines end in CR alone; save the file with LF or CRLF line ends";

// Records one at a time from a file descriptor or from text in memory. A blank line is no
// record. A malformed record is returned with its error and the reader goes on at the next line.
class CsvReader {
 public:
  explicit CsvReader(int fd);
  explicit CsvReader(std::string_view text);
  // A block that `take_block` handed out, which starts on line `first_line`, `offset` bytes
  // into the input.
  CsvReader(std::string_view block, long first_line, std::uint64_t offset);

  // False at the end of the input or when reading failed (see read_error).
  bool next(CsvRecord& record);
  // Whether `next` reads a line of plain fields in one pass before reading byte by byte; the
  // records are the same either way. Off only to compare the two.
  void set_whole_lines(bool on) { whole_lines_ = on; }
  // Whether each record keeps its bytes as read in `raw`, for the rejects file.
  void set_keep_raw(bool on) { keep_raw_ = on; }
  // The fields of a row, once the header gave them: a quoted field that runs over a line end
  // stops before a line that, read alone, is a record of that many fields. 0: no such stop.
  void set_record_width(std::size_t fields) { width_ = fields; }
  // Before the first read: the input's bytes are Windows-1252 and are read as UTF-8.
  void set_encoding(InputEncoding encoding) { encoding_ = encoding; }
  // Why reading the input failed, in a few words; empty while it has not.
  const std::string& read_error() const { return read_error_; }
  std::uint64_t bytes_consumed() const { return consumed_; }
  long line() const { return line_; }
  // Where the record `next` returned last began, in bytes into the input.
  std::uint64_t record_start() const { return record_start_; }

  // Hands the input's next bytes to `block` instead of reading records: about `want` of them,
  // ending after a line break unless the input ends first; false when none were left. The cut
  // falls where a record most likely ends, but may fall inside a quoted field: the record that
  // spans it then reads as a quoted field not closed, and reads right from its start with the
  // next block after it. Once blocks are taken, the records are read from the blocks alone.
  bool take_block(std::string& block, std::size_t want);
  // True once the input has no byte left (an input that failed to read counts as ended).
  bool at_end();

  // The error of a record whose quoted field the input's end cut short.
  static constexpr std::string_view kQuoteNotClosed = "quoted field not closed";
  // The error of a record whose quoted field was not closed before a line that is a row.
  static constexpr std::string_view kQuoteNotClosedOnItsLine =
      "quoted field not closed before the next row";

  // Longest field and most fields a record may have; longer ones are malformed.
  static constexpr std::size_t kMaxFieldBytes = 64 * 1024;
  static constexpr std::size_t kMaxFields = 1024;
  // Longest line a block holds whole; a longer one is refused, its bytes past this not kept.
  static constexpr std::size_t kMaxLineBytes = 16 * kMaxFieldBytes;
  static constexpr std::size_t kMaxRawBytes = kMaxLineBytes;
  // The error of a record cut short at kMaxLineBytes.
  static constexpr std::string_view kLineTooLong = "line too long";

 private:
  // Lines looked at after the first line break from `want` on, for a cut between records.
  static constexpr int kCutTries = 16;

  // Reads the record at the front when it is one whole line of plain fields, unquoted or quoted
  // without quotes or line breaks inside, that no limit refuses; false, having read nothing,
  // for any other.
  bool next_whole_line(CsvRecord& record, std::size_t& used);
  // Clears the record's error and finds where it starts, past a byte order mark at the input's
  // start and any blank lines; false at the end of the input.
  bool start_record(CsvRecord& record);
  // Reads the rest of a field into `field`, which is field `used` of the record: a quoted one
  // from after its opening quote, or an unquoted one. True when a comma ends it, so that another
  // field follows; false when the record ends there, well formed or refused.
  bool read_quoted_field(CsvRecord& record, std::string& field, std::size_t used, long quote_line);
  bool read_unquoted_field(CsvRecord& record, std::string& field, std::size_t used);
  // Refuses the record for `reason` at field `used` and skips the rest of its line.
  void refuse(CsvRecord& record, std::size_t used, const char* reason);
  // Appends the input up to its next line break, that included; of a line longer than
  // kMaxLineBytes only that many bytes and a line break, the rest skipped. False when no line
  // break was left.
  bool append_line(std::string& block);
  // Whether the line from `view_` on, read alone, is a well-formed record of `width_` fields;
  // false when the line does not end within the bytes at hand.
  bool whole_record_ahead();
  // The bytes of the record being read, from `raw_from_` up to the front of `view_`, appended
  // to `raw_` before they go.
  void keep_raw_bytes();
  void finish_raw(CsvRecord& record);
  // The next byte, or -1 at the end of the input.
  int peek();
  void advance();
  // Reads on into the buffer; `keep_unread` keeps the bytes not yet consumed before the new
  // ones, for looking a line ahead.
  bool refill(bool keep_unread = false);
  void skip_rest_of_line();

  int fd_ = -1;
  std::string buffer_;
  std::string_view view_;  // the bytes not yet consumed
  std::string pending_;    // a block's last lines, given back to start the next block with
  bool eof_ = false;
  std::string read_error_;
  std::uint64_t consumed_ = 0;
  std::uint64_t skipped_ = 0;  // bytes of long lines that take_block left out
  long line_ = 1;
  std::uint64_t record_start_ = 0;
  bool whole_lines_ = true;
  bool keep_raw_ = false;
  std::string raw_;
  const char* raw_from_ = nullptr;
  std::size_t width_ = 0;
  InputEncoding encoding_ = InputEncoding::Utf8;
  std::string decoded_;  // a read's bytes as UTF-8, for a Windows-1252 input
};

// Appends the UTF-8 of Windows-1252 `bytes` to `out`; a byte the code page leaves undefined
// is appended as it is.
void append_cp1252_as_utf8(std::string& out, std::string_view bytes);

// Appends `field` to `out`, quoted when it holds a comma, a quote, a CR or an LF.
void append_csv_field(std::string& out, std::string_view field);

}  // namespace qv::batch
