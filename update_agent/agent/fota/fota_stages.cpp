// The verify and update stages: read the type's partition into gpWork, run
// the delta engine on it, and write the next fota state.
#include <string.h>

#include "agent/display_plan.h"
#include "agent/fota/fota.h"
#include "agent/heap.h"
#include "agent/log.h"
#include "trim_area/ta_units.h"

struct stage_row {
  uint32_t state;
  uint32_t type;
  const char *partition;  // null: an agent copy
  uint32_t next;
};

static const stage_row verify_rows[] = {
    {FOTA_ST_VERIFY_UA, IT_UA, 0, FOTA_ST_VERIFY_RECOVERY},
    {FOTA_ST_VERIFY_RECOVERY, IT_RECOVERY, "ramdump", FOTA_ST_VERIFY_AMSS_FS},
    {FOTA_ST_VERIFY_AMSS_FS, IT_AMSS_FS, "amss_fs", FOTA_ST_VERIFY_AMSS},
    {FOTA_ST_VERIFY_AMSS, IT_AMSS, "amss", FOTA_ST_VERIFY_DSP},
    {FOTA_ST_VERIFY_DSP, IT_DSP, "dsp1", FOTA_ST_VERIFY_BOOT},
    {FOTA_ST_VERIFY_BOOT, IT_BOOT, "boot", FOTA_ST_VERIFIED},
};

static const stage_row update_rows[] = {
    {FOTA_ST_UPDATE_RECOVERY, IT_RECOVERY, "ramdump", FOTA_ST_UPDATE_AMSS_FS},
    {FOTA_ST_UPDATE_AMSS_FS, IT_AMSS_FS, "amss_fs", FOTA_ST_UPDATE_AMSS},
    {FOTA_ST_UPDATE_AMSS, IT_AMSS, "amss", FOTA_ST_UPDATE_DSP},
    {FOTA_ST_UPDATE_DSP, IT_DSP, "dsp1", FOTA_ST_UPDATE_BOOT},
    {FOTA_ST_UPDATE_BOOT, IT_BOOT, "boot", FOTA_ST_UPDATE_UA},
    {FOTA_ST_UPDATE_UA, IT_UA, 0, FOTA_ST_FINISHED},
};

static const stage_row *find_row(const stage_row *rows, uint32_t state) {
  for (uint32_t i = 0; i < 6; ++i)
    if (rows[i].state == state) return &rows[i];
  return 0;
}

static uint32_t delta_size_of(const update_package_info *info, uint32_t type) {
  if (!info->record[type]) return 0;
  return ((const increment_record *)package_ptr(info->record[type]))->data_size;
}

static uint32_t min_image_size_of(const update_package_info *info, uint32_t type) {
  if (!info->record[type]) return 0;
  return ((const increment_record *)package_ptr(info->record[type]))->min_image_size;
}

// The bytes the update stage needs to read of its partition, in whole
// blocks: the larger of the ELF size and the record's minimum image size,
// or the minimum image size alone for the file system (rebuilt from an
// erased partition, it has no ELF image).
static uint64_t update_read_bytes(uint32_t type, uint32_t elf_size, uint32_t min_image_size) {
  uint64_t m = type == IT_AMSS_FS ? min_image_size : (elf_size > min_image_size ? elf_size : min_image_size);
  return (m + FLASH_BLOCK_SIZE - 1) / FLASH_BLOCK_SIZE * FLASH_BLOCK_SIZE;
}

static uint64_t partition_bytes(const flash_ptn *ptn) { return (uint64_t)ptn->block_count * FLASH_BLOCK_SIZE; }

// Reads the whole partition into gpWork; the bytes read, 0 on failure or
// when the partition is larger than gpWork.
static uint32_t read_into_work(const flash_ptn *ptn) {
  uint64_t bytes = partition_bytes(ptn);
  if (bytes == 0 || bytes > gpWork_size) {
    LOG_ERROR("partition larger than the work buffer: %s\n", ptn->name);
    return 0;
  }
  return flash_read_partition(ptn, gpWork, ptn->start_block, (uint32_t)bytes);
}

static int verify_fail(uint32_t status, uint32_t result) {
  fota_fail(status, result);
  return -1;
}

static fota_image_ctx stage_ctx;

static void fill_ctx(const flash_ptn *ptn, const flash_ptn *backup, const update_package_info *info, uint32_t type) {
  memset(&stage_ctx, 0, sizeof stage_ctx);
  stage_ctx.partition = fota_addr(ptn);
  stage_ctx.image_backup = fota_addr(backup);
  stage_ctx.delta = info->data[type];
  stage_ctx.work = fota_addr(gpWork);
  stage_ctx.ram = fota_addr(gpRam);
  stage_ctx.name = fota_addr(fota_type_name(type));
}

