// The web backend: the display sent as changed cells over a socket, PC key codes read from it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/display.h"
#include "platform/keycodes.h"

namespace qv::platform {

// Names the inherited socket a web session's program talks over. Set only by the web server
// for the program it starts.
inline constexpr const char* kWebLinkVariable = "QUORVANT_WEB_FD";

// One update, as it goes to the page: 'U', the cursor's 0-based row and column (row 255 when
// the cursor is hidden), then runs of cells. Each run is a 16-bit little-endian first cell
// index (row * 80 + column) and a 16-bit little-endian word: its low 12 bits are the count of
// cells, its top bits say how they follow:
//   0                    that many character and attribute byte pairs;
//   kRunOneAttribute     one attribute byte, then that many character bytes all in it;
//   kRunRepeated         one character and attribute pair that every cell of the run holds.
// Cells are those of `now` that differ from `shown`, or all of them when `shown` is null;
// each stretch of them goes in the fewest bytes these three forms allow.
// Empty when nothing changed and `cursor_changed` is false.
std::string encode_update(const TextDisplay& now, const uint8_t* shown, bool cursor_changed);

// On the link each update travels behind its 16-bit little-endian length; keys come back as
// 16-bit little-endian codes.
inline constexpr std::size_t kLinkHeaderBytes = 2;
inline constexpr unsigned kRunCountMask = 0x0FFF;
inline constexpr unsigned kRunOneAttribute = 0x4000;
inline constexpr unsigned kRunRepeated = 0x8000;
// No update is larger than every cell sent as pairs in one run.
inline constexpr std::size_t kLargestUpdate = 3 + 4 + kBufferBytes;
// A frame of this one byte instead of an update is the bell.
inline constexpr char kBellFrame = 'B';

// A character typed that the page has no PC key code for goes as this code, which no key
// has, then its code point as 32 bits little-endian; the program finds its nearest PC letter.
inline constexpr uint16_t kTypedCharacterMark = 0;
inline constexpr std::size_t kTypedCharacterBytes = 6;

// The server asks for the whole screen again (its page was reloaded) with the typed-character
// mark and a code point beyond Unicode, which the page never sends: the program's next update
// then holds every cell.
inline constexpr std::string_view kRepaintRequest{"\0\0\xFF\xFF\xFF\xFF", kTypedCharacterBytes};

// The keys of the link, read a byte at a time since a read may end inside one.
class LinkKeyReader {
 public:
  // Takes the next byte, adding the key it completes to `out`. False when it completes one
  // the page never sends (a typed character in ASCII, a surrogate or beyond Unicode), which is
  // then dropped.
  bool feed(uint8_t byte, std::deque<keys::TypedKey>& out);
  // True when no key is half read.
  bool between_keys() const { return have_ == 0; }
  // True once after the server's repaint request was read (a request, not a key: feed says
  // false for it, so that no page can send it).
  bool take_repaint() { return std::exchange(repaint_, false); }

 private:
  uint8_t bytes_[kTypedCharacterBytes] = {};
  std::size_t have_ = 0;
  bool repaint_ = false;
};

// True when `message`, one message of the page, is whole keys as the page sends them.
bool valid_key_message(std::string_view message);

// Installs a backend on the socket `fd`, runs `body`, presents what it left and returns its
// result. The program ends at once, with status 0, when the other side closes the socket.
int run_on_web_link(int fd, const std::function<int()>& body);

}  // namespace qv::platform
