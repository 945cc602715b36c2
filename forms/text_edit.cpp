// Text fields and control-string fields: in-place editing of a terminated text.
#include <cstring>

#include "forms/editing.h"
#include "forms/form.h"
#include "platform/palette.h"

namespace qv {

using namespace forms_detail;

namespace {

// The editing rules both text editors share. The text always stays terminated and within
// `width` characters.
class TextBuffer {
 public:
  TextBuffer(char* text, int width) : text_(text), width_(width < 0 ? 0 : width) {
    len_ = static_cast<int>(strnlen(text_, static_cast<std::size_t>(width_)));
    text_[len_] = '\0';  // a text that came in too long is cut to the field
    insert_ = initial_insert_mode();
  }

  const char* text() const { return text_; }
  int length() const { return len_; }
  int cursor() const { return i_; }
  bool insert_mode() const { return insert_; }

  // The action's outcome; `moved` reports the cursor's change (-1, 0, +1).
  Outcome act(EditAction action, int& moved) {
    moved = 0;
    switch (action) {
      case EditAction::CursorLeft:
        if (i_ == 0) return Outcome::Refused;
        --i_;
        moved = -1;
        return Outcome::CarriedOut;
      case EditAction::CursorRight:
        if (i_ == len_) return Outcome::Refused;
        ++i_;
        moved = 1;
        return Outcome::CarriedOut;
      case EditAction::DeleteLeft:
        if (len_ == 0 || i_ == 0) return Outcome::Refused;
        std::memmove(text_ + i_ - 1, text_ + i_, static_cast<std::size_t>(len_ - i_ + 1));
        --len_;
        --i_;
        moved = -1;
        return Outcome::CarriedOut;
      case EditAction::DeleteAtCursor:
        if (len_ == 0) return Outcome::Refused;
        if (i_ < len_) {
          std::memmove(text_ + i_, text_ + i_ + 1, static_cast<std::size_t>(len_ - i_));
          --len_;
        }
        return Outcome::CarriedOut;
      case EditAction::ClearField:
        if (len_ == 0) return Outcome::Refused;
        clear();
        return Outcome::CarriedOut;
      case EditAction::InsertToggle:
        insert_ = !insert_;
        return Outcome::CarriedOut;
      default:
        return Outcome::None;
    }
  }

  void clear() {
    text_[0] = '\0';
    len_ = 0;
    i_ = 0;
  }

  // True when the character went in (and the cursor moved one right).
  bool type(uint8_t ch) {
    const char c = static_cast<char>(ch);
    if (i_ == len_) {
      if (len_ >= width_) return false;
      text_[len_++] = c;
      text_[len_] = '\0';
    } else if (insert_) {
      // In a full text the last character falls off, so the text keeps its width.
      const int keep = len_ < width_ ? len_ : len_ - 1;
      std::memmove(text_ + i_ + 1, text_ + i_, static_cast<std::size_t>(keep - i_));
      text_[i_] = c;
      len_ = keep + 1;
      text_[len_] = '\0';
    } else {
      text_[i_] = c;
    }
    ++i_;
    return true;
  }

 private:
  char* text_;
  int width_;
  int len_ = 0;
  int i_ = 0;
  bool insert_ = false;
};

// Whether typing inserts or overwrites, shown at the right end of the key line while a text
// is edited; the cells it covers are put back when the edit ends.
class InsertMark {
 public:
  static constexpr int kRow = 24, kCol = 76, kLen = 3;
  static constexpr uint8_t kAttr = palette::kKeyName;  // as the key names of the key line

  InsertMark() { save_region(kRow, kCol, kRow, kCol + kLen - 1, kept_); }
  void show(bool insert) const {
    text_attr = kAttr;
    put_field(kRow, kCol, kLen, insert ? "Ins" : "Ovr");
  }
  void remove() const { restore_region(kRow, kCol, kRow, kCol + kLen - 1, kept_); }

 private:
  uint8_t kept_[kLen * 2];
};

class TextEditor {
 public:
  TextEditor(int row, int col, uint8_t edit, uint8_t field, char* text, int width)
      : row_(row),
        col_(col),
        edit_attr_(edit),
        field_attr_(field),
        width_(width < 0 ? 0 : width),
        buf_(text, width) {}