// The agent's own increment: copy the first size bytes of the running copy
// (in gpWork) into the other copy and check them by reading back.
static int copy_running_agent(const flash_ptn *target, uint32_t size) {
  if (flash_erase_partition(target, target->start_block, target->block_count) != 0)
    LOG_WARN("Failed to erase fota target partition\n");
  if ((uint64_t)size > (uint64_t)target->block_count * FLASH_BLOCK_SIZE ||
      flash_write_partition(target, gpWork, target->start_block, size) == 0) {
    LOG_ERROR("Failed to write fota source image to target partition \n");
    return -1;
  }
  uint8_t *back = (uint8_t *)heap_alloc(size);
  if (!back) {
    LOG_ERROR("fota_target alloc error\n");
    return -1;
  }
  uint32_t got = flash_read_partition(target, back, target->start_block, size);
  if (got < size) {
    LOG_ERROR("Fota target size not same as fota source \n");
    LOG_ERROR("Fota target size: %d Fota source size: %d \n", got, size);
    return -1;
  }
  if (memcmp(back, gpWork, size) != 0) {
    LOG_ERROR("Fota target and fota source are not identical\n");
    return -1;
  }
  return 0;
}

// The update stage of a type reads at least the record's minimum image size
// of the partition it rewrites and ends in a fatal exit when that partition
// is smaller. Checks the increment of one verify row; the rewritten partition
// is `rewritten` (null when it does not exist: that type's own verify says
// so). Returns 0 when it fits or the type has no increment.
static int minimum_size_fits(const stage_row *row, const flash_ptn *rewritten, const update_package_info *info) {
  const uint32_t type = row->type;
  if (!info || !info->data[type] || !rewritten) return 0;
  const uint32_t elf = fota_elf_sizes.size[type];
  if (update_read_bytes(type, elf, min_image_size_of(info, type)) <= partition_bytes(rewritten)) return 0;
  LOG_ERROR("Fail since partition size is smaller than the minimum image size of increment type %d\n", type);
  return -1;
}

// The verify of the agent's own increment writes the other agent copy, the
// only verify that writes a partition. It comes first, so before it writes,
// every increment of the package has its minimum size checked: a package
// refused for one changes no partition.
static int every_minimum_size_fits(const flash_ptn *agent_target, const update_package_info *info) {
  for (uint32_t i = 0; i < 6; ++i) {
    const stage_row *row = &verify_rows[i];
    const flash_ptn *rewritten = row->type == IT_UA ? agent_target : flash_find_ptn(row->partition);
    if (minimum_size_fits(row, rewritten, info) != 0) return -1;
  }
  return 0;
}

int do_fota_VERIFIED(uint32_t status, const update_package_info *info) {
  if (display_show_icon() != 0) LOG_ERROR("display_show_icon error\n");
  const stage_row *row = find_row(verify_rows, status & FOTA_STATE_MASK);
  if (!row) {
    LOG_ERROR("Fota Status Error = %d\n", status);
    return verify_fail(status, FOTA_RESULT_ERROR);
  }
  const uint32_t type = row->type;
  const char *source_name = row->partition ? row->partition : fota_running_copy(status);
  const flash_ptn *target = 0;
  if (type == IT_UA) {
    target = flash_find_ptn(fota_other_copy(status));
    if (!target) {
      LOG_ERROR("Unable to find target partition for fota partition: %d\n", status & FOTA_NUMBER_MASK);
      return verify_fail(status, FOTA_RESULT_ERROR);
    }
  }
  if (!gpWork || !gpRam) {
    LOG_ERROR("do_fota_VERIFIED, gpWork == NULL || gpRam == NULL\n");
    return verify_fail(status, FOTA_RESULT_ERROR);
  }
  const flash_ptn *backup = flash_find_ptn("image_backup");
  if (!backup) {
    LOG_ERROR("do_fota_VERIFIED, image_backup partition not found\n");
    return verify_fail(status, FOTA_RESULT_ERROR);
  }
  if (info && info->data[type]) {
    const flash_ptn *ptn = flash_find_ptn(source_name);
    if (!ptn) {
      LOG_ERROR("do_fota_VERIFIED, partition not found\n");
      return verify_fail(status, FOTA_RESULT_ERROR);
    }
    uint32_t got = read_into_work(ptn);
    if (got == 0) {
      LOG_ERROR("Fail to read partition \n");
      return verify_fail(status, FOTA_RESULT_ERROR);
    }
    uint32_t elf = fota_elf_sizes.size[type];
    if (type != IT_AMSS_FS && (elf == 0 || elf > got)) {
      LOG_ERROR("Fail since partition size is smaller than elf code size\n");
      return verify_fail(status, FOTA_RESULT_ERROR);
    }
    // A minimum image size above the partition the update rewrites is
    // refused here, before any partition changes: for the agent's own
    // increment, that of every increment, before its copy is written.
    const int fits = type == IT_UA ? every_minimum_size_fits(target, info)
                                   : minimum_size_fits(row, ptn, info);
    if (fits != 0) return verify_fail(status, FOTA_RESULT_ERROR);
    if (type == IT_AMSS_FS) {
      // The update erases "amss_fs" (and "amss_fs1", "amss_fs2") before the
      // engine runs, so it rebuilds from erased bytes: the delta is checked
      // against those, in gpWork alone. A delta made from the partition as
      // it stands is refused here, with no partition changed.
      memset(gpWork, FLASH_ERASED_BYTE, got);
    }
    if (type == IT_UA) {
      if (copy_running_agent(target, elf) != 0) return verify_fail(status, FOTA_RESULT_ERROR);
      // The update reads the other copy whole: the copied ELF code and the
      // erased rest. The verify reads the same bytes, so a delta made from
      // more of the running copy than its ELF code is refused here, before
      // any image is rewritten.
      ptn = target;
      got = read_into_work(ptn);
      if (got == 0) {
        LOG_ERROR("Fail to read partition \n");
        return verify_fail(status, FOTA_RESULT_ERROR);
      }
    }
    fill_ctx(ptn, backup, info, type);
    fota_image_set_limits(delta_size_of(info, type), got);
    uint32_t rc = kv_verify_image(&stage_ctx);
    if (rc != 0) {
      LOG_ERROR("UpdatePackage Verify Error, iRetval=0x%x\n", rc);
      set_last_kv_error(rc);
      return verify_fail(status, FOTA_RESULT_ENGINE_VERIFY);
    }
  }
  fota_set_state(&status, row->next);
  if (!fota_status_write(status)) fatal_exit(FATAL_VERIFY_STATUS_WRITE);
  return 0;
}

