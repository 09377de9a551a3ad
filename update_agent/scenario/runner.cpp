/*
 * Boots the agent over an eMMC image until the run settles, then compares the image and the
 * recorded boots with what the run spec expects. run_boots() comes first and fills the RunReport
 * with a BootRecord per boot; check_end_state() then reads the report and the image as the last
 * boot left it. What happens inside a boot comes back through files: the status wrapper appends to
 * a stage file, the display's frames land in a folder, and both are read after the boot. The
 * wrapper and the boot entry get their settings from globals that run_boots() sets.
 */
#include "runner.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "agent/package/sim/tcb_sim.h"
#include "agent/ua_main.h"
#include "board/sim/sim_emmc.h"
#include "tests/support/frame_checker.h"
#include "ta_unit_table.h"
#include "trim_area/ta_units.h"

// Every fota status the agent writes is recorded with the count of sectors
// the card had taken before and after its write (and shown as it happens
// when the log is echoed): the runners link with --wrap=_Z17fota_status_writej, so
// the agent's calls come here first.
namespace {
// Null means that no stage is recorded. run_boots() points it at a string of its own, so the boots
// that use it have to happen inside that call.
const char *g_stage_path;
bool g_stage_echo;
}  // namespace

// The linker's --wrap option sends calls of the symbol to __wrap_ and binds __real_ to the wrapped
// function. The name is already the mangled C++ one, so extern "C" is needed to keep it from being
// mangled a second time.
extern "C" int __real__Z17fota_status_writej(uint32_t status);
extern "C" int __wrap__Z17fota_status_writej(uint32_t status) {
  const uint32_t sectors_before = sim_emmc_sectors_written();
  const int ok = __real__Z17fota_status_writej(status);
  if (ok && g_stage_path) {
    if (FILE *f = fopen(g_stage_path, "a")) {
      // The layout is the one read_stages() parses: the status in hex, then the two counts in
      // decimal. The file is opened and closed for each record, so the lines written so far are in
      // it however abruptly the boot ends.
      fprintf(f, "%08X %u %u\n", status, sectors_before, sim_emmc_sectors_written());
      fclose(f);
    }
  }
  if (ok && g_stage_echo) {
    printf("=== stage: %s\n", scenario::stage_name(status).c_str());
    fflush(stdout);
  }
  return ok;
}

