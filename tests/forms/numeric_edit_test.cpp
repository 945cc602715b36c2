// Decimal and integer fields: calculator-style entry at the right end of the field.
#include <cmath>
#include <string>

#include "tests/forms/form_fixture.h"

namespace qv::testing {
namespace {

using NumericEditTest = FormTest;

// Screen positions are 1-based, as the checks on snapshot rows show by subtracting 1 from the
// column before indexing the string.
constexpr int kRow = 7;
constexpr int kCol = 49;

// The text must not be longer than the width: a negative count would convert to a huge size and
// make the std::string constructor throw.
std::string right_aligned(const std::string& text, int width) {
  return std::string(width - static_cast<int>(text.size()), ' ') + text;
}

struct DecimalCase {
  const char* name;
  double initial;
  // The values a and b limit the digits before and after the point. With width 6, a 2 and b 3,
  // typing 123 stops at 12, which is then shown as 12.000.
  int width, a, b;
  const char* keys;
  double want;
  const char* text_before_exit;  // the working text when the exit key was awaited
  const char* shown_after;       // the field afterwards, right-aligned ("" leaves it blank)
};

// The loan amount fields: 11 columns, 8 digits before the point and 2 after.
const DecimalCase kDecimalCases[] = {
    {"no leading zero", 0, 11, 8, 2, "0.5[F9]", 0.5, ".5", "0.50"},
    {"leading zero then eight digits", 0, 11, 8, 2, "012345678[F9]", 12345678, "12345678",
     "12345678.00"},
    {"ninth digit refused", 0, 11, 8, 2, "123456789[F9]", 12345678, "12345678", "12345678.00"},
    {"sign first and once", 0, 11, 8, 2, "-1-2[F9]", -12, "-12", "-12.00"},
    {"no zero after a lone sign", 0, 11, 8, 2, "-05[F9]", -5, "-5", "-5.00"},
    {"no sign after a digit", 0, 11, 8, 2, "1-[F9]", 1, "1", "1.00"},
    {"point once", 0, 11, 8, 2, "1..5[F9]", 1.5, "1.5", "1.50"},
    {"decimals limit", 0, 11, 8, 2, "12.345[F9]", 12.34, "12.34", "12.34"},
    {"digits before the point limit", 0, 6, 2, 3, "123[F9]", 12, "12", "12.000"},
    {"largest amount fits", 0, 11, 8, 2, "12345678.90[F9]", 12345678.9, "12345678.90",
     "12345678.90"},
    // Stored as typed; its text with two decimals is 12 characters, so the field shows it
    // rounded to whole units.
    {"with a sign the second decimal does not fit", 0, 11, 8, 2, "-12345678.90[F9]", -12345678.9,
     "-12345678.9", "-12345679"},
    {"backspace first edits the zero", 0, 11, 8, 2, "[BS]5[F9]", 0.05, "0.05", "0.05"},
    {"a digit first replaces the zero", 0, 11, 8, 2, "5[F9]", 5, "5", "5.00"},
    {"refused Left keeps the text", 12.5, 11, 8, 2, "[L]7[F9]", 12.5, "12.50", "12.50"},
    {"refused Left then edit", 12.5, 11, 8, 2, "[L][BS]7[F9]", 12.57, "12.57", "12.57"},
    {"refused Right then edit", 12.5, 11, 8, 2, "[R][BS][DEL][BS]9[F9]", 129, "129", "129.00"},
    {"a trailing point is an integer", 0, 11, 8, 2, "12.[F9]", 12, "12.", "12.00"},
    {"emptied is zero and blank", 12.5, 11, 8, 2, "[BS][BS][BS][BS][BS][BS][F9]", 0, "", ""},
    {"lone minus is zero", 0, 11, 8, 2, "-[F9]", 0, "-", ""},
    {"minus and point is zero", 0, 11, 8, 2, "-.[F9]", 0, "-.", ""},
    {"minus point digit", 0, 11, 8, 2, "-.5[F9]", -0.5, "-.5", "-0.50"},
    {"Ctrl+Break is nothing", 3.25, 11, 8, 2, "[BRK]7[F9]", 7, "7", "7.00"},
    {"rate field", 7.25, 6, 2, 3, "[BS]1[F9]", 7.251, "7.251", "7.251"},
    {"draft fee field", 2.65, 6, 3, 2, "[F9]", 2.65, "2.65", "2.65"},
    // A computed figure wider than its field shows rounded to whole units, never cut, and is
    // only replaced when edited; editing starts from the leading characters that fit.
    {"too wide, passed through", 8333333.33, 9, 6, 2, "[F9]", 8333333.33, "8333333", "8333333"},
    {"too wide, refused Left", 8333333.33, 9, 6, 2, "[L][F9]", 8333333.33, "8333333", "8333333"},
    {"too wide, rounds up", 8884878.87, 9, 6, 2, "[F9]", 8884878.87, "8884879", "8884879"},
    // Whole units that fill the field exactly are shown; one digit more is not.
    {"whole units fill the field", 123456789.40, 9, 6, 2, "[F9]", 123456789.40, "123456789",
     "123456789"},
    {"whole units one too wide", 1234567890.40, 9, 6, 2, "[F9]", 1234567890.40, "*********",
     "*********"},
    {"too wide, edited", 8333333.33, 9, 6, 2, "[BS][F9]", 8333333, "8333333.", "8333333"},
    {"too wide even in whole units", 5.97e42, 11, 8, 2, "[F9]", 5.97e42, "***********",
     "***********"},
    {"not a number", NAN, 9, 6, 2, "[F9]", NAN, "*********", "*********"},
    {"too wide, replaced", 8333333.33, 9, 6, 2, "5[F9]", 5, "5", "5.00"},
};

// Entry works at the right end, so Del removes the last character just as Backspace does. From
// 12.50, a refused Right switches to editing, three deletions leave 12, and a 9 makes 129. A value
// too wide for its field is edited from the part that fits: 8333333.33 in 9 columns starts as
// 8333333.3, and one Backspace leaves 8333333. to be stored as 8333333.
TEST_F(NumericEditTest, DecimalFieldScripts) {
  for (const DecimalCase& c : kDecimalCases) {
    SCOPED_TRACE(c.name);
    // Without this, last_wait() could return a snapshot of the previous case if the form never
    // waited for a key.
    snaps.clear();
    keys.clear_keys();
    // The known attribute 0x07 lets the checks on both neighbouring cells detect anything written
    // outside the field.
    screen().clear(0x07);
    // The form writes its result through the pointer in the descriptor, so it gets a copy and the
    // case table stays constant.
    double value = c.initial;
    const FieldDesc field{kRow,
                          kCol,
                          static_cast<int16_t>(c.width),
                          kDecimalField,
                          static_cast<int16_t>(c.a),
                          static_cast<int16_t>(c.b),
                          &value};
    EXPECT_EQ(run_one(field, c.keys), KEY_F9);
    // NaN compares unequal even to itself, so the ordinary comparison would fail on a value
    // correctly left alone.
    if (std::isnan(c.want))
      EXPECT_TRUE(std::isnan(value));
    else
      EXPECT_DOUBLE_EQ(value, c.want);
    // The snapshot dates from the wait for F9, before the final formatting. For the script 0.5 it
    // holds .5, while the screen read further down holds 0.50.
    EXPECT_EQ(last_wait().row.substr(kCol - 1, c.width),
              right_aligned(c.text_before_exit, c.width));
    // The cursor rests in the column just right of the field, however short the text is: 49 + 11 =
    // 60 for the loan amounts.
    EXPECT_EQ(last_wait().cursor_col, kCol + c.width);
    EXPECT_EQ(text_at(kRow, kCol, c.width), right_aligned(c.shown_after, c.width));
    EXPECT_TRUE(attrs_are(kRow, kCol, c.width, 0x70));
    EXPECT_EQ(attr_at(kRow, kCol - 1), 0x07);
    EXPECT_EQ(attr_at(kRow, kCol + c.width), 0x07);
    // The form changes the global text attribute while drawing and has to hand the caller's value
    // back.
    EXPECT_EQ(text_attr, kCallerAttr);
  }
}

TEST_F(NumericEditTest, DecimalWiderThanItsWorkingTextStopsAt49Characters) {
  double value = 0;
  // Both the width and the digit limit are 60, so neither of them can be what stops the entry at
  // 49 characters.
  const FieldDesc field{3, 5, 60, kDecimalField, 60, 0, &value};
  run_one(field, std::string(60, '9') + "[F9]");
  EXPECT_EQ(last_wait().row.substr(4, 60), std::string(11, ' ') + std::string(49, '9'));
  // A double holds about 16 significant digits, so 49 nines round to 1e49.
  EXPECT_DOUBLE_EQ(value, 1e49);
}

// There are no digit limits here: the field width bounds the typing, sign included, and the
// int16_t range bounds the stored value.
struct IntegerCase {
  const char* name;
  int16_t initial;
  int width;
  const char* keys;
  int16_t want;
  const char* text_before_exit;
  const char* shown_after;
};

// A start value that does not fit shows as asterisks until it is edited, and its digits then come
// back cut to the width. In 3 columns 1320 becomes 132, Backspace leaves 13, and a 5 gives 135.
const IntegerCase kIntegerCases[] = {
    {"no leading zero", 0, 3, "012[F9]", 12, "12", "12"},
    {"width limit", 0, 3, "1234[F9]", 123, "123", "123"},
    {"no zero after a lone sign", 0, 3, "-05[F9]", -5, "-5", "-5"},
    {"sign only first", 0, 3, "5-[F9]", 5, "5", "5"},
    {"first digit replaces", 42, 3, "7[F9]", 7, "7", "7"},
    {"backspace first edits", 42, 3, "[BS]7[F9]", 47, "47", "47"},
    {"refused Left then a digit appends", 42, 3, "[L]1[F9]", 421, "421", "421"},
    {"emptied is zero and blank", 42, 3, "[BS][DEL][BS][F9]", 0, "", ""},
    {"lone minus is zero", 0, 3, "-[F9]", 0, "-", ""},
    {"Ctrl+Break is nothing", 0, 3, "[BRK]3[F9]", 3, "3", "3"},
    {"beyond 16 bits clamps high", 0, 8, "99999[F9]", 32767, "99999", "32767"},
    {"beyond 16 bits clamps low", 0, 8, "-99999[F9]", -32768, "-99999", "-32768"},
    {"largest value", 0, 8, "32767[F9]", 32767, "32767", "32767"},
    {"smallest value", 0, 8, "-32768[F9]", -32768, "-32768", "-32768"},
    {"just beyond", 0, 8, "32768[F9]", 32767, "32768", "32767"},
    {"a negative start text", -12, 3, "[BS]5[F9]", -15, "-15", "-15"},
    // A setting wider than its field shows as asterisks, never as its first digits.
    {"too wide, passed through", 1320, 3, "[F9]", 1320, "***", "***"},
    {"too wide, the largest", 32767, 3, "[F9]", 32767, "***", "***"},
    {"too wide, negative", -100, 3, "[F9]", -100, "***", "***"},
    {"too wide, edited", 1320, 3, "[BS]5[F9]", 135, "135", "135"},
};

TEST_F(NumericEditTest, IntegerFieldScripts) {
  for (const IntegerCase& c : kIntegerCases) {
    SCOPED_TRACE(c.name);
    snaps.clear();
    keys.clear_keys();
    screen().clear(0x07);
    int16_t value = c.initial;
    // The 3 does not limit the digits: the cases of width 8 accept 99999 with the same descriptor
    // value.
    const FieldDesc field{8, 57, static_cast<int16_t>(c.width), kIntegerField, 3, 0, &value};
    EXPECT_EQ(run_one(field, c.keys), KEY_F9);
    EXPECT_EQ(value, c.want);
    // Typed text and stored value may differ. The digits 99999 stay on screen until F9, and only
    // then does the field show the clamped 32767.
    EXPECT_EQ(last_wait().row.substr(56, c.width), right_aligned(c.text_before_exit, c.width));
    EXPECT_EQ(last_wait().cursor_col, 57 + c.width);
    EXPECT_EQ(text_at(8, 57, c.width), right_aligned(c.shown_after, c.width));
    EXPECT_TRUE(attrs_are(8, 57, c.width, 0x70));
    EXPECT_EQ(text_attr, kCallerAttr);
  }
}

// Of 25 nines typed into 25 columns 19 are kept, leaving 6 blanks in front. That number exceeds
// even the signed 64-bit range, yet it must still clamp to 32767 and not wrap.
TEST_F(NumericEditTest, IntegerWiderThanItsWorkingTextStopsAt19Characters) {
  int16_t value = 0;
  const FieldDesc field{3, 5, 25, kIntegerField, 0, 0, &value};
  run_one(field, std::string(25, '9') + "[F9]");
  EXPECT_EQ(last_wait().row.substr(4, 25), std::string(6, ' ') + std::string(19, '9'));
  EXPECT_EQ(value, 32767);
}

}  // namespace
}  // namespace qv::testing
