// The letterhead title that heads every full screen.
#pragma once

namespace qv {

// Letterhead line 1 centred on row 2 in 1Bh; text_attr is left as it was.
void draw_title();

}  // namespace qv
