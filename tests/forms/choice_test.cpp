// Choice fields: stepping, hot keys by scan code, label placement and the stored value.
#include <string>

#include "tests/forms/form_fixture.h"

namespace qv::testing {
namespace {

using ChoiceTest = FormTest;

// The settings form's first Yes/No field and the entry form's plan field.
constexpr int kYesNoRow = 19, kYesNoCol = 23;
constexpr int kPlanRow = 19, kPlanCol = 63;

struct ChoiceCase {
  const char* name;
  int16_t type;
  int16_t initial;
  const char* keys;
  int16_t want;
  const char* area_before_exit;  // the longest label's columns when the exit key was awaited
};

// Each script ends with F9; a hot key on this one-field form comes back to the same field.
const ChoiceCase kChoiceCases[] = {
    {"y selects Yes", kYesNoField, 'n', "y[F9]", 'y', " Yes "},
    {"Y selects Yes", kYesNoField, 'n', "Y[F9]", 'y', " Yes "},
    {"the Y key with any character", kYesNoField, 'n', "[#1524][F9]", 'y', " Yes "},
    {"N selects No", kYesNoField, 'y', "N[F9]", 'n', "  No "},
    {"n selects No", kYesNoField, 'y', "n[F9]", 'n', "  No "},
    {"Y's character on another key", kYesNoField, 'n', "[#2C79][F9]", 'n', "  No "},
    {"blank steps and wraps", kYesNoField, 'y', "  [F9]", 'y', " Yes "},
    {"Right steps", kYesNoField, 'y', "[R][F9]", 'n', "  No "},
    {"Left wraps back", kYesNoField, 'y', "[L][F9]", 'n', "  No "},
    {"other letters and digits do nothing", kYesNoField, 'y', "x5q[F9]", 'y', " Yes "},
    {"Ctrl+Break and editing keys do nothing", kYesNoField, 'n', "[BRK][BS][DEL][HOME][F9]", 'n',
     "  No "},
    {"no match shows and stores the first", kYesNoField, 'q', "[F9]", 'y', " Yes "},
    {"b selects Bi-Weekly", kPlanField, 'S', "b[F9]", 'B', "    Bi-Weekly "},
    {"s selects Semi-Monthly", kPlanField, 'B', "s[F9]", 'S', " Semi-Monthly "},
    {"short label blanks the long one", kPlanField, 'S', "[L][F9]", 'B', "    Bi-Weekly "},
    {"Right wraps", kPlanField, 'S', "[R][F9]", 'B', "    Bi-Weekly "},
    {"no match on the plan", kPlanField, 0, "[F9]", 'B', "    Bi-Weekly "},
};

TEST_F(ChoiceTest, ChoiceFieldScripts) {
  for (const ChoiceCase& c : kChoiceCases) {
    SCOPED_TRACE(c.name);
    snaps.clear();
    keys.clear_keys();
    screen().clear(0x07);
    const bool plan = c.type == kPlanField;
    const int row = plan ? kPlanRow : kYesNoRow;
    const int col = plan ? kPlanCol : kYesNoCol;
    const int area = plan ? 14 : 5;
    int16_t value = c.initial;
    const FieldDesc field{
        static_cast<int16_t>(row), static_cast<int16_t>(col), 0, c.type, 0, 0, &value};
    EXPECT_EQ(run_one(field, c.keys), KEY_F9);
    EXPECT_EQ(value, c.want);
    // One column to the left of the area belongs to the screen and must stay untouched.
    EXPECT_EQ(last_wait().row.substr(col - area - 2, area + 2),
              std::string(" ") + c.area_before_exit + " ");
    EXPECT_EQ(last_wait().cursor_row, row);
    EXPECT_EQ(last_wait().cursor_col, col);
    EXPECT_EQ(text_at(row, col - area, area), c.area_before_exit);
    EXPECT_TRUE(attrs_are(row, col - area, area, 0x70));
    EXPECT_EQ(attr_at(row, col - area - 1), 0x07);
    EXPECT_EQ(attr_at(row, col), 0x07);
    EXPECT_EQ(text_attr, kCallerAttr);
  }
}

TEST_F(ChoiceTest, HotKeyReturnsZeroAndExitKeysEndTheEdit) {
  int16_t value = 'n';
  push_script("y");
  EXPECT_EQ(edit_choice(kYesNoRow, kYesNoCol, yes_no_choices, 2, edit_attr, field_attr,
                        choice_blank_attr, &value, read_text_key),
            0);
  EXPECT_EQ(value, 'y');

  const KeyCode exits[] = {KEY_LEFT, KEY_F9, 0};
  set_exit_keys(exits);
  push_script("[L][ENTER]");  // Left is carried out, so it steps instead of leaving
  EXPECT_EQ(edit_choice(kYesNoRow, kYesNoCol, yes_no_choices, 2, edit_attr, field_attr,
                        choice_blank_attr, &value, read_text_key),
            KEY_ENTER);
  EXPECT_EQ(value, 'n');
}

TEST_F(ChoiceTest, DrawChoiceShowsTheSelectedLabel) {
  screen().clear(0x07);
  draw_choice(kPlanRow, kPlanCol, 'S', plan_choices, 2, field_attr, choice_blank_attr);
  EXPECT_EQ(text_at(kPlanRow, 49, 14), " Semi-Monthly ");
  draw_choice(kPlanRow, kPlanCol, 'x', plan_choices, 2, field_attr, choice_blank_attr);
  EXPECT_EQ(text_at(kPlanRow, 48, 16), "     Bi-Weekly  ");
  EXPECT_EQ(text_attr, kCallerAttr);
}

}  // namespace
}  // namespace qv::testing
