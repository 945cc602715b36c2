// The key line's passing note.
#include "screen/key_line_note.h"

#include "platform/palette.h"
#include "screen/console.h"

namespace qv {

namespace {
// A blank between the border and the note, as a message on the key line has.
constexpr int kIndent = 1;
}  // namespace

void KeyLineNote::show(const char* text) {
  if (!shown_) save_region(kRow, kFirstCol, kRow, kLastCol, kept_);
  shown_ = true;
  const TextAttrGuard attr(palette::kNotice);
  put_field(kRow, kFirstCol, kIndent, "");
  put_field(kRow, kFirstCol + kIndent, kWidth - kIndent, text);
}

void KeyLineNote::hide() {
  if (!shown_) return;
  restore_region(kRow, kFirstCol, kRow, kLastCol, kept_);
  shown_ = false;
}

}  // namespace qv