namespace scenario {

namespace {

const char *g_key_path;

// A missing file leaves the record without stages, and reading stops at the first entry that does
// not give three numbers. Both vectors grow together, so stage_sectors[i] belongs to stages[i].
void read_stages(const std::string &path, BootRecord *rec) {
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return;
  unsigned status, before, after;
  while (fscanf(f, "%x %u %u", &status, &before, &after) == 3) {
    rec->stages.push_back(status);
    rec->stage_sectors.push_back({before, after});
  }
  fclose(f);
}

// The key goes in before ua_main() starts. The result of the installation is dropped, so the agent
// boots even when it fails; a null or empty path skips the step.
void boot_agent(void *) {
  if (g_key_path && *g_key_path) (void)tcb_sim_install_from_file(g_key_path);
  ua_main();
}

}  // namespace

// Takes the same arguments as the options.boot hook, of which it needs two. With no hook set,
// run_boots() makes this same sim_boot() call itself.
int boot_host_build(const sim_config *config, const RunOptions &, sim_result *result, std::string *) {
  return sim_boot(config, boot_agent, nullptr, result);
}

namespace {

// Makes a folder and the folders above it that are missing; false with the
// reason when a part of the path is no folder or cannot be made.
bool make_dirs(const std::string &path, std::string *error) {
  // The search starts at 1 so that the slash of an absolute path does not give an empty first
  // part: "/a/b" makes "/a", then "/a/b". When no further slash is found, the part is the whole
  // path and the loop ends after it.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = at == std::string::npos ? path : path.substr(0, at);
    struct stat st;
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "cannot make the folder " + part + ": " + strerror(errno);
      return false;
    }
    // mkdir() gives EEXIST for a plain file too, so the kind of entry is checked separately.
    // stat() follows links, so a link to a folder counts as a folder.
    if (!part.empty() && (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      *error = "cannot make the folder " + path + ": " + part + " is not a folder";
      return false;
    }
    if (at == std::string::npos) return true;
  }
}

// Whether `name` is `prefix`, at least `digits` decimal digits, then `suffix`:
// the names of the files and folders a run writes (boot_NN, boot_NN.log,
// frame_NNNN.rgb565, frame_NNNN.png).
bool numbered_name(const char *name, const char *prefix, size_t digits, const char *suffix) {
  const size_t p = strlen(prefix), n = strlen(name), x = strlen(suffix);
  // The length test has to come first: it keeps name + n - x inside the name and leaves room for
  // the digits. For "boot_07.log" the lengths are 11, 5 and 4, so characters 5 and 6 must be
  // digits; "boot_7.log" is one too short, while "boot_100.log" passes because `digits` is a
  // minimum.
  if (n < p + digits + x || strncmp(name, prefix, p) != 0 || strcmp(name + n - x, suffix) != 0) return false;
  for (size_t i = p; i < n - x; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// Removes the entries of a folder for which `own` is true (files only; a
// missing folder has none).
template <typename Own>
void remove_own_files(const std::string &dir, Own own) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  // The names are gathered first and removed after closedir(), so the folder does not change while
  // it is being read.
  std::vector<std::string> names;
  while (const dirent *e = readdir(d))
    if (own(e->d_name)) names.push_back(e->d_name);
  closedir(d);
  for (const std::string &name : names) {
    const std::string path = dir + "/" + name;
    struct stat st;
    // lstat() looks at the entry itself: a symbolic link is removed as a link and its target
    // stays, even when that target is a folder.
    if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) (void)unlink(path.c_str());
  }
}

// The frames a boot wrote into its folder (any other file stays).
void remove_frames(const std::string &dir) {
  remove_own_files(dir, [](const char *name) {
    return numbered_name(name, "frame_", 4, ".rgb565") || numbered_name(name, "frame_", 4, ".png");
  });
}

// An earlier run's frames below a frames folder: the frame files of each
// boot_NN folder, and each such folder that is empty then.
void remove_earlier_frames(const std::string &root) {
  DIR *d = opendir(root.c_str());
  if (!d) return;
  std::vector<std::string> boots;
  while (const dirent *e = readdir(d))
    if (numbered_name(e->d_name, "boot_", 2, "")) boots.push_back(e->d_name);
  closedir(d);
  for (const std::string &boot : boots) {
    const std::string dir = root + "/" + boot;
    struct stat st;
    // A boot_NN that is a link to a folder is passed over here, so no frames are deleted outside
    // the root through it.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    remove_frames(dir);
    (void)rmdir(dir.c_str());  // only when nothing else is left in it
  }
}

// Lowest byte first: F0 FC FF FF gives 0xFFFFFCF0. A unit shorter than four bytes leaves the upper
// bits zero, and bytes after the fourth are ignored.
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
  // False means that the units could not be read, the status unit is missing or the boot config
  // does not parse; the outputs are then not to be relied on. A missing boot config is no failure
  // and counts as flag 0.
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

constexpr int kFrameWidth = 320, kFrameHeight = 480;

// Reads the frames a boot left in its folder (frame_NNNN.rgb565, in order).
void read_screens(const std::string &dir, BootRecord *rec) {
  std::vector<std::string> files;
  // Frames are looked up by number from 0000, and the first missing number ends the list, so
  // files[i] is frame i.
  for (int i = 0;; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/frame_%04d.rgb565", i);
    struct stat st;
    const std::string path = dir + name;
    if (stat(path.c_str(), &st) != 0) break;
    files.push_back(path);
  }
  std::vector<uint16_t> pixels((size_t)kFrameWidth * kFrameHeight);
  for (size_t i = 0; i < files.size(); ++i) {
    FILE *f = fopen(files[i].c_str(), "rb");
    const size_t got = f ? fread(pixels.data(), 2, pixels.size(), f) : 0;
    if (f) fclose(f);
    // A file that cannot be opened or is too short still gets an entry in screens and bar_fill.
    // Without it the later entries would shift, and check_screens() would name the wrong frame.
    if (got != pixels.size()) {
      rec->screens.push_back("unknown");
      rec->bar_fill.push_back(-1);
      rec->screen_problems.push_back(files[i] + ": not a 320x480 frame");
      continue;
    }
    int fill = -1;
    std::string problem;
    rec->screens.push_back(screen_name(pixels.data(), &fill, &problem));
    rec->bar_fill.push_back(fill);
    if (!problem.empty()) rec->screen_problems.push_back("frame " + std::to_string(i) + ": " + problem);
  }
}

// 0xFFFFFC00 is not in progress because its result bits are 0; all four must be set. The finished
// state is left out even with those bits set, unlike in the settle test at the end of run_boots().
bool in_progress_status(uint32_t status) {
  return (status & 0xF0u) == 0xF0u && (status & 0xFFFFFF00u) != kFinishedState;
}

}  // namespace