static const flash_ptn *find_or_fatal(const char *name, const char *message, uint32_t code) {
  const flash_ptn *p = flash_find_ptn(name);
  if (!p) {
    LOG_ERROR("%s", message);
    fatal_exit(code);
  }
  return p;
}

int do_fota_update(uint32_t status, const update_package_info *info) {
  if (display_show_icon() != 0) LOG_ERROR("UI failed\n");
  const stage_row *row = find_row(update_rows, status & FOTA_STATE_MASK);
  if (!row) {
    LOG_ERROR("Fota Status Error = %d\n", status);
    fatal_exit(FATAL_UPDATE_BAD_STATE);
  }
  const uint32_t type = row->type;
  const char *name = row->partition ? row->partition : fota_other_copy(status);
  if (!gpWork || !gpRam) {
    LOG_ERROR("gpWork == NULL || gpRam == NULL \n");
    fatal_exit(FATAL_UPDATE_NO_BUFFERS);
  }
  const flash_ptn *backup = find_or_fatal("image_backup", "image_backup partition not found\n", FATAL_NO_IMAGE_BACKUP);
  if (!info || !info->data[type]) {
    LOG_WARN("No delta in package for image with increment type %d \n", type);
  } else {
    const flash_ptn *ptn = find_or_fatal(name, "partition not found\n", FATAL_NO_TARGET);
    const uint32_t elf = fota_elf_sizes.size[type];
    if (type != IT_AMSS_FS && elf == 0) {
      LOG_ERROR("Could not read enough from partition with iType=%d \n", type);
      fatal_exit(FATAL_UPDATE_NO_ELF_SIZE);
    }
    const uint64_t needed = update_read_bytes(type, elf, min_image_size_of(info, type));
    if (type == IT_AMSS_FS) {
      if (flash_erase_partition(ptn, ptn->start_block, ptn->block_count) != 0)
        LOG_ERROR("Failed to erase AMSS_FSG partition\n");
      const flash_ptn *fs1 = find_or_fatal("amss_fs1", "Unable to look up AMSS_FS1 partition\n", FATAL_NO_AMSS_FS1);
      if (flash_erase_partition(fs1, fs1->start_block, fs1->block_count) != 0) {
        LOG_ERROR("Failed to erase AMSS_FS1 partition\n");
        fatal_exit(FATAL_ERASE_AMSS_FS1);
      }
      const flash_ptn *fs2 = find_or_fatal("amss_fs2", "Unable to look up AMSS_FS2 partition\n", FATAL_NO_AMSS_FS2);
      if (flash_erase_partition(fs2, fs2->start_block, fs2->block_count) != 0) {
        LOG_ERROR("Failed to erase AMSS_FS2 partition\n");
        fatal_exit(FATAL_ERASE_AMSS_FS2);
      }
    }
    uint32_t got = read_into_work(ptn);
    if (got == 0 || (uint64_t)got < needed) {
      LOG_ERROR("Could not read partition with iType=%d\n", type);
      fatal_exit(FATAL_UPDATE_READ);
    }
    fill_ctx(ptn, backup, info, type);
    fota_image_set_limits(delta_size_of(info, type), got);
    uint32_t rc = kv_update_image(&stage_ctx);
    if (rc != 0) {
      LOG_ERROR("Image Update error \n");
      set_last_kv_error(rc);
      fatal_exit(FATAL_UPDATE_ENGINE);
    }
    if (type == IT_UA) fota_set_number(&status, (status & FOTA_NUMBER_MASK) ^ 1u);
  }
  fota_set_state(&status, row->next);
  if (!fota_status_write(status)) fatal_exit(FATAL_UPDATE_STATUS_WRITE);
  return 0;
}
