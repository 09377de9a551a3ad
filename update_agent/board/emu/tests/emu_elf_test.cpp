// The ELF reader on generated files: segments, symbols, and files that lie
// about their sizes.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "board/emu/emu_elf.h"

namespace {

// Stores v least significant byte first, as the little-endian header promises. A write past the
// end grows the file with zeros first, so fields can be set in any order and gaps read as zero.
void put32(std::vector<uint8_t> &f, size_t at, uint32_t v) {
  if (f.size() < at + 4) f.resize(at + 4);
  for (int i = 0; i < 4; ++i) f[at + i] = (uint8_t)(v >> (8 * i));
}
void put16(std::vector<uint8_t> &f, size_t at, uint16_t v) {
  if (f.size() < at + 2) f.resize(at + 2);
  f[at] = (uint8_t)v;
  f[at + 1] = (uint8_t)(v >> 8);
}

// A file with one PT_LOAD segment (8 bytes of file data, 16 in memory) at
// 0x01600000, one non-load header, and a symbol table with two symbols.
std::vector<uint8_t> make_elf() {
  // 52 bytes is the size of a 32-bit ELF header; fields not set below stay zero.
  std::vector<uint8_t> f(52, 0);
  memcpy(f.data(), "\x7f" "ELF", 4);
  f[4] = 1;  // 32-bit
  f[5] = 1;  // little-endian
  f[6] = 1;
  put16(f, 16, 2);
  put16(f, 18, 40);  // ARM
  put32(f, 24, 0x01600000);
  put32(f, 28, 52);  // program headers
  // Two program headers of 32 bytes each follow the ELF header, at 52 and 84.
  put16(f, 42, 32);
  put16(f, 44, 2);
  // PT_LOAD
  put32(f, 52, 1);
  // File offset, virtual address, physical address, file size and memory size, in that order.
  put32(f, 56, 200);
  put32(f, 60, 0x01600000);
  put32(f, 64, 0x01600000);
  put32(f, 68, 8);
  put32(f, 72, 16);
  // a note-like header of another type
  put32(f, 84, 0x214E5256);
  // segment data at 200
  for (int i = 0; i < 8; ++i) {
    if (f.size() < 209) f.resize(209);
    f[200 + i] = (uint8_t)(0x10 + i);
  }
  // string table at 300, symbols at 400
  const char strings[] = "\0ua_main\0kit_results\0";
  // The names start at offsets 1 and 9 (1 + 7 letters + a zero), which the symbols below use as
  // name offsets.
  f.resize(300 + sizeof strings);
  memcpy(&f[300], strings, sizeof strings);
  // Three 16-byte entries: the null symbol at 400 stays zero, ua_main is at 416 and kit_results at
  // 432.
  f.resize(400 + 48, 0);
  put32(f, 416, 1);
  put32(f, 420, 0x01600144);
  put32(f, 432, 9);
  put32(f, 436, 0x01603f4c);
  put32(f, 440, 36);
  // section headers at 500: null, symtab, strtab
  size_t sh = 500;
  f.resize(sh + 3 * 40, 0);
  put32(f, sh + 40 + 4, 2);  // SHT_SYMTAB
  put32(f, sh + 40 + 16, 400);
  put32(f, sh + 40 + 20, 48);
  // The link field holds the section index of the symbols' string table, here section 2.
  put32(f, sh + 40 + 24, 2);
  put32(f, sh + 80 + 4, 3);  // SHT_STRTAB
  put32(f, sh + 80 + 16, 300);
  put32(f, sh + 80 + 20, sizeof strings);
  put32(f, 32, (uint32_t)sh);
  put16(f, 46, 40);
  put16(f, 48, 3);
  return f;
}

TEST(EmuElfTest, ReadsLoadSegmentsAndSymbols) {
  emu_elf elf;
  std::string error;
  ASSERT_EQ(emu_elf_parse(make_elf(), &elf, &error), 0) << error;
  EXPECT_EQ(elf.entry, 0x01600000u);
  ASSERT_EQ(elf.segments.size(), 1u);
  EXPECT_EQ(elf.segments[0].address, 0x01600000u);
  EXPECT_EQ(elf.segments[0].memory_size, 16u);
  ASSERT_EQ(elf.segments[0].bytes.size(), 8u);
  EXPECT_EQ(elf.segments[0].bytes[7], 0x17);
  EXPECT_EQ(emu_elf_symbol(elf, "ua_main"), 0x01600144u);
  EXPECT_EQ(emu_elf_symbol(elf, "kit_results"), 0x01603f4cu);
  EXPECT_EQ(emu_elf_symbol(elf, "missing"), 0u);
}

TEST(EmuElfTest, RefusesBrokenFiles) {
  struct broken {
    const char *name;
    void (*damage)(std::vector<uint8_t> &f);
  };
  // Each case breaks one thing in a fresh file. Some values would pass a check done in 32 bits:
  // headers at 0xFFFFFFF0 plus 64 bytes wrap to 0x30, and a segment at 0xFFFFFFF8 plus 16 wraps to
  // 8. The oversized segment raises both sizes, so that file size above memory size is not the
  // reason for its refusal.
  const broken cases[] = {
      {"truncated header", [](std::vector<uint8_t> &f) { f.resize(40); }},
      {"bad magic", [](std::vector<uint8_t> &f) { f[1] = 'X'; }},
      {"64-bit", [](std::vector<uint8_t> &f) { f[4] = 2; }},
      {"big-endian", [](std::vector<uint8_t> &f) { f[5] = 2; }},
      {"not ARM", [](std::vector<uint8_t> &f) { put16(f, 18, 62); }},
      {"program headers past the end", [](std::vector<uint8_t> &f) { put32(f, 28, 0xFFFFFFF0u); }},
      {"segment data past the end", [](std::vector<uint8_t> &f) { put32(f, 68, 0x7FFFFFFFu); put32(f, 72, 0x7FFFFFFFu); }},
      {"file size above memory size", [](std::vector<uint8_t> &f) { put32(f, 72, 4); }},
      {"segment past 4 GiB", [](std::vector<uint8_t> &f) { put32(f, 64, 0xFFFFFFF8u); }},
      {"no load segment", [](std::vector<uint8_t> &f) { put32(f, 52, 6); }},
  };
  for (const broken &b : cases) {
    SCOPED_TRACE(b.name);
    std::vector<uint8_t> f = make_elf();
    b.damage(f);
    emu_elf elf;
    std::string error;
    EXPECT_EQ(emu_elf_parse(f, &elf, &error), -1);
    EXPECT_FALSE(error.empty());
  }
}

// Symbols are optional to the parser: a bad table leaves the list empty, yet the load segments
// still make the parse succeed.
TEST(EmuElfTest, SymbolTableOutsideTheFileIsIgnored) {
  std::vector<uint8_t> f = make_elf();
  put32(f, 500 + 40 + 16, 0xFFFFFF00u);  // symbols past the end
  emu_elf elf;
  std::string error;
  ASSERT_EQ(emu_elf_parse(f, &elf, &error), 0) << error;
  EXPECT_TRUE(elf.symbols.empty());
  f = make_elf();
  // The symbol entries are intact this time, but their names cannot be bounded, so none is kept.
  put32(f, 500 + 80 + 20, 0x7FFFFFFFu);  // string table past the end
  ASSERT_EQ(emu_elf_parse(f, &elf, &error), 0) << error;
  EXPECT_TRUE(elf.symbols.empty());
}

}  // namespace
