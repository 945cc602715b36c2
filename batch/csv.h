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

// Records one at a time from a file descriptor or from text in memory. A blank line is no
// record. A malformed record is returned with its error and the reader goes on at the next line.
class CsvReader {
 public:
  explicit CsvReader(int fd);
  explicit CsvReader(std::string_view text);

  // False at the end of the input or when reading failed (see read_error).
  bool next(CsvRecord& record);
  // Why reading the input failed, in a few words; empty while it has not.
  const std::string& read_error() const { return read_error_; }
  std::uint64_t bytes_consumed() const { return consumed_; }

  // Longest field and most fields a record may have; longer ones are malformed.
  static constexpr std::size_t kMaxFieldBytes = 64 * 1024;
  static constexpr std::size_t kMaxFields = 1024;

 private:
  // The next byte, or -1 at the end of the input.
  int peek();
  void advance();
  bool refill();
  void skip_rest_of_line();

  int fd_ = -1;
  std::string buffer_;
  std::string_view view_;  // the bytes not yet consumed
  bool eof_ = false;
  std::string read_error_;
  std::uint64_t consumed_ = 0;
  long line_ = 1;
};

// Appends `field` to `out`, quoted when it holds a comma, a quote, a CR or an LF.
void append_csv_field(std::string& out, std::string_view field);

}  // namespace qv::batch