// The upper 24 bits choose the name, bits 4 to 7 the result, and the lowest four bits are ignored.
// 0xFFFFF8F0 gives "version", 0xFFFFF800 "version (success)" and 0xFFFFF810 "version: result
// 0x10". A state outside the table is shown as an exit code: 0x00001234 gives "fatal exit 0x12".
std::string stage_name(uint32_t status) {
  static const struct {
    uint32_t state;
    const char *name;
  } states[] = {
      {0xFFFFFC00u, "start"},           {0xFFFFF800u, "version"},        {0xFFFFF000u, "verify UA"},
      {0xFFFFE000u, "verify recovery"}, {0xFFFFC000u, "verify amss_fs"}, {0xFFFFA000u, "verify amss"},
      {0xFFFF8000u, "verify dsp"},      {0xFFFF0000u, "verify boot"},    {0xFFFE0000u, "verified"},
      {0xFFF80000u, "update recovery"}, {0xFFF00000u, "update amss_fs"}, {0xFFD00000u, "update amss"},
      {0xFFE00000u, "update dsp"},      {0xFFC00000u, "update boot"},    {0xFF800000u, "update UA"},
      {0xFF000000u, "finished"},
  };
  const uint32_t state = status & 0xFFFFFF00u, result = status & 0xF0u;
  std::string name;
  for (const auto &s : states)
    if (s.state == state) name = s.name;
  char buf[64];
  if (name.empty()) {
    // The fatal exit writes its code in place of the state.
    snprintf(buf, sizeof buf, "fatal exit 0x%X", status >> 8);
    return buf;
  }
  if (result == 0xF0u) return name;
  if (result == 0x00u) return name + " (success)";
  snprintf(buf, sizeof buf, ": result 0x%02X", result);
  return name + buf;
}

std::string screen_name(const uint16_t *pixels, int *bar_fill, std::string *problem) {
  // The fill counts the two end pieces and the columns between them: a filled left end and 40
  // columns make 41, and a frame without a bar gives -1. The order of the tests matters: an
  // unknown, black or error picture is settled before any bar or steps are looked at.
  const ua_test::frame_reading r = ua_test::read_frame(pixels);
  *bar_fill = r.bar ? (r.bar_left_filled ? 1 : 0) + r.bar_columns_filled + (r.bar_right_filled ? 1 : 0) : -1;
  if (r.picture == -2) {
    *problem = r.problem.empty() ? "picture not recognised" : r.problem;
    return "unknown";
  }
  if (r.picture == -1) return "black";
  if (r.picture == 2) return "error";
  if (r.bar) {
    // A bar counts as "finished" when both ends and the column count equal those of a bar drawn at
    // 1.0; one column fewer is still "progress".
    const ua_test::bar_look full = ua_test::expected_bar(1.0);
    const bool is_full =
        r.bar_left_filled == full.left && r.bar_columns_filled == full.columns && r.bar_right_filled == full.right;
    return is_full ? "finished" : "progress";
  }
  if (r.steps > 0) return "steps";
  return r.picture == 0 ? "early" : "steps";
}

