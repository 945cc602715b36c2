// The web backend: presents the display as changed cells and reads key codes from a socket.
#include "platform/web_link.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/backend.h"

namespace qv::platform {

namespace {

void put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Unchanged cells this short between two changed ones cost less sent than a new run header.
constexpr int kMergeGap = 2;

class WebLinkBackend final : public QueuedKeyBackend {
 public:
  explicit WebLinkBackend(int fd) : fd_(fd) {}

  void beep() override {
    std::string frame;
    put16(frame, 1);
    frame += kBellFrame;
    send(frame);
  }

  void present() override {
    const TextDisplay& d = display();
    const int row = d.cursor_visible() ? d.cursor_row() : 255;
    const int col = d.cursor_visible() ? d.cursor_col() : 0;
    const bool cursor_changed = row != cursor_row_ || col != cursor_col_;
    const std::string update =
        encode_update(d, shown_valid_ ? shown_.data() : nullptr, cursor_changed || !shown_valid_);
    if (update.empty()) return;
    std::string frame;
    put16(frame, static_cast<unsigned>(update.size()));
    frame += update;
    send(frame);
    std::copy(d.buffer(), d.buffer() + kBufferBytes, shown_.begin());
    shown_valid_ = true;
    cursor_row_ = row;
    cursor_col_ = col;
  }

 private:
  void send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) std::exit(0);  // the session is gone
      done += static_cast<std::size_t>(n);
    }
  }

  void pump(bool wait) override {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const int r = poll(&p, 1, wait ? -1 : 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return;
      uint8_t buf[256];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) std::exit(0);  // the session is gone
      for (ssize_t i = 0; i < n; ++i) keys_reader_.feed(buf[i], keys_);
      if (!keys_.empty() || !wait) return;
    }
  }

  int fd_;
  std::array<uint8_t, kBufferBytes> shown_{};
  bool shown_valid_ = false;
  int cursor_row_ = -1;
  int cursor_col_ = -1;
  LinkKeyReader keys_reader_;
};

}  // namespace

