// Whole update runs on the simulated board: an eMMC image with a trim area,
// the phone's partitions and a package in "cache", boots of ua_main, and an
// inspection boot that reads back what a run left.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "board/sim/sim_board.h"
#include "tests/doubles/kv_install_double.h"

namespace fota_board {

// Partition layout in 512-byte blocks.
struct Ptn {
  const char *name;
  uint32_t id;
  uint32_t start;
  uint32_t count;
};
extern const Ptn kPtns[];
extern const uint32_t kPtnCount;
const Ptn &ptn(const char *name);

struct Increment {
  uint32_t type;
  uint32_t size;           // delta bytes (0 with external)
  uint32_t min_image = 0;
  std::vector<uint8_t> data = {};  // the delta bytes (empty: size bytes of a fill)
};

struct RunSetup {
  uint32_t status = 0xFFFFFCF0u;
  std::vector<Increment> increments = {{2, 4096}};
  bool wrong_key = false;         // signed with a key the board does not hold
  bool security_flag = true;      // header security flag of the package
  bool version_mismatch = false;
  bool corrupt_package = false;   // garbage in "cache"
  uint32_t cache_blocks = 0x1000;
  bool with_fatal_record = false; // unit 2403 of 8 bytes already there
  uint32_t boot_flag = 0x1u;
  std::vector<uint8_t> amss_image;  // source "amss" contents (empty: an ELF of 0x1100 bytes)
};

// Writes a fresh image; returns its path.
std::string make_image(const RunSetup &setup);
// ELF-shaped source content of a partition and its code end.
std::vector<uint8_t> elf_image(uint32_t code_end, uint8_t fill);

// One boot of ua_main on the image.
sim_result boot(const std::string &image, std::string *log = nullptr, const sim_emmc_config *emmc = nullptr);

struct State {
  bool ok = false;
  uint32_t status = 0;
  std::vector<uint8_t> fatal_record;  // unit 2403
  uint32_t boot_flag = 0;
  uint32_t boot_p5 = 0, boot_p3 = 0, boot_p0 = 0;
  bool cache_erased = false;  // first sector of "cache" all 0xFF
};
State inspect(const std::string &image);
std::vector<uint8_t> read_blocks(const std::string &image, uint32_t start, uint32_t count);
void write_blocks(const std::string &image, uint32_t start, const std::vector<uint8_t> &bytes);
// The contents of every partition of kPtns but "cache" (which a recorded
// failure erases), in table order.
std::vector<std::vector<uint8_t>> partitions_but_cache(const std::string &image);

}  // namespace fota_board
