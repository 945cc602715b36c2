// The initial records and the byte image of the lender settings.
#include "app/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qv {
namespace {

// The pointers lead into `s` itself, so the record must outlive the list.
std::vector<const char*> texts_of(const SetupRecord& s) {
  return {s.wide_printer_setup, s.narrow_printer_setup, s.letterhead[0],
          s.letterhead[1],      s.letterhead[2],        s.letterhead[3]};
}

TEST(Records, BlankLoan) {
  const LoanInput loan = make_blank_loan();
  EXPECT_STREQ(loan.client_name, "");
  EXPECT_EQ(loan.plan, 'B');
  for (double v :
       {loan.original_loan_amount, loan.principal_remaining, loan.annual_rate, loan.pi_payment,
        loan.impounds, loan.additional_principal, loan.total_monthly_payment, loan.plan_payment,
        loan.total_monthly_interest, loan.total_plan_interest, loan.total_monthly_principal,
        loan.total_plan_principal, loan.total_interest_saved})
    EXPECT_EQ(v, 0);
  EXPECT_EQ(loan.payments_made, 0);
  EXPECT_EQ(loan.original_term, 0);
  EXPECT_EQ(g_blank_loan.plan, 'B');
  EXPECT_EQ(g_loan.plan, 'B');
}

TEST(Records, BuiltinSetup) {
  const SetupRecord s = make_builtin_setup();
  EXPECT_EQ(s.draft_fee, 2.65);
  EXPECT_EQ(s.credit_rate, 6.0);
  EXPECT_EQ(s.wide_width, 132);
  EXPECT_EQ(s.wide_top_lines, 2);
  EXPECT_STREQ(s.wide_printer_setup, "");
  EXPECT_EQ(s.wide_form_feed, 'y');
  EXPECT_EQ(s.narrow_width, 80);
  EXPECT_EQ(s.narrow_top_lines, 0);
  EXPECT_STREQ(s.narrow_printer_setup, "");
  EXPECT_EQ(s.narrow_form_feed, 'y');
  // The wording is left open; only an empty line would fail.
  for (const auto& line : s.letterhead) EXPECT_GT(std::strlen(line), 0u);
  // Every byte after a text's terminator is zero.
  for (const char* text : texts_of(s))
    for (std::size_t i = std::strlen(text); i <= kSettingChars; ++i) EXPECT_EQ(text[i], 0) << i;
  // The running program starts with the same settings.
  uint8_t a[kSetupRecordBytes], b[kSetupRecordBytes];
  // The two are compared as byte images because the structs may contain padding, whose bytes need
  // not match.
  setup_to_bytes(s, a);
  setup_to_bytes(g_setup, b);
  EXPECT_EQ(std::memcmp(a, b, kSetupRecordBytes), 0);
}

// Values chosen to show a misplaced or swapped byte: 0x1234 differs in its two bytes, -2 needs its
// sign, and each letterhead line has its own letter.
SetupRecord distinct_setup() {
  SetupRecord s = make_builtin_setup();
  s.draft_fee = -2.5;
  s.credit_rate = 0.1;
  s.wide_width = 0x1234;
  s.wide_top_lines = -2;
  // The literal is split so that the 'E' is not taken as another digit of the hex escape.
  std::strcpy(s.wide_printer_setup,
              "\x1b"
              "E\x1b(s12H");
  s.wide_form_feed = 'n';
  s.narrow_width = 80;
  s.narrow_top_lines = 0x0102;
  std::strcpy(s.narrow_printer_setup, "N");
  s.narrow_form_feed = 'y';
  // Fills the whole text and writes no terminator; the zero that the built-in record has at index
  // kSettingChars ends it.
  for (int i = 0; i < 4; ++i) std::memset(s.letterhead[i], 'a' + i, kSettingChars);
  return s;
}

TEST(SetupBytes, FieldsAtTheirOffsetsLittleEndian) {
  uint8_t bytes[kSetupRecordBytes];
  // A filler that the expected bytes do not contain, so a byte left unwritten cannot pass as a
  // zero.
  std::memset(bytes, 0xEE, sizeof bytes);
  setup_to_bytes(distinct_setup(), bytes);
  struct Field {
    std::size_t offset;
    std::vector<uint8_t> bytes;
  };
  // A text takes 51 bytes, 50 characters and a zero: the one at 20 ends before 71. The pairs at
  // 180, 231 and 282 straddle two letterhead lines, the zero of one and the first letter of the
  // next.
  const Field fields[] = {
      {0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0}},  // -2.5
      {8, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}},  // 0.1
      {16, {0x34, 0x12}},
      {18, {0xFE, 0xFF}},
      {20, {0x1B, 'E', 0x1B, '(', 's', '1', '2', 'H', 0}},
      {71, {'n', 0}},
      {73, {80, 0}},
      {75, {0x02, 0x01}},
      {77, {'N', 0}},
      {128, {'y', 0}},
      {130, {'a', 'a'}},
      {180, {0, 'b'}},
      {231, {0, 'c'}},
      {282, {0, 'd'}},
      {332, {'d', 0}},
  };
  for (const Field& f : fields)
    for (std::size_t i = 0; i < f.bytes.size(); ++i)
      EXPECT_EQ(bytes[f.offset + i], f.bytes[i]) << "offset " << f.offset + i;
  for (std::size_t line = 0; line < 4; ++line)
    EXPECT_EQ(bytes[kLetterheadOffsets[line]], 'a' + line);
}

