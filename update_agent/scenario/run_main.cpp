// ua_run: boots the simulated phone over an eMMC image until the boot chain
// stops, with optional power cuts, and checks the end state.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "board/emu/emu_core.h"
#include "board/emu/emu_elf.h"
#include "runner.h"
#include "trim_area/ta_units.h"
#include "tool_options.h"

// The ELF image the emulated core boots (--emu), found before any boot.
static std::string core_image;

// --emu: each boot runs the arm build's image on the emulated core.
static int boot_on_core(const sim_config *config, const scenario::RunOptions &options, sim_result *result,
                        std::string *error) {
  emu_options emu;
  emu_options_defaults(&emu);
  emu.image_path = core_image.c_str();
  emu.tcb_key_path = options.spec.key_path.empty() ? nullptr : options.spec.key_path.c_str();
  return emu_boot(config, &emu, result, nullptr, error);
}

// Where the arm preset puts the image below its build folder.
static const char kImageInArmBuild[] = "update_agent/image/update_agent.elf";

// The arm build beside the build this ua_run belongs to (build/arm beside
// build/host, wherever the checkout lies now): found from the program's own
// path, whose build folder lies UA_RUN_BUILD_ROOT above it.
static std::string image_beside_this_build() {
  char self[PATH_MAX], root[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = 0;
  const std::string folder = std::string(self).substr(0, std::string(self).rfind('/'));
  if (!realpath((folder + "/" UA_RUN_BUILD_ROOT).c_str(), root)) return "";
  const std::string build = root;
  return build.substr(0, build.rfind('/')) + "/arm/" + kImageInArmBuild;
}

static bool is_file(const std::string &path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Picks the image: --emu-image, else $UA_EMU_IMAGE, else the arm build
// beside this build, else the arm build of the checkout this ua_run was
// built from; a path given that is no ELF image, or none found, is named
// with where it was looked for and how to give one.
static bool find_core_image(const std::string &option_path, std::string *error) {
  const char *env = getenv("UA_EMU_IMAGE");
  std::string given = option_path, how = "--emu-image " + option_path;
  if (given.empty() && env && *env) given = env, how = std::string("UA_EMU_IMAGE=") + env;
  std::vector<std::pair<std::string, std::string>> tried;
  if (!given.empty()) {
    tried.push_back({given, how});
  } else {
    tried.push_back({image_beside_this_build(), "the arm build beside this build"});
    tried.push_back({UA_RUN_CHECKOUT_IMAGE, "the arm build of the checkout ua_run was built from"});
  }
  for (const auto &candidate : tried) {
    if (!is_file(candidate.first)) continue;
    emu_elf elf;
    std::string why;
    if (emu_elf_read(candidate.first.c_str(), &elf, &why) != 0) {
      *error = "--emu: " + candidate.first + " (" + candidate.second + ") is no update agent image: " + why;
      return false;
    }
    core_image = candidate.first;
    return true;
  }
  *error = "--emu: no update agent image at";
  for (const auto &candidate : tried)
    if (!candidate.first.empty()) *error += " " + candidate.first + " (" + candidate.second + ")";
  *error += ": build the arm preset in the checkout (cmake --preset arm -G Ninja && cmake --build build/arm), "
            "or name the ELF with --emu-image ELF or UA_EMU_IMAGE=ELF";
  return false;
}

static const char kUsage[] =
    "usage: ua_run --emmc IMAGE --expect FILE [--cut SECTOR]... [--cut-mode clean|torn|garbage]\n"
    "              [--frames DIR] [--logs DIR] [--max-boots N] [--access-ns NS] [--emu]\n"
    "              [--emu-image ELF] [--quiet]\n"
    "  boots the update agent once per process until the run is over; each\n"
    "  --cut cuts the power in the next boot when it is about to write that\n"
    "  sector (counted from 0 in the boot; a cut that never comes, beyond the\n"
    "  boot's writes, fails the run); exit 0 when the end state matches;\n"
    "  IMAGE is an eMMC image as ua_mkimage writes it (it is never created here);\n"
    "  --max-boots 0 (the default) allows the cuts + the expectation's boots;\n"
    "  --access-ns sets the board time of one register access (0: 1000 ns);\n"
    "  --emu boots the arm build's image on the emulated core: --emu-image ELF\n"
    "  (which implies --emu), else $UA_EMU_IMAGE, else the arm build beside the\n"
    "  build ua_run lies in (build/arm beside build/host), else the arm build of\n"
    "  the checkout ua_run was built from\n";

// The longest register access the board is given: below one tick of the
// 32 kHz sleep clock (30.5 us). An access that takes longer lets the clock
// step past the end of a wait, and the boot hangs to its time limit.
constexpr uint32_t kMaxAccessNs = 30000;

// What a person needs to know beside the end check: a planned power cut
// that never came (the boot wrote fewer sectors: the run tested no cut
// there, which fails the run), and an image whose run was over before this
// one began (a run writes to the image: an earlier run used it).
static void explain_failures(const scenario::RunOptions &options, scenario::RunReport *report) {
  std::vector<std::string> first;
  for (size_t b = 0; b < report->boots.size(); ++b) {
    const scenario::BootRecord &rec = report->boots[b];
    if (!rec.cut_planned || rec.outcome == SIM_POWER_CUT) continue;
    first.push_back("the power cut planned at sector " + std::to_string(rec.cut_sector) + " of boot " +
                    std::to_string(b + 1) + " never came: that boot wrote " + std::to_string(rec.sectors_written) +
                    " sectors, so its --cut must lie below that (counted from 0); no cut was tested there");
  }
  const uint32_t over = BOOT_CONFIG_FLAG_RUN_OVER | BOOT_CONFIG_FLAG_EXTERNAL_STOP;
  const bool over_at_start = report->start_read && ((report->start_boot_config_flag & over) != 0 ||
                                                    (report->start_status & 0xF0u) != 0xF0u);
  if (over_at_start && !report->failures.empty()) {
    char words[96];
    snprintf(words, sizeof words, "fota status 0x%08X, boot config flag 0x%08X", report->start_status,
             report->start_boot_config_flag);
    first.push_back("the image's update was over before this run began (" + std::string(words) +
                    "): an earlier run used " + options.image +
                    "; write it again with ua_mkimage (or run a copy made before the first run) to run it once more");
  }
  report->failures.insert(report->failures.begin(), first.begin(), first.end());
}

int main(int argc, char **argv) {
  scenario::RunOptions options;
  options.echo_log = true;
  options.verbose = true;
  std::string expect, emu_image;
  bool emu = false, quiet = false;
  uint32_t max_boots = 0;
  tool_options::Parser parser("ua_run", kUsage);
  parser.text("--emmc", &options.image);
  parser.text("--expect", &expect);
  parser.numbers("--cut", &options.cut_sectors, 0, UINT32_MAX);
  parser.choice("--cut-mode", &options.cut_mode,
                {{"clean", SIM_CUT_CLEAN}, {"torn", SIM_CUT_TORN}, {"garbage", SIM_CUT_GARBAGE}});
  parser.text("--frames", &options.frames_dir);
  parser.text("--logs", &options.log_dir);
  parser.number("--max-boots", &max_boots, 0, 1000);
  parser.flag("--emu", &emu);
  parser.text("--emu-image", &emu_image);
  parser.number("--access-ns", &options.access_cost_ns, 0, kMaxAccessNs);
  parser.flag("--quiet", &quiet);
  const int parsed = parser.parse(argc, argv);
  if (parsed >= 0) return parsed;
  if (options.image.empty()) return parser.refuse("--emmc IMAGE is needed");
  if (expect.empty()) return parser.refuse("--expect FILE is needed");
  options.max_boots = (int)max_boots;
  if (!emu_image.empty()) emu = true;
  if (emu) options.boot = boot_on_core;
  if (quiet) options.echo_log = false;
  std::string error;
  if (!scenario::check_image_file(options.image, &error) || !scenario::read_run_spec(expect, &options.spec, &error) ||
      (emu && !find_core_image(emu_image, &error))) {
    fprintf(stderr, "ua_run: %s\n", error.c_str());
    return 2;
  }
  scenario::RunReport report;
  if (!scenario::run_boots(options, &report)) {
    fprintf(stderr, "ua_run: %s\n", report.failures.empty() ? "run failed" : report.failures[0].c_str());
    return 1;
  }
  scenario::check_end_state(options, &report);
  explain_failures(options, &report);
  // A run with nothing compared passes nothing.
  if (report.checked.empty() && report.failures.empty())
    report.failures.push_back("nothing of the end state was compared: " + expect + " names no check");
  for (const std::string &c : report.checked) printf("=== checked: %s\n", c.c_str());
  for (const std::string &f : report.failures) printf("FAIL: %s\n", f.c_str());
  printf("=== verdict: %s after %zu boot(s)\n", report.ok() ? "PASS" : "FAIL", report.boots.size());
  return report.ok() ? 0 : 1;
}
