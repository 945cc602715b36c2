// One message on a row of a framed screen, acknowledged with any key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "screen/keyboard.h"

namespace qv {

// Every message ends with this prompt; it is never shortened.
inline constexpr std::string_view kPressAnyKey = "Press any key.";

// The text shown for `lead` + `reason` + `close` + " Press any key." in at most `room`
// characters: only the reason is shortened, with "..." where it was cut. A reason of the
// form "place: why" loses the start of the place first, so that why stays readable; any
// other reason is cut after its last whole word that fits.
std::string fit_message(std::string_view lead, std::string_view reason, std::string_view close,
                        int room);

// Writes `text` in `attr` centred on `row` between the frame's borders (columns 2 to 79),
// blanking the rest of that stretch; text longer than the stretch is cut at its end.
void put_centred(int row, uint8_t attr, std::string_view text);

// Shows the message centred on `row` between the frame's borders (columns 2 to 79), the
// rest of that stretch blank, all in `attr`; waits for a key; then puts the row's cells, the
// cursor and `text_attr` back as they were. Returns the key.
KeyCode show_message(int row, uint8_t attr, std::string_view lead, std::string_view reason = {},
                     std::string_view close = {});

}  // namespace qv
