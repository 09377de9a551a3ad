// The wipe sequence: decide from trim-area unit 3110 and the recovery
// command file whether a data wipe is due, format the four data partitions
// as ext4 in child processes while recording the step under way, reset the
// modem and restart the phone.
#pragma once

#include <stdint.h>

#include <string>

// Trim-area unit that records the wipe's progress (4 bytes, little-endian).
#define TA_UNIT_WIPE_STATE 3110u
#define WIPE_STATE_IDLE 80
#define WIPE_STATE_FIRST_STEP 171

// Request that starts a wipe: the whole content of the command file.
#define WIPE_REQUEST_LINE "--wipe_data\n"
#define WIPE_REQUEST_BUFFER_SIZE 32

#define WIPE_MKE2FS_PATH "./system/bin/mke2fs"
#define WIPE_FORMAT_STEP_COUNT 4

struct WipeFormatStep {
  int32_t state;           // unit value written before the format
  const char* block_size;  // "-b" argument
  const char* device;      // block device formatted
};

// The steps in order.
extern const WipeFormatStep kWipeFormatSteps[WIPE_FORMAT_STEP_COUNT];

// Where the tool finds what it opens itself. On the phone the root is empty
// and every path is the phone's own; a simulated run puts a folder in front
// of each of them. The arguments given to mke2fs never change.
struct WipeSettings {
  std::string root;
  std::string Path(const char* absolute_path) const { return root + absolute_path; }
};

// Whether `content` (what the command file holds) requests a wipe.
bool wipe_is_requested(const char* content, size_t size);

// Runs the decision and, when due, the wipe up to the restart call.
// Returns 0 (also when the restart call came back).
int wipedata_run(const WipeSettings& settings);
