// The boot runner: boots the simulated phone over an eMMC image, one fresh
// process per boot, as the boot chain does (boot again after a restart while
// the update is in progress and after a power cut; stop after a power-off or
// once the run is over), optionally cutting the power, then checks the end
// state against the expectation.
#ifndef UA_SCENARIO_RUNNER_H
#define UA_SCENARIO_RUNNER_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "board/sim/sim_board.h"
#include "scenario.h"

namespace scenario {

struct RunOptions;
// Runs one boot of the phone over config (a fresh process) and fills the
// result; 0 when the boot ran. The default boots the host build of the
// agent; the emulated core's runner boots the arm build's image.
using BootFunction = int (*)(const sim_config *config, const RunOptions &options, sim_result *result,
                             std::string *error);

// The default: one boot of the host build of the agent.
int boot_host_build(const sim_config *config, const RunOptions &options, sim_result *result, std::string *error);

struct RunOptions {
  std::string image;
  BootFunction boot = nullptr;  // null: the host build of the agent
  RunSpec spec;
  // Power cuts: the i-th entry cuts the i-th boot of the run that follows
  // the previous cut (the first one cuts boot 1) when it is about to write
  // that sector (counted from 0 within the boot).
  std::vector<uint32_t> cut_sectors;
  int cut_mode = SIM_CUT_CLEAN;
  std::string frames_dir;  // per boot: frames_dir/boot_NN
  std::string log_dir;     // per boot: log_dir/boot_NN.log
  bool echo_log = false;
  bool verbose = false;    // one line per boot on stdout
  // Screen checks: frames are captured (into frames_dir, or a folder beside
  // the image that is removed afterwards) and read back after each boot.
  bool check_screens = true;
  int max_boots = 0;       // 0: cuts + the expectation's max_boots
  // Virtual time per register access (0: the board's default of 1 us). The
  // waits of the run (the second before the restart, the fatal exit's 20 s)
  // poll the sleep clock: longer accesses make them cheaper to simulate.
  uint32_t access_cost_ns = 0;
};

struct BootRecord {
  int outcome = 0;
  std::string reason;
  uint32_t imem_magic = 0, imem_reason = 0;
  bool status_read = false;
  uint32_t fota_status = 0;
  uint32_t boot_config_flag = 0;
  uint32_t sectors_written = 0;
  std::vector<sim_sector_range> writes;  // write requests of this boot
  double board_seconds = 0;
  bool cut_planned = false;
  uint32_t cut_sector = 0;             // the planned cut's sector, counted from 0 in the boot
  bool start_status_read = false;
  uint32_t start_status = 0;           // fota status when the boot began
  std::vector<std::string> screens;    // what each captured frame shows (screen_name)
  std::vector<int> bar_fill;           // per frame: filled bar pieces, -1 without a bar
  std::vector<std::string> screen_problems;  // frames that could not be read
  std::vector<uint32_t> stages;        // fota status words the boot wrote, in order
  // Per stage: the sectors the card had taken before its status write and
  // after it (a cut between the two may leave either status).
  std::vector<std::pair<uint32_t, uint32_t>> stage_sectors;
};

struct RunReport {
  std::vector<BootRecord> boots;
  std::vector<std::string> failures;  // empty: the end state is the expected one
  std::vector<std::string> checked;   // what the end check compared and found right
  bool settled = false;               // the boot chain stopped by its rule
  // The image's fota status and boot config flag before the first boot.
  bool start_read = false;
  uint32_t start_status = 0, start_boot_config_flag = 0;
  bool ok() const { return settled && failures.empty(); }
};

// The image file must exist and be of the simulated card's size (ua_mkimage
// writes it so): the boots never create or grow one.
bool check_image_file(const std::string &path, std::string *error);
// Boots until the run settles; false (with the reason in the failures) when
// the image is refused or a boot cannot be started.
bool run_boots(const RunOptions &options, RunReport *report);
// A fota status word as a person reads it: "verify amss", "finished",
// "version: result 0x70", "fatal exit 0x80002e".
std::string stage_name(uint32_t status);

// The screen rules over the boots' captured frames (part of the end check).
void check_screens(const RunOptions &options, RunReport *report);
// Checks the image and the last boot against the expectation.
void check_end_state(const RunOptions &options, RunReport *report);

// What a captured frame shows: "early" (the update picture alone), "progress"
// (a bar short of full), "finished" (the full bar), "error", "steps" (dots,
// no bar), "black", or "unknown".
std::string screen_name(const uint16_t *pixels, int *bar_fill, std::string *problem);

// Copies a (sparse) image file.
bool copy_image(const std::string &from, const std::string &to);

}  // namespace scenario

#endif
