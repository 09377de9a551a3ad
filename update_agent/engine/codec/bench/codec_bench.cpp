// Inflate and deflate speed of the engine's codec beside system zlib on the
// same data: each pair runs in this process on the same buffers with the
// same repetitions, the two sides back to back in every pass and each in
// turn the first, so that a change of the machine's load falls on both
// alike; thread CPU time, median of the passes, and the ratio as the median
// of the passes' own ratios, with their quartiles beside it (the spread the
// machine's load gave the figure). Every output is checked before it is
// timed.
//
// Inflate: both sides decode the same raw deflate bytes (a zlib stream's
// body, from one buffer) into the same output buffer, so that neither the
// work nor the addresses of the copies differ. The engine's side is one
// z_inflate_chunk call in the raw compatibility mode (a fresh stream: the
// handler's stream record, the decoder's init and end, no header, trailer
// or checksum); zlib's side is inflateReset then one raw inflate call with
// Z_FINISH on a stream opened once (no header, trailer or checksum).
// After the corpus, the same pair on a stream of one final stored
// block of one byte gives each side's fixed cost per call. Deflate: the engine's
// deflater against zlib's compress2 at the same level. Prints MB/s of uncompressed data and the ratio
// ours / theirs of the times. Last, the engine's CRC-32 beside zlib's
// crc32 over the same pieces (the whole corpus item, and 4 KiB pieces as
// the engine's block checks take them). Deflate runs on the corpus's text,
// ARM code and mixed items and on every file named after the passes (real
// code and text, for example a shared library and a long document).
//
//   ua_codec_bench [passes [FILE...]]      (default 15 passes, no files)
//   ua_codec_bench --inflate [passes]      (the inflate figures alone)
//   ua_codec_bench --inflate-side engine|zlib ITEM LEVEL [REPS]
//
// The last form runs one side's inflate of one corpus item (or, for ITEM
// "call", of the one-byte stored block) REPS times
// (default 10) and nothing else timed: under
// `valgrind --tool=callgrind --toggle-collect='*inflate_side_once*'` it gives
// the instructions of each side on the same data, which the machine's load
// does not move (inflate_instructions.sh prints the table).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "codec_test_support.h"
#include "engine/codec/zcodec.h"
#include "engine/codec/zhandlers.h"
#include "engine/engine_lib.h"
#include "engine/mal.h"
#include "kvsim.h"
#include "tests/support/bench_clock.h"

using namespace codec_test;

