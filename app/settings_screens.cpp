// The two settings screens: the lender settings (F2 on the entry screen) and the letterhead
// set-up (quorvant setup).
#include "app/settings_screens.h"

#include "app/form_tables.h"
#include "app/screens.h"
#include "app/settings_file.h"
#include "app/title.h"
#include "screen/keyboard.h"
#include "screen/message.h"

namespace qv {

namespace {

constexpr uint8_t kFailureAttr = 0x4F;  // white on red: it must not pass unseen

// The edited settings stay in force either way; the officer only needs to know that they
// will not survive this run.
void save_and_report() {
  const bool saved = save_settings() == 0;
  if (!settings_replaced_fields().empty()) show_message(24, kFailureAttr, kReplacedSettingsMessage);
  if (saved) return;
  show_message(24, kFailureAttr, "The settings could not be saved: ", settings_save_error(), ".");
}

void run_settings_form(int first, int last, ProgramScreen screen, const KeyTable& keys,
                       const KeyCode* exit_list) {
  int current = first;
  install_key_table(keys);
  draw_fields(first, last, form_fields, screen_number(screen));
  draw_title();
  while (run_form(first, last, current, form_fields, exit_list) != KEY_F9) {
  }
  save_and_report();
}

}  // namespace

void run_settings_screen() {
  run_settings_form(kSettingsFirst, kSettingsLast, ProgramScreen::Settings, kSettingsKeyTable,
                    kSettingsExitKeys);
}

void run_letterhead_screen() {
  run_settings_form(kLetterheadFirst, kLetterheadLast, ProgramScreen::Letterhead, kEntryKeyTable,
                    kLetterheadExitKeys);
}

}  // namespace qv
