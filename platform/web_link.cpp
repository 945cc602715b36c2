// The web backend: presents the display as changed cells and reads key codes from a socket.
#include "platform/web_link.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <deque>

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
      if (keys_reader_.take_repaint()) {
        // The program is between two looks at its keys, so its display is whole.
        shown_valid_ = false;
        present();
      }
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
  if (ch == 0xFFFFFFFF) {
    repaint_ = true;
    return false;
  }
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

constexpr int kPairsCost = 4;         // per piece, then 2 a cell
constexpr int kOneAttributeCost = 5;  // per piece, then 1 a cell
constexpr int kRepeatedCost = 6;      // per piece, whatever its length
constexpr int kCells = kRows * kCols;

void put_piece(std::string& out, const uint8_t* buf, unsigned form, int first, int count) {
  put16(out, static_cast<unsigned>(first));
  put16(out, static_cast<unsigned>(count) | form);
  const char* cells = reinterpret_cast<const char*>(buf + 2 * first);
  if (form == kRunRepeated) {
    out.append(cells, 2);
  } else if (form == kRunOneAttribute) {
    out.push_back(cells[1]);
    for (int i = 0; i < count; ++i) out.push_back(cells[2 * i]);
  } else {
    out.append(cells, static_cast<std::size_t>(2 * count));
  }
}

// Appends cells [begin, end) to `out` as the cheapest pieces: for each prefix the cheapest cover
// is known, and a piece of one form may start anywhere its cells allow, so each prefix needs
// only the cheapest start of each form so far. Ties go to pairs, then one attribute. The
// working arrays stand on the stack, so that a session's program keeps no more heap for it.
void put_cheapest_pieces(std::string& out, const uint8_t* buf, int begin, int end) {
  const int n = end - begin;
  static constexpr unsigned kForms[] = {0, kRunOneAttribute, kRunRepeated};
  std::array<uint16_t, kCells + 1> piece_from;  // the start of the last piece of each prefix
  std::array<uint8_t, kCells + 1> piece_form;   // its form, an index of kForms
  // The cheapest start so far of each form, as cost before it less what its cells add.
  int pairs_value = 0, pairs_from = 0;
  int attr_value = 0, attr_from = 0;
  int same_value = 0, same_from = 0;
  int before = 0;  // the cheapest cost of the prefix before this cell
  for (int i = 1; i <= n; ++i) {
    const int k = i - 1;  // the cell this prefix adds
    const uint8_t* cell = buf + 2 * (begin + k);
    const bool same_attr = k > 0 && cell[1] == cell[-1];
    const bool same_cell = same_attr && cell[0] == cell[-2];
    if (k == 0 || before - 2 * k < pairs_value) pairs_value = before - 2 * k, pairs_from = k;
    if (!same_attr || before - k < attr_value) attr_value = before - k, attr_from = k;
    if (!same_cell || before < same_value) same_value = before, same_from = k;
    int cost = pairs_value + kPairsCost + 2 * i;
    int from = pairs_from, form = 0;
    if (attr_value + kOneAttributeCost + i < cost)
      cost = attr_value + kOneAttributeCost + i, from = attr_from, form = 1;
    if (same_value + kRepeatedCost < cost)
      cost = same_value + kRepeatedCost, from = same_from, form = 2;
    before = cost;
    piece_from[static_cast<std::size_t>(i)] = static_cast<uint16_t>(from);
    piece_form[static_cast<std::size_t>(i)] = static_cast<uint8_t>(form);
  }
  // The pieces are found from the last back; their ends, kept in that order, are sent forward.
  std::array<uint16_t, kCells> ends;
  std::size_t count = 0;
  for (int i = n; i > 0; i = piece_from[static_cast<std::size_t>(i)])
    ends[count++] = static_cast<uint16_t>(i);
  while (count > 0) {
    const int i = ends[--count];
    const int from = piece_from[static_cast<std::size_t>(i)];
    put_piece(out, buf, kForms[piece_form[static_cast<std::size_t>(i)]], begin + from, i - from);
  }
}

}  // namespace

std::string encode_update(const TextDisplay& now, const uint8_t* shown, bool cursor_changed) {
  const uint8_t* buf = now.buffer();
  auto differs = [&](int i) {
    return shown == nullptr || buf[2 * i] != shown[2 * i] || buf[2 * i + 1] != shown[2 * i + 1];
  };
  std::string out(3, '\0');
  const int cells = kRows * kCols;
  for (int i = 0; i < cells;) {
    if (!differs(i)) {
      ++i;
      continue;
    }
    int end = i + 1;  // one past the last changed cell of this run
    for (int j = end; j < cells && j <= end + kMergeGap; ++j)
      if (differs(j)) end = j + 1;
    put_cheapest_pieces(out, buf, i, end);
    i = end;
  }
  if (out.size() == 3 && !cursor_changed) return {};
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
