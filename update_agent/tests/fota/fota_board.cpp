/*
 * Builds disk images for update agent tests, boots the agent on them in the simulator and reads
 * back what the run left behind. make_image lays out the partitions, the trim area units and a
 * signed package from one RunSetup; boot runs ua_main on the image, and inspect starts a second
 * simulated run that only reads. The image file carries state between these steps, so it has to be
 * made first and inspected last. The signing key is handed to the simulator separately.
 */
#include "tests/fota/fota_board.h"

#include <stdio.h>
#include <string.h>

#include <gtest/gtest.h>

#include "agent/fota/fota.h"
#include "agent/package/sim/tcb_sim.h"
#include "agent/ua_main.h"
#include "board/flash.h"
#include "board/power.h"
#include "support/pkggen.h"
#include "support/test_signer.h"
#include "tests/support/sim_test_support.h"
#include "trim_area/ta_units.h"
#include "trim_area/tests/support/ta_image_writer.h"
#include "trim_area/vorrel.h"

namespace fota_board {

// Each row is name, id, first block and block count, in 512-byte blocks. The rows up to ramdump
// are contiguous, e.g. amss ends at 0x2000 + 0x800 = 0x2800, where amss_fs starts; resizing one
// means moving those after it.
const Ptn kPtns[] = {
    {"amss", 5, 0x2000, 0x800},     {"amss_fs", 19, 0x2800, 0x100}, {"amss_fs1", 7, 0x2900, 0x100},
    {"amss_fs2", 8, 0x2A00, 0x100}, {"fota0", 11, 0x2B00, 0x400},   {"fota1", 12, 0x2F00, 0x400},
    {"boot", 3, 0x3300, 0x400},     {"ramdump", 17, 0x3700, 0x400}, {"cache", 15, 0x4000, 0x1000},
};
const uint32_t kPtnCount = sizeof kPtns / sizeof kPtns[0];

// An unknown name falls back to the first row, amss, so a misspelled name silently addresses that
// partition.
const Ptn &ptn(const char *name) {
  for (const Ptn &p : kPtns)
    if (strcmp(p.name, name) == 0) return p;
  return kPtns[0];
}

static void put_le32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = (uint8_t)(x >> (8 * i));
}

// Fills in only the ELF32 header fields for one program header and leaves the other bytes at the
// fill value. The segment ends exactly at code_end: 0x1100 gives offset 0x100 and size 0x1000.
// code_end must be at least 0x100, or the size subtraction wraps.
std::vector<uint8_t> elf_image(uint32_t code_end, uint8_t fill) {
  std::vector<uint8_t> v(code_end, fill);
  const uint8_t magic[4] = {0x7F, 'E', 'L', 'F'};
  memcpy(v.data(), magic, 4);
  put_le32(v, 28, 52);  // program headers right behind the header
  v[42] = 32;
  v[43] = 0;
  v[44] = 1;
  v[45] = 0;
  put_le32(v, 52 + 4, 0x100);              // segment file offset
  put_le32(v, 52 + 16, code_end - 0x100);  // segment file size
  return v;
}

void write_blocks(const std::string &image, uint32_t start, const std::vector<uint8_t> &bytes) {
  // ASSERT_TRUE returns from this helper only; a caller carries on after a failed write, with the
  // test marked as failed.
  ASSERT_TRUE(ta_image::write_at(image, (uint64_t)start * 512, bytes));
}

std::vector<uint8_t> read_blocks(const std::string &image, uint32_t start, uint32_t count) {
  // Zero-filled at full size up front, so a missing file or a short read still yields count * 512
  // bytes.
  std::vector<uint8_t> out((size_t)count * 512, 0);
  FILE *f = fopen(image.c_str(), "rb");
  if (!f) return out;
  fseek(f, (long)((uint64_t)start * 512), SEEK_SET);
  size_t got = fread(out.data(), 1, out.size(), f);
  (void)got;
  fclose(f);
  return out;
}

// Contents come back in kPtns order, so snapshots taken before and after a run can be compared
// element by element.
std::vector<std::vector<uint8_t>> partitions_but_cache(const std::string &image) {
  std::vector<std::vector<uint8_t>> out;
  for (const Ptn &p : kPtns)
    if (strcmp(p.name, "cache") != 0) out.push_back(read_blocks(image, p.start, p.count));
  return out;
}

