// Whole-phone scenarios: what one simulated phone holds before an update
// (partitions, trim-area units, the package in "cache") and what the run must
// leave behind. The image builder turns a scenario into an eMMC image file
// and an expectation file; the boot runner boots it and checks the end.
#ifndef UA_SCENARIO_SCENARIO_H
#define UA_SCENARIO_SCENARIO_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace scenario {

// Block layout of the card: "y5_boot" and "ta" are built in, the rest comes
// from the partition-table unit.
constexpr uint32_t kTaFirstBlock = 0x801;
constexpr uint32_t kTaBlockCount = 0x1000;
constexpr uint32_t kTaEraseBlock = 0x20000;
constexpr uint32_t kRunningAgentMagic = 0xA4BC385Fu;
constexpr uint32_t kRestartReasonNormal = 0x77665501u;
// The fota state of a finished run (status AND 0xFFFFFF00).
constexpr uint32_t kFinishedState = 0xFF000000u;
// The built-in boot partition "y5_boot" (the boot chain's own image): no run
// of the agent writes it.
constexpr uint32_t kY5BootFirstBlock = 1;
constexpr uint32_t kY5BootBlockCount = 0x800;

struct Partition {
  std::string name;
  int32_t id = 0;
  uint32_t first = 0;  // 512-byte blocks
  uint32_t count = 0;
  // Contents: "elf" (an ELF32 image of elf_size bytes, rest zero),
  // "random" (seeded bytes over the whole partition), "erased" (0xFF), "zero".
  std::string content = "zero";
  uint32_t elf_size = 0;
  uint32_t seed = 1;
};

struct PackageIncrement {
  uint32_t type = 2;
  std::vector<uint8_t> data;
};

struct Package {
  bool present = false;
  bool security_flag = true;
  bool bad_signature = false;  // signed with a key the phone does not hold
  std::string sw = "SW-1.0", variant = "VAR", revision = "R1";
  std::vector<PackageIncrement> increments;
};

// What the run must end with. Empty strings and -1 mean "not checked".
struct Expected {
  std::string outcome = "restart";  // how the last boot ended: restart or power_off
  int64_t imem_reason = kRestartReasonNormal;
  int64_t fota_status = -1;
  int64_t boot_config_flag = -1;
  int unit_2403 = -1;  // 1 present, 0 absent
  std::map<std::string, std::string> partition_sha256;
  // Partitions that must start with given bytes (an image of one's own put
  // there by the update): byte count and hash of that many bytes.
  std::map<std::string, std::pair<uint64_t, std::string>> partition_start_sha256;
  std::string y5_boot_sha256;
  // Trim-area units that must hold exactly these bytes at the end (hex): the
  // units no run writes (ta_unit_table.h), as they started, and unit 2403
  // when its record is known.
  std::map<uint32_t, std::string> unit_bytes;
  int max_boots = 3;  // within (cuts + this) boots
  // The last screen the run showed: "finished" (the full bar), "error",
  // "progress" (a bar short of full, as when the run stops verified), "early",
  // "none" (no frame at all); empty: not checked.
  std::string last_screen;
};

// Faults of the simulated board for every boot of the run.
struct BoardFaults {
  int32_t pmic_fail = 0;
  bool emmc_zero_ocr = false;
};

struct Scenario {
  std::string name;
  std::string description;
  std::vector<Partition> partitions;
  uint32_t fota_status = 0xFFFFFCF0u;
  // The trim area's SW version: a 10-character product prefix, then the
  // version the package must name.
  std::string sw_version = "1234-5678 SW-1.0";
  std::string cdf_version = "VAR_R1";
  uint32_t boot_config_flag = 0;
  Package package;
  BoardFaults faults;
  Expected expected;
};

// The default partitions of the sample phone, after "ta".
std::vector<Partition> default_partitions();

// The built-in scenarios.
const std::vector<Scenario> &scenarios();
const Scenario *find_scenario(const std::string &name);

// Writes the eMMC image (a fresh sparse file), the package key (DER public
// key, when the scenario has a package) and the expectation file.
bool build_image(const Scenario &s, const std::string &image_path, const std::string &expect_path,
                 const std::string &key_path, std::string *error);

// The expectation file: "key value" lines.
struct RunSpec {
  Expected expected;
  BoardFaults faults;
  std::vector<Partition> partitions;  // for the partition checks
  std::string key_path;
};
bool write_run_spec(const std::string &path, const RunSpec &spec);
bool read_run_spec(const std::string &path, RunSpec *spec, std::string *error);

// Host-side reading of the image file.
std::string sha256_hex(const std::vector<uint8_t> &bytes);
std::string partition_sha256(const std::string &image_path, uint32_t first, uint32_t count);
// The hash of `bytes` bytes of the image from byte `offset`.
std::string range_sha256(const std::string &image_path, uint64_t offset, uint64_t bytes);
// Reads every unit of the trim area of an image (read-only, repairs in RAM),
// whether the unit table lists it or not.
bool read_ta_units(const std::string &image_path, std::map<uint32_t, std::vector<uint8_t>> *units);
// Writes one unit into the trim area of an image (write, then flush).
bool write_ta_unit(const std::string &image_path, uint32_t id, const std::vector<uint8_t> &bytes);
std::string hex_bytes(const std::vector<uint8_t> &bytes);

}  // namespace scenario

#endif
