// The letterhead title that heads every full screen.
#include "app/title.h"

#include <cstring>

#include "app/records.h"
#include "platform/palette.h"
#include "screen/console.h"

namespace qv {

void draw_title() {
  const TextAttrGuard title_attr(palette::kScreenText);
  const char* line = g_setup.letterhead[0];
  const int len = static_cast<int>(strnlen(line, kSettingChars));
  put_field(2, 40 - len / 2, len, line);
}

}  // namespace qv
