// The form driver: moving between fields, the return mark, exit keys and drawing a range.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "screen/screen_file.h"
#include "tests/forms/form_fixture.h"

namespace qv::testing {
namespace {

using DriverTest = FormTest;

// The list ends at 0, so a new key has to go in before it. These three function keys and Esc are
// the keys that end a run in the tests that use this list.
const KeyCode kEntryExits[] = {KEY_F2, KEY_F3, KEY_F9, KEY_ESC, 0};

struct NavCase {
  const char* name;
  int first, last, current;
  // Played into the form from field `current`. The last key has to be one of kEntryExits, since in
  // these cases nothing else ends the run.
  const char* keys;
  KeyCode want_key;
  int want_current;
  const char* want[3];  // the texts of fields 0 to 2 afterwards
};

// The first character typed after entering a field replaces its old text. In the first case field
// 0 gets "a", Down and Up leave it and come back, and then "c" makes it "c", not "ac". The "d" of
// the Enter case replaces its "a" in the same way.
const NavCase kNavCases[] = {
    {"Down and Up", 0, 2, 0, "a[DOWN]b[UP]c[F9]", KEY_F9, 0, {"c", "b", ""}},
    {"Up on the first goes to the last", 0, 2, 0, "a[UP]d[F9]", KEY_F9, 2, {"a", "", "d"}},
    {"Down on the last goes to the first", 0, 2, 2, "a[DOWN]b[F9]", KEY_F9, 0, {"b", "", "a"}},
    {"Enter and keypad + move forward",
     0,
     2,
     0,
     "a[ENTER]b[PLUS]c[ENTER]d[F3]",
     KEY_F3,
     0,
     {"d", "b", "c"}},
    {"an exit key keeps the field and its edits",
     0,
     2,
     1,
     "[DOWN]xy[ESC]",
     KEY_ESC,
     2,
     {"", "", "xy"}},
    {"a one-field form stays on its field",
     1,
     1,
     1,
     "a[DOWN]b[ENTER]c[UP]d[PLUS]e[F2]",
     KEY_F2,
     1,
     {"", "e", ""}},
    {"a current index outside the range starts inside it",
     1,
     2,
     0,
     "a[F9]",
     KEY_F9,
     1,
     {"", "a", ""}},
};

TEST_F(DriverTest, MovesBetweenFields) {
  for (const NavCase& c : kNavCases) {
    SCOPED_TRACE(c.name);
    keys.clear_keys();
    // Ten characters, the width given to each field, and the terminating zero. Declared inside the
    // loop so that every case starts from empty texts.
    char texts[3][11] = {};
    const FieldDesc fields[] = {
        {3, 10, 10, kTextField, 0, 0, texts[0]},
        {4, 10, 10, kTextField, 0, 0, texts[1]},
        {5, 10, 10, kTextField, 0, 0, texts[2]},
    };
    push_script(c.keys);
    // A copy, because run_form takes it by reference and leaves in it the index of the field where
    // the run ended.
    int current = c.current;
    EXPECT_EQ(run_form(c.first, c.last, current, fields, kEntryExits), c.want_key);
    EXPECT_EQ(current, c.want_current);
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(texts[i], c.want[i]) << "field " << i;
    // The driver's Up and Down are gone from the list again; the caller's keys stay.
    EXPECT_FALSE(is_exit_key(KEY_UP));
    EXPECT_FALSE(is_exit_key(KEY_DOWN));
    EXPECT_TRUE(is_exit_key(KEY_F3));
  }
}

// `want_current` is the field after the marked one, because the driver moves on before it returns:
// Enter on field 1 gives KEY_ENTER with the index already at 2. On the plain field 4 a hot key
// moves on too, wrapping to 0, but the run lasts until F9.
struct MarkCase {
  const char* name;
  int current;
  const char* keys;
  KeyCode want_key;
  int want_current;
  double want_amount;
  int16_t want_count;
  int16_t want_plan;
};

// A text, the return-marked amount, a count, a return-marked plan and a plain Yes/No field.
const MarkCase kMarkCases[] = {
    {"Enter on the marked field returns", 1, "5[ENTER]", KEY_ENTER, 2, 5, 0, 'B'},
    {"keypad + on the marked field returns", 1, "5[PLUS]", KEY_PAD_PLUS, 2, 5, 0, 'B'},
    {"Down and Up pass it without returning", 1, "12.[DOWN]7[UP]8[ENTER]", KEY_ENTER, 2, 8, 7, 'B'},
    {"a hot key on a marked field returns 0", 3, "s", 0, 4, 0, 0, 'S'},
    {"a hot key on a plain field moves on", 4, "n[F9]", KEY_F9, 0, 0, 0, 'B'},
    {"the mark on the last field wraps", 3, "[ENTER]", KEY_ENTER, 4, 0, 0, 'B'},
};

TEST_F(DriverTest, ReturnMark) {
  for (const MarkCase& c : kMarkCases) {
    SCOPED_TRACE(c.name);
    keys.clear_keys();
    char name[11] = "";
    double amount = 0;
    int16_t count = 0, plan = 'B', feed = 'y';
    // A negated type is the return mark, here on fields 1 and 3. The type without the sign still
    // decides how the value is edited.
    const FieldDesc fields[] = {
        {5, 29, 10, kTextField, 0, 0, name},     {7, 49, 11, -kDecimalField, 8, 2, &amount},
        {8, 57, 3, kIntegerField, 3, 0, &count}, {19, 63, 0, -kPlanField, 0, 0, &plan},
        {20, 23, 0, kYesNoField, 0, 0, &feed},
    };
    push_script(c.keys);
    int current = c.current;
    EXPECT_EQ(run_form(0, 4, current, fields, kEntryExits), c.want_key);
    EXPECT_EQ(current, c.want_current);
    EXPECT_DOUBLE_EQ(amount, c.want_amount);
    EXPECT_EQ(count, c.want_count);
    EXPECT_EQ(plan, c.want_plan);
    // Shows that the run did not return too early. Had Down on the marked amount ended it, the
    // rest of "7[UP]8[ENTER]" would still be queued.
    EXPECT_EQ(keys.pending(), 0u);
  }
}

struct ExitCase {
  const char* name;
  bool builtin_table;  // Esc clears the field
  int16_t type;
  // Used by text fields only; numbers start at 0 and choices at 'y', whatever stands here.
  const char* initial;
  const char* keys;
  KeyCode want_key;
  const char* want;
};

// Left, Del and Esc can also be editing keys, so each has two possible meanings here. The edit
// gets the key first, and the key ends the run only when the edit has no use for it.
const KeyCode kEditingExits[] = {KEY_LEFT, KEY_DEL, KEY_ESC, KEY_F9, 0};

// In the first case Right and Left bring the cursor back to column 0 without clearing "AB", X
// overwrites the A, the next Left returns to column 0, and the last one has nowhere to go and
// leaves with "XB". For the choice, three Lefts step from y to n, y and n, and it takes F9 to
// leave.
const ExitCase kExitCases[] = {
    {"carried-out Left stays, refused Left leaves", false, kTextField, "AB", "[R][L]X[L][L]",
     KEY_LEFT, "XB"},
    {"Delete at the end is carried out", false, kTextField, "AB", "[R][R][DEL]X[F9]", KEY_F9,
     "ABX"},
    {"Delete on an empty text is refused", false, kTextField, "", "[DEL]", KEY_DEL, ""},
    {"clearing a text is carried out, clearing nothing is refused", true, kTextField, "AB",
     "[ESC]X[ESC][ESC]", KEY_ESC, ""},
    {"Left in a number is always refused", false, kDecimalField, "", "5[L]", KEY_LEFT, "5"},
    {"Delete in an empty number is refused", false, kIntegerField, "", "[DEL]", KEY_DEL, "0"},
    {"the builtin Esc clears a number", true, kIntegerField, "", "12[ESC]3[ESC][ESC]", KEY_ESC,
     "0"},
    {"Left steps through choices", false, kYesNoField, "", "[L][L][L][F9]", KEY_F9, "n"},
    {"Del is an exit key for a choice", false, kYesNoField, "", "[DEL]", KEY_DEL, "y"},
    {"Esc as the builtin clear key ends a choice", true, kYesNoField, "", "[ESC]", KEY_ESC, "y"},
};

TEST_F(DriverTest, ExitKeysEndOnlyWhatIsNotCarriedOut) {
  for (const ExitCase& c : kExitCases) {
    SCOPED_TRACE(c.name);
    keys.clear_keys();
    if (c.builtin_table) install_key_table(kBuiltinKeyTable);
    char text[11] = {};
    std::strcpy(text, c.initial);
    double amount = 0;
    int16_t number = 0, choice = 'y';
    // The branches are cast to void* because a conditional expression needs one common type. The
    // pointer has to match `c.type`, which alone tells the driver what it points to.
    void* value = c.type == kTextField      ? static_cast<void*>(text)
                  : c.type == kDecimalField ? static_cast<void*>(&amount)
                  : c.type == kIntegerField ? static_cast<void*>(&number)
                                            : static_cast<void*>(&choice);
    const FieldDesc field{10, 30, 10, c.type, 8, 2, value};
    watch_row = 10;
    push_script(c.keys);
    int current = 0;
    EXPECT_EQ(run_form(0, 0, current, &field, kEditingExits), c.want_key);
    std::string got = text;
    // Cut to a whole number because std::to_string on a double would give "5.000000" where the
    // table says "5".
    if (c.type == kDecimalField) got = std::to_string(static_cast<int>(amount));
    if (c.type == kIntegerField) got = std::to_string(number);
    if (c.type == kYesNoField) got = std::string(1, static_cast<char>(choice));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(keys.pending(), 0u);
    // Put back after each case, or a case without `builtin_table` would inherit an Esc that clears
    // the field.
    install_key_table(forms_key_table());
  }
}

TEST_F(DriverTest, CtrlBreakIsIgnoredByEveryField) {
  char text[11] = "NAME";
  char control[51] = "CTRL";
  double amount = 1234.5;
  int16_t count = 360, plan = 'S', feed = 'n';
  const FieldDesc fields[] = {
      {5, 29, 10, kTextField, 0, 0, text},       {18, 18, 50, kControlStringField, 20, 5, control},
      {7, 49, 11, kDecimalField, 8, 2, &amount}, {8, 57, 3, kIntegerField, 3, 0, &count},
      {19, 63, 0, kPlanField, 0, 0, &plan},      {20, 23, 0, kYesNoField, 0, 0, &feed},
  };
  // Each field in turn gets Ctrl+Break (code 0): no change, no end of the edit.
  push_script("[BRK][DOWN][BRK][DOWN][BRK][DOWN][BRK][DOWN][BRK][DOWN][BRK][F9]");
  // Five Downs lead from field 0 to field 5, so the final index also shows that no Ctrl+Break
  // moved the form or ended it.
  int current = 0;
  EXPECT_EQ(run_form(0, 5, current, fields, kEntryExits), KEY_F9);
  EXPECT_EQ(current, 5);
  EXPECT_STREQ(text, "NAME");
  EXPECT_STREQ(control, "CTRL");
  EXPECT_DOUBLE_EQ(amount, 1234.5);
  EXPECT_EQ(count, 360);
  EXPECT_EQ(plan, 'S');
  EXPECT_EQ(feed, 'n');
}

TEST_F(DriverTest, AFieldOfUnknownTypeOnlyLetsTheUserPass) {
  char text[11] = "";
  // A value that is neither zero nor one of the typed characters, so that a stray write would
  // show. The z's and Left are dropped, Enter moves on, and only the q reaches the text field.
  int16_t odd = 7;
  const FieldDesc fields[] = {
      {3, 10, 10, 9, 0, 0, &odd},
      {4, 10, 10, kTextField, 0, 0, text},
  };
  push_script("zz[L][ENTER]q[F9]");
  int current = 0;
  EXPECT_EQ(run_form(0, 1, current, fields, kEntryExits), KEY_F9);
  EXPECT_EQ(current, 1);
  EXPECT_STREQ(text, "q");
  EXPECT_EQ(odd, 7);
}

// A screen file of one screen that fills the display with '#' in 1Eh.
std::filesystem::path write_screen_file() {
  std::vector<uint8_t> f(206, 0);
  auto put16 = [&](std::size_t at, unsigned v) {
    // Low byte first, the order in which the file holds its 16-bit numbers.
    f[at] = static_cast<uint8_t>(v);
    f[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(86, 1);     // one screen
  put16(90, 186);   // index right after the header
  put16(186, 196);  // block offset
  put16(190, 19);   // record length
  // Its size must agree with the length of 19 stored at offset 190. It is appended at offset 206,
  // right behind the zeroed bytes.
  const uint8_t record[] = {4,  0, 0, 0, 1,    0,    1,   0,    25,  0,
                            80, 0, 1, 0, 0x1E, 0xFF, '#', 0xD0, 0x07};
  f.insert(f.end(), record, record + sizeof record);
  const auto path = std::filesystem::temp_directory_path() / "forms_test_screen.scn";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(f.data(), 1, f.size(), out);
  std::fclose(out);
  return path;
}

TEST_F(DriverTest, DrawFieldsWritesOnlyTheValues) {
  char name[41] = "Jane Q";
  char control[51] = "0123456789ABCDEFGHIJKLMNOP";
  // Zero values are drawn as nothing: both zero fields are expected to show the screen's own cells
  // throughout.
  double amount = 2.65, zero_amount = 0;
  int16_t width = 132, zero_count = 0, plan = 'S', feed = 'q';
  const FieldDesc fields[] = {
      {2, 1, 1, kTextField, 0, 0, name},  // outside the range drawn
      {5, 29, 40, kTextField, 0, 0, name},
      {18, 18, 50, kControlStringField, 20, 5, control},
      {9, 49, 6, kDecimalField, 3, 2, &amount},
      {7, 49, 11, -kDecimalField, 8, 2, &zero_amount},
      {16, 18, 3, kIntegerField, 3, 0, &width},
      {12, 57, 3, kIntegerField, 3, 0, &zero_count},
      {19, 63, 0, kPlanField, 0, 0, &plan},
      {20, 23, 0, kYesNoField, 0, 0, &feed},
      {21, 10, 5, 9, 0, 0, &width},  // unknown type: nothing
  };
  const auto path = write_screen_file();
  g_screen_handle = load_screen_file(path.c_str(), 1);
  // Fatal on failure, since every expectation below needs the loaded screen as its background.
  ASSERT_EQ(g_screen_handle, 0);
  draw_fields(1, 9, fields, 1);
  std::filesystem::remove(path);

  struct Expect {
    int row, col;
    std::string cells;  // '#' is the screen's own cell, anything else a field's
  };
  // The amount 2.65 is right-aligned in columns 49 to 54, so 49 and 50 keep the screen's cells
  // instead of being blanked. The control string shows only 20 of its 26 characters, the visible
  // width in its description. A choice label ends one column before the field's own: " Yes " fills
  // 18 to 22 for column 23.
  const Expect expects[] = {
      {2, 1, "##"},        {5, 28, "#Jane Q#"},           {18, 17, "#0123456789ABCDEFGHIJ#"},
      {9, 48, "###2.65#"}, {7, 48, std::string(13, '#')}, {16, 17, "#132#"},
      {12, 56, "#####"},   {19, 48, "# Semi-Monthly #"},  {20, 17, "# Yes #"},
      {21, 10, "#####"},
  };
  for (const Expect& e : expects) {
    EXPECT_EQ(text_at(e.row, e.col, static_cast<int>(e.cells.size())), e.cells) << e.row;
    for (std::size_t i = 0; i < e.cells.size(); ++i) {
      // A blank counts as the field's cell, so the spaces around a label must carry the field's
      // attribute too.
      const uint8_t want = e.cells[i] == '#' ? 0x1E : 0x70;
      EXPECT_EQ(attr_at(e.row, e.col + static_cast<int>(i)), want) << e.row << "," << i;
    }
  }
  // The unmatched 'q' is drawn as the first label, Yes, but drawing does not store that choice;
  // only an edit does.
  EXPECT_EQ(feed, 'q');
  EXPECT_EQ(text_attr, kCallerAttr);
}

TEST_F(DriverTest, DrawFieldsWithoutAScreenKeepsTheDisplay) {
  double amount = 0;
  int16_t count = 0;
  const FieldDesc fields[] = {
      {7, 49, 11, kDecimalField, 8, 2, &amount},
      {8, 57, 3, kIntegerField, 3, 0, &count},
  };
  // The 17 characters are padded with blanks to 20. The dots from column 53 on lie inside the
  // amount's field, columns 49 to 59, so they would be lost if a zero amount were drawn as blanks.
  put_field(7, 45, 20, "label:  .........");
  // The -1 asks for no screen, so what is already on the display stays as the background.
  draw_fields(0, 1, fields, -1);
  EXPECT_EQ(text_at(7, 45, 20), "label:  .........   ");
  EXPECT_TRUE(attrs_are(7, 45, 20, kCallerAttr));
}

}  // namespace
}  // namespace qv::testing
