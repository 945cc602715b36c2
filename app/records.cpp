// The program's records, their initial values and the byte image of the lender settings.
#include "app/records.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qv {

namespace {

// Holds the program's global records and turns the lender settings into a fixed byte image and
// back. The same constant builders give the globals their starting values and the make functions
// their fresh copies. A writer and a reader step through the image with a running position, so
// both conversions must take the fields in the same order and sizes.
constexpr std::size_t kTextBytes = kSettingChars + 1;

// The built-in letterhead: an invented lender, no real company.
constexpr const char* kBuiltinLetterhead[4] = {
    "Tidewater Crest Mortgage Company",
    "2270 Larkspur Commons, Suite 410",
    "Port Alden, OR 97445",
    "(541) 555-0187",
};

// Constant-initialised so that the records are valid before any dynamic initialisation runs.
constexpr LoanInput blank_loan_value() {
  LoanInput loan{};
  loan.plan = 'B';
  return loan;
}

constexpr SetupRecord builtin_setup_value() {
  SetupRecord setup{};
  setup.draft_fee = 2.65;
  setup.credit_rate = 6.0;
  setup.wide_width = 132;
  setup.wide_top_lines = 2;
  setup.wide_form_feed = 'y';
  setup.narrow_width = 80;
  setup.narrow_top_lines = 0;
  setup.narrow_form_feed = 'y';
  for (int line = 0; line < 4; ++line) {
    const char* text = kBuiltinLetterhead[line];
    // Stopping at kSettingChars leaves the last byte at the zero that setup{} put there, so even a
    // longer line stays terminated.
    for (std::size_t i = 0; text[i] != '\0' && i < kSettingChars; ++i)
      setup.letterhead[line][i] = text[i];
  }
  return setup;
}

// The image is built field by field so that it does not depend on the host's struct layout.
class ImageWriter {
 public:
  explicit ImageWriter(uint8_t* out) : out_(out) {}
  void f64(double value) { u64(std::bit_cast<uint64_t>(value)); }
  void i16(int16_t value) {
    const auto bits = static_cast<uint16_t>(value);
    // Low byte first on any host: 132 is 0x0084 and is stored as 84 00.
    out_[pos_++] = static_cast<uint8_t>(bits & 0xFF);
    out_[pos_++] = static_cast<uint8_t>(bits >> 8);
  }
  void text(const char (&field)[kTextBytes]) {
    // Copies the whole array, terminator and what follows it included, so the next field's offset
    // never depends on the text's length.
    std::memcpy(out_ + pos_, field, kTextBytes);
    pos_ += kTextBytes;
  }

 private:
  void u64(uint64_t bits) {
    for (int i = 0; i < 8; ++i) out_[pos_++] = static_cast<uint8_t>(bits >> (8 * i));
  }
  uint8_t* out_;
  std::size_t pos_ = 0;
};

class ImageReader {
 public:
  explicit ImageReader(const uint8_t* in) : in_(in) {}
  double f64() {
    uint64_t bits = 0;
    // Widened before the shift: a uint8_t would promote to int, too narrow for shifts of up to 56
    // bits.
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(in_[pos_++]) << (8 * i);
    return std::bit_cast<double>(bits);
  }
  int16_t i16() {
    const auto low = static_cast<uint16_t>(in_[pos_++]);
    const auto high = static_cast<uint16_t>(in_[pos_++]);
    return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
  }
  void text(char (&field)[kTextBytes]) {
    std::memcpy(field, in_ + pos_, kTextBytes);
    pos_ += kTextBytes;
  }

 private:
  const uint8_t* in_;
  std::size_t pos_ = 0;
};

}  // namespace

constinit LoanInput g_loan = blank_loan_value();
constinit const LoanInput g_blank_loan = blank_loan_value();
constinit SetupRecord g_setup = builtin_setup_value();
constinit PlanResults g_results{};

LoanInput make_blank_loan() {
  return blank_loan_value();
}

SetupRecord make_builtin_setup() {
  return builtin_setup_value();
}

void setup_to_bytes(const SetupRecord& setup, uint8_t out[kSetupRecordBytes]) {
  ImageWriter w(out);
  w.f64(setup.draft_fee);
  w.f64(setup.credit_rate);
  w.i16(setup.wide_width);
  w.i16(setup.wide_top_lines);
  w.text(setup.wide_printer_setup);
  w.i16(setup.wide_form_feed);
  w.i16(setup.narrow_width);
  w.i16(setup.narrow_top_lines);
  w.text(setup.narrow_printer_setup);
  w.i16(setup.narrow_form_feed);
  // The fields before this take 8+8+2+2+51+2+2+2+51+2 = 130 bytes, the first of
  // kLetterheadOffsets; four lines of 51 bring the total to 334.
  for (const auto& line : setup.letterhead) w.text(line);
}

void setup_from_bytes(SetupRecord& setup, const uint8_t* bytes, std::size_t length) {
  // A short file replaces only the start: lay it over the image of the current values.
  uint8_t image[kSetupRecordBytes];
  setup_to_bytes(setup, image);
  // The cut may fall inside a field: with length 17, both doubles and only the low byte of
  // wide_width are replaced, so 132 with a new byte 0x50 becomes 80. A null pointer leaves the
  // current values.
  if (bytes != nullptr) std::memcpy(image, bytes, std::min(length, kSetupRecordBytes));

  ImageReader r(image);
  setup.draft_fee = r.f64();
  setup.credit_rate = r.f64();
  setup.wide_width = r.i16();
  setup.wide_top_lines = r.i16();
  r.text(setup.wide_printer_setup);
  setup.wide_form_feed = r.i16();
  setup.narrow_width = r.i16();
  setup.narrow_top_lines = r.i16();
  r.text(setup.narrow_printer_setup);
  setup.narrow_form_feed = r.i16();
  for (auto& line : setup.letterhead) r.text(line);
  terminate_setup_texts(setup);
}

void terminate_setup_texts(SetupRecord& setup) {
  setup.wide_printer_setup[kSettingChars] = '\0';
  setup.narrow_printer_setup[kSettingChars] = '\0';
  // A line that fills all 51 bytes without a zero keeps its first 50 characters.
  for (auto& line : setup.letterhead) line[kSettingChars] = '\0';
}

}  // namespace qv