  void draw() {
    mark_.show(buf_.insert_mode());
    text_attr = edit_attr_;
    put_run(row_, col_ + buf_.length(), width_ - buf_.length(), kUnderscoreLine);
    put_field(row_, col_, buf_.length(), buf_.text());
    set_cursor(row_, col_ + buf_.cursor());
  }
  Outcome act(EditAction action) {
    int moved;
    return buf_.act(action, moved);
  }
  void clear() { buf_.clear(); }
  void type(uint8_t ch) { buf_.type(ch); }
  void finish() {
    mark_.remove();
    text_attr = field_attr_;
    put_run(row_, col_, width_, kBlankLine);
    put_field(row_, col_, buf_.length(), buf_.text());
  }

 private:
  int row_, col_;
  uint8_t edit_attr_, field_attr_;
  int width_;
  TextBuffer buf_;
  InsertMark mark_;
};

// A text longer than its window: the window start and the cursor's column in it follow the
// cursor, scrolling by `step` characters.
class ControlStringEditor {
 public:
  ControlStringEditor(int row, int col, uint8_t edit, uint8_t field, char* text, int width,
                      int window, int step)
      : row_(row),
        col_(col),
        edit_attr_(edit),
        field_attr_(field),
        width_(width < 0 ? 0 : width),
        buf_(text, width) {
    // A window of no columns could never show the cursor; one of more than a row could not be
    // drawn from the fill lines.
    window_ = window < 1 ? 1 : (window > kFillLength ? kFillLength : window);
    step_ = step < window_ ? step : window_ - 1;
    if (step_ < 1) step_ = 1;  // a step of 0 would leave the cursor outside the window
  }

  void draw() {
    settle();
    mark_.show(buf_.insert_mode());
    text_attr = edit_attr_;
    const int shown = buf_.length() - start_;
    if (shown < window_) put_run(row_, col_ + shown, window_ - shown, kUnderscoreLine);
    put_field(row_, col_, shown < window_ ? shown : window_, buf_.text() + start_);
    set_cursor(row_, col_ + column_);
  }
  Outcome act(EditAction action) {
    int moved;
    const Outcome outcome = buf_.act(action, moved);
    if (buf_.length() == 0) {
      start_ = column_ = 0;
    } else {
      column_ += moved;
    }
    return outcome;
  }
  void clear() {
    buf_.clear();
    start_ = column_ = 0;
  }
  void type(uint8_t ch) {
    if (buf_.type(ch)) ++column_;
  }
  void finish() {
    mark_.remove();
    text_attr = field_attr_;
    put_run(row_, col_, window_, kBlankLine);
    put_field(row_, col_, buf_.length() < window_ ? buf_.length() : window_, buf_.text());
  }

 private:
  void settle() {
    if (column_ < 0) {
      const int i = buf_.cursor();
      if (i >= step_) {
        start_ -= step_;
        column_ += step_;
      } else {
        start_ = 0;
        column_ = i;
      }
    } else if (column_ == window_) {
      // At the end of a full text room is 0: the cursor stays just right of the window.
      const int room = width_ - buf_.cursor();
      const int by = room > step_ ? step_ : room;
      start_ += by;
      column_ -= by;
    }
  }

  int row_, col_;
  uint8_t edit_attr_, field_attr_;
  int width_;
  int window_ = 1;
  int step_ = 1;
  int start_ = 0;
  int column_ = 0;
  TextBuffer buf_;
  InsertMark mark_;
};

}  // namespace

KeyCode edit_text(int row, int col, uint8_t edit_attr, uint8_t field_attr, char* text, int width,
                  ReadKeyFn read_key) {
  TextEditor editor(row, col, edit_attr, field_attr, text, width);
  return edit_loop(editor, read_key);
}

KeyCode edit_control_string(int row, int col, uint8_t edit_attr, uint8_t field_attr, char* text,
                            int width, int window, int step, ReadKeyFn read_key) {
  ControlStringEditor editor(row, col, edit_attr, field_attr, text, width, window, step);
  return edit_loop(editor, read_key);
}

}  // namespace qv
