// The loop every command screen runs: paint, read a key, act on it, paint again when asked.
#pragma once

namespace qv {

// What a command leaves the screen to do next.
enum class AfterKey { Stay, Redraw, Leave };

// Paints with `draw`, then hands each key from `read` to `act` until it says Leave; a command
// that covered the screen says Redraw and the screen is painted again before the next key.
template <class Draw, class Read, class Act>
void run_screen_loop(Draw draw, Read read, Act act) {
  for (AfterKey after = AfterKey::Redraw; after != AfterKey::Leave; after = act(read())) {
    if (after == AfterKey::Redraw) draw();
  }
}

}  // namespace qv
