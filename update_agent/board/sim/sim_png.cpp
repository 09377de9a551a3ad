// PNG writer for captured frames (RGB565 expanded to 8-bit RGB), on zlib.
#include <stdio.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "board/sim/sim_display.h"
#include "byte_order.h"

namespace {

void put_u32(std::vector<uint8_t> &out, uint32_t v) {
  uint8_t bytes[4];
  ua_store_u32_be(bytes, v);
  out.insert(out.end(), bytes, bytes + 4);
}

// The length counts the data alone, while the CRC covers type and data, hence the start mark after
// the length. An empty chunk such as IEND still gets a CRC over its four type bytes.
void put_chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data) {
  put_u32(out, (uint32_t)data.size());
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, out.data() + start, (uInt)(out.size() - start));
  put_u32(out, (uint32_t)crc);
}

}  // namespace

bool sim_write_png(const std::string &path, const uint16_t *pixels, uint32_t width, uint32_t height) {
  std::vector<uint8_t> raw;
  // Each row is one filter byte plus three bytes per pixel: 240 pixels take 721 bytes.
  raw.reserve((size_t)height * (width * 3 + 1));
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (uint32_t x = 0; x < width; ++x) {
      uint16_t p = pixels[(size_t)y * width + x];
      uint8_t r = (uint8_t)((p >> 11) & 0x1F), g = (uint8_t)((p >> 5) & 0x3F), b = (uint8_t)(p & 0x1F);
      // The top bits are repeated in the low ones so that full scale stays full: 31 gives 248 | 7
      // = 255, and green 63 gives 252 | 3 = 255.
      raw.push_back((uint8_t)((r << 3) | (r >> 2)));
      raw.push_back((uint8_t)((g << 2) | (g >> 4)));
      raw.push_back((uint8_t)((b << 3) | (b >> 2)));
    }
  }
  // packed_size goes in as the buffer's capacity and comes back as the compressed length, to which
  // the buffer is then cut.
  uLongf packed_size = compressBound((uLong)raw.size());
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), (uLong)raw.size(), 6) != Z_OK) return false;
  packed.resize(packed_size);

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> header;
  put_u32(header, width);
  put_u32(header, height);
  header.push_back(8);  // bit depth
  header.push_back(2);  // truecolour
  header.push_back(0);
  header.push_back(0);
  header.push_back(0);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});

  FILE *file = fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = fwrite(png.data(), 1, png.size(), file) == png.size();
  // fclose stands first so the file is closed even after a short write; it also reports errors
  // from flushing buffered data.
  ok = fclose(file) == 0 && ok;
  return ok;
}