static std::vector<uint8_t> partition_table(uint32_t cache_blocks) {
  std::vector<uint8_t> t(4 + 36 * kPtnCount, 0);
  t[0] = 0;
  t[1] = 3;
  // The length is stored high byte first, unlike the little-endian record fields: 9 records of 36
  // bytes are 324 = 0x144, giving 0x01, 0x44.
  t[2] = (uint8_t)((36 * kPtnCount) >> 8);
  t[3] = (uint8_t)(36 * kPtnCount);
  for (uint32_t i = 0; i < kPtnCount; ++i) {
    put_le32(t, 4 + 36 * i + 4, kPtns[i].id);
    put_le32(t, 4 + 36 * i + 12, kPtns[i].start);
    // Only the table's cache size follows the setup; the package is still written at the start
    // block from kPtns.
    put_le32(t, 4 + 36 * i + 16, strcmp(kPtns[i].name, "cache") == 0 ? cache_blocks : kPtns[i].count);
  }
  return t;
}

std::string make_image(const RunSetup &setup) {
  static int serial = 0;
  // The counter gives each image of this process its own name, so several can exist side by side.
  std::string image = ua_test::temp_path("fota_" + std::to_string(++serial) + ".img");
  remove(image.c_str());

  boot_config cfg = {setup.boot_flag, 1, 2, 3};
  uint8_t cfg_bytes[BOOT_CONFIG_MAX_SIZE];
  uint32_t cfg_len = 0;
  // EXPECT rather than ASSERT, since ASSERT macros need a function returning void.
  EXPECT_EQ(1, boot_config_create(&cfg, cfg_bytes, sizeof cfg_bytes, &cfg_len));
  ta_image::Slot s;
  s.blank = false;
  s.block.units = {ta_image::word_unit(UNIT_FOTA_STATUS, setup.status),
                   ta_image::bytes_unit(UNIT_BOOT_CONFIG, std::vector<uint8_t>(cfg_bytes, cfg_bytes + cfg_len)),
                   ta_image::text_unit(UNIT_SW_VERSION, "1234567890ABCDE"),
                   ta_image::text_unit(UNIT_CDF_VERSION, "V1_R1"),
                   ta_image::word_unit(UNIT_FLASH_STARTUP_FLAG, 1),
                   ta_image::bytes_unit(UNIT_PARTITION_TABLE, partition_table(setup.cache_blocks))};
  if (setup.with_fatal_record) s.block.units.push_back(ta_image::bytes_unit(UNIT_FATAL_EXIT_STATUS, std::vector<uint8_t>(8, 7)));
  std::vector<uint8_t> ta = ta_image::build_image({s});
  // Brings the area to 0x1000 blocks, 2 MiB, padding with 0xFF like erased flash.
  ta.resize(0x1000u * 512u, 0xFF);
  EXPECT_TRUE(ta_image::write_at(image, ta_image::kDefaultTaOffset, ta));

  // Source images: ELF code of 0x1100 bytes (fota0 0x2000) in every source.
  write_blocks(image, ptn("amss").start, setup.amss_image.empty() ? elf_image(0x1100, 0xA2) : setup.amss_image);
  write_blocks(image, ptn("fota0").start, elf_image(0x2000, 0xA0));
  write_blocks(image, ptn("fota1").start, std::vector<uint8_t>(0x2000, 0x5F));
  write_blocks(image, ptn("boot").start, elf_image(0x1100, 0xA5));
  write_blocks(image, ptn("ramdump").start, elf_image(0x1100, 0xA1));
  write_blocks(image, ptn("amss_fs").start, std::vector<uint8_t>(0x100 * 512, 0x33));
  write_blocks(image, ptn("amss_fs1").start, std::vector<uint8_t>(0x100 * 512, 0x11));
  write_blocks(image, ptn("amss_fs2").start, std::vector<uint8_t>(0x100 * 512, 0x22));

  pkggen::Recipe r;
  r.security_flag = setup.security_flag;
  for (const Increment &i : setup.increments) {
    pkggen::Increment inc;
    inc.type = i.type;
    inc.min_image_size = i.min_image;
    if (i.type == 6) {
      inc.data_size = i.size;
      // Without the security flag the external increment's data lies in the package.
      if (!setup.security_flag) inc.data.assign(i.size, 0xD6);
    }
    else if (!i.data.empty()) inc.data = i.data;
    else inc.data.assign(i.size, (uint8_t)(0xD0 + i.type));
    r.increments.push_back(inc);
  }
  // ABCDE equals the last five characters of the software version unit above; ABCDF differs in the
  // final one.
  r.meta = pkggen::meta_info(setup.version_mismatch ? "ABCDF" : "ABCDE", "V1", "R1");
  r.signer = setup.wrong_key ? &TestSigner::other() : &TestSigner::primary();
  std::vector<uint8_t> pkg = pkggen::build(r);
  // Replaces the whole built package, signature included, with 4096 identical bytes.
  if (setup.corrupt_package) pkg.assign(4096, 0x5A);
  write_blocks(image, ptn("cache").start, pkg);
  // The primary key is installed even when the other signer was used, which is what makes
  // wrong_key a mismatch.
  std::vector<uint8_t> der = TestSigner::primary().public_key_der();
  EXPECT_EQ(0, tcb_sim_install(der.data(), der.size())) << "key for the simulator";
  return image;
}

