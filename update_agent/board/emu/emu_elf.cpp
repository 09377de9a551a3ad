/*
 * Turns an ELF file into the entry address, loadable segments and symbols of an ARM image. The
 * reader loads the whole file into memory and hands it to the parser, which checks each offset and
 * size taken from the file before following it. Bad headers or segments fail the parse with a
 * reason in the error string, while an unusable symbol table only leaves symbols out. Lookups by
 * name then work on the filled structure alone.
 */
#include "board/emu/emu_elf.h"

#include <stdio.h>
#include <string.h>

#include "byte_order.h"

namespace {

bool in_file(const std::vector<uint8_t> &file, uint64_t offset, uint64_t length) {
  // Subtracting after the first test keeps the sum from wrapping: with 100 bytes, offset 90 and
  // length 20, 20 <= 10 fails.
  return offset <= file.size() && length <= file.size() - offset;
}

enum {
  ELF_HEADER_SIZE = 52,
  PROGRAM_HEADER_SIZE = 32,
  SECTION_HEADER_SIZE = 40,
  SYMBOL_SIZE = 16,
  PT_LOAD = 1,
  SHT_SYMTAB = 2,
  EM_ARM = 40,
};

}  // namespace

int emu_elf_parse(const std::vector<uint8_t> &file, emu_elf *elf, std::string *error) {
  *elf = emu_elf();
  const uint8_t *f = file.data();
  // The size test comes first because the fixed header offsets below are read without further
  // checks. The literal is split because E is a hex digit and would join the \x7f escape.
  if (!in_file(file, 0, ELF_HEADER_SIZE) || memcmp(f, "\x7f" "ELF", 4) != 0) {
    *error = "not an ELF file";
    return -1;
  }
  if (f[4] != 1 || f[5] != 1 || ua_load_u16_le(f + 18) != EM_ARM) {
    *error = "not a 32-bit little-endian ARM ELF file";
    return -1;
  }
  elf->entry = ua_load_u32_le(f + 24);
  uint32_t phoff = ua_load_u32_le(f + 28), shoff = ua_load_u32_le(f + 32);
  uint16_t phentsize = ua_load_u16_le(f + 42), phnum = ua_load_u16_le(f + 44);
  uint16_t shentsize = ua_load_u16_le(f + 46), shnum = ua_load_u16_le(f + 48);
  if (phnum && (phentsize < PROGRAM_HEADER_SIZE || !in_file(file, phoff, (uint64_t)phentsize * phnum))) {
    *error = "program headers outside the file";
    return -1;
  }
  for (uint32_t i = 0; i < phnum; ++i) {
    // Steps by the file's own entry size, which may exceed the 32 bytes read here.
    const uint8_t *ph = f + phoff + (uint64_t)i * phentsize;
    if (ua_load_u32_le(ph) != PT_LOAD) continue;
    uint32_t offset = ua_load_u32_le(ph + 4), paddr = ua_load_u32_le(ph + 12);
    uint32_t filesz = ua_load_u32_le(ph + 16), memsz = ua_load_u32_le(ph + 20);
    // A segment may end exactly at 4 GiB; the 64-bit sum keeps that end from wrapping to 0.
    if (filesz > memsz || !in_file(file, offset, filesz) || (uint64_t)paddr + memsz > 0x100000000ull) {
      *error = "loadable segment outside the file or the address space";
      return -1;
    }
    emu_segment segment;
    segment.address = paddr;
    segment.memory_size = memsz;
    // Holds only the bytes in the file, so it can be shorter than memory_size.
    segment.bytes.assign(f + offset, f + offset + filesz);
    elf->segments.push_back(std::move(segment));
  }
  if (shnum && shentsize >= SECTION_HEADER_SIZE && in_file(file, shoff, (uint64_t)shentsize * shnum)) {
    for (uint32_t i = 0; i < shnum; ++i) {
      const uint8_t *sh = f + shoff + (uint64_t)i * shentsize;
      if (ua_load_u32_le(sh + 4) != SHT_SYMTAB) continue;
      uint32_t sym_offset = ua_load_u32_le(sh + 16), sym_size = ua_load_u32_le(sh + 20), link = ua_load_u32_le(sh + 24);
      if (link >= shnum || !in_file(file, sym_offset, sym_size)) continue;
      const uint8_t *strh = f + shoff + (uint64_t)link * shentsize;
      uint32_t str_offset = ua_load_u32_le(strh + 16), str_size = ua_load_u32_le(strh + 20);
      if (!in_file(file, str_offset, str_size)) continue;
      // A partial last entry is dropped: a size of 40 yields entries at 0 and 16.
      for (uint32_t s = 0; s + SYMBOL_SIZE <= sym_size; s += SYMBOL_SIZE) {
        const uint8_t *sym = f + sym_offset + s;
        uint32_t name = ua_load_u32_le(sym);
        if (name >= str_size) continue;
        const char *text = (const char *)f + str_offset + name;
        // Bounded by the string table's end, since the name may lack a terminator.
        size_t length = strnlen(text, str_size - name);
        if (!length) continue;
        elf->symbols.push_back({std::string(text, length), ua_load_u32_le(sym + 4), ua_load_u32_le(sym + 8)});
      }
    }
  }
  if (elf->segments.empty()) {
    *error = "no loadable segment";
    return -1;
  }
  return 0;
}

int emu_elf_read(const char *path, emu_elf *elf, std::string *error) {
  FILE *in = fopen(path, "rb");
  if (!in) {
    *error = std::string("cannot open ") + path;
    return -1;
  }
  std::vector<uint8_t> file;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) file.insert(file.end(), buffer, buffer + n);
  fclose(in);
  return emu_elf_parse(file, elf, error);
}

// The first match in table order wins; a result of 0 can also be a symbol whose value is 0.
uint32_t emu_elf_symbol(const emu_elf &elf, const char *name) {
  for (const emu_symbol &symbol : elf.symbols)
    if (symbol.name == name) return symbol.value;
  return 0;
}
