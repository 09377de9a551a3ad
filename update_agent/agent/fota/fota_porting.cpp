// The delta engine's porting functions (called by name, with the
// fota_image_ctx as user data) and the two engine runs of a stage.
#include <stdarg.h>
#include <string.h>

#include "agent/display_plan.h"
#include "agent/fota/fota.h"
#include "agent/log.h"
#include "engine/kv_engine.h"

// Connects the delta engine to flash and to a RAM copy of the image being processed. A run starts
// in kv_verify_image or kv_update_image, which convert the image name and let run_engine fill
// static parameter blocks and enter KV_Install. The engine then calls back with the context
// address: deltas and image bytes come from memory, while image writes and back buffers go to
// flash partitions. Parameters, name, limits and bounce buffer are file-wide statics, so one run
// must end before the next begins, and fota_image_set_limits must come before a run.
static_assert(sizeof(KV_UpdateParams) == 19 * 4, "KV_UpdateParams is 19 words");
static_assert(sizeof(KV_PartitionParams) == 17 * 4, "KV_PartitionParams is 17 words");
// Pointers are carried in these structures as 32-bit words, so a change of size here stops the
// build instead of shifting what the engine reads.
static_assert(sizeof(fota_image_ctx) == 7 * 4, "fota_image_ctx is 7 words");

// The engine's own lookup of a relevant component delta.
extern "C" uint32_t dp_get_component_delta(uint32_t index, uint32_t *offset, uint32_t *size, const uint32_t *ids,
                                           uint32_t count, uint32_t wanted);

// Both limits start at zero, so until they are set any delta or image read of at least one byte is
// refused.
static fota_image_limits limits;

// Both values are byte counts measured from the start of their buffers: the delta data of the
// current type, and the part of the work buffer that holds image bytes.
void fota_image_set_limits(uint32_t delta_size, uint32_t work_bytes) {
  limits.delta_size = delta_size;
  limits.work_bytes = work_bytes;
}

// Keeps the low 32 bits of a pointer. ptr_of gets the same pointer back only where addresses fit
// in 32 bits.
uint32_t fota_addr(const void *p) { return (uint32_t)(uintptr_t)p; }
template <typename T>
static T *ptr_of(uint32_t address) {
  return (T *)(uintptr_t)address;
}

// Returns null for an unlisted type. A context given that null as its name makes both engine entry
// points return KV_NO_NAME before the engine starts.
const char *fota_type_name(uint32_t type) {
  switch (type) {
    case IT_UA: return "IT_UA";
    case IT_RECOVERY: return "IT_RECOVERY";
    case IT_AMSS: return "IT_AMSS";
    case IT_AMSS_FS: return "IT_AMSS_FS";
    case IT_DSP: return "IT_DSP";
    case IT_BOOT: return "IT_BOOT";
    default: return 0;
  }
}

// Returns nonzero when the arguments are bad, so callers bail out on a true result.
static int bad_args(uint32_t user, const void *buffer) {
  if (user && buffer) return 0;
  LOG_ERROR("pbUserData==NULL || pbBuffer == NULL\n");
  return 1;
}

uint32_t KV_GetDelta(uint32_t user, uint8_t *buffer, uint32_t offset, uint32_t size) {
  if (!buffer) {
    LOG_ERROR("pbBuffer argument Error\n");
    return KV_PORT_BAD_ARGUMENT;
  }
  if (bad_args(user, buffer)) return KV_PORT_BAD_ARGUMENT;
  fota_image_ctx *ctx = ptr_of<fota_image_ctx>(user);
  // The sum is taken in 64 bits: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32 bits
  // and pass the check.
  if (!ctx->delta || (uint64_t)offset + size > limits.delta_size) {
    LOG_ERROR("delta read out of range: 0x%x + 0x%x\n", offset, size);
    return KV_PORT_BAD_ARGUMENT;
  }
  memcpy(buffer, ptr_of<uint8_t>(ctx->delta) + offset, size);
  return 0;
}

