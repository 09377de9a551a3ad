// The fota state machine: start sequence, package preparation, the state
// table dispatch, recorded failures and the boot config at the end of a run.
#include <string.h>

#include "agent/display_plan.h"
#include "agent/fota/fota.h"
#include "agent/heap.h"
#include "agent/log.h"
#include "agent/package/package_security.h"
#include "agent/package/version_check.h"
#include "agent/ui.h"
#include "trim_area/ta_units.h"
#include "trim_area/vorrel.h"

// The run is driven by one persistent status word: run_loop reads it, calls the stage for its
// state, and the stages record the next state before returning, so a restart continues from the
// last state written. Before the loop, fota_main opens the trim area, registers the partitions
// and, unless the run is already in its finished state, has prepare_package fill package_info,
// gpWork and gpRam, which the stages then share. A failure that may be recorded goes through
// fota_fail, which ends the run in an orderly way; the others end in fatal_exit, which does not
// return.
uint8_t *gpWork;
uint32_t gpWork_size;
uint8_t *gpRam;

static update_package_header package_header;
// Filled by prepare_package and read by the stages. It stays zeroed when a run restarts in
// FOTA_ST_FINISHED, so fota_finish must not depend on it.
static update_package_info package_info;
static uint8_t *package_data;

// In these six states fota_fail and fota_check_result refuse to record a result and take the fatal
// exit instead, so a new update state has to be added here as well as to the dispatch.
static int is_update_state(uint32_t state) {
  return state == FOTA_ST_UPDATE_RECOVERY || state == FOTA_ST_UPDATE_AMSS_FS || state == FOTA_ST_UPDATE_AMSS ||
         state == FOTA_ST_UPDATE_DSP || state == FOTA_ST_UPDATE_BOOT || state == FOTA_ST_UPDATE_UA;
}

static int is_known_state(uint32_t state) {
  switch (state) {
    case FOTA_ST_START: case FOTA_ST_VERSION: case FOTA_ST_VERIFY_UA: case FOTA_ST_VERIFY_RECOVERY:
    case FOTA_ST_VERIFY_AMSS_FS: case FOTA_ST_VERIFY_AMSS: case FOTA_ST_VERIFY_DSP: case FOTA_ST_VERIFY_BOOT:
    case FOTA_ST_VERIFIED: case FOTA_ST_FINISHED: case FOTA_ST_UNUSED_1: case FOTA_ST_UNUSED_2:
    case FOTA_ST_UNUSED_3:
      return 1;
    default:
      return is_update_state(state);
  }
}

// Unknown values are only logged and the state bits are returned regardless, which leaves
// rejecting them to the default case of run_loop. For example, 0xFFFFF0F1 splits into state
// FOTA_ST_VERIFY_UA, result in progress (0xF0) and number 1.
uint32_t fota_state_decode(uint32_t status) {
  uint32_t state = status & FOTA_STATE_MASK;
  uint32_t result = status & FOTA_RESULT_MASK;
  if (!is_known_state(state)) {
    LOG_RAW("\n");
    LOG_WARN("Unknown status: 0x%x\n", state);
  }
  switch (result) {
    case FOTA_RESULT_SUCCESS: case FOTA_RESULT_UNDEFINED: case FOTA_RESULT_ERROR: case FOTA_RESULT_SECURITY_FAIL:
    case FOTA_RESULT_BACKUP_AREA: case FOTA_RESULT_ENGINE_VERIFY: case FOTA_RESULT_VERSION:
    case FOTA_RESULT_IN_PROGRESS:
      break;
    default: LOG_WARN("Unknown result: 0x%x\n", result);
  }
  return state;
}

// The three setters change only the caller's copy; nothing persists until fota_status_write.
// Setting FOTA_ST_VERSION on 0xFFFFFCF1 gives 0xFFFFF8F1, with result and number kept.
void fota_set_state(uint32_t *status, uint32_t state) { *status = (*status & ~FOTA_STATE_MASK) | (state & FOTA_STATE_MASK); }
void fota_set_result(uint32_t *status, uint32_t result) {
  *status = (*status & ~FOTA_RESULT_MASK) | (result & FOTA_RESULT_MASK);
}
void fota_set_number(uint32_t *status, uint32_t number) {
  *status = (*status & ~FOTA_NUMBER_MASK) | (number & FOTA_NUMBER_MASK);
}

