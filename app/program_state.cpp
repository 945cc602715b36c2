// The state the program keeps for a whole run besides its records, and its one reset.
#include "app/program_state.h"

#include "forms/form.h"
#include "platform/palette.h"
#include "screen/console.h"
#include "screen/keyboard.h"
#include "screen/screen_file.h"

namespace qv {

void reset_program_state() {
  reset_screen_files();
  g_screen_handle = -1;
  reset_forms();
  reset_keyboard();
  text_attr = palette::kPlain;
}

}  // namespace qv
