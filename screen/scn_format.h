// The screen file's byte layout, read without ever leaving the image, and the cell-stream decoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::scn {

inline constexpr std::size_t kHeaderBytes = 186;
inline constexpr std::size_t kCountField = 86;
inline constexpr std::size_t kIndexField = 90;
inline constexpr std::size_t kEntryBytes = 10;
inline constexpr std::size_t kBlockPrefixBytes = 10;  // free bytes before each record
inline constexpr std::size_t kRecordHeaderBytes = 15;
inline constexpr std::size_t kMaxFileBytes = 65535;
inline constexpr int kScreenBytes = 4000;
inline constexpr int kScreenCells = 2000;

inline constexpr uint8_t kCodeAttr = 0x00;  // 00h attr
inline constexpr uint8_t kCodeSkip = 0x09;  // 09h lo hi: skip that many bytes
inline constexpr uint8_t kCodeRun = 0xFF;   // FFh ch lo hi: ch that many times

// Deepest chain of base screens that is painted; a longer or circular chain is cut there.
inline constexpr int kMaxLayers = 16;

inline uint16_t get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

struct Image {
  const uint8_t* data;
  std::size_t size;
};

struct Entry {
  uint32_t block;  // low 16 bits of the block offset: where the painter looks
  uint16_t record_length;
  uint16_t base;
};

struct Record {
  uint16_t top, left, bottom, right;  // 1-based window
  uint8_t clear;                      // 1 blanks the window
  uint8_t attr;
  const uint8_t* stream;
  std::size_t stream_length;  // as much of the stated length as lies inside the image
};

// 0 when the header is cut short.
uint16_t screen_count(Image img);
// Where the index starts: the low 16 bits of the header's index offset (the size when the
// header is cut short, so that no entry is found).
uint32_t index_offset(Image img);
// False when screen n is 0, above the count, or its entry is not inside the image.
bool read_entry(Image img, uint32_t index, uint32_t n, Entry& out);
// False when the record's fixed part is not inside the image.
bool read_record(Image img, const Entry& entry, Record& out);
// Screens to paint for n, deepest base first; returns how many (0 when n has no entry).
int layer_chain(Image img, uint32_t index, uint32_t n, uint16_t (&chain)[kMaxLayers]);

// Decodes a cell stream into a 4000-byte text buffer starting at byte 0 with `attr`. Stops at
// the stream's end, at a code cut short, or at byte 4000, and writes no byte past it. When
// `written` is given (4000 flags), each byte written is marked there.
void paint_stream(const uint8_t* stream, std::size_t length, uint8_t attr, uint8_t* buffer,
                  bool* written = nullptr);

}  // namespace qv::scn
