#include "elf_code.h"

#include <string.h>

#include <algorithm>

#include "byte_order.h"

namespace elf_code {

uint64_t code_end(const uint8_t *image, size_t size) {
  static const uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
  // ELF32 header: e_phoff at 28, e_phentsize at 42, e_phnum at 44; a program
  // header's p_offset at 4 and p_filesz at 16.
  if (size < 52 || memcmp(image, kElfMagic, sizeof kElfMagic) != 0) return 0;
  const uint64_t phoff = ua_load_u32_le(image + 28), entsize = ua_load_u16_le(image + 42);
  const uint64_t count = ua_load_u16_le(image + 44);
  uint64_t end = phoff + entsize * count;
  if (end > size || (count && entsize < 32)) return 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t *header = image + phoff + i * entsize;
    end = std::max<uint64_t>(end, (uint64_t)ua_load_u32_le(header + 4) + ua_load_u32_le(header + 16));
  }
  return end;
}

}  // namespace elf_code
