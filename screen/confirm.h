// A yes/no question box over the top rows of the screen.
#pragma once

namespace qv {

// Shows `message` (at most 77 characters) with "Are you sure (Y/N):", waits for Y or N in
// either case, restores rows 1-6, the cursor and text_attr, and returns 'y' or 'n'.
int confirm(const char* message);

}  // namespace qv
