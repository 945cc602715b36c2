// The two setup screens: lender settings (F2 on the entry screen) and letterhead (setup mode).
#include "app/setup_screens.h"

#include "app/config.h"
#include "app/form_tables.h"
#include "app/screens.h"
#include "app/title.h"
#include "platform/palette.h"
#include "screen/keyboard.h"
#include "screen/message.h"

namespace qv {

namespace {

constexpr uint8_t kFailureAttr = palette::kFailure;

// The edited settings stay in force either way; the officer only needs to know that they
// will not survive this run.
void save_and_report() {
  const bool saved = save_config() == 0;
  if (!config_replaced_fields().empty()) show_message(24, kFailureAttr, kReplacedSettingsMessage);
  if (saved) return;
  show_message(24, kFailureAttr, "The settings could not be saved: ", config_save_error(), ".");
}

void run_setup_form(int first, int last, ProgramScreen screen, const KeyTable& keys,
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
  run_setup_form(kSettingsFirst, kSettingsLast, ProgramScreen::Settings, kSettingsKeyTable,
                 kSettingsExitKeys);
}

void run_letterhead_screen() {
  run_setup_form(kLetterheadFirst, kLetterheadLast, ProgramScreen::Letterhead, kEntryKeyTable,
                 kLetterheadExitKeys);
}

}  // namespace qv