// The two paths must name different files, because opening the target with O_TRUNC empties it
// before anything is read. On failure the target may be left half written.
bool copy_image(const std::string &from, const std::string &to) {
  int in = open(from.c_str(), O_RDONLY);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  struct stat st;
  // The target gets its full size before any data, so the regions that are skipped read as zeros
  // and a hole at the end is kept.
  bool ok = fstat(in, &st) == 0 && ftruncate(out, st.st_size) == 0;
  // Copy only the data regions, so the copy stays sparse.
  off_t at = 0;
  std::vector<char> buf(1 << 20);
  while (ok && at < st.st_size) {
    // Each round finds the next data region and the hole behind it. With data only from 4 to 5 MiB
    // of a 10 MiB file, the first round copies that region and sets `at` to 5 MiB; the next search
    // finds no data and ends the loop.
    off_t data = lseek(in, at, SEEK_DATA);
    if (data < 0) break;  // no more data
    off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = st.st_size;
    for (off_t p = data; ok && p < hole;) {
      size_t n = (size_t)((hole - p) < (off_t)buf.size() ? (hole - p) : (off_t)buf.size());
      ssize_t got = pread(in, buf.data(), n, p);
      // A short read is fine, since p moves on by what was read and the rest follows in the next
      // turn. A read of 0 bytes before the hole, or a short write, fails the copy.
      ok = got > 0 && pwrite(out, buf.data(), (size_t)got, p) == got;
      p += got > 0 ? got : 0;
    }
    at = hole;
  }
  close(in);
  // close() stands first so that the target is closed even when the copy has already failed; an
  // error it reports fails the copy too.
  ok = close(out) == 0 && ok;
  return ok;
}

bool check_image_file(const std::string &path, std::string *error) {
  sim_config config;
  sim_config_defaults(&config);
  // The size asked for comes from the simulator's default card, the same defaults that run_boots()
  // starts each boot's config from. The file must match it to the byte, and be writable because
  // the boots write to it.
  const uint64_t bytes = (uint64_t)sim_emmc_card_blocks(&config.emmc) * 512u;
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || access(path.c_str(), R_OK | W_OK) != 0) {
    *error = "cannot open " + path;
    return false;
  }
  if (!S_ISREG(st.st_mode) || (uint64_t)st.st_size != bytes) {
    *error = path + " is not an eMMC image of " + std::to_string(bytes) + " bytes";
    return false;
  }
  return true;
}

