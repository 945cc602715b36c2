// Decimal and integer fields, edited like a calculator display at the right end of the field.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "forms/editing.h"
#include "forms/form.h"

namespace qv {

using namespace forms_detail;

namespace {

// Working texts never grow past these, whatever width a field claims.
constexpr int kMaxDecimalText = 49;
constexpr int kMaxIntegerText = 19;

int clamp_width(int width, int most) {
  return width < 0 ? 0 : (width > most ? most : width);
}

// The text, right-aligned in the field, and what the number editors share of its handling.
class NumberText {
 public:
  NumberText(int row, int col, uint8_t edit, uint8_t field, int width, int most)
      : row_(row),
        col_(col),
        width_(width < 0 ? 0 : width),
        cap_(clamp_width(width, most)),
        edit_attr_(edit),
        field_attr_(field) {
    set_cursor(row_, col_ + width_);
  }

  // A start text longer than the field keeps its leading characters for editing, but until
  // it is edited the field shows `shown`, the field's own text of the value.
  void start(const char* text, const char* shown) {
    len_ = 0;
    while (len_ < cap_ && text[len_] != '\0') {
      text_[len_] = text[len_];
      ++len_;
    }
    text_[len_] = '\0';
    // No start text for a value the field can still show (as asterisks) is a cut one too.
    cut_ = text[len_] != '\0' || (len_ == 0 && shown[0] != '\0');
    std::snprintf(shown_, sizeof shown_, "%s", shown);
  }
  // A value too wide for its field that was only passed through keeps every digit: storing
  // the shortened text would change a figure nobody touched.
  bool keeps_value() const { return cut_ && !changed_; }
  void draw() const {
    text_attr = edit_attr_;
    put_run(row_, col_, width_, kBlankLine);
    put_right(row_, col_, width_, keeps_value() ? shown_ : text_);
  }
  // The final display: a zero value leaves the field blank.
  void finish(const char* value_text, bool zero) const {
    text_attr = field_attr_;
    put_run(row_, col_, width_, kBlankLine);
    if (!zero) put_right(row_, col_, width_, value_text);
  }

  const char* text() const { return text_; }
  int width() const { return width_; }
  int length() const { return len_; }
  bool full() const { return len_ >= cap_; }
  char last() const { return len_ > 0 ? text_[len_ - 1] : '\0'; }
  void append(char c) {
    text_[len_++] = c;
    text_[len_] = '\0';
    changed_ = true;
  }
  void remove_last() {
    text_[--len_] = '\0';
    changed_ = true;
  }
  void clear() {
    len_ = 0;
    text_[0] = '\0';
    changed_ = true;
  }

 private:
  int row_, col_, width_, cap_;
  bool cut_ = false, changed_ = false;
  uint8_t edit_attr_, field_attr_;
  char text_[kMaxDecimalText + 1] = {};
  char shown_[kNumberTextSize] = {};
  int len_ = 0;
};

// Actions shared by both number editors: only the right end of the text can change.
template <class Editor>
Outcome number_action(Editor& editor, const NumberText& text, EditAction action) {
  switch (action) {
    case EditAction::CursorLeft:
    case EditAction::CursorRight:
      return Outcome::Refused;
    case EditAction::DeleteLeft:
    case EditAction::DeleteAtCursor:
      if (text.length() == 0) return Outcome::Refused;
      editor.remove_last();
      return Outcome::CarriedOut;
    case EditAction::ClearField:
      if (text.length() == 0) return Outcome::Refused;
      editor.clear();
      return Outcome::CarriedOut;
    default:
      return Outcome::None;
  }
}

bool is_digit(uint8_t ch) {
  return ch >= '0' && ch <= '9';
}

class DecimalEditor {
 public:
  DecimalEditor(int row, int col, uint8_t edit, uint8_t field, double* value, int width, int a,
                int b)
      : text_(row, col, edit, field, width, kMaxDecimalText), value_(value), a_(a), b_(b) {
    char start[kNumberTextSize], shown[kNumberTextSize];
    fixed_text(*value_, b_, start);
    field_text(*value_, b_, width, shown);
    text_.start(start, shown);
    for (const char* p = text_.text(); *p != '\0'; ++p) count(*p, +1);
  }

  void draw() const { text_.draw(); }
  Outcome act(EditAction action) { return number_action(*this, text_, action); }
  void remove_last() {
    count(text_.last(), -1);
    text_.remove_last();
  }
  void clear() {
    text_.clear();
    negative_ = false;
    before_ = 0;
    after_ = kNoPoint;
  }
  void type(uint8_t ch) {
    if (text_.full()) return;
    if (after_ != kNoPoint && after_ >= b_) return;
    if (ch == '-') {
      if (negative_ || text_.length() != 0) return;
    } else if (ch == '.') {
      if (after_ != kNoPoint) return;
    } else if (!is_digit(ch)) {
      return;
    } else if (after_ == kNoPoint) {
      if (before_ >= a_) return;
      // No leading zero: a zero value is entered by emptying the field.
      if (ch == '0' && (text_.length() == 0 || (text_.length() == 1 && negative_))) return;
    }
    text_.append(static_cast<char>(ch));
    count(static_cast<char>(ch), +1);
  }
  void finish() {
    if (!text_.keeps_value()) *value_ = parse(text_.text());
    char shown[kNumberTextSize];
    field_text(*value_, b_, text_.width(), shown);
    text_.finish(shown, *value_ == 0.0);
  }

