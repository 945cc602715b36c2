// One message on a row of a framed screen, acknowledged with any key.
#include "screen/message.h"

#include "screen/console.h"

namespace qv {

namespace {

// Fits a message into one framed row, shows it and waits for a key. show_message saves the row and
// cursor, has fit_message build the text, with shorten cutting the reason, and draws it through
// put_centred. After the key it puts row and cursor back.
constexpr int kLeft = 2;    // first column inside the frame
constexpr int kRight = 79;  // last column inside the frame
constexpr int kRoom = kRight - kLeft + 1;
constexpr std::string_view kCut = "...";

struct Shortened {
  std::string text;
  bool cut_at_end = false;  // it then closes with "..." of its own
};

Shortened shorten(std::string_view reason, std::size_t room) {
  if (reason.size() <= room) return {std::string(reason)};
  if (room <= kCut.size()) return {std::string(kCut.substr(0, room)), true};
  const std::size_t keep = room - kCut.size();
  const std::size_t why = reason.rfind(": ");
  // Keep the tail when the whole ": why" part fits: "reports/june.txt: not found" in 20 becomes
  // "...ne.txt: not found".
  if (why != std::string_view::npos && reason.size() - why <= keep)
    return {std::string(kCut) + std::string(reason.substr(reason.size() - keep))};
  std::size_t end = keep;
  // Looking one character past the cut keeps a word that ends exactly there: "disk is full" in 10
  // becomes "disk is...".
  const std::size_t space = reason.substr(0, keep + 1).rfind(' ');
  if (space != std::string_view::npos && space > 0) end = space;
  while (end > 0 && (reason[end - 1] == ' ' || reason[end - 1] == ',' || reason[end - 1] == ':'))
    --end;
  return {std::string(reason.substr(0, end)) + std::string(kCut), true};
}

}  // namespace

std::string fit_message(std::string_view lead, std::string_view reason, std::string_view close,
                        int room) {
  const std::size_t width = room > 0 ? static_cast<std::size_t>(room) : 0;
  // The 1 is the blank before the prompt.
  const std::size_t fixed = lead.size() + close.size() + 1 + kPressAnyKey.size();
  std::string text(lead);
  bool cut_at_end = false;
  if (fixed < width) {
    const Shortened shown = shorten(reason, width - fixed);
    text += shown.text;
    cut_at_end = shown.cut_at_end;
  }
  // A close starting with "." is left out whole after a cut reason, so four dots never meet.
  if (!(cut_at_end && close.substr(0, 1) == ".")) text += close;
  text += ' ';
  text += kPressAnyKey;
  // Too narrow even for the fixed parts: the prompt is what the officer must see.
  if (text.size() > width) text = text.substr(text.size() - width);
  return text;
}

void put_centred(int row, uint8_t attr, std::string_view text) {
  // put_field needs a terminated string, which a view does not promise.
  const std::string shown(text.substr(0, kRoom));
  const int len = static_cast<int>(shown.size());
  const TextAttrGuard centred_attr(attr);
  put_field(row, kLeft, kRoom, "");
  put_field(row, kLeft + (kRoom - len) / 2, len, shown.c_str());
}

KeyCode show_message(int row, uint8_t attr, std::string_view lead, std::string_view reason,
                     std::string_view close) {
  uint8_t kept[kRoom * 2];
  save_region(row, kLeft, row, kRight, kept);
  const uint16_t cursor = get_cursor();

  const std::string text = fit_message(lead, reason, close, kRoom);
  put_centred(row, attr, text);
  const int end =
      kLeft + (kRoom - static_cast<int>(text.size())) / 2 + static_cast<int>(text.size());
  // The cursor rests just after the text: 20 characters start at column 31 and put it at 51.
  set_cursor(row, end <= kRight ? end : kRight);
  const KeyCode key = get_key();

  restore_region(row, kLeft, row, kRight, kept);
  put_cursor(cursor);
  return key;
}

}  // namespace qv