uint32_t KV_ReadImage(uint32_t user, uint8_t *buffer, uint32_t address, uint32_t size) {
  if (bad_args(user, buffer)) return KV_PORT_BAD_ARGUMENT;
  fota_image_ctx *ctx = ptr_of<fota_image_ctx>(user);
  // The bound is the count of image bytes held, not the buffer's capacity. KV_WriteBlock can raise
  // it during a run.
  if (!ctx->work || (uint64_t)address + size > limits.work_bytes) {
    LOG_ERROR("image read out of range: 0x%x + 0x%x\n", address, size);
    return KV_PORT_BAD_ARGUMENT;
  }
  memcpy(buffer, ptr_of<uint8_t>(ctx->work) + address, size);
  return 0;
}

// Bytes of a block write at byte address that lie inside the partition;
// 0 when the address is past its end.
static uint32_t block_bytes_inside(const flash_ptn *ptn, uint32_t address) {
  uint64_t size = (uint64_t)ptn->block_count * FLASH_BLOCK_SIZE;
  // Must come before the subtraction, which is unsigned and would wrap to a huge room. For a
  // partition of three 512-byte blocks (1536 bytes), address 1024 leaves 512 bytes and address
  // 1536 gives 0.
  if (address >= size) return 0;
  uint64_t room = size - address;
  return room < KV_BLOCK_SIZE ? (uint32_t)room : KV_BLOCK_SIZE;
}

uint32_t KV_WriteBlock(uint32_t user, uint32_t address, const uint8_t *buffer) {
  if (bad_args(user, buffer)) return KV_PORT_BAD_ARGUMENT;
  // The flash call takes a block number, so an unaligned address would be silently rounded down by
  // the division below and land on earlier data.
  if (address % FLASH_BLOCK_SIZE) {
    LOG_ERROR("dwBlockAddress not block aligned\n");
    return KV_PORT_BAD_ARGUMENT;
  }
  fota_image_ctx *ctx = ptr_of<fota_image_ctx>(user);
  const flash_ptn *ptn = ptr_of<const flash_ptn>(ctx->partition);
  if (!ptn) return KV_PORT_BAD_ARGUMENT;
  // A block at the partition's end is cut at that end: it never reaches
  // the next partition.
  uint32_t bytes = block_bytes_inside(ptn, address);
  if (bytes == 0) {
    LOG_ERROR("block write past the partition end: 0x%x\n", address);
    return KV_PORT_BAD_ARGUMENT;
  }
  // A return of zero means failure. Flash is written before the RAM copy, so a failed write leaves
  // the copy unchanged.
  if (flash_write_partition(ptn, buffer, ptn->start_block + address / FLASH_BLOCK_SIZE, bytes) == 0)
    return KV_PORT_WRITE_FAILED;
  // Keep the RAM copy current: the engine reads back blocks it wrote.
  if (ctx->work && address < gpWork_size) {
    // A block that straddles the end of the work buffer is copied only up to that end, although
    // flash received all of its bytes.
    uint32_t room = gpWork_size - address;
    memcpy(ptr_of<uint8_t>(ctx->work) + address, buffer, bytes < room ? bytes : room);
    // The readable range only ever grows here, up to gpWork_size, so KV_ReadImage accepts
    // addresses the engine has just written.
    if ((uint64_t)address + bytes > limits.work_bytes) {
      uint64_t end = (uint64_t)address + bytes;
      limits.work_bytes = end > gpWork_size ? gpWork_size : (uint32_t)end;
    }
  }
  return 0;
}

