// Text and control-string fields driven by key scripts through the form driver.
#include <cstring>
#include <string>

#include "tests/forms/form_fixture.h"

namespace qv::testing {
namespace {

using TextEditTest = FormTest;

constexpr int kRow = 5;
constexpr int kCol = 10;

struct TextCase {
  const char* name;
  const char* initial;
  int width;
  uint8_t shift;  // the keyboard's shift flags, for the initial insert mode
  const char* keys;
  const char* want;               // the variable afterwards
  const char* shown_before_exit;  // the field's cells when the exit key was awaited
  int cursor_col;                 // cursor column (1-based) at that moment
};

// Every script ends with F9, the caller's exit key.
const TextCase kTextCases[] = {
    {"first key replaces", "HELLO", 10, 0, "AB[F9]", "AB", "AB________", 12},
    {"edit after a movement", "HELLO", 10, 0, "[R]X[F9]", "HXLLO", "HXLLO_____", 12},
    {"refused movement keeps the text", "HELLO", 10, 0, "[L]X[F9]", "XELLO", "XELLO_____", 11},
    {"ignored Home does not", "HELLO", 10, 0, "[HOME]X[F9]", "X", "X_________", 11},
    {"insert from the keyboard toggle", "HELLO", 10, 0x80, "[R]X[F9]", "HXELLO", "HXELLO____", 12},
    {"Num Lock makes it overwrite", "HELLO", 10, 0xA0, "[R]X[F9]", "HXLLO", "HXLLO_____", 12},
    {"Ins flips the mode", "HELLO", 10, 0, "[INS][R]X[F9]", "HXELLO", "HXELLO____", 12},
    {"insert pushes the last out", "ABCDEFGHIJ", 10, 0x80, "[R]X[F9]", "AXBCDEFGHI", "AXBCDEFGHI",
     12},
    {"overwrite in a full text", "ABCDEFGHIJ", 10, 0, "[R]X[F9]", "AXCDEFGHIJ", "AXCDEFGHIJ", 12},
    {"typing at the end of a full text", "ABCD", 4, 0x80, "[R][R][R][R]X[F9]", "ABCD", "ABCD", 14},
    {"delete at the end is carried out", "AB", 10, 0, "[R][R][DEL]X[F9]", "ABX", "ABX_______", 13},
    {"delete at the cursor", "HELLO", 10, 0, "[R][DEL][DEL][F9]", "HLO", "HLO_______", 11},
    {"backspace", "HELLO", 10, 0, "[R][R][BS][F9]", "HLLO", "HLLO______", 11},
    {"backspace at the start refused", "HELLO", 10, 0, "[BS]Y[F9]", "YELLO", "YELLO_____", 11},
    {"Ctrl+Break is nothing", "HELLO", 10, 0, "[BRK]Z[F9]", "Z", "Z_________", 11},
    {"filter drops control keys", "HI", 10, 0, "[TAB][#180F]Z[F9]", "Z", "Z_________", 11},
    {"Esc is no clear key in the forms", "HI", 10, 0, "[ESC][R]Z[F9]", "HZ", "HZ________", 12},
    {"empty field", "", 6, 0, "[L][DEL]ab[L]c[F9]", "ac", "ac____", 12},
};

TEST_F(TextEditTest, TextFieldScripts) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.name);
    snaps.clear();
    keys.clear_keys();
    keys.set_shift_state(c.shift);
    reset_keyboard();
    screen().clear(0x07);
    char text[64] = {};
    std::strcpy(text, c.initial);
    const FieldDesc field{kRow, kCol, static_cast<int16_t>(c.width), kTextField, 0, 0, text};
    EXPECT_EQ(run_one(field, c.keys), KEY_F9);
    EXPECT_STREQ(text, c.want);
    ASSERT_FALSE(snaps.empty());
    EXPECT_EQ(last_wait().row.substr(kCol - 1, c.width), c.shown_before_exit);
    // While edited the field stands out from the others in its own attribute.
    EXPECT_EQ(last_wait().attrs.substr(kCol - 1, c.width), std::string(c.width, '\x3F'));
    EXPECT_EQ(last_wait().cursor_row, kRow);
    EXPECT_EQ(last_wait().cursor_col, c.cursor_col);
    // Afterwards: the text without underscores, blanks after it, in the field attribute.
    std::string after(c.want);
    after.resize(c.width, ' ');
    EXPECT_EQ(text_at(kRow, kCol, c.width), after);
    EXPECT_TRUE(attrs_are(kRow, kCol, c.width, 0x70));
    EXPECT_EQ(attr_at(kRow, kCol + c.width), 0x07) << "nothing written past the field";
    EXPECT_EQ(text_attr, kCallerAttr);
  }
}

