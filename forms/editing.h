// What the form editors share inside the library: fill lines, the common edit loop, number text.
#pragma once

#include <cstdint>

#include "forms/form.h"
#include "screen/console.h"
#include "screen/key_line_note.h"

namespace qv::forms_detail {

// Every run of blanks or underscores the editors draw comes from these, so none is longer.
inline constexpr int kFillLength = 80;
extern const char kBlankLine[kFillLength + 1];
extern const char kUnderscoreLine[kFillLength + 1];

// Writes `count` copies of the fill line's character from (row, col), at most kFillLength.
void put_run(int row, int col, int count, const char* fill_line);
// Writes `text` so that it ends in the last of `width` columns from `col`. A text longer than
// the field keeps its leading characters and is cut at the field's end, so nothing is ever
// written outside the field.
void put_right(int row, int col, int width, const char* text);

// Room for the fixed text of any value a field can show (sign, 19 digits, point, decimals).
inline constexpr int kNumberTextSize = 128;
inline constexpr int kMaxFixedDecimals = 48;
// The fixed text of x with `decimals` decimals; empty for a value the formatter cannot show
// (not finite, or too large for 19 integer digits).
void fixed_text(double x, int decimals, char* out);
// What a number field of `width` columns shows for x: its fixed text with `decimals`
// decimals when that fits, else x rounded to whole units when that fits, else `width`
// asterisks (also for a value that cannot be shown at all). Never a cut figure.
void field_text(double x, int decimals, int width, char* out);

enum class Outcome { CarriedOut, Refused, None };

// What the key line says when a typed character is not in the PC character set: that it went
// in as its nearest PC letter (once in a field), or that it has none and was not typed. The
// terminal could show the character itself, but the display holds only the PC's characters.
class TypedCharacterNote {
 public:
  // Hides the note of the key before; true when `key` was a character without a PC letter,
  // which the bell and the note then refuse.
  bool refused(KeyCode key);
  // After `ch` went in for the key read: notes a stand-in the first time in the field.
  void typed(uint8_t ch);
  void hide() { note_.hide(); }

 private:
  KeyLineNote note_;
  bool stand_in_noted_ = false;
};

// The loop that the text and numeric editors share. Editor provides draw(), act(EditAction)
// -> Outcome, clear(), type(uint8_t) and finish(); the loop keeps the first-key state, decides
// when the edit ends and puts the caller's text_attr back.
template <class Editor>
KeyCode edit_loop(Editor& editor, ReadKeyFn read_key) {
  if (read_key == nullptr) read_key = get_key;
  const TextAttrGuard keep_attr;
  TypedCharacterNote note;
  bool first_key = true;
  KeyCode key = 0;
  for (;;) {
    editor.draw();
    key = read_key();
    if (note.refused(key)) continue;
    const EditAction action = map_edit_key(key);
    if (action == EditAction::Accept || action == EditAction::AcceptAlt) break;
    const Outcome outcome = editor.act(action);
    if (outcome != Outcome::None) first_key = false;
    // A key the editor carried out is never an exit key; a refused or ignored one may be.
    if (outcome != Outcome::CarriedOut && is_exit_key(key)) break;
    const uint8_t ch = static_cast<uint8_t>(key & 0xFF);
    if (outcome == Outcome::None && ch != 0) {
      if (first_key && active_key_table().clear_on_first_key) editor.clear();
      first_key = false;
      editor.type(ch);
      note.typed(ch);
    }
  }
  note.hide();
  editor.finish();
  return key;
}

}  // namespace qv::forms_detail
