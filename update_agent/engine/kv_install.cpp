// Entry points and the install driver: parameter checks, the work RAM set-up
// and the run of a bare component delta (compatibility mode). Deployment
// packages go to the installer layer.
#include "engine/codec/zcodec.h"
#include "engine/core_state.h"
#include "engine/efd_install.h"
#include "engine/efd_services.h"
#include "engine/engine_lib.h"
#include "engine/image_core.h"
#include "engine/kv_engine.h"
#include "engine/mal.h"

static const char kVersionText[] = KV_VERSION_TEXT;
// The 17 letters and three zero bytes fill the 20 bytes is_package compares; the version word
// dp_check reads follows at offset 20.
static const char kPackageMagic[20] = {'K', 'o', 'l', 'v', 'a', 'n', 'e', 'E', 'F', 'D', 'P', 'a', 'c', 'k', 'a', 'g', 'e', 0, 0, 0};

// Set only on the package route and cleared at the start of a run, so a bare delta leaves the
// count 0 and the pointer null. The pointer refers to the caller's own address array, which has to
// stay valid until the run ends.
uint32_t efd_backup_count;
const uint32_t* efd_backup_addresses;

extern "C" void KV_GetVersion(char* buffer) {
  for (uint32_t i = 0; i < sizeof(kVersionText); ++i) buffer[i] = kVersionText[i];
}

// A word of 0 becomes a null pointer, which is what the checks in efd_install test for.
static void* address_of(uint32_t word) { return reinterpret_cast<void*>(static_cast<uintptr_t>(word)); }

// Computes the CRC of delta bytes [from, to) through a buffer borrowed from the scratch arena for
// this call. An empty range succeeds with 0. After a failed read the result covers only the pieces
// before it, so callers test the status first.
uint32_t dp_crc_range(uint32_t* result, uint32_t from, uint32_t to) {
  *result = 0;
  if (to <= from) return 0;
  uint32_t free_bytes = static_cast<uint32_t>(efd_scratch.current_finish - efd_scratch.current_start);
  if (free_bytes < 4) {
    kv_trace("KV Error - %x - Not enough RAM to complete action of dp CRC computation.\n", KV_ERR_NO_RAM);
    return KV_ERR_NO_RAM;
  }
  // With from 4, to 1000 and 256 bytes free, piece is 256: full reads start at 4, 260 and 516, and
  // the last one, at 772, takes the remaining 228. A range ending below byte 4 would round down to
  // 0 and the loop would not advance, hence the minimum of 4, which the test above ensures is
  // free.
  uint32_t piece = to < free_bytes ? to : free_bytes;
  piece &= ~3u;
  if (piece == 0) piece = 4;
  uintptr_t buffer = efd_scratch_alloc_start(&efd_scratch, piece);
  if (!buffer) {
    kv_trace("KV Error - %x - Cannot allocateRAM - size: 0x%x\n", KV_ERR_NO_RAM, piece);
    return KV_ERR_NO_RAM;
  }
  uint32_t crc = 0, status = 0;
  for (uint32_t offset = from; offset < to;) {
    uint32_t n = to - offset < piece ? to - offset : piece;
    status = read_delta_traced(reinterpret_cast<uint8_t*>(buffer), offset, n);
    if (status) break;
    crc = kv_crc32(reinterpret_cast<uint8_t*>(buffer), n, crc);
    if (vcmG.flags & KV_FLAG_TRACE_SIGNATURE) kv_trace("Kolvane: delta intermediate signature value 0x%08x\n", crc);
    offset += n;
  }
  // Reached after a failed read too, because the loop leaves by break; a return inside it would
  // keep the buffer allocated.
  efd_scratch_release_start(&efd_scratch, buffer);
  *result = crc;
  return status;
}

