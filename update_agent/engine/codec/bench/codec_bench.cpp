// MB/s of the engine's inflate and deflate beside system zlib at the same
// level on the same corpus (the uncompressed bytes per second are reported).
#include <benchmark/benchmark.h>
#include <string.h>
#include <zlib.h>

#include "codec_test_support.h"
#include "engine/codec/zcodec.h"
#include "engine/codec/zhandlers.h"

using namespace codec_test;

namespace {

const Bytes &input() { return corpus().back().data; }

void BM_EngineInflate(benchmark::State &state) {
  int level = (int)state.range(0);
  Bytes packed = zlib_compress(input(), level, 0);
  Bytes out(input().size());
  static uint8_t window[32768];
  arena_reset();
  compat_reset();
  for (auto _ : state) {
    int32_t r = z_inflate_chunk(packed.data(), out.data(), nullptr, nullptr, nullptr, nullptr, window,
                                (uint32_t)packed.size(), 0, arena_alloc, arena_release, (uint32_t)out.size());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)input().size());
}

void BM_ZlibInflate(benchmark::State &state) {
  int level = (int)state.range(0);
  Bytes packed = zlib_compress(input(), level, 0);
  Bytes out(input().size());
  for (auto _ : state) {
    uLongf n = out.size();
    int r = uncompress(out.data(), &n, packed.data(), packed.size());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)input().size());
}

void BM_EngineDeflate(benchmark::State &state) {
  uint32_t level = (uint32_t)state.range(0);
  arena_reset();
  zc_engine_memory_set(arena_alloc, arena_release);
  zc_compat_mode = 1;
  zc_compat_param = level;
  Bytes out(input().size() + 4096);
  for (auto _ : state) {
    void *mark = arena_alloc(0);
    void *d = deflater_create(6, 0, 0, 0, 0);
    uint32_t used_out = 0, used_in = 0;
    deflate_step(d, input().data(), out.data(), (uint32_t)out.size(), (uint32_t)input().size(), &used_out, &used_in, 1);
    deflater_destroy(d);
    arena_release(mark);
    benchmark::DoNotOptimize(used_out);
  }
  compat_reset();
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)input().size());
}

void BM_ZlibDeflate(benchmark::State &state) {
  int level = (int)state.range(0);
  for (auto _ : state) {
    Bytes out = zlib_compress(input(), level, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)input().size());
}

BENCHMARK(BM_EngineInflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineDeflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
