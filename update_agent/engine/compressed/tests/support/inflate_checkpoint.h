// Test-side maker of the sector checkpoints a compressed-section delta
// carries in the target's checkpoint table. It reads a deflated chunk bit
// by bit as the engine's inflate takes it in (one code, or one field with
// its extra bits, at a time, no fast path), notes where each of them
// begins and what the decoder holds there, and writes, for a physical
// position inside the chunk, the checkpoint of a decoder whose input ended
// there: the inflate record (decoder state, the current block's start and
// its dynamic header bytes), the carry bytes and the history the run over
// the next sector's input takes from before that position. zlib's own
// inflate checks that the chunk inflates to the bytes read here.
#ifndef ENGINE_COMPRESSED_TESTS_INFLATE_CHECKPOINT_H
#define ENGINE_COMPRESSED_TESTS_INFLATE_CHECKPOINT_H

#include <stdint.h>

#include <vector>

namespace comp_gen {

using CheckpointBytes = std::vector<uint8_t>;

// Stream wrapper of a compressed chunk under a compatibility mode: 0 raw
// deflate, 1 zlib, 2 gzip member.
uint32_t wrapper_of_mode(uint32_t compat_mode);

// zlib's inflate takes `chunk` (under `wrap`) to exactly `content`.
bool zlib_inflates_to(const std::vector<uint8_t>& chunk, uint32_t wrap, const std::vector<uint8_t>& content);

struct SectorCheckpoint {
  uint32_t offset;       // physical offset in the chunk where the input ends
  uint32_t produced;     // decompressed bytes the chunk gave before it
  CheckpointBytes bytes; // [u16 L][record, carry, count][u16 M][M bytes]
};

// Checkpoints of `chunk` (its physical bytes, `wrap` its wrapper) at each
// physical offset in `offsets` (increasing, inside the chunk); the run that
// follows each one ends at the matching entry of `run_ends`. `content` is
// what the chunk must inflate to. Aborts when the chunk does not decode
// (to `content`, and by zlib): a test fault.
std::vector<SectorCheckpoint> chunk_checkpoints(const std::vector<uint8_t>& chunk, uint32_t wrap,
                                                const std::vector<uint8_t>& content,
                                                const std::vector<uint32_t>& offsets,
                                                const std::vector<uint32_t>& run_ends);

}  // namespace comp_gen

#endif
