// Reading a 32-bit little-endian ARM ELF executable: its loadable segments
// and its symbol table, checked against the file's size before every read.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct emu_segment {
  uint32_t address;      // physical load address
  uint32_t memory_size;  // bytes in memory (the rest past file_size is zero)
  std::vector<uint8_t> bytes;  // file contents of the segment
};

struct emu_symbol {
  std::string name;
  uint32_t value;
  uint32_t size;
};

struct emu_elf {
  uint32_t entry;
  std::vector<emu_segment> segments;
  std::vector<emu_symbol> symbols;
};

// Reads the file; returns 0, or -1 with a reason in *error.
int emu_elf_read(const char *path, emu_elf *elf, std::string *error);
// Same from bytes in memory.
int emu_elf_parse(const std::vector<uint8_t> &file, emu_elf *elf, std::string *error);

// Address of a symbol by exact name, or 0 when absent.
uint32_t emu_elf_symbol(const emu_elf &elf, const char *name);