TEST_F(TextEditTest, TooLongTextIsCutToTheField) {
  char text[16] = "ABCDEFGHIJ";
  const FieldDesc field{kRow, kCol, 4, kTextField, 0, 0, text};
  run_one(field, "[R][F9]");
  EXPECT_STREQ(text, "ABCD");
  EXPECT_EQ(text_at(kRow, kCol, 5), "ABCD ");
}

// The settings form's printer control strings: 50 characters, window 20, step 5.
constexpr int kCsRow = 18;
constexpr int kCsCol = 18;

std::string digits(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s.push_back(static_cast<char>('A' + (i - 1) % 26));
  return s;
}

// `text` filled out with '_' to `width` cells. Built by resizing: a literal + std::string trips
// GCC 12's false -Wrestrict at -O3.
std::string padded(std::string text, std::size_t width) {
  text.resize(width, '_');
  return text;
}

struct ControlCase {
  const char* name;
  std::string initial;
  int width, window, step;
  std::string keys;
  std::string want;
  std::string shown_before_exit;  // the window's cells when the exit key was awaited
  int cursor_offset;              // cursor column minus the field's column, at that moment
};

TEST_F(TextEditTest, ControlStringScripts) {
  const std::string us5(5, '_');
  const ControlCase cases[] = {
      {"window after the 20th character", "", 50, 20, 5, digits(1, 20) + "[F9]", digits(1, 20),
       digits(6, 20) + us5, 15},
      {"left from the first column, 5 more", "", 50, 20, 5,
       digits(1, 30) + std::string(16, ' ') + "[F9]", digits(1, 30), digits(11, 30), 4},
      {"left from the first column, back to the start", "", 50, 20, 5,
       digits(1, 20) + std::string(16, ' ') + "[F9]", digits(1, 20), digits(1, 20), 4},
      {"end of a full text", "", 50, 20, 5, digits(1, 51) + "[F9]", digits(1, 50), digits(31, 50),
       20},
      {"step not less than the window", "", 10, 5, 5, "12345[F9]", "12345", "5____", 1},
      {"Esc, Tab and Ctrl+O are typed", "", 50, 20, 5, "A[ESC][TAB][#180F][BS]B[F9]",
       "A\x1b\x09"
       "B",
       padded("A\x1b\x09"
              "B",
              20),
       4},
      {"first key replaces", "OLD", 50, 20, 5, "[ESC][F9]", "\x1b", padded("\x1b", 20), 1},
      {"Ctrl+Break is ignored", "OLD", 50, 20, 5, "[BRK][R]X[F9]", "OXD", padded("OXD", 20), 2},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    snaps.clear();
    keys.clear_keys();
    screen().clear(0x07);
    char text[64] = {};
    std::strcpy(text, c.initial.c_str());
    const FieldDesc field{kCsRow,
                          kCsCol,
                          static_cast<int16_t>(c.width),
                          kControlStringField,
                          static_cast<int16_t>(c.window),
                          static_cast<int16_t>(c.step),
                          text};
    // Blanks in the script stand for Left, so that long scripts stay readable.
    std::string script_text;
    for (char ch : c.keys) script_text += ch == ' ' ? std::string("[L]") : std::string(1, ch);
    EXPECT_EQ(run_one(field, script_text), KEY_F9);
    EXPECT_EQ(std::string(text), c.want);
    EXPECT_EQ(last_wait().row.substr(kCsCol - 1, c.window), c.shown_before_exit);
    EXPECT_EQ(last_wait().cursor_col, kCsCol + c.cursor_offset);
    // Afterwards the start of the text shows, whatever part was in view.
    std::string after = c.want.substr(0, c.window);
    after.resize(c.window, ' ');
    EXPECT_EQ(text_at(kCsRow, kCsCol, c.window), after);
    EXPECT_EQ(char_at(kCsRow, kCsCol + c.window), ' ');
    EXPECT_EQ(attr_at(kCsRow, kCsCol + c.window), 0x07);
    EXPECT_EQ(text_attr, kCallerAttr);
  }
}

TEST_F(TextEditTest, EnterAndKeypadPlusLeaveAControlString) {
  char first[51] = "";
  char second[51] = "";
  const FieldDesc fields[] = {
      {18, 18, 50, kControlStringField, 20, 5, first},
      {19, 18, 50, kControlStringField, 20, 5, second},
  };
  push_script("AB[ENTER]XY[PLUS]C[F9]");
  int current = 0;
  const KeyCode exits[] = {KEY_F9, 0};
  EXPECT_EQ(run_form(0, 1, current, fields, exits), KEY_F9);
  EXPECT_EQ(current, 0);
  EXPECT_STREQ(first, "C");
  EXPECT_STREQ(second, "XY");
}

}  // namespace
}  // namespace qv::testing
