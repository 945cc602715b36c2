// The screen file: loading it whole into memory, and painting its numbered screens.
#include "screen/screen_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/display.h"
#include "screen/console.h"
#include "screen/scn_format.h"

namespace qv {

int g_screen_handle = -1;

namespace {

constexpr int kSlots = 5;

struct ScreenSet {
  bool in_use = false;
  uint8_t* image = nullptr;
  uint32_t size = 0;
  uint32_t index = 0;  // offset of the index inside the image
};

bool g_started = false;
ScreenSet g_slots[kSlots];
int g_loaded = 0;

// A descriptor open on `name` and the file's size, or -1. Only a regular file is opened: a
// pipe would wait for a writer, and a device may act on being opened.
int open_regular(const char* name, long& size) {
  struct stat st {};
  if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  size = static_cast<long>(st.st_size);
  return fd;
}

bool read_exactly(int fd, uint8_t* block, long size) {
  long got = 0;
  while (got < size) {
    const ssize_t n = read(fd, block + got, static_cast<std::size_t>(size - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

void paint_layer(scn::Image img, uint32_t index, uint32_t n) {
  scn::Entry entry{};
  scn::Record rec{};
  if (!scn::read_entry(img, index, n, entry) || !scn::read_record(img, entry, rec)) return;
  auto& d = platform::display();
  if (rec.clear == 1)
    d.scroll_up(0, rec.top - 1, rec.left - 1, rec.bottom - 1, rec.right - 1, rec.attr);
  scn::paint_stream(rec.stream, rec.stream_length, rec.attr, d.buffer());
}

}  // namespace

void* alloc_block(uint16_t size) {
  void* block = size > 0 ? std::malloc(size) : nullptr;
  if (!block) screen_printf("Error with memory allocate");
  return block;
}

void free_block(void* block) {
  std::free(block);
}

// Both the colour and the monochrome mode paint the one virtual text buffer, so the video
// mode has no say in where the screens go.
int load_screen_file(const char* name, int /*mode: the whole file is always kept*/) {
  if (!g_started) {
    for (auto& slot : g_slots) slot = ScreenSet{};
    g_loaded = 0;
    g_started = true;
  }
  if (g_loaded >= kSlots) return -1;
  int handle = 0;
  while (g_slots[handle].in_use) ++handle;
  ScreenSet& slot = g_slots[handle];
  slot.in_use = true;

  // One opening, its size from the open file: the start-up reads nothing twice.
  long size = -1;
  const int fd = open_regular(name, size);
  uint8_t* image = nullptr;
  if (fd >= 0 && size <= static_cast<long>(scn::kMaxFileBytes)) {
    image = static_cast<uint8_t*>(alloc_block(static_cast<uint16_t>(size)));
  }
  if (image && !read_exactly(fd, image, size)) {
    free_block(image);
    image = nullptr;
  }
  if (fd >= 0) close(fd);
  if (!image) {
    slot = ScreenSet{};
    return -1;
  }
  slot.image = image;
  slot.size = static_cast<uint32_t>(size);
  slot.index = scn::index_offset({image, slot.size});
  ++g_loaded;
  return handle;
}

int show_screen(int handle, int number) {
  if (handle < 0 || handle >= kSlots || !g_slots[handle].in_use) return -1;
  const ScreenSet& set = g_slots[handle];
  const scn::Image img{set.image, set.size};
  uint16_t chain[scn::kMaxLayers];
  const int layers = number > 0 ? scn::layer_chain(img, set.index, number, chain) : 0;
  for (int i = 0; i < layers; ++i) paint_layer(img, set.index, chain[i]);
  return 0;
}

int screen_file_count(int handle) {
  if (handle < 0 || handle >= kSlots || !g_slots[handle].in_use) return -1;
  const ScreenSet& set = g_slots[handle];
  return scn::screen_count(scn::Image{set.image, set.size});
}

void reset_screen_files() {
  for (auto& slot : g_slots) {
    free_block(slot.image);
    slot = ScreenSet{};
  }
  g_loaded = 0;
}

}  // namespace qv
