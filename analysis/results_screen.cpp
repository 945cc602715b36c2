// The results screen of an analysis and its two report commands.
#include "analysis/results_screen.h"

#include <cstring>
#include <string>
#include <string_view>

#include "analysis/money.h"
#include "analysis/printer.h"
#include "app/records.h"
#include "app/screens.h"
#include "app/title.h"
#include "platform/cp437.h"
#include "platform/palette.h"
#include "platform/print_dest.h"
#include "screen/console.h"
#include "screen/keyboard.h"
#include "screen/message.h"
#include "screen/screen_file.h"
#include "screen/screen_loop.h"

namespace qv {

namespace {

void draw_results() {
  show_screen(g_loan.plan == 'S' ? ProgramScreen::SemiMonthlyResults
                                 : ProgramScreen::BiWeeklyResults);
  draw_title();
  const struct {
    int row;
    int centre;
    double amount;
  } figures[] = {
      {9, 26, g_loan.total_monthly_payment},   {9, 59, g_loan.plan_payment},
      {13, 23, g_loan.total_monthly_interest}, {13, 58, g_loan.total_plan_interest},
      {17, 41, g_loan.total_interest_saved},   {21, 41, g_results.rounding},
  };
  for (const auto& f : figures) {
    char text[64];
    format_amount(f.amount, text, 2);
    const int len = static_cast<int>(std::strlen(text));
    set_cursor(f.row, f.centre - len / 2);
    screen_printf("%s", text);
  }
  set_cursor(26, 1);  // below the screen: no cursor while the figures are read
}

constexpr int kNoticeRow = 22;  // the blank row above the key line
constexpr uint8_t kNoticeAttr = palette::kNotice;

// The form feed follows a stopped report too, so the next one starts on a fresh page.
void print_report(PrintSession& session, platform::ReportKind kind) {
  session.print_report(kind);
  const int16_t form_feed =
      kind == platform::ReportKind::Wide ? g_setup.wide_form_feed : g_setup.narrow_form_feed;
  if (form_feed == 'y') session.put_byte(12);
  session.end_job();
}

// Whatever the destination made of the part that was sent, the officer learns that the
// report is not whole.
void show_stopped_notice() {
  put_centred(kNoticeRow, kNoticeAttr, "Printing stopped.");
}

// Where a report went stays in sight this long, unless a key comes first.
constexpr int kDeliveredShownMs = 4000;
constexpr std::size_t kNoticeRoom = 78;  // between the frame's borders
constexpr std::string_view kCut = "...";

// A place's UTF-8 (a file name may hold the letters of a client's name) in the screen's code
// page: a character the code page lacks, or a byte that is not UTF-8, shows as '?'.
std::string on_screen(std::string_view utf8) {
  std::string shown;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      shown += utf8[i++];
      continue;
    }
    const std::size_t more = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0;
    char32_t ch = lead & (0x3F >> more);
    std::size_t n = 1;
    for (; n <= more && i + n < utf8.size() && (utf8[i + n] & 0xC0) == 0x80; ++n)
      ch = ch << 6 | (utf8[i + n] & 0x3F);
    const int byte = more > 0 && n == more + 1 ? platform::unicode_to_cp437(ch) : -1;
    shown += byte > 0 ? static_cast<char>(byte) : '?';
    i += n;
  }
  return shown;
}

// Where the report went, within the frame: a place too long loses its start, up to a folder
// when it can, so that its end (the file's own name) stays readable.
std::string delivered_notice(const platform::DeliveryWords& words) {
  const std::string place = on_screen(words.place);
  if (words.lead.size() + place.size() <= kNoticeRoom) return words.lead + place;
  const std::size_t keep = kNoticeRoom - words.lead.size() - kCut.size();
  std::string_view end = std::string_view(place).substr(place.size() - keep);
  if (const std::size_t folder = end.find('/'); folder != std::string_view::npos)
    end.remove_prefix(folder);
  return words.lead + std::string(kCut) + std::string(end);
}

// The notice of where the last report went, on the row above the key line until the next
// key or until its time is up; the row is then as the screen has it.
class DeliveredNotice {
 public:
  void show(const platform::DeliveryWords& words) {
    shown_ = !words.lead.empty();
    if (!shown_) return;
    save_region(kNoticeRow, kLeft, kNoticeRow, kRight, kept_);
    put_centred(kNoticeRow, kNoticeAttr, delivered_notice(words));
  }
  // The next key, the notice gone once it is read or its time is up.
  KeyCode next_key() {
    if (shown_ && !key_within(kDeliveredShownMs)) clear();
    const KeyCode key = get_key();
    clear();
    return key;
  }

 private:
  static constexpr int kLeft = 2;
  static constexpr int kRight = 79;

  void clear() {
    if (shown_) restore_region(kNoticeRow, kLeft, kNoticeRow, kRight, kept_);
    shown_ = false;
  }

  bool shown_ = false;
  uint8_t kept_[(kRight - kLeft + 1) * 2] = {};
};

}  // namespace

void run_results_screen() {
  PrintSession session;  // the destination comes from the environment at every report
  bool printed = false;
  DeliveredNotice delivered;
  auto draw = [&printed, &session, &delivered] {
    draw_results();
    if (!printed) return;
    if (session.report_stopped())
      show_stopped_notice();
    else
      delivered.show(session.report_delivered());
  };
  auto read = [&delivered] { return delivered.next_key(); };
  run_screen_loop(draw, read, [&printed, &session](KeyCode key) {
    switch (key) {
      case KEY_ESC:
        return AfterKey::Leave;
      case KEY_F8:
        print_report(session, platform::ReportKind::Narrow);
        printed = true;
        return AfterKey::Redraw;
      case KEY_F9:
        print_report(session, platform::ReportKind::Wide);
        printed = true;
        return AfterKey::Redraw;
      default:
        return AfterKey::Stay;
    }
  });
}

}  // namespace qv