void fota_write_boot_config(uint32_t status) {
  boot_config config;
  memset(&config, 0, sizeof config);
  // The whole structure is written back below, so it is read first to keep the fields and flag
  // bits this function does not set.
  if (!boot_config_read(&config)) {
    LOG_ERROR("boot_config_read error\n");
    fatal_exit(FATAL_BOOT_CONFIG_READ);
  }
  config.flag &= ~BOOT_CONFIG_FLAG_RUN_END_BITS;
  // In progress and still in FOTA_ST_VERIFIED is the pair fota_verified leaves when it stops for
  // an external increment. A failure recorded in that same state carries another result and
  // therefore counts as run over.
  if ((status & FOTA_RESULT_MASK) == FOTA_RESULT_IN_PROGRESS && (status & FOTA_STATE_MASK) == FOTA_ST_VERIFIED)
    config.flag |= BOOT_CONFIG_FLAG_EXTERNAL_STOP;
  else
    config.flag |= BOOT_CONFIG_FLAG_RUN_OVER;
  config.partition5 = 5;
  config.partition3 = 3;
  config.partition0 = 0;
  if (!boot_config_write(&config)) {
    LOG_ERROR("boot_config_write error\n");
    fatal_exit(FATAL_BOOT_CONFIG_WRITE);
  }
}

// The result is written before "cache" is erased. If the board restarts in between, fota_main
// finds a result other than in progress and comes back here through fota_check_result, which
// repeats the erase and the boot config.
void fota_fail(uint32_t status, uint32_t result) {
  if (result == FOTA_RESULT_UNDEFINED || is_update_state(status & FOTA_STATE_MASK)) fatal_exit(FATAL_NOT_RECORDABLE);
  fota_set_result(&status, result);
  if (!fota_status_write(status)) {
    LOG_ERROR("fota_status_write error\n");
    fatal_exit(FATAL_FAIL_STATUS_WRITE);
  }
  if (format_cache() != 0) fatal_exit(FATAL_NOT_RECORDABLE);
  fota_write_boot_config(status);
}

// Decides whether a result may be recorded. 0x20 outside the update states goes to fota_fail and
// returns, so the caller must still end the run itself; a value outside the list, such as 0x60 or
// even in progress (0xF0), is fatal.
void fota_check_result(uint32_t status, uint32_t result) {
  if (is_update_state(status & FOTA_STATE_MASK) || result == FOTA_RESULT_SUCCESS || result == FOTA_RESULT_UNDEFINED) {
    LOG_INFO("Result is Success or Undefined Error \n");
    fatal_exit(FATAL_RESULT_NOT_ALLOWED);
  }
  switch (result) {
    case FOTA_RESULT_ERROR: case FOTA_RESULT_SECURITY_FAIL: case FOTA_RESULT_BACKUP_AREA:
    case FOTA_RESULT_ENGINE_VERIFY: case FOTA_RESULT_VERSION:
      LOG_INFO("Result Not Default(Except Success and Undefined Error)\n");
      fota_fail(status, result);
      return;
    default:
      LOG_INFO("Result isn't Defined \n");
      fatal_exit(FATAL_RESULT_UNKNOWN);
  }
}

// Must come after the last status or boot config write of the run, as it closes the trim area.
void fota_close(void) {
  if (!vorrel_close()) {
    LOG_ERROR("vorrel close error\n");
    fatal_exit(FATAL_TA_CLOSE);
  }
  (void)ui_close();
}

int fota_start(uint32_t status, const update_package_info *info) {
  (void)info;
  // The icon is chosen from the recorded status, so it has to be shown before the next state is
  // written. A display failure never stops the update.
  if (display_show_icon() != 0) LOG_WARN("UI failed\n");
  fota_set_state(&status, FOTA_ST_VERSION);
  if (!fota_status_write(status)) fatal_exit(FATAL_START_STATUS_WRITE);
  return 0;
}

int fota_verified(uint32_t status, const update_package_info *info) {
  if (display_show_icon() != 0) LOG_WARN("UI failed\n");
  if (info && info->record[IT_EXTERNAL]) {
    // The status word is left at FOTA_ST_VERIFIED and in progress, which makes
    // fota_write_boot_config choose the external stop; returning 1 then ends the loop.
    fota_write_boot_config(status);
    return 1;
  }
  fota_set_state(&status, FOTA_ST_UPDATE_RECOVERY);
  if (!fota_status_write(status)) fatal_exit(FATAL_VERIFIED_STATUS_WRITE);
  return 0;
}