namespace {

using bench::median;
using bench::thread_seconds;

uint8_t g_window[32768];
// The work RAM the engine's deflaters are taken from.
kvsim::LowMemory &work_ram() {
  static kvsim::LowMemory *ram = new kvsim::LowMemory(8u << 20);
  return *ram;
}

// The body of a zlib stream: its raw deflate data.
Bytes deflate_body(const Bytes &zlib_stream) {
  if (zlib_stream.size() < 6) return Bytes();
  return Bytes(zlib_stream.begin() + 2, zlib_stream.end() - 4);
}

// One handler call over raw deflate data (zc_compat_mode is ZC_MODE_RAW).
bool engine_inflate_once(const Bytes &raw, Bytes *out) {
  int32_t r = z_inflate_chunk(raw.data(), out->data(), nullptr, nullptr, nullptr, nullptr, g_window,
                              (uint32_t)raw.size(), 0, arena_alloc, arena_release, (uint32_t)out->size());
  return r == (int32_t)out->size();
}

// A final stored block of one byte, and that byte: the cost of a call.
Bytes one_byte_stream() { return Bytes{0x01, 0x01, 0x00, 0xFE, 0xFF, 0x5A}; }
Bytes one_byte_item() { return Bytes{0x5A}; }

bool zlib_inflate_once(RawInflate *zlib_raw, const Bytes &raw, Bytes *out) {
  return zlib_raw->run_raw(raw.data(), raw.size(), out);
}

bool engine_deflate_once(const Bytes &in, Bytes *out, uint32_t *size) {
  void *mark = mal_allocate_from_end(0);
  void *d = deflater_create(6, 0, 0, 0, 0);
  uint32_t used_out = 0, used_in = 0;
  bool ok = d != nullptr;
  if (ok) {
    deflate_step(d, in.data(), out->data(), (uint32_t)out->size(), (uint32_t)in.size(), &used_out, &used_in, 1);
    deflater_destroy(d);
  }
  mal_set_free_finish(mark);
  *size = used_out;
  return ok && used_in == in.size();
}

bool zlib_deflate_once(const Bytes &in, int level, Bytes *out, uint32_t *size) {
  uLongf n = out->size();
  int r = compress2(out->data(), &n, in.data(), in.size(), level);
  *size = (uint32_t)n;
  return r == Z_OK;
}

bool read_whole_file(const char *path, Bytes *out) {
  FILE *f = fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

struct Pair {
  double ours, theirs;  // median seconds per call of each side
  // The median of the passes' own ratios ours / theirs, and the quartiles
  // of those ratios: how far the machine moved the figure.
  double ratio, ratio_low, ratio_high;
};

// Repetitions per pass: enough for about 20 ms of the engine's side. Each
// pass times both sides back to back, the engine first in even passes and
// zlib first in odd ones, so that neither side always runs warm after the
// other; the ratio is taken per pass (both of its halves saw the same
// machine) and its median printed.
template <class Ours, class Theirs>
Pair measure(int passes, Ours ours, Theirs theirs) {
  double t0 = thread_seconds();
  ours();
  double one = thread_seconds() - t0;
  int reps = one > 0 ? (int)(0.02 / one) + 1 : 1000;
  std::vector<double> a, b, r;
  for (int p = 0; p < passes; p++) {
    double ta, tb;
    if (p % 2 == 0) {
      double s0 = thread_seconds();
      for (int i = 0; i < reps; i++) ours();
      double s1 = thread_seconds();
      for (int i = 0; i < reps; i++) theirs();
      double s2 = thread_seconds();
      ta = s1 - s0;
      tb = s2 - s1;
    } else {
      double s0 = thread_seconds();
      for (int i = 0; i < reps; i++) theirs();
      double s1 = thread_seconds();
      for (int i = 0; i < reps; i++) ours();
      double s2 = thread_seconds();
      tb = s1 - s0;
      ta = s2 - s1;
    }
    a.push_back(ta / reps);
    b.push_back(tb / reps);
    r.push_back(tb > 0 ? ta / tb : 1.0);
  }
  std::sort(r.begin(), r.end());
  return {median(a), median(b), median(r), r[r.size() / 4], r[(r.size() * 3) / 4]};
}

void print_pair(const char *what, const char *name, int level, size_t bytes, const Pair &p) {
  double mb = (double)bytes / 1e6;
  printf("  %-8s %-12s level %d   engine %7.1f MB/s   zlib %7.1f MB/s   ratio ours/theirs %.2f  (passes %.2f-%.2f)\n",
         what, name, level, mb / p.ours, mb / p.theirs, p.ratio, p.ratio_low, p.ratio_high);
}

// One inflate of one side, kept out of line so that an instruction counter
// can collect exactly these calls.
__attribute__((noinline)) bool inflate_side_once(bool engine, RawInflate *zlib_raw, const Bytes &raw, Bytes *out) {
  return engine ? engine_inflate_once(raw, out) : zlib_inflate_once(zlib_raw, raw, out);
}

int inflate_side_main(int argc, char **argv) {
  if (argc < 5 || (strcmp(argv[2], "engine") != 0 && strcmp(argv[2], "zlib") != 0)) {
    fprintf(stderr, "usage: ua_codec_bench --inflate-side engine|zlib ITEM LEVEL [REPS]\n");
    return 2;
  }
  const bool engine = strcmp(argv[2], "engine") == 0;
  const int level = atoi(argv[4]);
  const int reps = argc > 5 ? atoi(argv[5]) : 10;
  std::vector<CorpusItem> items = corpus();
  items.push_back({"call", one_byte_item()});
  for (const CorpusItem &item : items) {
    if (item.name != argv[3]) continue;
    Bytes raw = item.name == "call" ? one_byte_stream() : deflate_body(zlib_compress(item.data, level, 0));
    Bytes out(item.data.size());
    RawInflate zlib_raw;
    zc_compat_mode = ZC_MODE_RAW;
    // One call outside the counted function first, so that the count holds
    // no first-call costs (the dynamic linker's binding of zlib's entries).
    if (!(engine ? engine_inflate_once(raw, &out) : zlib_inflate_once(&zlib_raw, raw, &out))) {
      fprintf(stderr, "inflate %s level %d fails\n", argv[3], level);
      return 1;
    }
    for (int i = 0; i < reps; i++) {
      if (!inflate_side_once(engine, &zlib_raw, raw, &out) || out != item.data) {
        fprintf(stderr, "inflate %s level %d: output differs\n", argv[3], level);
        return 1;
      }
    }
    printf("%s %s level %d: %d inflates of %zu bytes\n", argv[2], argv[3], level, reps, item.data.size());
    return 0;
  }
  fprintf(stderr, "no corpus item %s\n", argv[3]);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--inflate-side") == 0) {
    arena_reset();
    compat_reset();
    return inflate_side_main(argc, argv);
  }
  const bool inflate_only = argc > 1 && strcmp(argv[1], "--inflate") == 0;
  if (inflate_only) {
    argv++;
    argc--;
  }
  int passes = argc > 1 ? atoi(argv[1]) : 15;
  if (passes < 1) passes = 1;
  arena_reset();
  compat_reset();
  bench::print_load();
  printf("Engine codec beside zlib %s (thread CPU time, median of %d alternating passes; inflate: the same raw "
         "deflate data into the same buffer, a fresh engine stream per call against zlib's inflateReset and raw "
         "inflate, no header, trailer or checksum on either side)\n",
         zlibVersion(), passes);
  int failures = 0;
  zc_compat_mode = ZC_MODE_RAW;
  for (const CorpusItem &item : corpus()) {
    if (item.data.size() < 50000) continue;
    for (int level : {1, 6, 9}) {
      Bytes raw = deflate_body(zlib_compress(item.data, level, 0));
      Bytes out(item.data.size());
      RawInflate zlib_raw;
      bool ours_right = engine_inflate_once(raw, &out) && out == item.data;
      memset(out.data(), 0, out.size());
      bool theirs_right = zlib_inflate_once(&zlib_raw, raw, &out) && out == item.data;
      if (!ours_right || !theirs_right) {
        printf("  inflate %s level %d: output differs\n", item.name.c_str(), level);
        failures++;
        continue;
      }
      Pair p = measure(passes, [&] { engine_inflate_once(raw, &out); }, [&] { zlib_inflate_once(&zlib_raw, raw, &out); });
      print_pair("inflate", item.name.c_str(), level, item.data.size(), p);
    }
  }
  {
    const Bytes raw = one_byte_stream();
    Bytes out(1);
    RawInflate zlib_raw;
    if (!engine_inflate_once(raw, &out) || !zlib_inflate_once(&zlib_raw, raw, &out)) {
      printf("  inflate of a one-byte stored block fails\n");
      failures++;
    } else {
      Pair p = measure(passes, [&] { engine_inflate_once(raw, &out); }, [&] { zlib_inflate_once(&zlib_raw, raw, &out); });
      printf("  inflate  per call (a one-byte stored block) engine %7.1f ns     zlib %7.1f ns     "
             "ratio ours/theirs %.2f  (passes %.2f-%.2f)\n",
             p.ours * 1e9, p.theirs * 1e9, p.ratio, p.ratio_low, p.ratio_high);
    }
  }
  compat_reset();
  if (inflate_only) return failures ? 1 : 0;
  std::vector<CorpusItem> deflate_inputs;
  for (const CorpusItem &item : corpus())
    if (item.name == "text" || item.name == "arm" || item.name == "mixed") deflate_inputs.push_back(item);
  for (int i = 2; i < argc; i++) {
    Bytes data;
    if (!read_whole_file(argv[i], &data) || data.empty()) {
      printf("  %s: cannot read it, or it is empty\n", argv[i]);
      failures++;
      continue;
    }
    const char *slash = strrchr(argv[i], '/');
    deflate_inputs.push_back({slash != nullptr ? slash + 1 : argv[i], data});
  }
  for (const CorpusItem &item : deflate_inputs) {
    for (int level : {1, 6, 9}) {
      mal_create(work_ram().data(), work_ram().free_size());
      zc_compat_mode = ZC_MODE_ZLIB;
      zc_compat_param = (uint32_t)level;
      Bytes ours(compressBound(item.data.size()) + 4096), theirs(compressBound(item.data.size()));
      uint32_t n_ours = 0, n_theirs = 0;
      Bytes back;
      if (!engine_deflate_once(item.data, &ours, &n_ours) ||
          !zlib_deflate_once(item.data, level, &theirs, &n_theirs) ||
          !zlib_uncompress(Bytes(ours.begin(), ours.begin() + n_ours), 0, &back) || back != item.data) {
        printf("  deflate %s level %d: output does not decode to the input\n", item.name.c_str(), level);
        failures++;
        continue;
      }
      Pair p = measure(passes, [&] { engine_deflate_once(item.data, &ours, &n_ours); },
                       [&] { zlib_deflate_once(item.data, level, &theirs, &n_theirs); });
      print_pair("deflate", item.name.c_str(), level, item.data.size(), p);
    }
  }
  compat_reset();
  const Bytes &mixed = corpus().back().data;
  for (uint32_t piece : {static_cast<uint32_t>(mixed.size()), 4096u}) {
    const uint32_t n = static_cast<uint32_t>(mixed.size()) / piece * piece;
    uint32_t ours = 0, theirs = 0;
    auto engine_crc = [&] {
      ours = 0;
      for (uint32_t at = 0; at < n; at += piece) ours = kv_crc32(mixed.data() + at, piece, ours);
    };
    auto zlib_crc = [&] {
      theirs = 0;
      for (uint32_t at = 0; at < n; at += piece) theirs = (uint32_t)crc32(theirs, mixed.data() + at, piece);
    };
    engine_crc();
    zlib_crc();
    if (ours != theirs) {
      printf("  crc32 pieces of %u bytes: results differ\n", piece);
      failures++;
      continue;
    }
    Pair p = measure(passes, engine_crc, zlib_crc);
    const double mb = (double)n / 1e6;
    printf("  crc32    pieces of %7u bytes        engine %7.1f MB/s   zlib %7.1f MB/s   ratio ours/theirs %.2f  "
           "(passes %.2f-%.2f)\n",
           piece, mb / p.ours, mb / p.theirs, p.ratio, p.ratio_low, p.ratio_high);
  }
  return failures ? 1 : 0;
}
