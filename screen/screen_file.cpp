// The screen file: loading it whole into memory, and painting its numbered screens.
#include "screen/screen_file.h"

#include <sys/stat.h>

#include <cstdio>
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

// The size of a file, or -1 when it cannot be opened or measured.
long file_size(const char* name) {
  // Only a regular file has a size to read; opening a pipe would wait for a writer.
  struct stat st {};
  if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  std::FILE* f = std::fopen(name, "rb");
  if (!f) return -1;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::fclose(f);
  return size;
}

bool read_whole(const char* name, uint8_t* block, long size) {
  std::FILE* f = std::fopen(name, "rb");
  if (!f) return false;
  const std::size_t got = std::fread(block, 1, static_cast<std::size_t>(size), f);
  std::fclose(f);
  return got == static_cast<std::size_t>(size);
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

  const long size = file_size(name);
  uint8_t* image = nullptr;
  if (size >= 0 && size <= static_cast<long>(scn::kMaxFileBytes)) {
    image = static_cast<uint8_t*>(alloc_block(static_cast<uint16_t>(size)));
  }
  if (image && !read_whole(name, image, size)) {
    free_block(image);
    image = nullptr;
  }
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

void reset_screen_files() {
  for (auto& slot : g_slots) {
    free_block(slot.image);
    slot = ScreenSet{};
  }
  g_loaded = 0;
}

}  // namespace qv