// "cache" is erased before success is recorded. A restart in between finds the finished state
// still in progress, and fota_main lets it back in here without needing the package. If success
// was already recorded, only the erase and the boot config are repeated.
int fota_finish(uint32_t status, const update_package_info *info) {
  (void)info;
  if (display_show_icon() != 0) LOG_ERROR("display_show_icon error\n");
  if (format_cache() != 0) {
    LOG_ERROR("Format cache partiton error\n");
    fatal_exit(FATAL_FINISH_CACHE);
  }
  if ((status & FOTA_RESULT_MASK) == FOTA_RESULT_IN_PROGRESS) {
    fota_set_result(&status, FOTA_RESULT_SUCCESS);
    if (!fota_status_write(status)) fatal_exit(FATAL_FINISH_STATUS_WRITE);
  }
  fota_write_boot_config(status);
  return 1;
}

static int status_reader(uint32_t *status) { return vorrel_read_ta_fota_status(status); }

// The alignment must be a power of two. With 0x40000, address 0x12345 moves up to 0x40000 and
// 0x80000 stays, so callers allocate one alignment unit extra to cover the shift.
static void *align_up(void *p, uint32_t align) {
  uintptr_t a = (uintptr_t)p;
  return (void *)((a + align - 1) & ~(uintptr_t)(align - 1));
}

// Reads, checks and lays out the package; 0 to run the loop.
static int prepare_package(uint32_t status) {
  // The display plan cannot be built until the increment sizes have been read, so this first
  // screen comes before display_init.
  display_early_icon();
  uint32_t loaded = read_update_package(&package_header, &package_info, &package_data, read_cache);
  if (loaded == 0) {
    LOG_ERROR("Package in cache partition not accepted\n");
    fota_check_result(status, FOTA_RESULT_ERROR);
    return -1;
  }
  int check = 0;
  if (package_header.security_flag == 0) {
    check = package_security_check(status, &package_info, 0);
  } else {
    int needs = 0;
    for (uint32_t t = 0; t < IT_EXTERNAL; ++t)
      if (package_info.record[t]) needs = 1;
    if (needs) check = package_security_check(status, &package_info, 1);
  }
  if (check != 0) {
    LOG_ERROR("Verification of package in cache partition failed. Package not accepted\n");
    return -1;
  }
  display_package_sizes sizes;
  memset(&sizes, 0, sizeof sizes);
  sizes.has_external = package_info.record[IT_EXTERNAL] != 0;
  for (uint32_t t = 0; t < DISPLAY_INCREMENT_TYPES; ++t)
    if (package_info.record[t] && package_info.data[t])
      sizes.data_size[t] = ((const increment_record *)package_ptr(package_info.record[t]))->data_size;
  // The stages look up their plan entry through this reader, so it is set before the loop starts.
  display_set_status_reader(status_reader);
  if (display_init(&sizes) != 0) LOG_ERROR("display_init error\n");

  uint32_t amss = fota_partition_bytes("amss");
  if (amss == 0) {
    LOG_ERROR(" get temp buffer size error\n");
    fota_check_result(status, FOTA_RESULT_ERROR);
    return -1;
  }
  // Computed in 64 bits because fota_partition_bytes can return 0xFFFFFE00, to which the additions
  // would wrap in 32 bits; a sum that does not fit leaves work null. An "amss" of 0x2000000 bytes
  // gives 0x2040000 usable bytes and an allocation of 0x2080000.
  uint64_t work_bytes = (uint64_t)amss + FOTA_WORK_ALIGN;
  void *work = work_bytes + FOTA_WORK_ALIGN <= 0xFFFFFFFFull ? heap_alloc((uint32_t)(work_bytes + FOTA_WORK_ALIGN)) : 0;
  void *ram = heap_alloc(FOTA_RAM_ALLOC + FOTA_WORK_ALIGN);
  if (!work || !ram) {
    LOG_ERROR(" get temp buffer size error\n");
    fota_check_result(status, FOTA_RESULT_ERROR);
    return -1;
  }
  gpWork = (uint8_t *)align_up(work, FOTA_WORK_ALIGN);
  // Counts the bytes usable from the aligned gpWork, not the larger allocation;
  // do_fota_init_source_elf_size checks partition sizes against it.
  gpWork_size = (uint32_t)work_bytes;
  gpRam = (uint8_t *)align_up(ram, FOTA_WORK_ALIGN);

  // Needs gpWork and gpWork_size set above, since the source images may have to be read into that
  // buffer.
  if (do_fota_init_source_elf_size(status, loaded, &package_info) != 0) {
    LOG_ERROR("do_fota_init_source_elf_size error\n");
    fota_check_result(status, FOTA_RESULT_ERROR);
    return -1;
  }
  int backup = do_fota_init_image_backup(loaded + FOTA_IMAGE_BACKUP_GAP, FOTA_IMAGE_BACKUP_SIZE);
  if (backup != 0) {
    LOG_ERROR("do_fota_init_image_backup error\n");
    if (backup == -2) fota_check_result(status, FOTA_RESULT_BACKUP_AREA);
    return -1;
  }
  return 0;
}