 private:
  static constexpr int kNoPoint = -1;

  // Keeps the sign flag and digit counts in step with a character added (+1) or removed (-1).
  void count(char c, int dir) {
    if (c == '-') {
      negative_ = dir > 0;
    } else if (c == '.') {
      after_ = dir > 0 ? 0 : kNoPoint;
    } else if (is_digit(static_cast<uint8_t>(c))) {
      (after_ == kNoPoint ? before_ : after_) += dir;
    }
  }

  // The text's decimal value; the texts without digits ("", "-", ".", "-.") give 0.
  static double parse(const char* text) {
    double x = 0.0;
    const char* end = text + std::strlen(text);
    const char* digits = text;
    bool any = false;
    for (const char* p = text; p < end; ++p) any = any || is_digit(static_cast<uint8_t>(*p));
    if (!any) return 0.0;
    // from_chars reads no leading '+' and is independent of the locale.
    char normal[kMaxDecimalText + 4];
    int n = 0;
    if (*digits == '-') normal[n++] = *digits++;
    if (*digits == '.') normal[n++] = '0';
    while (digits < end) normal[n++] = *digits++;
    std::from_chars(normal, normal + n, x);
    return x == 0.0 ? 0.0 : x;  // no negative zero from a text such as "-.0"
  }

  NumberText text_;
  double* value_;
  int a_, b_;
  bool negative_ = false;
  int before_ = 0;
  int after_ = kNoPoint;
};

class IntegerEditor {
 public:
  IntegerEditor(int row, int col, uint8_t edit, uint8_t field, int16_t* value, int width)
      : text_(row, col, edit, field, width, kMaxIntegerText), value_(value) {
    char start[kNumberTextSize] = "", shown[kNumberTextSize] = "";
    if (*value_ != 0) {
      std::snprintf(start, sizeof start, "%d", *value_);
      field_text(*value_, 0, width, shown);
    }
    text_.start(start, shown);
    negative_ = text_.text()[0] == '-';
  }

  void draw() const { text_.draw(); }
  Outcome act(EditAction action) { return number_action(*this, text_, action); }
  void remove_last() {
    if (text_.last() == '-') negative_ = false;
    text_.remove_last();
  }
  void clear() {
    text_.clear();
    negative_ = false;
  }
  void type(uint8_t ch) {
    if (text_.full()) return;
    if (ch == '-') {
      if (negative_ || text_.length() != 0) return;
      negative_ = true;
    } else if (ch == '0') {
      if (text_.length() == 0 || (text_.length() == 1 && negative_)) return;
    } else if (!is_digit(ch)) {
      return;
    }
    text_.append(static_cast<char>(ch));
  }
  void finish() {
    if (!text_.keeps_value()) *value_ = parse(text_.text());
    char shown[kNumberTextSize];
    field_text(*value_, 0, text_.width(), shown);
    text_.finish(shown, *value_ == 0);
  }

 private:
  // A field wider than the forms' three columns can hold a text beyond 16 bits: it is clamped
  // to the nearest 16-bit value rather than wrapped, so a large entry never turns negative.
  static int16_t parse(const char* text) {
    const bool negative = text[0] == '-';
    int32_t magnitude = 0;
    for (const char* p = negative ? text + 1 : text; *p != '\0'; ++p) {
      magnitude = magnitude * 10 + (*p - '0');
      if (magnitude > 32768) magnitude = 32768 + 1;  // saturate: enough to clamp either way
    }
    int32_t v = negative ? -magnitude : magnitude;
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    return static_cast<int16_t>(v);
  }

  NumberText text_;
  int16_t* value_;
  bool negative_ = false;
};

}  // namespace

KeyCode edit_decimal(int row, int col, uint8_t edit_attr, uint8_t field_attr, double* value,
                     int width, int a, int b, ReadKeyFn read_key) {
  DecimalEditor editor(row, col, edit_attr, field_attr, value, width, a, b);
  return edit_loop(editor, read_key);
}

KeyCode edit_integer(int row, int col, uint8_t edit_attr, uint8_t field_attr, int16_t* value,
                     int width, ReadKeyFn read_key) {
  IntegerEditor editor(row, col, edit_attr, field_attr, value, width);
  return edit_loop(editor, read_key);
}

}  // namespace qv