uint32_t KV_WriteBackupBlock(uint32_t user, uint32_t address, const uint8_t *buffer) {
  if (bad_args(user, buffer)) return KV_PORT_BAD_ARGUMENT;
  if (address % FLASH_BLOCK_SIZE) {
    LOG_ERROR("dwBlockStartAddress not block aligned\n");
    return KV_PORT_BAD_ARGUMENT;
  }
  fota_image_ctx *ctx = ptr_of<fota_image_ctx>(user);
  const flash_ptn *ptn = ptr_of<const flash_ptn>(ctx->image_backup);
  if (!ptn) return KV_PORT_BAD_ARGUMENT;
  // Back buffers are written as full blocks or not at all: unlike an image write, one that crosses
  // the area's end is refused, not cut.
  if ((uint64_t)address + KV_BLOCK_SIZE > (uint64_t)ptn->block_count * FLASH_BLOCK_SIZE) {
    LOG_ERROR("backup write past the area end: 0x%x\n", address);
    return KV_PORT_BAD_ARGUMENT;
  }
  if (flash_write_partition(ptn, buffer, ptn->start_block + address / FLASH_BLOCK_SIZE, KV_BLOCK_SIZE) == 0)
    return KV_PORT_WRITE_FAILED;
  return 0;
}

// The engine reads its back buffers at any byte address (the 'KVLT' marker
// in a buffer's last bytes, pieces of copy runs): the 512-byte blocks that
// cover the range are read, whole blocks straight into the buffer, a partly
// covered first or last block through a bounce buffer.
static uint8_t backup_bounce[FLASH_BLOCK_SIZE];

// Address 1000 with size 1100 starts in the area's block 1 at skip 488: 24 bytes go through the
// bounce buffer, 1024 are read straight into place, and the last 52 bounce again.
uint32_t KV_ReadBackupBlock(uint32_t user, uint8_t *buffer, uint32_t address, uint32_t size) {
  if (bad_args(user, buffer)) return KV_PORT_BAD_ARGUMENT;
  fota_image_ctx *ctx = ptr_of<fota_image_ctx>(user);
  const flash_ptn *ptn = ptr_of<const flash_ptn>(ctx->image_backup);
  if (!ptn) return KV_PORT_BAD_ARGUMENT;
  if ((uint64_t)address + size > (uint64_t)ptn->block_count * FLASH_BLOCK_SIZE) {
    LOG_ERROR("backup read past the area end: 0x%x + 0x%x\n", address, size);
    return KV_PORT_BAD_ARGUMENT;
  }
  uint32_t block = ptn->start_block + address / FLASH_BLOCK_SIZE;
  uint32_t skip = address % FLASH_BLOCK_SIZE;
  while (size) {
    if (skip == 0 && size >= FLASH_BLOCK_SIZE) {
      // Rounds down to whole blocks so that the direct read cannot run past the caller's buffer;
      // any tail is left for the next pass.
      uint32_t whole = size - size % FLASH_BLOCK_SIZE;
      if (flash_read_partition(ptn, buffer, block, whole) == 0) return KV_PORT_READ_FAILED;
      buffer += whole;
      size -= whole;
      block += whole / FLASH_BLOCK_SIZE;
      continue;
    }
    uint32_t take = FLASH_BLOCK_SIZE - skip;
    if (take > size) take = size;
    if (flash_read_partition(ptn, backup_bounce, block, FLASH_BLOCK_SIZE) == 0) return KV_PORT_READ_FAILED;
    memcpy(buffer, backup_bounce + skip, take);
    buffer += take;
    size -= take;
    block += 1;
    // Only the first block can begin part way in; later ones are read from their first byte.
    skip = 0;
  }
  return 0;
}

uint32_t KV_GetBlockSize(void) { return KV_BLOCK_SIZE; }
uint32_t KV_ResetTimerA(void) { return 0; }

// A verify stage makes two engine runs but shows one bar: 80 percent appears as 40 in the source
// run and as 90 in the target run. An update passes its percentage through unchanged.
uint32_t KV_Progress(uint32_t user, uint32_t percent) {
  if (!user) return 0;
  fota_image_ctx *ctx = ptr_of<fota_image_ctx>(user);
  uint32_t shown = percent;
  if (ctx->operation == KV_OP_VERIFY_SOURCE) shown = percent / 2;
  else if (ctx->operation == KV_OP_VERIFY_TARGET) shown = 50 + percent / 2;
  return (uint32_t)display_progress(shown);
}