bool LinkKeyReader::feed(uint8_t byte, std::deque<keys::TypedKey>& out) {
  bytes_[have_++] = byte;
  if (have_ < 2) return true;
  const auto code = static_cast<uint16_t>(bytes_[0] | bytes_[1] << 8);
  if (code != kTypedCharacterMark) {
    have_ = 0;
    out.push_back({code, 0});
    return true;
  }
  if (have_ < kTypedCharacterBytes) return true;
  have_ = 0;
  const char32_t ch = static_cast<char32_t>(bytes_[2]) | static_cast<char32_t>(bytes_[3]) << 8 |
                      static_cast<char32_t>(bytes_[4]) << 16 |
                      static_cast<char32_t>(bytes_[5]) << 24;
  // ASCII has key codes of its own; the rest must be a character Unicode can hold.
  if (ch < 0x80 || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return false;
  const keys::TypedKey key = keys::key_for_typed(ch);
  if (key.key != 0 || key.typed != 0) out.push_back(key);
  return true;
}

bool valid_key_message(std::string_view message) {
  LinkKeyReader reader;
  std::deque<keys::TypedKey> ignored;
  for (const char c : message)
    if (!reader.feed(static_cast<uint8_t>(c), ignored)) return false;
  return !message.empty() && reader.between_keys();
}

namespace {

// One stretch of a run in one of the three forms, from cell `first` on.
struct Piece {
  unsigned form;
  int first;
  int count;
};

constexpr int kPairsCost = 4;         // per piece, then 2 a cell
constexpr int kOneAttributeCost = 5;  // per piece, then 1 a cell
constexpr int kRepeatedCost = 6;      // per piece, whatever its length

// The cheapest cover of cells [begin, end) by pieces, in order: for each prefix the cheapest
// cover is known, and a piece of one form may start anywhere its cells allow, so each prefix
// needs only the cheapest start of each form so far. Ties go to pairs, then one attribute.
void cheapest_pieces(const uint8_t* buf, int begin, int end, std::vector<Piece>& out) {
  const int n = end - begin;
  std::vector<int> best(static_cast<std::size_t>(n) + 1, 0);
  std::vector<Piece> last(static_cast<std::size_t>(n) + 1);
  // The cheapest start so far of each form, as cost before it less what its cells add.
  int pairs_value = 0, pairs_from = 0;
  int attr_value = 0, attr_from = 0;
  int same_value = 0, same_from = 0;
  for (int i = 1; i <= n; ++i) {
    const int k = i - 1;  // the cell this prefix adds
    const uint8_t* cell = buf + 2 * (begin + k);
    const bool same_attr = k > 0 && cell[1] == cell[-1];
    const bool same_cell = same_attr && cell[0] == cell[-2];
    const int at_k = best[static_cast<std::size_t>(k)];
    if (k == 0 || at_k - 2 * k < pairs_value) pairs_value = at_k - 2 * k, pairs_from = k;
    if (!same_attr || at_k - k < attr_value) attr_value = at_k - k, attr_from = k;
    if (!same_cell || at_k < same_value) same_value = at_k, same_from = k;
    int cost = pairs_value + kPairsCost + 2 * i;
    Piece piece{0, pairs_from, i - pairs_from};
    if (attr_value + kOneAttributeCost + i < cost) {
      cost = attr_value + kOneAttributeCost + i;
      piece = {kRunOneAttribute, attr_from, i - attr_from};
    }
    if (same_value + kRepeatedCost < cost) {
      cost = same_value + kRepeatedCost;
      piece = {kRunRepeated, same_from, i - same_from};
    }
    best[static_cast<std::size_t>(i)] = cost;
    last[static_cast<std::size_t>(i)] = piece;
  }
  const std::size_t start = out.size();
  for (int i = n; i > 0; i -= last[static_cast<std::size_t>(i)].count) {
    Piece p = last[static_cast<std::size_t>(i)];
    p.first += begin;
    out.push_back(p);
  }
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
}

void put_piece(std::string& out, const uint8_t* buf, const Piece& p) {
  put16(out, static_cast<unsigned>(p.first));
  put16(out, static_cast<unsigned>(p.count) | p.form);
  const char* cells = reinterpret_cast<const char*>(buf + 2 * p.first);
  if (p.form == kRunRepeated) {
    out.append(cells, 2);
  } else if (p.form == kRunOneAttribute) {
    out.push_back(cells[1]);
    for (int i = 0; i < p.count; ++i) out.push_back(cells[2 * i]);
  } else {
    out.append(cells, static_cast<std::size_t>(2 * p.count));
  }
}

}  // namespace

std::string encode_update(const TextDisplay& now, const uint8_t* shown, bool cursor_changed) {
  const uint8_t* buf = now.buffer();
  auto differs = [&](int i) {
    return shown == nullptr || buf[2 * i] != shown[2 * i] || buf[2 * i + 1] != shown[2 * i + 1];
  };
  std::vector<Piece> pieces;
  const int cells = kRows * kCols;
  for (int i = 0; i < cells;) {
    if (!differs(i)) {
      ++i;
      continue;
    }
    int end = i + 1;  // one past the last changed cell of this run
    for (int j = end; j < cells && j <= end + kMergeGap; ++j)
      if (differs(j)) end = j + 1;
    cheapest_pieces(buf, i, end, pieces);
    i = end;
  }
  if (pieces.empty() && !cursor_changed) return {};
  std::string out(3, '\0');
  for (const Piece& p : pieces) put_piece(out, buf, p);
  const bool visible = now.cursor_visible();
  out[0] = 'U';
  out[1] = static_cast<char>(visible ? now.cursor_row() : 255);
  out[2] = static_cast<char>(visible ? now.cursor_col() : 0);
  return out;
}

int run_on_web_link(int fd, const std::function<int()>& body) {
  WebLinkBackend link(fd);
  Backend* previous = has_backend() ? &backend() : nullptr;
  set_backend(&link);
  const int result = body();
  link.present();
  set_backend(previous);
  return result;
}

}  // namespace qv::platform
