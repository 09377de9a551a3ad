#include "runner.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "agent/package/sim/tcb_sim.h"
#include "agent/ua_main.h"
#include "trim_area/ta_units.h"

namespace scenario {

namespace {

const char *g_key_path;

void boot_agent(void *) {
  if (g_key_path && *g_key_path) (void)tcb_sim_install_from_file(g_key_path);
  ua_main();
}

bool make_dir(const std::string &path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

uint32_t le_word(const std::vector<uint8_t> &b) {
  uint32_t v = 0;
  for (size_t i = 0; i < b.size() && i < 4; ++i) v |= (uint32_t)b[i] << (8 * i);
  return v;
}

std::string hex32(uint64_t v) {
  char buf[24];
  snprintf(buf, sizeof buf, "0x%08llX", (unsigned long long)v);
  return buf;
}

// The state the boot chain reads after a boot.
bool read_status(const std::string &image, uint32_t *status, uint32_t *flag) {
  std::map<uint32_t, std::vector<uint8_t>> units;
  if (!read_ta_units(image, &units)) return false;
  auto s = units.find(UNIT_FOTA_STATUS);
  if (s == units.end()) return false;
  *status = le_word(s->second);
  *flag = 0;
  auto b = units.find(UNIT_BOOT_CONFIG);
  if (b != units.end()) {
    boot_config bc;
    if (!boot_config_parse(b->second.data(), (uint32_t)b->second.size(), &bc)) return false;
    *flag = bc.flag;
  }
  return true;
}

}  // namespace

bool copy_image(const std::string &from, const std::string &to) {
  int in = open(from.c_str(), O_RDONLY);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  struct stat st;
  bool ok = fstat(in, &st) == 0 && ftruncate(out, st.st_size) == 0;
  // Copy only the data regions, so the copy stays sparse.
  off_t at = 0;
  std::vector<char> buf(1 << 20);
  while (ok && at < st.st_size) {
    off_t data = lseek(in, at, SEEK_DATA);
    if (data < 0) break;  // no more data
    off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = st.st_size;
    for (off_t p = data; ok && p < hole;) {
      size_t n = (size_t)((hole - p) < (off_t)buf.size() ? (hole - p) : (off_t)buf.size());
      ssize_t got = pread(in, buf.data(), n, p);
      ok = got > 0 && pwrite(out, buf.data(), (size_t)got, p) == got;
      p += got > 0 ? got : 0;
    }
    at = hole;
  }
  close(in);
  ok = close(out) == 0 && ok;
  return ok;
}

bool run_boots(const RunOptions &options, RunReport *report) {
  *report = RunReport();
  const int max_boots =
      options.max_boots > 0 ? options.max_boots : (int)options.cut_sectors.size() + options.spec.expected.max_boots;
  g_key_path = options.spec.key_path.c_str();
  if (!options.frames_dir.empty()) make_dir(options.frames_dir);
  if (!options.log_dir.empty()) make_dir(options.log_dir);
  size_t next_cut = 0;
  for (int boot = 1; boot <= max_boots; ++boot) {
    sim_config config;
    sim_config_defaults(&config);
    config.emmc_image = options.image.c_str();
    config.echo_log = options.echo_log;
    config.pm_device_init_result = options.spec.faults.pmic_fail;
    config.emmc.zero_ocr = options.spec.faults.emmc_zero_ocr;
    char name[32];
    snprintf(name, sizeof name, "boot_%02d", boot);
    std::string frames, log;
    if (!options.frames_dir.empty()) {
      frames = options.frames_dir + "/" + name;
      make_dir(frames);
      config.frame_dir = frames.c_str();
    }
    if (!options.log_dir.empty()) {
      log = options.log_dir + "/" + name + ".log";
      config.log_path = log.c_str();
    }
    BootRecord rec;
    if (next_cut < options.cut_sectors.size()) {
      config.emmc.power_cut = true;
      config.emmc.power_cut_sector = options.cut_sectors[next_cut++];
      config.emmc.power_cut_mode = options.cut_mode;
      rec.cut_planned = true;
    }
    sim_result result;
    if (sim_boot(&config, boot_agent, nullptr, &result) != 0) {
      report->failures.push_back("boot " + std::to_string(boot) + " could not be started");
      return false;
    }
    rec.outcome = result.outcome;
    rec.reason = result.reason;
    rec.imem_magic = result.imem_magic;
    rec.imem_reason = result.imem_reason;
    rec.sectors_written = result.emmc_sectors_written;
    uint32_t logged = result.write_log_count < (uint32_t)SIM_WRITE_LOG_CAPACITY ? result.write_log_count
                                                                                : (uint32_t)SIM_WRITE_LOG_CAPACITY;
    rec.writes.assign(result.write_log, result.write_log + logged);
    rec.board_seconds = (double)result.time_ns / 1e9;
    rec.status_read = read_status(options.image, &rec.fota_status, &rec.boot_config_flag);
    report->boots.push_back(rec);
    if (options.verbose) {
      printf("=== boot %d ended: %s (%s) after %.3f s of board time, %u sectors written%s\n", boot,
             sim_outcome_name(rec.outcome), rec.reason.c_str(), rec.board_seconds, rec.sectors_written,
             rec.cut_planned ? ", power cut planned" : "");
      if (rec.status_read)
        printf("=== fota status %s, boot config flag %s\n", hex32(rec.fota_status).c_str(),
               hex32(rec.boot_config_flag).c_str());
      else
        printf("=== fota status unreadable\n");
      fflush(stdout);
    }
    if (rec.outcome == SIM_POWER_CUT) continue;
    if (rec.outcome == SIM_POWER_OFF) {
      report->settled = true;
      return true;
    }
    if (rec.outcome != SIM_RESTART) {
      report->failures.push_back("boot " + std::to_string(boot) + " ended " + sim_outcome_name(rec.outcome) +
                                 " (" + rec.reason + ")");
      return true;
    }
    if (!rec.status_read) {
      report->failures.push_back("boot " + std::to_string(boot) + ": the trim area cannot be read");
      return true;
    }
    const bool in_progress = (rec.fota_status & 0xF0u) == 0xF0u &&
                             !(rec.boot_config_flag & (BOOT_CONFIG_FLAG_RUN_OVER | BOOT_CONFIG_FLAG_EXTERNAL_STOP));
    if (!in_progress) {
      report->settled = true;
      return true;
    }
  }
  report->failures.push_back("the run did not settle within " + std::to_string(max_boots) + " boots");
  return true;
}

void check_end_state(const RunOptions &options, RunReport *report) {
  if (report->boots.empty()) return;
  const Expected &e = options.spec.expected;
  const BootRecord &last = report->boots.back();
  auto fail = [&](const std::string &what) { report->failures.push_back(what); };
  const std::string outcome = last.outcome == SIM_RESTART ? "restart"
                              : last.outcome == SIM_POWER_OFF ? std::string("power_off")
                                                              : sim_outcome_name(last.outcome);
  if (outcome != e.outcome) fail("last boot ended " + outcome + ", expected " + e.outcome);
  if (last.outcome == SIM_RESTART) {
    if (last.imem_magic != kRunningAgentMagic) fail("IMEM magic " + hex32(last.imem_magic));
    if (e.imem_reason >= 0 && last.imem_reason != (uint32_t)e.imem_reason)
      fail("IMEM restart reason " + hex32(last.imem_reason) + ", expected " + hex32((uint64_t)e.imem_reason));
  }
  std::map<uint32_t, std::vector<uint8_t>> units;
  if (!read_ta_units(options.image, &units)) {
    fail("the trim area cannot be read");
    return;
  }
  if (e.fota_status >= 0) {
    auto s = units.find(UNIT_FOTA_STATUS);
    uint32_t v = s == units.end() ? 0 : le_word(s->second);
    if (s == units.end() || v != (uint32_t)e.fota_status)
      fail("fota status " + hex32(v) + ", expected " + hex32((uint64_t)e.fota_status));
  }
  if (e.boot_config_flag >= 0) {
    auto b = units.find(UNIT_BOOT_CONFIG);
    boot_config bc = {0, 0, 0, 0};
    if (b == units.end() || !boot_config_parse(b->second.data(), (uint32_t)b->second.size(), &bc)) {
      fail("boot config missing or unreadable");
    } else {
      if (bc.flag != (uint32_t)e.boot_config_flag)
        fail("boot config flag " + hex32(bc.flag) + ", expected " + hex32((uint64_t)e.boot_config_flag));
      if (e.boot_config_flag != 0 && (bc.partition5 != 5 || bc.partition3 != 3 || bc.partition0 != 0))
        fail("boot config partition values not 5, 3, 0");
    }
  }
  if (e.unit_2403 >= 0) {
    const bool present = units.count(UNIT_FATAL_EXIT_STATUS) != 0;
    if (present != (e.unit_2403 == 1))
      fail(std::string("unit 2403 ") + (present ? "present" : "absent") + ", expected " +
           (e.unit_2403 == 1 ? "present" : "absent"));
  }
  for (const Partition &p : options.spec.partitions) {
    auto it = e.partition_sha256.find(p.name);
    if (it == e.partition_sha256.end()) continue;
    const std::string got = partition_sha256(options.image, p.first, p.count);
    if (got != it->second) fail("partition " + p.name + " has sha256 " + got + ", expected " + it->second);
  }
}

}  // namespace scenario