// Checks a bare component delta. The tests on single header words come before the signature, which
// needs a read of the delta up to its stated size.
uint32_t check_delta_header(void) {
  uint8_t bytes[KV_DELTA_HEADER_BYTES];
  uint32_t status = read_delta_traced(bytes, 0, sizeof(bytes));
  if (status) return status;
  uint32_t w[DH_WORDS];
  for (uint32_t i = 0; i < DH_WORDS; ++i) w[i] = kv_load_u32_le(bytes + 4 * i);
  if (w[DH_NEW_SIZE] == 0) {
    kv_trace("KV Error - %x - Delta new size is 0\n", KV_ERR_BARE_DELTA);
    return KV_ERR_BARE_DELTA;
  }
  if (w[DH_NUM_BUFFERS] > 10000u) {
    kv_trace("KV Error - %x -  Too many back buffers. Given: 0x%x\n", KV_ERR_BARE_DELTA, w[DH_NUM_BUFFERS]);
    return KV_ERR_BARE_DELTA;
  }
  // Sizes below 2^31 keep the offsets in dp_crc_range from wrapping.
  if (w[DH_SIZE] >= 0x80000000u) {
    kv_trace("KV Error - %x -  Delta size too big, found 0x%x\n", KV_ERR_BARE_DELTA, w[DH_SIZE]);
    return KV_ERR_BARE_DELTA;
  }
  if (w[DH_VERSION] != KV_UPI_VERSION) {
    kv_trace("KV Error - %x -  UPI version 0x%x does not match delta version 0x%x\n", KV_ERR_BARE_DELTA, KV_UPI_VERSION, w[DH_VERSION]);
    return KV_ERR_BARE_DELTA;
  }
  if (w[DH_SCOUT_VERSION] != KV_SCOUT_VERSION) {
    kv_trace("KV Error - %x -  UPI scout version 0x%x does not match delta scout version 0x%x\n", KV_ERR_BARE_DELTA, KV_SCOUT_VERSION,
             w[DH_SCOUT_VERSION]);
    return KV_ERR_BARE_DELTA;
  }
  uint32_t crc = 0;
  // The sum leaves out the first word of the delta; DH_SIZE counts from byte 0, so it serves as
  // the end offset unchanged.
  status = dp_crc_range(&crc, 4, w[DH_SIZE]);
  if (status) return status;
  if (crc != w[DH_SIG]) {
    kv_trace("KV Error - %x - Component delta signature error. Given 0x%8x, computed 0x%8x\n", KV_ERR_BARE_DELTA, w[DH_SIG], crc);
    return KV_ERR_BARE_DELTA;
  }
  return 0;
}

static bool is_package(const uint8_t* head) {
  for (uint32_t i = 0; i < 20; ++i)
    if (head[i] != static_cast<uint8_t>(kPackageMagic[i])) return false;
  return true;
}

uint32_t dp_check(void) {
  uint8_t head[32];
  uint32_t status = read_delta_traced(head, 0, sizeof(head));
  if (status) return status;
  if (!is_package(head)) return check_delta_header();
  uint32_t version = kv_load_u32_le(head + 20);
  if (version != 4) {
    kv_trace("KV Error - %x - Mismatch in DP version support. Received 0x%x, and supporting 0x%x\n", KV_ERR_DP_VERSION, version, 4u);
    return KV_ERR_DP_VERSION;
  }
  uint32_t size = kv_load_u32_le(head + 28);
  // This also keeps size - 4 below from wrapping. At the minimum of 80, the stored CRC sits at
  // offset 76 and covers bytes 0 to 75.
  if (size < 80) {
    kv_trace("KV Error - %x - Invalid DP header. DP size is smaller than expected header size. DP size - 0x%x\n", KV_ERR_DP_HEADER, size);
    return KV_ERR_DP_HEADER;
  }
  uint8_t stored[4];
  status = read_delta_traced(stored, size - 4, 4);
  if (status) return status;
  uint32_t crc = 0;
  status = dp_crc_range(&crc, 0, size - 4);
  if (status) return status;
  if (crc != kv_load_u32_le(stored)) {
    kv_trace("KV Error - %x - Invalid DP signature. Expected 0x%8x, computed 0x%8x\n", KV_ERR_DP_SIGNATURE, kv_load_u32_le(stored), crc);
    return KV_ERR_DP_SIGNATURE;
  }
  return 0;
}

// Hands a bare delta straight to the image core. The relevant word is written into the caller's
// own partition record, since KV_Install copies the parameter block but not the arrays it points
// to.
uint32_t efd_install_compat(const efd_params* p) {
  if (p->partition_count != 1) {
    kv_trace("KV Error - %x - Compatibility mode FOTA delta can be used only with a single partition\n", KV_ERR_COMPAT_PARTITIONS);
    return KV_ERR_COMPAT_PARTITIONS;
  }
  KV_PartitionParams* partition = static_cast<KV_PartitionParams*>(address_of(p->partitions));
  partition->relevant = 1;
  efd_mode = EFD_MODE_COMPAT;
  static const uint32_t kNoHint[3] = {0, 0, 0};
  return upi_main(p->user_data, partition->start_address, partition->size, address_of(p->ram_address), p->ram_size,
                  nullptr, 0, static_cast<const uint32_t*>(address_of(p->backup_addresses)), p->backup_count,
                  p->operation, UPI_RESERVED_WORD, kNoHint);
}

// One partition with a listed type is enough. The answer only selects the error code: a path that
// passes here is still refused with KV_ERR_FILE_DELTA after the memory check.
static bool delta_path_allowed(const KV_PartitionParams* partitions, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t t = partitions[i].fs_type;
    if (t == 6 || t == 8 || t == 9) return true;
  }
  return false;
}

