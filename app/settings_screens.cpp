// The two settings screens: the lender settings (F2 on the entry screen) and the letterhead
// set-up (quorvant setup).
#include "app/settings_screens.h"

#include "app/form_tables.h"
#include "app/screens.h"
#include "app/settings_file.h"
#include "app/title.h"
#include "platform/palette.h"
#include "screen/keyboard.h"
#include "screen/message.h"

namespace qv {

namespace {

constexpr uint8_t kFailureAttr = palette::kFailure;

// The edited settings stay in force either way; the officer only needs to know that they
// will not survive this run. True when saved.
bool save_and_report(const SettingsSnapshot& shown) {
  const bool merged = merge_settings_saved_meanwhile(shown);
  const SettingsResult saved = save_settings();
  if (!saved.replaced.empty()) show_message(24, kFailureAttr, kReplacedSettingsMessage);
  if (saved.ok) {
    if (merged && saved.replaced.empty()) show_message(24, kFailureAttr, kMergedSettingsMessage);
    return true;
  }
  show_message(24, kFailureAttr, "The settings could not be saved: ", saved.error_text(), ".");
  return false;
}

// Edits the form until F9, then saves: true when saved.
bool run_settings_form(int first, int last, ProgramScreen screen, const KeyTable& keys,
                       const KeyCode* exit_list) {
  int current = first;
  SettingsSnapshot shown;
  reread_settings(shown);
  install_key_table(keys);
  draw_fields(first, last, form_fields, screen_number(screen));
  draw_title();
  while (run_form(first, last, current, form_fields, exit_list) != KEY_F9) {
  }
  return save_and_report(shown);
}

}  // namespace

void run_settings_screen() {
  run_settings_form(kSettingsFirst, kSettingsLast, ProgramScreen::Settings, kSettingsKeyTable,
                    kSettingsExitKeys);
}

bool run_letterhead_screen() {
  return run_settings_form(kLetterheadFirst, kLetterheadLast, ProgramScreen::Letterhead,
                           kEntryKeyTable, kLetterheadExitKeys);
}

}  // namespace qv