// The dispatch: one case per state, each stage writing the next state
// before it returns. The handlers and where each one's next state is
// written (the verify and update rows of fota_stages.cpp among them) are
// listed in update_agent/README.md.
static void run_loop(void) {
  for (;;) {
    // Stages receive the status by value, so the word is read afresh on each pass. A stage that
    // returned 0 without recording a new state would simply be run again.
    uint32_t status = 0;
    if (!vorrel_read_ta_fota_status(&status)) {
      LOG_ERROR("vorrel_read_ta_fota_status error\n");
      fatal_exit(FATAL_LOOP_READ);
    }
    uint32_t state = fota_state_decode(status);
    int rc;
    switch (state) {
      case FOTA_ST_START: rc = fota_start(status, &package_info); break;
      case FOTA_ST_VERSION: rc = do_fota_check_version(status, &package_info); break;
      case FOTA_ST_VERIFY_UA: case FOTA_ST_VERIFY_RECOVERY: case FOTA_ST_VERIFY_AMSS_FS:
      case FOTA_ST_VERIFY_AMSS: case FOTA_ST_VERIFY_DSP: case FOTA_ST_VERIFY_BOOT:
        rc = do_fota_VERIFIED(status, &package_info);
        break;
      case FOTA_ST_VERIFIED: rc = fota_verified(status, &package_info); break;
      case FOTA_ST_UPDATE_RECOVERY: case FOTA_ST_UPDATE_AMSS_FS: case FOTA_ST_UPDATE_AMSS:
      case FOTA_ST_UPDATE_DSP: case FOTA_ST_UPDATE_BOOT: case FOTA_ST_UPDATE_UA:
        rc = do_fota_update(status, &package_info);
        break;
      case FOTA_ST_FINISHED:
        (void)fota_finish(status, &package_info);
        rc = 1;
        break;
      case FOTA_ST_UNUSED_1: fatal_exit(FATAL_STATE_UNUSED_1);
      case FOTA_ST_UNUSED_2: fatal_exit(FATAL_STATE_UNUSED_2);
      case FOTA_ST_UNUSED_3: fatal_exit(FATAL_NOT_RECORDABLE);
      default:
        LOG_ERROR("not target status get\n");
        // An undefined result makes fota_fail take the fatal exit at once, so nothing is recorded
        // for an unknown state. The cases that leave rc unset rely on fatal_exit not returning.
        fota_fail(0, FOTA_RESULT_UNDEFINED);
        fatal_exit(FATAL_NOT_RECORDABLE);
    }
    if (rc != 0) return;
  }
}

int fota_main(void) {
  if (!vorrel_open()) {
    LOG_ERROR("vorrel open error\n");
    fatal_exit(FATAL_TA_OPEN);
  }
  uint32_t flag = 0;
  if (!vorrel_read_ta_flash_startup_shutdown_result(&flag)) {
    LOG_ERROR("vorrel_read_ta_flash_startup_shutdown_result error\n");
    fatal_exit(FATAL_START_READ);
  }
  // The package and the stages' images are found by partition name, so the table's partitions are
  // registered before any of that work.
  if (load_partition_table() != 0) {
    LOG_ERROR(" patition table init error\n");
    fatal_exit(FATAL_PARTITION_TABLE);
  }
  uint32_t status = 0;
  if (!vorrel_read_ta_fota_status(&status)) {
    LOG_ERROR("vorrel_read_ta_fota_status error\n");
    fatal_exit(FATAL_START_READ);
  }
  uint32_t state = status & FOTA_STATE_MASK;
  uint32_t result = status & FOTA_RESULT_MASK;
  // No package is prepared here, because fota_finish may already have erased "cache". Success is
  // accepted beside in progress since fota_finish records it before writing the boot config.
  if (state == FOTA_ST_FINISHED) {
    if (result != FOTA_RESULT_SUCCESS && result != FOTA_RESULT_IN_PROGRESS) fatal_exit(FATAL_FINISH_CACHE);
  } else if (result != FOTA_RESULT_IN_PROGRESS) {
    // A result left by an earlier start is handled again rather than resumed: 0xFFFFF070 repeats
    // the clean-up of a version failure, while success in an unfinished state is fatal.
    fota_check_result(status, result);
    fota_close();
    return 0;
  } else if (prepare_package(status) != 0) {
    fota_close();
    return 0;
  }
  run_loop();
  fota_close();
  return 0;
}