// False means that the run could not be carried out: a bad image, a folder that cannot be made or
// a boot that did not start. True means that it came to an end, which can still leave entries in
// failures. After a boot, a power cut leads to the next one, a power-off settles the run, a
// restart is judged by the stored status, and any other outcome is a failure.
bool run_boots(const RunOptions &options, RunReport *report) {
  *report = RunReport();
  std::string image_error;
  if (!check_image_file(options.image, &image_error)) {
    report->failures.push_back(image_error);
    return false;
  }
  // Each planned cut may cost one more boot: with two cuts and an expectation of 3 boots, the
  // limit is 5.
  const int max_boots =
      options.max_boots > 0 ? options.max_boots : (int)options.cut_sectors.size() + options.spec.expected.max_boots;
  g_key_path = options.spec.key_path.c_str();
  const std::string stage_path = options.image + ".stages";
  g_stage_path = stage_path.c_str();
  g_stage_echo = options.echo_log;
  // Without a frames folder the screens are read from one beside the image,
  // removed again after the run.
  std::string frames_root = options.frames_dir, scratch_frames;
  if (frames_root.empty() && options.check_screens) scratch_frames = frames_root = options.image + ".frames";
  std::string folder_error;
  for (const std::string &dir : {frames_root, options.log_dir})
    if (!dir.empty() && !make_dirs(dir, &folder_error)) {
      report->failures.push_back(folder_error);
      return false;
    }
  // The files of an earlier run there are replaced: none of them is left to
  // be taken for this run's.
  if (!frames_root.empty()) remove_earlier_frames(frames_root);
  if (!options.log_dir.empty())
    remove_own_files(options.log_dir, [](const char *name) { return numbered_name(name, "boot_", 2, ".log"); });
  uint32_t flag_unused = 0;
  bool status_known = false;
  uint32_t status_before = 0;
  // Read before the first boot because the boots change the image. Later on, the state read after
  // one boot serves as the start state of the next.
  status_known = read_status(options.image, &status_before, &flag_unused);
  report->start_read = status_known;
  report->start_status = status_before;
  report->start_boot_config_flag = flag_unused;
  // Clears the scratch frames on every return from the loop below. With a frames folder given by
  // the caller, `dir` is empty and the frames stay.
  struct scratch_remover {
    std::string dir;
    ~scratch_remover() {
      if (dir.empty()) return;
      remove_earlier_frames(dir);
      (void)rmdir(dir.c_str());
    }
  } remover{scratch_frames};
  size_t next_cut = 0;
  for (int boot = 1; boot <= max_boots; ++boot) {
    sim_config config;
    sim_config_defaults(&config);
    config.emmc_image = options.image.c_str();
    config.echo_log = options.echo_log;
    // 0 keeps the simulator's own cost.
    if (options.access_cost_ns) config.access_cost_ns = options.access_cost_ns;
    config.pm_device_init_result = options.spec.faults.pmic_fail;
    config.emmc.zero_ocr = options.spec.faults.emmc_zero_ocr;
    char name[32];
    snprintf(name, sizeof name, "boot_%02d", boot);
    std::string frames, log;
    if (!frames_root.empty()) {
      frames = frames_root + "/" + name;
      if (!make_dirs(frames, &folder_error)) {
        report->failures.push_back(folder_error);
        return false;
      }
      config.frame_dir = frames.c_str();
    }
    if (!options.log_dir.empty()) {
      log = options.log_dir + "/" + name + ".log";
      config.log_path = log.c_str();
    }
    BootRecord rec;
    rec.start_status_read = status_known;
    rec.start_status = status_before;
    // One cut is used up per boot, whether it comes or not: cuts 100 and 5 plan sector 100 for
    // boot 1 and sector 5 for boot 2, and boot 3 runs without one.
    if (next_cut < options.cut_sectors.size()) {
      config.emmc.power_cut = true;
      config.emmc.power_cut_sector = options.cut_sectors[next_cut++];
      config.emmc.power_cut_mode = options.cut_mode;
      rec.cut_planned = true;
      rec.cut_sector = config.emmc.power_cut_sector;
    }
    sim_result result;
    (void)unlink(stage_path.c_str());
    std::string boot_error;
    const int started = options.boot ? options.boot(&config, options, &result, &boot_error)
                                     : sim_boot(&config, boot_agent, nullptr, &result);
    // This is about a boot that never began. One that began and ended badly returns 0 here and is
    // judged by its outcome further down.
    if (started != 0) {
      report->failures.push_back("boot " + std::to_string(boot) + " could not be started" +
                                 (boot_error.empty() ? "" : ": " + boot_error));
      return false;
    }
    rec.outcome = result.outcome;
    rec.reason = result.reason;
    rec.imem_magic = result.imem_magic;
    rec.imem_reason = result.imem_reason;
    rec.sectors_written = result.emmc_sectors_written;
    // The count is capped at the log's capacity so that assign() does not read past the stored
    // entries.
    uint32_t logged = result.write_log_count < (uint32_t)SIM_WRITE_LOG_CAPACITY ? result.write_log_count
                                                                                : (uint32_t)SIM_WRITE_LOG_CAPACITY;
    rec.writes.assign(result.write_log, result.write_log + logged);
    rec.board_seconds = (double)result.time_ns / 1e9;
    // Taken from the image and not from the boot's result, so it is what the next boot will find.
    rec.status_read = read_status(options.image, &rec.fota_status, &rec.boot_config_flag);
    status_known = rec.status_read;
    status_before = rec.fota_status;
    if (options.check_screens && !frames.empty()) read_screens(frames, &rec);
    // The stage file is removed before and after each boot. The wrapper appends to it, so lines
    // left over would be counted as this boot's.
    read_stages(stage_path, &rec);
    (void)unlink(stage_path.c_str());
    report->boots.push_back(rec);
    if (options.verbose) {
      std::string cut;
      if (rec.cut_planned && rec.outcome == SIM_POWER_CUT)
        cut = ", power cut at sector " + std::to_string(rec.cut_sector);
      else if (rec.cut_planned)
        cut = ", the power cut planned at sector " + std::to_string(rec.cut_sector) + " never came";
      printf("=== boot %d ended: %s (%s) after %.3f s of board time, %u sectors written%s\n", boot,
             sim_outcome_name(rec.outcome), rec.reason.c_str(), rec.board_seconds, rec.sectors_written, cut.c_str());
      if (rec.status_read)
        printf("=== fota status %s, boot config flag %s\n", hex32(rec.fota_status).c_str(),
               hex32(rec.boot_config_flag).c_str());
      else
        printf("=== fota status unreadable\n");
      // With echo_log on, the wrapper prints stages as they happen, and this list would repeat
      // them.
      if (!options.echo_log && !rec.stages.empty()) {
        std::string line;
        for (uint32_t st : rec.stages) line += (line.empty() ? "" : ", ") + stage_name(st);
        printf("=== stages: %s\n", line.c_str());
      }
      if (!rec.screens.empty()) {
        std::string shown;
        for (size_t i = 0; i < rec.screens.size(); ++i) {
          // Repeats are folded except for the bar: black, black, early, progress, progress is
          // shown as "black, early, progress, progress".
          if (i && rec.screens[i] == rec.screens[i - 1] && rec.screens[i] != "progress") continue;
          if (!shown.empty()) shown += ", ";
          shown += rec.screens[i];
        }
        printf("=== %zu frame(s): %s\n", rec.screens.size(), shown.c_str());
      }
      fflush(stdout);
    }
    // A cut boot is followed by another without a look at the status; it still counts towards
    // max_boots.
    if (rec.outcome == SIM_POWER_CUT) continue;
    if (rec.outcome == SIM_POWER_OFF) {
      report->settled = true;
      return true;
    }
    if (rec.outcome != SIM_RESTART) {
      report->failures.push_back("boot " + std::to_string(boot) + " ended " + sim_outcome_name(rec.outcome) +
                                 " (" + rec.reason + ")");
      // True, because the boots did take place: the caller can go on to check the end state and
      // report both.
      return true;
    }
    if (!rec.status_read) {
      report->failures.push_back("boot " + std::to_string(boot) + ": the trim area cannot be read");
      return true;
    }
    // A restart goes on to another boot while the result bits are all set and neither stop flag
    // is. The finished state is not excluded: 0xFF0000F0 with flag 0 boots once more, while
    // 0xFF000000 settles the run.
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

// Every boot that starts with an update in progress shows the early screen
// first (after the black of the display's start); within a boot the bar
// never goes back; the run's last frame is the expected screen.
//
// A boot that starts in the finished state draws nothing (the screen plan
// comes from the package, which is not read then). When the power was cut
// after the run was recorded finished but before the finish stage drew its
// picture, the run's last drawn frame is still the bar of the update phase:
// the finished state reached by the cut boot stands for the finished
// picture then.
void check_screens(const RunOptions &options, RunReport *report) {
  std::string last = "none";
  for (size_t b = 0; b < report->boots.size(); ++b) {
    const BootRecord &rec = report->boots[b];
    // For example, boot 1 is cut with the bar as its last frame, and boot 2 starts in the finished
    // state and draws nothing: `last` then turns from "progress" into "finished". Any other last
    // screen is left as it is.
    const bool resumes_finished = b > 0 && rec.start_status_read && rec.screens.empty() &&
                                  (rec.start_status & 0xFFFFFF00u) == kFinishedState &&
                                  (rec.start_status & 0xF0u) == 0xF0u &&
                                  report->boots[b - 1].outcome == SIM_POWER_CUT;
    if (resumes_finished && last == "progress") last = "finished";
    const std::string boot = "boot " + std::to_string(b + 1) + ": ";
    for (const std::string &p : rec.screen_problems) report->failures.push_back(boot + p);
    if (rec.screens.empty()) continue;
    last = rec.screens.back();
    // The panel is cleared to black when the display starts; the first
    // picture is the early screen, or the error screen when the run fails
    // before the package is read.
    size_t first = 0;
    while (first < rec.screens.size() && rec.screens[first] == "black") ++first;
    // A boot whose frames are all black has no first picture to judge, which the bound on `first`
    // covers.
    if (rec.start_status_read && in_progress_status(rec.start_status) && first < rec.screens.size() &&
        rec.screens[first] != "early" && rec.screens[first] != "error")
      report->failures.push_back(boot + "the first picture shows " + rec.screens[first] + ", not the early screen");
    // Starts afresh for each boot, so a bar that begins lower after a restart is no step back.
    int shown = -1;
    for (size_t i = 0; i < rec.bar_fill.size(); ++i) {
      if (rec.bar_fill[i] < 0) continue;
      if (rec.bar_fill[i] < shown)
        report->failures.push_back(boot + "the bar goes back from " + std::to_string(shown) + " to " +
                                   std::to_string(rec.bar_fill[i]) + " pieces at frame " + std::to_string(i));
      // The highest fill so far is kept, so 10, 7, 8 gives two failures, both measured against 10.
      shown = std::max(shown, rec.bar_fill[i]);
    }
  }
  const std::string &want = options.spec.expected.last_screen;
  if (!want.empty() && last != want) report->failures.push_back("the last screen is " + last + ", expected " + want);
  else if (!want.empty()) report->checked.push_back("the last screen " + last);
}

// Call it after run_boots(), with the same options. An expectation that is negative or empty is
// skipped, a match goes into `checked` and a mismatch into `failures`. The checks go on after a
// mismatch, so one run shows them together; only an unreadable trim area ends them early.
void check_end_state(const RunOptions &options, RunReport *report) {
  if (report->boots.empty()) return;
  const Expected &e = options.spec.expected;
  const BootRecord &last = report->boots.back();
  auto fail = [&](const std::string &what) { report->failures.push_back(what); };
  const std::string outcome = last.outcome == SIM_RESTART ? "restart"
                              : last.outcome == SIM_POWER_OFF ? std::string("power_off")
                                                              : sim_outcome_name(last.outcome);
  if (outcome != e.outcome) fail("last boot ended " + outcome + ", expected " + e.outcome);
  // The IMEM values are looked at only when the last boot ended in a restart. The magic is then
  // required whatever the spec says, while the reason is compared only if the spec gives one.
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
    // A missing unit fails even when 0 is expected, although v is 0 then too.
    if (s == units.end() || v != (uint32_t)e.fota_status)
      fail("fota status " + hex32(v) + ", expected " + hex32((uint64_t)e.fota_status));
    else
      report->checked.push_back("fota status " + hex32(v) + " (" + stage_name(v) + ")");
  }
  if (e.boot_config_flag >= 0) {
    auto b = units.find(UNIT_BOOT_CONFIG);
    boot_config bc = {0, 0, 0, 0};
    if (b == units.end() || !boot_config_parse(b->second.data(), (uint32_t)b->second.size(), &bc)) {
      fail("boot config missing or unreadable");
    } else {
      if (bc.flag != (uint32_t)e.boot_config_flag)
        fail("boot config flag " + hex32(bc.flag) + ", expected " + hex32((uint64_t)e.boot_config_flag));
      // A flag other than 0 is accepted only together with these partition values; with an
      // expected flag of 0 they are not looked at.
      if (e.boot_config_flag != 0 && (bc.partition5 != 5 || bc.partition3 != 3 || bc.partition0 != 0))
        fail("boot config partition values not 5, 3, 0");
      else if (bc.flag == (uint32_t)e.boot_config_flag)
        report->checked.push_back("boot config flag " + hex32(bc.flag));
    }
  }
  // Negative skips the check, 1 asks for the unit to be there, and any other value asks for it to
  // be absent.
  if (e.unit_2403 >= 0) {
    const bool present = units.count(UNIT_FATAL_EXIT_STATUS) != 0;
    if (present != (e.unit_2403 == 1))
      fail(std::string("unit 2403 ") + (present ? "present" : "absent") + ", expected " +
           (e.unit_2403 == 1 ? "present" : "absent"));
    else
      report->checked.push_back(std::string("unit 2403 ") + (present ? "present" : "absent"));
  }
  // The bytes are compared as text, so the expected string has to be spelled exactly as
  // hex_bytes() writes it.
  for (const auto &u : e.unit_bytes) {
    auto it = units.find(u.first);
    const std::string id = "unit " + std::to_string(u.first);
    if (it == units.end())
      fail(id + " absent, expected " + u.second);
    else if (hex_bytes(it->second) != u.second)
      fail(id + " holds " + hex_bytes(it->second) + ", expected " + u.second);
    else
      report->checked.push_back(id + " as expected");
  }
  // A unit that no row of the unit table names would go unchecked.
  for (const auto &u : units)
    if (!find_ta_unit(u.first))
      fail("unit " + std::to_string(u.first) + " (" + std::to_string(u.second.size()) +
           " bytes) is not in the trim-area unit table");
  if (options.check_screens) check_screens(options, report);
  if (!e.y5_boot_sha256.empty()) {
    const std::string got = partition_sha256(options.image, kY5BootFirstBlock, kY5BootBlockCount);
    if (got != e.y5_boot_sha256) fail("partition y5_boot has sha256 " + got + ", expected " + e.y5_boot_sha256);
    else report->checked.push_back("partition y5_boot sha256 " + got.substr(0, 16) + "...");
  }
  // A partition can be checked twice, by the hash of its first bytes and by the hash of its whole
  // range; either check is skipped when the spec has no entry under its name.
  for (const Partition &p : options.spec.partitions) {
    auto start = e.partition_start_sha256.find(p.name);
    if (start != e.partition_start_sha256.end()) {
      const uint64_t bytes = start->second.first;
      const std::string got = range_sha256(options.image, (uint64_t)p.first * 512, bytes);
      // A length beyond the partition fails even with a matching hash, because the range would run
      // past its end: 8 blocks hold 4096 bytes, so an expected start of 5000 bytes cannot pass.
      if (bytes > (uint64_t)p.count * 512 || got != start->second.second)
        fail("partition " + p.name + " does not start with the expected " + std::to_string(bytes) + " bytes");
      else
        report->checked.push_back("partition " + p.name + " starts with the expected " + std::to_string(bytes) +
                                  " bytes");
    }
    auto it = e.partition_sha256.find(p.name);
    if (it == e.partition_sha256.end()) continue;
    const std::string got = partition_sha256(options.image, p.first, p.count);
    if (got != it->second) fail("partition " + p.name + " has sha256 " + got + ", expected " + it->second);
    else report->checked.push_back("partition " + p.name + " sha256 " + got.substr(0, 16) + "...");
  }
}

}  // namespace scenario
