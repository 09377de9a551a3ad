#include "scenario.h"

#include <openssl/sha.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "board/sim/sim_emmc.h"
#include "kvgen.h"
#include "package_writer.h"
#include "support/pkggen.h"
#include "support/ta_image_writer.h"
#include "support/test_signer.h"
#include "ta_unit_table.h"
#include "trim_area/ta_store.h"
#include "trim_area/ta_units.h"

namespace scenario {

namespace {

constexpr uint32_t kSector = 512;

// xorshift32: reproducible partition contents from a seed.
struct Rng {
  uint32_t s;
  explicit Rng(uint32_t seed) : s(seed ? seed : 0x9E3779B9u) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

void put_le16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}
void put_le32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}

// An ELF32 executable of `size` bytes: header, one program header, and a
// loadable segment of seeded bytes filling the rest.
std::vector<uint8_t> elf_image(uint32_t size, uint32_t seed) {
  if (size < 52 + 32 + 16) size = 52 + 32 + 16;
  std::vector<uint8_t> b(size, 0);
  Rng rng(seed);
  for (uint32_t i = 84; i < size; ++i) b[i] = (uint8_t)rng.next();
  b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = 1, b[5] = 1, b[6] = 1;
  put_le16(b, 16, 2);      // executable
  put_le16(b, 18, 40);     // ARM
  put_le32(b, 20, 1);
  put_le32(b, 24, 0x01600000);
  put_le32(b, 28, 52);     // program headers
  put_le16(b, 40, 52);
  put_le16(b, 42, 32);
  put_le16(b, 44, 1);
  put_le16(b, 46, 40);
  put_le32(b, 52, 1);      // PT_LOAD
  put_le32(b, 56, 84);
  put_le32(b, 60, 0x01600000);
  put_le32(b, 64, 0x01600000);
  put_le32(b, 68, size - 84);
  put_le32(b, 72, size - 84);
  put_le32(b, 76, 5);
  put_le32(b, 80, 0x1000);
  return b;
}

bool write_file_at(const std::string &path, uint64_t offset, const std::vector<uint8_t> &bytes) {
  return ta_image::write_at(path, offset, bytes);
}

std::vector<uint8_t> partition_bytes(const Partition &p) {
  std::vector<uint8_t> bytes((size_t)p.count * kSector, 0);
  if (p.content == "elf") {
    std::vector<uint8_t> elf = elf_image(p.elf_size, p.seed);
    if (elf.size() > bytes.size()) elf.resize(bytes.size());
    memcpy(bytes.data(), elf.data(), elf.size());
  } else if (p.content == "erased") {
    std::fill(bytes.begin(), bytes.end(), 0xFF);
  } else if (p.content == "random") {
    Rng rng(p.seed);
    for (auto &c : bytes) c = (uint8_t)rng.next();
  }
  return bytes;
}


Scenario base(const std::string &name, const std::string &description) {
  Scenario s;
  s.name = name;
  s.description = description;
  s.partitions = default_partitions();
  return s;
}

// Expected hashes equal to the starting contents of every partition.
void expect_untouched(Scenario &s) {
  for (const Partition &p : s.partitions)
    if (p.name != "cache") s.expected.partition_sha256[p.name] = sha256_hex(partition_bytes(p));
}

// A run that ends (or ended before) in a recorded result with nothing
// written: the run-over flag, the agent's unit cleared, the partitions as
// they started and `screen` as the last picture.
void expect_run_over(Scenario &s, uint32_t fota_status, const char *screen) {
  s.expected.fota_status = fota_status;
  s.expected.boot_config_flag = BOOT_CONFIG_FLAG_RUN_OVER;
  s.expected.unit_2403 = 0;
  s.expected.last_screen = screen;
  expect_untouched(s);
}

// A run that ends in the fatal exit: the board powers off (no restart
// reason) after the error screen; the fota status and unit 2403 show
// whether the exit could reach the trim area.
void expect_fatal_exit(Scenario &s, uint32_t fota_status, bool recorded) {
  // The exit records {status at the exit, code, last engine status} once;
  // these runs reach it from their starting status with no engine failure.
  if (recorded) {
    const uint32_t words[3] = {s.fota_status, fota_status >> 8, 0};
    std::vector<uint8_t> record(12);
    for (int w = 0; w < 3; ++w)
      for (int b = 0; b < 4; ++b) record[4 * w + b] = (uint8_t)(words[w] >> (8 * b));
    s.expected.unit_bytes[UNIT_FATAL_EXIT_STATUS] = hex_bytes(record);
  }
  // The fatal exit never writes the boot config: it stays as it started.
  s.expected.unit_bytes[UNIT_BOOT_CONFIG] = "";
  s.expected.outcome = "power_off";
  s.expected.imem_reason = -1;
  s.expected.fota_status = fota_status;
  s.expected.boot_config_flag = 0;
  s.expected.unit_2403 = recorded ? 1 : 0;
  s.expected.last_screen = "error";
  expect_untouched(s);
}

// --- the sample update: real image deltas ---------------------------------

// How the agent runs the engine: it hands over the record's partition name
// ("IT_AMSS" and so on), blocks of 256 KiB with two backup blocks, and
// accepts component id 0.
constexpr uint32_t kEngineBlock = 0x40000;
constexpr uint32_t kComponentId = 0;

kvgen::Bytes seeded_bytes(size_t n, uint32_t seed) {
  kvgen::Bytes b(n);
  Rng rng(seed);
  for (auto &c : b) c = (uint8_t)rng.next();
  return b;
}

// The new image of one increment: one section over the old image whose
// changes stay in place (so the engine needs no back buffer beyond the two
// blocks the agent gives it): a run of changed bytes (diff), a replaced
// piece (literal), the rest copied.
kvgen::SectionScript in_place_script(uint32_t old_length, uint32_t seed) {
  kvgen::SectionScript script;
  script.offset = 0;
  script.old_length = old_length;
  const uint32_t diff_at = old_length / 4 & ~0xFFFu, diff_len = 0x1000;
  const uint32_t lit_at = old_length / 2 & ~0xFFFu, lit_len = 0x800;
  kvgen::Bytes add = seeded_bytes(diff_len, seed);
  script.ops.push_back(kvgen::Op::copy(0, diff_at));
  script.ops.push_back(kvgen::Op::diff(diff_at, add));
  script.ops.push_back(kvgen::Op::copy(diff_at + diff_len, lit_at - diff_at - diff_len));
  script.ops.push_back(kvgen::Op::literal(seeded_bytes(lit_len, seed + 1)));
  script.ops.push_back(kvgen::Op::copy(lit_at + lit_len, old_length - lit_at - lit_len));
  return script;
}

struct ImageIncrement {
  uint32_t type;
  const char16_t *record_name;
  std::string target;       // partition the engine writes
  kvgen::Bytes device_old;  // the target's bytes as the engine sees them
  uint32_t old_length;      // bytes of the old image the delta covers
  bool literal_only;        // a new image from nothing (the erased file system)
};

// Variants of the sample update: a fault that stops it early.
enum class SampleFault { kNone, kCorruptSource, kCacheTooSmall, kExternalStop };

Partition *find_partition(std::vector<Partition> &parts, const std::string &name) {
  for (Partition &p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

void add_sample(std::vector<Scenario> &all, const std::string &name, const std::string &description,
                uint32_t fota_number, SampleFault fault) {
  Scenario s = base(name, description);
  s.package.present = true;
  s.expected.max_boots = 1;
  const std::string running = fota_number ? "fota1" : "fota0", other = fota_number ? "fota0" : "fota1";
  if (fota_number) {
    // The agent runs from fota1: it holds the ELF image, fota0 is blank.
    Partition *f0 = find_partition(s.partitions, "fota0"), *f1 = find_partition(s.partitions, "fota1");
    f1->content = "elf";
    f1->elf_size = f0->elf_size;
    f1->seed = f0->seed;
    f0->content = "zero";
    f0->elf_size = 0;
  }
  s.fota_status = 0xFFFFFCF0u | fota_number;
  auto bytes_of = [&](const std::string &ptn) { return partition_bytes(*find_partition(s.partitions, ptn)); };
  const Partition &fota0 = *find_partition(s.partitions, running);
  const Partition &amss_fs = *find_partition(s.partitions, "amss_fs");
  // The file system partitions hold data: the update erases them before
  // the file system's increment, whose delta builds amss_fs from the erased
  // partition (and is verified against erased bytes), and amss_fs1/amss_fs2
  // end erased.

  std::vector<ImageIncrement> incs;
  {
    // The agent's own increment: the running copy fota0 is copied into fota1
    // (its ELF bytes, the rest erased), then patched there.
    kvgen::Bytes fota1((size_t)find_partition(s.partitions, other)->count * kSector, 0xFF);
    kvgen::Bytes running_bytes = bytes_of(running);
    memcpy(fota1.data(), running_bytes.data(), fota0.elf_size);
    incs.push_back({0, u"IT_UA", other, fota1, fota0.elf_size, false});
  }
  incs.push_back({1, u"IT_RECOVERY", "ramdump", bytes_of("ramdump"), find_partition(s.partitions, "ramdump")->elf_size,
                  false});
  incs.push_back({3, u"IT_AMSS_FS", "amss_fs", kvgen::Bytes((size_t)amss_fs.count * kSector, 0xFF),
                  amss_fs.count * kSector, true});
  incs.push_back({2, u"IT_AMSS", "amss", bytes_of("amss"), find_partition(s.partitions, "amss")->elf_size, false});
  incs.push_back({5, u"IT_BOOT", "boot", bytes_of("boot"), find_partition(s.partitions, "boot")->elf_size, false});

  kvgen::DeltaOptions options;
  options.sector_size = kEngineBlock;
  options.block_size = kEngineBlock;
  for (const ImageIncrement &inc : incs) {
    kvgen::SectionScript script;
    if (inc.literal_only) {
      script.offset = 0;
      script.old_length = inc.old_length;
      script.ops.push_back(kvgen::Op::literal(seeded_bytes(inc.old_length, 300 + inc.type)));
    } else {
      script = in_place_script(inc.old_length, 100 + inc.type);
    }
    kvgen::Delta delta = kvgen::write_delta(inc.device_old, {script}, options);
    kvgen::Bytes expected = kvgen::expected_image(inc.device_old, {script}, options);
    const uint32_t new_length = (uint32_t)kvgen::section_content(
        kvgen::Bytes(inc.device_old.begin(), inc.device_old.begin() + inc.old_length), script).size();
    PackageIncrement pi;
    pi.type = inc.type;
    pi.data = kvpkg::single_image_package(inc.record_name, delta.bytes, new_length, kComponentId);
    s.package.increments.push_back(pi);
    s.expected.partition_sha256[inc.target] = sha256_hex(expected);
  }
  s.expected.boot_config_flag = BOOT_CONFIG_FLAG_RUN_OVER;
  s.expected.unit_2403 = 0;
  if (fault == SampleFault::kNone) {
    // The other partitions keep their contents; amss_fs1 and amss_fs2 are erased.
    for (const Partition &p : s.partitions) {
      if (p.name == "cache" || s.expected.partition_sha256.count(p.name)) continue;
      if (p.name == "amss_fs1" || p.name == "amss_fs2")
        s.expected.partition_sha256[p.name] = sha256_hex(std::vector<uint8_t>((size_t)p.count * kSector, 0xFF));
      else
        s.expected.partition_sha256[p.name] = sha256_hex(partition_bytes(p));
    }
    // Finished with success, the agent's copy switched to the other one.
    s.expected.fota_status = 0xFF000000u | (fota_number ^ 1u);
    s.expected.last_screen = "finished";
    all.push_back(s);
    return;
  }
  s.expected.partition_sha256.clear();
  if (fault == SampleFault::kExternalStop) {
    // An IT_EXTERNAL increment beside the image data: every increment is
    // verified (the engine checks each source), then the run stops before
    // the update phase with the result still 0xF0. Only the verify of the
    // agent's own increment has written: the running copy is in the other.
    s.package.increments.push_back({6, {}});
    for (const ImageIncrement &inc : incs)
      if (inc.type == 0) s.expected.partition_sha256[other] = sha256_hex(inc.device_old);
    s.expected.fota_status = 0xFFFE00F0u | fota_number;
    s.expected.boot_config_flag = BOOT_CONFIG_FLAG_EXTERNAL_STOP;
    s.expected.last_screen = "finished";
  } else if (fault == SampleFault::kCorruptSource) {
    // amss is not the image its delta was made for: the engine's source check
    // fails in the verify stage of amss (result 0x50) and nothing is updated.
    // The verify of the agent's own increment has copied the running copy
    // into the other one by then.
    find_partition(s.partitions, "amss")->seed = 55;
    for (const ImageIncrement &inc : incs)
      if (inc.type == 0) s.expected.partition_sha256[other] = sha256_hex(inc.device_old);
    s.expected.fota_status = 0xFFFFA050u | fota_number;
    s.expected.last_screen = "progress";
  } else {
    // "cache" holds the package and the ELF size list, but not the backup
    // area behind them: result 0x40 before any stage.
    uint64_t package = 0;
    for (const PackageIncrement &pi : s.package.increments) package += pi.data.size();
    find_partition(s.partitions, "cache")->count = (uint32_t)((package + 0x10000) / kSector) + 0x300;
    s.expected.fota_status = 0xFFFFFC40u | fota_number;
    s.expected.last_screen = "early";
  }
  for (const Partition &p : s.partitions)
    if (p.name != "cache" && !s.expected.partition_sha256.count(p.name))
      s.expected.partition_sha256[p.name] = sha256_hex(partition_bytes(p));
  all.push_back(s);
}

// Screens: a run that fails in a recoverable way records the failure and
// restarts without an error screen, so the last picture is the one shown
// when it failed (the early screen before the version check, the bar after
// it). A run stopped when verified shows the full bar, as a finished one.
// A run that is over already shows nothing: the screen plan is made from
// the package, which is not read again.
std::vector<Scenario> make_scenarios() {
  std::vector<Scenario> all;
  {
    // The run is over already: the agent finishes again (cache erased, run-over
    // flag) and restarts; the boot chain then starts the phone normally.
    Scenario s = base("finished", "fota status finished with success: the finish stage runs again");
    s.fota_status = 0xFF000000u;
    expect_run_over(s, 0xFF000000u, "none");
    all.push_back(s);
  }
  {
    // Result "package not readable" recorded before: recorded again.
    Scenario s = base("failed_before", "a recoverable failure recorded earlier is recorded again");
    s.fota_status = 0xFFFFF820u;
    expect_run_over(s, 0xFFFFF820u, "none");
    all.push_back(s);
  }
  {
    // A run started without any package in "cache": result 0x20.
    Scenario s = base("no_package", "run started with an empty cache: package not accepted");
    s.fota_status = 0xFFFFFCF0u;
    expect_run_over(s, 0xFFFFFC20u, "early");
    all.push_back(s);
  }
  {
    Scenario s = base("bad_signature", "package signed with a foreign key: result 0x30");
    s.package.present = true;
    s.package.bad_signature = true;
    s.package.increments.push_back({6, {}});
    s.package.increments.push_back({2, std::vector<uint8_t>(64, 0xA5)});
    expect_run_over(s, 0xFFFFFC30u, "early");
    all.push_back(s);
  }
  {
    Scenario s = base("version_mismatch", "package built for another software version: result 0x70");
    s.package.present = true;
    s.package.sw = "SW-0.9";
    s.package.increments.push_back({6, {}});
    expect_run_over(s, 0xFFFFF870u, "progress");
    all.push_back(s);
  }
  {
    Scenario s = base("external_only", "an IT_EXTERNAL increment alone: the run stops when verified");
    s.package.present = true;
    s.package.increments.push_back({6, {}});
    s.expected.fota_status = 0xFFFE00F0u;
    s.expected.boot_config_flag = BOOT_CONFIG_FLAG_EXTERNAL_STOP;
    s.expected.unit_2403 = 0;
    s.expected.last_screen = "finished";
    expect_untouched(s);
    all.push_back(s);
  }
  {
    Scenario s = base("pmic_not_ready", "PMIC initialisation fails; the finished run ends as before");
    s.fota_status = 0xFF000000u;
    s.faults.pmic_fail = 5;
    s.expected.fota_status = 0xFF000000u;
    s.expected.boot_config_flag = BOOT_CONFIG_FLAG_RUN_OVER;
    s.expected.last_screen = "none";
    expect_untouched(s);
    all.push_back(s);
  }
  {
    Scenario s = base("emmc_init_failure", "the card never answers: the trim area cannot be opened");
    s.faults.emmc_zero_ocr = true;
    s.fota_status = 0xFFFFFCF0u;
    expect_fatal_exit(s, 0xFFFFFCF0u, false);
    all.push_back(s);
  }
  {
    // A state the agent knows but never runs: the package is prepared, then
    // the state dispatch takes the fatal exit, which records its code in the
    // state bits (result 0x10), writes unit 2403 and powers off.
    Scenario s = base("unknown_state", "fota status in a state that is never run: fatal exit 0x800039");
    s.fota_status = 0xFFFC00F0u;
    s.package.present = true;
    s.package.increments.push_back({6, {}});
    expect_fatal_exit(s, 0x80003910u, true);
    all.push_back(s);
  }
  {
    // A start after an earlier fatal exit (result 0x10) ends at once in the
    // fatal exit 0x80002b; the code replaces the old one in the state bits.
    Scenario s = base("after_fatal", "a start after a fatal exit of an earlier run: fatal exit 0x80002b");
    s.fota_status = 0x80001F10u;
    expect_fatal_exit(s, 0x80002B10u, true);
    all.push_back(s);
  }
  {
    // The sample phone waiting for an update of one's own: ua_mkimage puts
    // the package (--package), the old images (--image) and the new ones the
    // run must leave (--expect-image) in. Without them the run fails.
    Scenario s = base("own_update",
                      "the sample phone for a package of one's own (ua_mkimage --package): the run must finish");
    s.fota_status = 0xFFFFFCF0u;
    s.expected.fota_status = kFinishedState;
    s.expected.boot_config_flag = BOOT_CONFIG_FLAG_RUN_OVER;
    s.expected.unit_2403 = 0;
    s.expected.last_screen = "finished";
    s.expected.max_boots = 1;
    expect_untouched(s);
    all.push_back(s);
  }
  add_sample(all, "sample",
             "whole update of the phone: the agent's own copy, recovery, amss_fs, amss and boot, with real deltas", 0,
             SampleFault::kNone);
  add_sample(all, "sample_fota1", "the whole update with the agent running from fota1 (fota number 1)", 1,
             SampleFault::kNone);
  add_sample(all, "corrupt_source", "amss differs from the delta's source: the verify fails with result 0x50", 0,
             SampleFault::kCorruptSource);
  add_sample(all, "cache_too_small", "no room for the backup area behind the package in cache: result 0x40", 0,
             SampleFault::kCacheTooSmall);
  add_sample(all, "external_with_images",
             "the sample's increments and an IT_EXTERNAL one: every source verified, the run stops before updating", 0,
             SampleFault::kExternalStop);
  {
    // An amss_fs increment made from amss_fs as the phone holds it, not from
    // the erased partition the update rebuilds it from: the verify checks
    // the delta against erased bytes and refuses it (result 0x50) before any
    // partition changes; the update would have erased the three file-system
    // partitions and then failed in the engine.
    Scenario s = base("amss_fs_as_it_stands",
                      "an amss_fs delta made from amss_fs as it stands: the verify refuses it with result 0x50");
    s.package.present = true;
    const Partition &fs = *find_partition(s.partitions, "amss_fs");
    const kvgen::Bytes standing = partition_bytes(fs);
    const kvgen::SectionScript script = in_place_script((uint32_t)standing.size(), 303);
    kvgen::DeltaOptions options;
    options.sector_size = kEngineBlock;
    options.block_size = kEngineBlock;
    const kvgen::Delta delta = kvgen::write_delta(standing, {script}, options);
    const uint32_t new_length = (uint32_t)kvgen::section_content(standing, script).size();
    s.package.increments.push_back(
        {3, kvpkg::single_image_package(u"IT_AMSS_FS", delta.bytes, new_length, kComponentId)});
    expect_run_over(s, 0xFFFFC050u, "progress");
    all.push_back(s);
  }
  return all;
}

}  // namespace

std::vector<Partition> default_partitions() {
  std::vector<Partition> p;
  uint32_t at = 0x2000;
  auto add = [&](const char *name, int32_t id, uint32_t count, const char *content, uint32_t elf_size,
                 uint32_t seed) {
    Partition part;
    part.name = name;
    part.id = id;
    part.first = at;
    part.count = count;
    part.content = content;
    part.elf_size = elf_size;
    part.seed = seed;
    p.push_back(part);
    at += count;
  };
  add("fota0", 11, 0x800, "elf", 0x30000, 11);
  add("fota1", 12, 0x800, "zero", 0, 12);
  add("ramdump", 17, 0x800, "elf", 0x20000, 17);
  add("amss", 5, 0x2000, "elf", 0x180000, 5);
  add("amss_fs", 19, 0x400, "random", 0, 19);
  add("amss_fs1", 7, 0x400, "random", 0, 7);
  add("amss_fs2", 8, 0x400, "random", 0, 8);
  add("boot", 3, 0x800, "elf", 0x40000, 3);
  add("cache", 15, 0x3000, "zero", 0, 15);
  return p;
}

const std::vector<Scenario> &scenarios() {
  static const std::vector<Scenario> all = make_scenarios();
  return all;
}

const Scenario *find_scenario(const std::string &name) {
  for (const Scenario &s : scenarios())
    if (s.name == name) return &s;
  return nullptr;
}

bool build_image(const Scenario &s, const std::string &image_path, const std::string &expect_path,
                 const std::string &key_path, std::string *error) {
  // A sparse file of the card's size: the boots take it as it stands.
  FILE *f = fopen(image_path.c_str(), "wb");
  const sim_emmc_config card = {};
  const uint64_t card_bytes = (uint64_t)sim_emmc_card_blocks(&card) * kSector;
  const bool sized = f && ftruncate(fileno(f), (off_t)card_bytes) == 0;
  if (f) fclose(f);
  if (!sized) {
    *error = "cannot create " + image_path;
    return false;
  }

  for (const Partition &p : s.partitions) {
    if (p.content == "zero") continue;
    if (!write_file_at(image_path, (uint64_t)p.first * kSector, partition_bytes(p))) {
      *error = "cannot write partition " + p.name;
      return false;
    }
  }
  // The boot chain's own image in "y5_boot": seeded bytes, so that any write
  // to it shows in its hash.
  Partition y5_boot;
  y5_boot.name = "y5_boot";
  y5_boot.first = kY5BootFirstBlock;
  y5_boot.count = kY5BootBlockCount;
  y5_boot.content = "random";
  y5_boot.seed = 0x59350B00u;
  const std::vector<uint8_t> y5_boot_bytes = partition_bytes(y5_boot);
  if (!write_file_at(image_path, (uint64_t)y5_boot.first * kSector, y5_boot_bytes)) {
    *error = "cannot write partition y5_boot";
    return false;
  }

  // Trim area: one block with the starting units of the unit table, the
  // other blocks blank.
  ta_image::Block block;
  block.sequence = 1;
  for (size_t i = 0; i < kTaUnitCount; i++)
    if (kTaUnits[i].start) block.units.push_back(ta_image::bytes_unit(kTaUnits[i].id, kTaUnits[i].start(s)));
  std::vector<ta_image::Slot> slots(kTaBlockCount * kSector / kTaEraseBlock);
  slots[0].blank = false;
  slots[0].block = block;
  if (!ta_image::write_at(image_path, (uint64_t)kTaFirstBlock * kSector, ta_image::build_image(slots))) {
    *error = "cannot write the trim area";
    return false;
  }

  RunSpec spec;
  spec.expected = s.expected;
  spec.expected.y5_boot_sha256 = sha256_hex(y5_boot_bytes);
  // The units no run writes stay as they started, as do those the scenario
  // lists without bytes.
  for (const ta_image::Unit &u : block.units) {
    auto listed = spec.expected.unit_bytes.find(u.id);
    if (!find_ta_unit(u.id)->agent_writes || (listed != spec.expected.unit_bytes.end() && listed->second.empty()))
      spec.expected.unit_bytes[u.id] = hex_bytes(u.data);
  }
  spec.faults = s.faults;
  spec.partitions = s.partitions;
  if (s.package.present) {
    pkggen::Recipe recipe;
    recipe.security_flag = s.package.security_flag;
    for (const PackageIncrement &inc : s.package.increments) {
      pkggen::Increment i;
      i.type = inc.type;
      i.data = inc.data;
      recipe.increments.push_back(i);
    }
    recipe.meta = pkggen::meta_info(s.package.sw, s.package.variant, s.package.revision);
    recipe.signer = s.package.bad_signature ? &TestSigner::other() : &TestSigner::primary();
    std::vector<uint8_t> package = pkggen::build(recipe);
    const Partition *cache = nullptr;
    for (const Partition &p : s.partitions)
      if (p.name == "cache") cache = &p;
    if (!cache || package.size() > (size_t)cache->count * kSector) {
      *error = "no cache partition large enough for the package";
      return false;
    }
    if (!write_file_at(image_path, (uint64_t)cache->first * kSector, package)) {
      *error = "cannot write the package";
      return false;
    }
    std::vector<uint8_t> der = TestSigner::primary().public_key_der();
    std::ofstream key(key_path, std::ios::binary);
    key.write((const char *)der.data(), (std::streamsize)der.size());
    if (!key) {
      *error = "cannot write the key " + key_path;
      return false;
    }
    spec.key_path = key_path;
  }
  if (!write_run_spec(expect_path, spec)) {
    *error = "cannot write " + expect_path;
    return false;
  }
  return true;
}

}  // namespace scenario