uint32_t efd_install(efd_params* p) {
  // Nothing of a previous run is used: the core state, its flag word
  // included, starts from zero (the installer ORs its trace words in later).
  kv_memset(&vcmG, 0, sizeof(vcmG));
  efd_user = p->user_data;
  vcmG.user = p->user_data;
  efd_reset_globals();
  efd_backup_count = 0;
  efd_backup_addresses = nullptr;

  uint32_t op = p->operation;
  // The number is rewritten in the block itself because efd_install_compat passes p->operation on
  // to upi_main, where 100 would select the second stage.
  if (op == KV_OP_UPDATE_ALIAS) op = p->operation = KV_OP_UPDATE;
  if (!(op <= KV_OP_UPDATE_NO_SCOUT || op == KV_OP_RESULT_ONLY || op == KV_OP_DIRECTORIES_ONLY)) {
    kv_trace("KV Error - %x - Illegal operation parameter 0x%x\n", KV_ERR_ILLEGAL_OPERATION, op);
    return KV_ERR_ILLEGAL_OPERATION;
  }
  // Partition 0's block size is read before any other check: without a
  // partition, or with a block size of 0, the run is refused here.
  const KV_PartitionParams* partitions = static_cast<const KV_PartitionParams*>(address_of(p->partitions));
  if (p->partition_count == 0 || !partitions) {
    kv_trace("KV Error - %x - No partition given\n", KV_ERR_PARAMETERS);
    return KV_ERR_PARAMETERS;
  }
  const uint32_t block_size = partitions[0].block_size;
  if (block_size == 0) {
    kv_trace("KV Error - %x - Block size of partition 0 is 0\n", KV_ERR_PARAMETERS);
    return KV_ERR_PARAMETERS;
  }
  if (p->delta_path && !delta_path_allowed(partitions, p->partition_count)) {
    kv_trace("KV Error - %x - Delta path must be null in a non file-system update\n", KV_ERR_DELTA_PATH);
    return KV_ERR_DELTA_PATH;
  }
  if (p->backup_count && p->partition_count) {
    const uint32_t* addresses = static_cast<const uint32_t*>(address_of(p->backup_addresses));
    if (!addresses) return KV_ERR_BACKUP_ALIGN;
    // With a block size of 0x1000, address 0x21000 passes and 0x21200 is refused with a remainder
    // of 0x200. The earlier refusal of block size 0 keeps this division defined.
    for (uint32_t i = 0; i < p->backup_count; ++i)
      if (addresses[i] % block_size) return KV_ERR_BACKUP_ALIGN;
  }

  // check_memory overwrites the range mal_create has just set, so both run before anything is kept
  // in the work RAM. The scratch arena then starts over the same bytes, and dp_check needs it for
  // its CRC buffer.
  mal_create(address_of(p->ram_address), p->ram_size);
  uint32_t status = check_memory();
  if (status) return status;
  efd_scratch_set(&efd_scratch, p->ram_address, p->ram_size);
  kv_trace("KV_Trace message ==> Initialized EFDIGlobalResources::mal, ram_size = 0x%x\n", p->ram_size);

  if (p->delta_path) {
    kv_trace("KV Error - %x - Unexpected call to InitDeltaFromFile\n", KV_ERR_FILE_DELTA);
    return KV_ERR_FILE_DELTA;
  }
  if (block_size == 1) {
    // A block size of 1 gives the package check an arena of its own; the
    // rest of the run uses the work RAM again.
    static uint32_t check_arena[1024];  // 4096 bytes
    const efd_scratch_arena work = efd_scratch;
    efd_scratch_set(&efd_scratch, reinterpret_cast<uintptr_t>(check_arena), sizeof(check_arena));
    status = dp_check();
    efd_scratch = work;
  } else {
    status = dp_check();
  }
  if (status) return status;

  efd_flags = (op == KV_OP_VERIFY_TARGET) ? EFD_FLAG_NO_WRITES : 0;
  kv_image_little_endian = 1;

  // dp_check returns only a status, so the magic is read again to choose the route.
  uint8_t head[20];
  status = read_delta_traced(head, 0, sizeof(head));
  if (status) return status;
  if (!is_package(head)) return efd_install_compat(p);

  efd_backup_count = p->backup_count;
  efd_backup_addresses = static_cast<const uint32_t*>(address_of(p->backup_addresses));
  return efd_package_run(p);
}


extern "C" uint32_t KV_Install(const KV_UpdateParams* params) {
  // A compressed section sets the codec's compatibility mode and parameter
  // for its images; they must not carry over into the next run, whose
  // zlib-block streams and compressed sections start from the defaults.
  compat_reset();
  // The engine works on its own copy: the caller's 19 words and two zero words.
  static efd_params copy;
  // Only the KV_UpdateParams part is assigned, and the rewritten operation stays in the copy. The
  // copy is static, so two runs must not overlap.
  static_cast<KV_UpdateParams&>(copy) = *params;
  copy.zero[0] = copy.zero[1] = 0;
  uint32_t status = efd_install(&copy);
  efd_mode = EFD_MODE_NONE;
  return status;
}