uint32_t KV_LocateDelta(uint32_t user, uint32_t index, uint32_t *offset, const uint32_t *ids, uint32_t count,
                        uint32_t wanted_kind) {
  (void)user;
  // Receives the lookup's third result, which is dropped: the engine gets only the offset and the
  // return value.
  uint32_t key = 0;
  return dp_get_component_delta(index, offset, &key, ids, count, wanted_kind);
}

// Digits are produced lowest first into tmp and then reversed. The caller's buffer needs 12 bytes
// for the longest result, "-2147483648" and its terminator. Any base other than 10 is treated as
// 16, and hexadecimal shows the raw bits without a sign.
uint32_t kv_itoa(int32_t value, char *buffer, uint32_t base) {
  static const char digits[] = "0123456789abcdef";
  char tmp[12];
  uint32_t n = 0, len = 0;
  uint32_t v;
  if (base == 10 && value < 0) {
    buffer[len++] = '-';
    // Negating as unsigned keeps the most negative value defined, where -value would overflow.
    v = 0u - (uint32_t)value;
  } else {
    v = (uint32_t)value;
  }
  if (base != 10) base = 16;
  do {
    tmp[n++] = digits[v % base];
    v /= base;
  } while (v);
  while (n) buffer[len++] = tmp[--n];
  buffer[len] = 0;
  return len;
}

enum { KV_TRACE_BUFFER = 256 };

// Text that does not fit is cut at 255 characters, which leaves room for the terminator KV_Trace
// adds.
static void trace_put(char *out, uint32_t *len, const char *text) {
  for (; *text && *len < KV_TRACE_BUFFER - 1; ++text) out[(*len)++] = *text;
}

uint32_t KV_Trace(uint32_t user, const char *format, ...) {
  (void)user;
  if (!format) {
    LOG_ERROR("aFormat argument Error\n");
    return KV_PORT_BAD_ARGUMENT;
  }
  char out[KV_TRACE_BUFFER];
  uint32_t len = 0;
  va_list args;
  va_start(args, format);
  for (const char *p = format; *p; ++p) {
    if (*p != '%') {
      if (len < KV_TRACE_BUFFER - 1) out[len++] = *p;
      continue;
    }
    char number[12];
    ++p;
    // A conversion is exactly one character after the percent sign. Widths such as "%08x", and
    // "%%" too, reach the default case, which ends the call because the argument list can no
    // longer be matched to the format.
    switch (*p) {
      case 'x':
      case 'X':
        kv_itoa((int32_t)va_arg(args, uint32_t), number, 16);
        trace_put(out, &len, number);
        break;
      case 'd':
      case 'l':
      case 'u':
        kv_itoa(va_arg(args, int32_t), number, 10);
        trace_put(out, &len, number);
        break;
      case 's': {
        const char *s = va_arg(args, const char *);
        trace_put(out, &len, s ? s : "");
        break;
      }
      default:
        va_end(args);
        LOG_ERROR("p_to_string Error\n");
        return 0xFFFFFFFFu;
    }
  }
  va_end(args);
  out[len] = 0;
  // The engine's trace text is formatted and dropped: nothing is output.
  return 0;
}

// ---- engine runs ----------------------------------------------------------------

static uint16_t name16[256];
static KV_PartitionParams partition_params;
static KV_UpdateParams update_params;
// The engine receives the addresses of these objects, not their contents, so they must outlive the
// setup code and are static.
static uint32_t backup_list[FOTA_BACKUP_COUNT];
static uint32_t result_word, result_word2;
static uint32_t component_ids[1];

// Characters past the 255th are dropped without an error; only a null name fails.
static int ascii_to_utf16(const char *name) {
  if (!name) return -1;
  uint32_t i = 0;
  // The cast to unsigned keeps a byte such as 0xE9 as 0x00E9; a signed char would extend it to
  // 0xFFE9.
  for (; name[i] && i < 255; ++i) name16[i] = (uint8_t)name[i];
  name16[i] = 0;
  return 0;
}

