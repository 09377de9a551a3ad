// zlib codec handlers of the compressed-image path: the one-shot inflate of a
// run of compressed bytes that resumes from an inflate checkpoint and leaves
// one behind, the checkpoint record, and the compatibility parameters taken
// from a layout's blob or from a per-position table.
#ifndef ENGINE_CODEC_ZHANDLERS_H
#define ENGINE_CODEC_ZHANDLERS_H

#include "engine/codec/zc_stream.h"
#include "engine/codec/zcodec.h"
#include "engine/kv_status.h"

#define ZC_STATUS_NO_COMPAT_ENTRY 0x80080049u

// Checkpoint record: u16 N, then the decoder registers (offsets 2 to 28), 4
// reserved bytes, u16 C = 8 + K, the block-start bit count and bit buffer,
// and the K saved header bytes of the current block.
#define ZC_CHECKPOINT_FIXED_SIZE 43u
#define ZC_CHECKPOINT_MAX_SIZE (ZC_CHECKPOINT_FIXED_SIZE + ZC_SAVED_HEADER_SIZE)

// Decompress handler: returns the number of decompressed bytes or a negative
// value. The output holds at most output_size bytes; a run that would give
// more fails.
typedef int32_t (*z_decompress_handler)(const uint8_t *input, uint8_t *output, const uint8_t *resume,
                                        const uint8_t *history_in, uint8_t *checkpoint_out,
                                        uint8_t *history_out, uint8_t *window, uint32_t input_length,
                                        uint32_t physical_position, zc_alloc_func allocate,
                                        zc_free_func release, uint32_t output_size);
typedef void *(*z_compressor_create)(uint32_t kind_word, uint32_t unused1, uint32_t unused2,
                                     uint32_t unused3, uint32_t physical_position);
typedef int32_t (*z_compressor_step)(void *handle, const uint8_t *input, uint8_t *output, uint32_t output_room,
                                     uint32_t input_length, uint32_t *output_used, uint32_t *input_used,
                                     uint32_t finish);
typedef void (*z_compressor_end)(void *handle);

int32_t z_inflate_chunk(const uint8_t *input, uint8_t *output, const uint8_t *resume, const uint8_t *history_in,
                        uint8_t *checkpoint_out, uint8_t *history_out, uint8_t *window, uint32_t input_length,
                        uint32_t physical_position, zc_alloc_func allocate, zc_free_func release,
                        uint32_t output_size);
int32_t z_inflate_chunk_compat(const uint8_t *input, uint8_t *output, const uint8_t *resume,
                               const uint8_t *history_in, uint8_t *checkpoint_out, uint8_t *history_out,
                               uint8_t *window, uint32_t input_length, uint32_t physical_position,
                               zc_alloc_func allocate, zc_free_func release, uint32_t output_size);
// Most bytes the history output of one z_inflate_chunk may take (its
// [u16 M] not counted); a run that needs more fails.
extern uint32_t z_history_out_limit;
// How far before the first byte it put out the last z_inflate_chunk read
// back-references from the window it was given (0: not before it): a field
// of the engine's one inflate state, which that call used and left.
uint32_t z_inflate_window_reach(void);

void *z_deflate_create_compat(uint32_t kind_word, uint32_t unused1, uint32_t unused2, uint32_t unused3,
                              uint32_t physical_position);

// Checkpoint save and restore.
void z_checkpoint_save(uint8_t *record, const zc_stream *strm);
int z_checkpoint_restore_input(const uint8_t *record, zc_stream *strm);
int z_checkpoint_restore_state(const uint8_t *record, void *inflate_state);
// Total size of a checkpoint record (2 + N), 0 when the buffer holds none.
uint32_t z_checkpoint_size(const uint8_t *record);

void set_compat_from_blob(const uint8_t *blob, uint32_t length);

// Type-14 tables: u32 entry count, then {u32 key, u32 length L, L bytes}.
void compat_table_register(uint32_t source_flag, const uint8_t *blob, uint32_t length);
void compat_table_select(const uint8_t *blob, uint32_t length, uint32_t source_flag);
uint32_t compat_table_find(uint32_t position, const uint8_t **entry_blob, uint32_t *entry_length,
                           uint32_t source_flag, uint32_t exact);
// Source flag of the decompressions (a field of the image core's state,
// kept beside the codec so that the codec's library links alone): 1 while
// bytes of the source image are decompressed, 0 for the target. The type-14
// inflate takes the table of that image.
extern uint32_t comp_source_flag;
// Why a type-14 compressor create at the position gives none: 0x80080049
// when the target table has no exact entry there, else 0.
uint32_t z_create_failure_at(uint32_t physical_position);

#endif