sim_result boot(const std::string &image, std::string *log, const sim_emmc_config *emmc) {
  sim_config config;
  sim_config_defaults(&config);
  // Borrows the string's buffer, so image must outlive the run.
  config.emmc_image = image.c_str();
  // One hour, in nanoseconds.
  config.time_budget_ns = 3600ull * 1000000000ull;
  if (emmc) config.emmc = *emmc;
  auto run = ua_test::run_boot_with_log([] { ua_main(); }, config);
  if (log) *log = run.raw_log;
  return run.result;
}

State inspect(const std::string &image) {
  std::string out = ua_test::temp_path("inspect.txt");
  // Removes an earlier result; otherwise a run that returns early would leave old values to be
  // parsed as new ones.
  remove(out.c_str());
  sim_config config;
  sim_config_defaults(&config);
  config.emmc_image = image.c_str();
  ua_test::run_boot(
      [out] {
        (void)power_init();
        // Order matters: flash comes up first, then the trim area is opened, then the partition
        // table is loaded, and the first failure ends the run without an output file.
        if (flash_init_emmc() != 0 || !vorrel_open() || load_partition_table() != 0) return;
        uint32_t status = 0;
        if (!vorrel_read_ta_fota_status(&status)) return;
        uint8_t rec[64] = {0};
        uint32_t rec_size = vorrel_get_unit_size(UNIT_FATAL_EXIT_STATUS);
        // The clamped size is also the one written out, so at most 64 record bytes are reported.
        if (rec_size > sizeof rec) rec_size = sizeof rec;
        if (rec_size) vorrel_read_unit(UNIT_FATAL_EXIT_STATUS, rec, rec_size);
        boot_config cfg = {};
        if (!boot_config_read(&cfg)) return;
        uint8_t first[512];
        flash_ptn *cache = flash_find_ptn("cache");
        // Stays 0 if the partition is not found or the read fails; only the first 512 bytes are
        // checked for 0xFF.
        int erased = 0;
        if (cache && flash_read_partition(cache, first, cache->start_block, 512)) {
          erased = 1;
          for (uint8_t b : first)
            if (b != 0xFF) erased = 0;
        }
        FILE *f = fopen(out.c_str(), "w");
        // Field order must match the fscanf below, with the record bytes following their count.
        fprintf(f, "%u %u %u %u %u %d %u", status, cfg.flag, cfg.partition5, cfg.partition3, cfg.partition0, erased,
                rec_size);
        for (uint32_t i = 0; i < rec_size; ++i) fprintf(f, " %u", rec[i]);
        fclose(f);
      },
      config);
  State st;
  FILE *f = fopen(out.c_str(), "r");
  if (!f) return st;
  int erased = 0;
  unsigned rec_size = 0;
  if (fscanf(f, "%u %u %u %u %u %d %u", &st.status, &st.boot_flag, &st.boot_p5, &st.boot_p3, &st.boot_p0, &erased,
             &rec_size) == 7) {
    // Set only once all seven leading fields have parsed.
    st.ok = true;
    st.cache_erased = erased != 0;
    for (unsigned i = 0; i < rec_size; ++i) {
      unsigned b = 0;
      if (fscanf(f, " %u", &b) == 1) st.fatal_record.push_back((uint8_t)b);
    }
  }
  fclose(f);
  return st;
}

}  // namespace fota_board