static uint32_t run_engine(fota_image_ctx *ctx, uint32_t operation) {
  // Set before the engine starts because KV_Progress reads it to scale the percentage.
  ctx->operation = operation;
  const flash_ptn *ptn = ptr_of<const flash_ptn>(ctx->partition);
  memset(&partition_params, 0, sizeof partition_params);
  partition_params.name = fota_addr(name16);
  partition_params.second_name = fota_addr(name16);
  partition_params.block_size = KV_BLOCK_SIZE;
  partition_params.second_size = KV_BLOCK_SIZE;
  // Image addresses count from the partition's start; KV_WriteBlock adds start_block itself.
  partition_params.start_address = 0;
  partition_params.size = ptn ? ptn->block_count * FLASH_BLOCK_SIZE : 0;
  partition_params.kind = 0;
  partition_params.fs_type = 0;
  partition_params.rom_type = 4;
  partition_params.compression_type = 2;
  partition_params.relevant = 0;

  // These are byte offsets within the image_backup partition, one block apart, since the backup
  // callbacks add that partition's start block.
  for (uint32_t i = 0; i < FOTA_BACKUP_COUNT; ++i) backup_list[i] = i * KV_BLOCK_SIZE;
  component_ids[0] = 0;
  result_word = 0;
  result_word2 = 0;
  memset(&update_params, 0, sizeof update_params);
  update_params.operation = operation;
  update_params.resume = 0;
  update_params.ram_address = ctx->ram;
  update_params.ram_size = FOTA_RAM_SIZE;
  update_params.backup_count = FOTA_BACKUP_COUNT;
  update_params.backup_addresses = fota_addr(backup_list);
  update_params.partition_count = 1;
  update_params.partitions = fota_addr(&partition_params);
  update_params.result_address_out = fota_addr(&result_word);
  update_params.result_size_out = fota_addr(&result_word2);
  update_params.component_ids = fota_addr(component_ids);
  update_params.component_id_count = 1;
  update_params.wanted_kind = 1;
  update_params.delta_path = 0;
  // Comes back as the user argument of the callbacks, so ctx must stay valid until KV_Install
  // returns.
  update_params.user_data = fota_addr(ctx);
  return KV_Install(&update_params);
}

uint32_t kv_update_image(fota_image_ctx *ctx) {
  if (!ctx || ascii_to_utf16(ptr_of<const char>(ctx->name)) != 0) {
    LOG_ERROR("pbBuffer argument Error\n ");
    return KV_NO_NAME;
  }
  uint32_t status = run_engine(ctx, KV_OP_UPDATE);
  // The log splits off the low 24 bits: status 0x12000345 gives code 0x345 (837). The caller still
  // gets the full status.
  if (status) LOG_ERROR("Kolvane error 0x%X, code = 0x%X (%d)\n", status, status & 0xFFFFFF, status & 0xFFFFFF);
  return status;
}

uint32_t kv_verify_image(fota_image_ctx *ctx) {
  if (!ctx || ascii_to_utf16(ptr_of<const char>(ctx->name)) != 0) {
    LOG_ERROR("pbBuffer argument Error\n ");
    LOG_ERROR("lRetval != 0\n");
    return KV_NO_NAME;
  }
  LOG_INFO("Verify source \n");
  uint32_t status = run_engine(ctx, KV_OP_VERIFY_SOURCE);
  // The target run happens only after the source run succeeds, so a nonzero status belongs to the
  // first run that failed.
  if (status == 0) {
    LOG_INFO("Verify target \n");
    status = run_engine(ctx, KV_OP_VERIFY_TARGET);
  }
  if (status) LOG_ERROR("KV error 0x%X, code = 0x%X (%d)\n", status, status & 0xFFFFFF, status & 0xFFFFFF);
  return status;
}
