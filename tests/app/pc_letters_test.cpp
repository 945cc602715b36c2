// Letters the PC character set lacks, typed into the entry screen: their nearest PC letter goes
// in with a passing note on the key line; a character without one is refused with the bell.
#include <cstring>
#include <string>

#include "app/records.h"
#include "support/program_fixture.h"

namespace qv {
namespace {

using PcLettersTest = testing::ProgramTest;

const std::string kStandIn = "That letter is not in the PC character set: typed as \"";
const std::string kRefused = "That character is not in the PC character set: not typed";

// Columns 2..75 of the key line holding the note `text`, a blank before it.
std::string note_cells(const std::string& text) {
  return " " + text + std::string(73 - text.size(), ' ');
}

TEST_F(PcLettersTest, ALetterOutsideTheSetIsTypedAsItsNearestPcLetterNotedOncePerField) {
  keys.type("Jo");
  const std::size_t before = next_key();
  keys.type_unicode(U"\u00E3");  // a with tilde
  const std::size_t after_stand_in = next_key();
  keys.type_unicode(U"o \u0141");  // L with stroke
  const std::size_t after_second = next_key();
  keys.type("ukasz");
  keys.push_key(KEY_DOWN);
  const std::size_t left = next_key();
  keys.push_key(KEY_UP);
  keys.type_unicode(U"\u0151");  // o with double acute, back in the field: a new name
  const std::size_t again = next_key();
  keys.push_key(KEY_DOWN);  // and left again
  // The name is kept in the loan as the field is left.
  std::string name_when_left;
  keys.on_key = [this, left, shoot = keys.on_key, &name_when_left](uint16_t key) {
    if (shots.size() == left) name_when_left = g_loan.client_name;
    shoot(key);
  };
  ASSERT_EQ(run(), kStillRunning);

  EXPECT_EQ(name_when_left, "Joao Lukasz");
  EXPECT_STREQ(g_loan.client_name, "o");
  EXPECT_EQ(keys.beeps(), 0);
  const std::string key_line = text_of(shots[before], 24, 1, 80);
  EXPECT_EQ(text_of(shots[after_stand_in], 24, 2, 74), note_cells(kStandIn + "a\""));
  EXPECT_EQ(text_of(shots[after_stand_in], 24, 76, 5), "Ovr \xBA");  // border and mark kept
  EXPECT_EQ(platform::row_attrs(shots[after_stand_in], 23, 1, 74), std::string(74, '\x1F'));
  EXPECT_EQ(text_of(shots[after_stand_in + 1], 24, 1, 80), key_line);  // gone at the next key
  EXPECT_EQ(text_of(shots[after_second], 24, 1, 80), key_line);        // once in the field
  EXPECT_EQ(text_of(shots[again], 24, 2, 74), note_cells(kStandIn + "o\""));
  // The key line as it was once the field is left; a number field shows no insert mark.
  EXPECT_EQ(row(24), key_line.substr(0, 75) + "   " + key_line.substr(78));
}

TEST_F(PcLettersTest, ACharacterWithoutAPcLetterIsRefusedWithTheBell) {
  keys.type("Li");
  const std::size_t before = next_key();
  keys.type_unicode(U"\u4E2D");  // a CJK ideograph
  const std::size_t refused = next_key();
  keys.type_unicode(U"\U0001F600");  // an emoji
  const std::size_t refused_again = next_key();
  keys.type("n");
  ASSERT_EQ(run(), kStillRunning);

  EXPECT_EQ(keys.beeps(), 2);
  EXPECT_EQ(text_of(shots[before], 5, 29, 4), "Li__");
  EXPECT_EQ(text_of(shots[refused], 5, 29, 4), "Li__");
  EXPECT_EQ(text_of(shots[refused], 24, 2, 74), note_cells(kRefused));
  EXPECT_EQ(text_of(shots[refused_again], 24, 2, 74), note_cells(kRefused));
  EXPECT_EQ(text_at(5, 29, 4), "Lin_");
  EXPECT_EQ(text_at(24, 1, 80), text_of(shots[before], 24, 1, 80));
}

}  // namespace
}  // namespace qv
