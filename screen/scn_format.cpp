// Reading the screen file's header, index and records, and decoding cell streams.
#include "screen/scn_format.h"

#include <algorithm>

namespace qv::scn {

uint16_t screen_count(Image img) {
  return img.size >= kCountField + 2 ? get16(img.data + kCountField) : 0;
}

uint32_t index_offset(Image img) {
  if (img.size < kIndexField + 4) return static_cast<uint32_t>(img.size);
  return get32(img.data + kIndexField) & 0xFFFF;
}

bool read_entry(Image img, uint32_t index, uint32_t n, Entry& out) {
  if (n == 0 || n > screen_count(img)) return false;
  const std::size_t at = index + static_cast<std::size_t>(n - 1) * kEntryBytes;
  // The last two bytes of an entry are never read, so an entry cut after them still counts.
  if (at + 8 > img.size) return false;
  out.block = get32(img.data + at) & 0xFFFF;
  out.record_length = get16(img.data + at + 4);
  out.base = get16(img.data + at + 6);
  return true;
}

bool read_record(Image img, const Entry& entry, Record& out) {
  const std::size_t at = std::size_t{entry.block} + kBlockPrefixBytes;
  if (at + kRecordHeaderBytes > img.size) return false;
  const uint8_t* r = img.data + at;
  out.top = get16(r + 4);
  out.left = get16(r + 6);
  out.bottom = get16(r + 8);
  out.right = get16(r + 10);
  out.clear = r[12];
  out.attr = r[14];
  out.stream = r + kRecordHeaderBytes;
  out.stream_length = std::min<std::size_t>(get16(r), img.size - at - kRecordHeaderBytes);
  return true;
}

int layer_chain(Image img, uint32_t index, uint32_t n, uint16_t (&chain)[kMaxLayers]) {
  int depth = 0;
  Entry entry{};
  while (n != 0 && depth < kMaxLayers && read_entry(img, index, n, entry)) {
    if (std::find(chain, chain + depth, n) != chain + depth) break;  // the chain came back
    chain[depth++] = static_cast<uint16_t>(n);
    n = entry.base;
  }
  std::reverse(chain, chain + depth);
  return depth;
}

void paint_stream(const uint8_t* s, std::size_t length, uint8_t attr, uint8_t* buffer,
                  bool* written) {
  // A write position in bytes, as the text buffer counts; an odd skip leaves it odd, and then
  // character and attribute land one byte late, as they would on the PC, but never past 4000.
  uint32_t pos = 0;
  auto put = [&](uint8_t ch) {
    if (pos < kScreenBytes) {
      buffer[pos] = ch;
      if (written) written[pos] = true;
    }
    if (pos + 1 < kScreenBytes) {
      buffer[pos + 1] = attr;
      if (written) written[pos + 1] = true;
    }
    pos += 2;
  };
  std::size_t i = 0;
  while (i < length && pos < kScreenBytes) {
    const uint8_t code = s[i];
    if (code == kCodeAttr) {
      if (length - i < 2) break;
      attr = s[i + 1];
      i += 2;
    } else if (code == kCodeSkip) {
      if (length - i < 3) break;
      pos += get16(s + i + 1);
      i += 3;
    } else if (code == kCodeRun) {
      if (length - i < 4) break;
      const uint8_t ch = s[i + 1];
      for (uint32_t n = get16(s + i + 2); n > 0 && pos < kScreenBytes; --n) put(ch);
      i += 4;
    } else {
      put(code);
      ++i;
    }
  }
}

}  // namespace qv::scn
