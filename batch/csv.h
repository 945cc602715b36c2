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
};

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

  // Longest field and most fields a record may have; longer ones are malformed.
  static constexpr std::size_t kMaxFieldBytes = 64 * 1024;
  static constexpr std::size_t kMaxFields = 1024;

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
  bool read_quoted_field(CsvRecord& record, std::string& field, std::size_t used);
  bool read_unquoted_field(CsvRecord& record, std::string& field, std::size_t used);
  // Refuses the record for `reason` at field `used` and skips the rest of its line.
  void refuse(CsvRecord& record, std::size_t used, const char* reason);
  // Appends the input up to its next line break, that included; false when none was left.
  bool append_line(std::string& block);
  // The next byte, or -1 at the end of the input.
  int peek();
  void advance();
  bool refill();
  void skip_rest_of_line();

  int fd_ = -1;
  std::string buffer_;
  std::string_view view_;  // the bytes not yet consumed
  std::string pending_;    // a block's last lines, given back to start the next block with
  bool eof_ = false;
  std::string read_error_;
  std::uint64_t consumed_ = 0;
  long line_ = 1;
  std::uint64_t record_start_ = 0;
  bool whole_lines_ = true;
};

// Appends `field` to `out`, quoted when it holds a comma, a quote, a CR or an LF.
void append_csv_field(std::string& out, std::string_view field);

}  // namespace qv::batch