TEST(SetupBytes, RoundTrip) {
  const SetupRecord original = distinct_setup();
  uint8_t bytes[kSetupRecordBytes];
  setup_to_bytes(original, bytes);
  // Starts from other values than the original, so a field that is not read back stays different.
  SetupRecord back = make_builtin_setup();
  setup_from_bytes(back, bytes, sizeof bytes);
  uint8_t again[kSetupRecordBytes];
  setup_to_bytes(back, again);
  EXPECT_EQ(std::memcmp(bytes, again, sizeof bytes), 0);
  // The image comparison could miss a mistake that reading and writing both make; these look at
  // the fields themselves.
  EXPECT_EQ(back.draft_fee, -2.5);
  EXPECT_EQ(back.wide_top_lines, -2);
  EXPECT_STREQ(back.wide_printer_setup, original.wide_printer_setup);
  EXPECT_EQ(std::string(back.letterhead[3]), std::string(kSettingChars, 'd'));
}

TEST(SetupBytes, ShortImageReplacesOnlyTheStart) {
  uint8_t bytes[kSetupRecordBytes];
  setup_to_bytes(distinct_setup(), bytes);
  struct Case {
    std::size_t length;
    double draft_fee;
    double credit_rate;
    int16_t wide_width;
    const char* letterhead0;
  };
  const SetupRecord builtin = make_builtin_setup();
  // Lengths 8 and 18 end on a field's edge and 17 ends inside wide_width. There 132 is 0x0084, and
  // replacing only its low byte with 0x34 gives 0x0034.
  const Case cases[] = {
      {0, 2.65, 6.0, 132, builtin.letterhead[0]},
      {8, -2.5, 6.0, 132, builtin.letterhead[0]},
      {17, -2.5, 0.1, 0x0034, builtin.letterhead[0]},  // the image's low byte, 132's high 0
      {18, -2.5, 0.1, 0x1234, builtin.letterhead[0]},
  };
  for (const Case& c : cases) {
    // A fresh record each time, or fields replaced by an earlier case would pass for this one's.
    SetupRecord s = make_builtin_setup();
    setup_from_bytes(s, bytes, c.length);
    EXPECT_EQ(s.draft_fee, c.draft_fee) << c.length;
    EXPECT_EQ(s.credit_rate, c.credit_rate) << c.length;
    EXPECT_EQ(s.wide_width, c.wide_width) << c.length;
    EXPECT_STREQ(s.letterhead[0], c.letterhead0) << c.length;
    EXPECT_EQ(s.narrow_width, 80) << c.length;
  }
  // Part way into the first letterhead line: its start replaced, its end kept.
  SetupRecord s = make_builtin_setup();
  // The first line starts at offset 130, so 133 bytes bring in three of its characters.
  setup_from_bytes(s, bytes, 133);
  EXPECT_EQ(std::string(s.letterhead[0], 3), "aaa");
  EXPECT_STREQ(s.letterhead[0] + 3, builtin.letterhead[0] + 3);
  EXPECT_STREQ(s.letterhead[1], builtin.letterhead[1]);
}

TEST(SetupBytes, EveryTextEndsWithinItsField) {
  uint8_t bytes[kSetupRecordBytes];
  // No zero anywhere in the image, so setup_from_bytes has to end each text itself. The exact
  // length also shows that it cuts no more than it must.
  std::memset(bytes, 'Z', sizeof bytes);
  SetupRecord s = make_builtin_setup();
  setup_from_bytes(s, bytes, sizeof bytes);
  for (const char* text : texts_of(s)) EXPECT_EQ(std::strlen(text), std::size_t{kSettingChars});
  // 'Z' is 0x5A; numbers are taken as they come, with no check of their range.
  EXPECT_EQ(s.wide_width, 0x5A5A);
}

}  // namespace
}  // namespace qv
