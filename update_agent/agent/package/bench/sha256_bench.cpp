// SHA-256 throughput: the agent hashes the signed range of the package at
// every start while an update is in progress. Times the agent's code and
// OpenSSL's on the same buffer in the same way (thread CPU time, median of
// alternating passes) and prints the ratio ours / theirs against OpenSSL's
// code paths, each chosen through OPENSSL_ia32cap in a child run (OpenSSL
// reads it once at start):
//   - as it runs on this CPU (with the hash instructions where the CPU has
//     them), in this process;
//   - told to ignore the hash instructions (":~0x20000000");
//   - its portable code: none of the hash, AVX2, BMI, AVX, XOP or SSSE3
//     instructions ("~0x10000A0000000000:~0x20000128"), its integer-only
//     code, the like of the agent's portable code.
// Two builds of this program: ua_package_sha256_bench times the agent's
// code as the host build selects it (the vector message schedule on
// x86-64) and, last, runs the other, ua_package_sha256_portable_bench,
// which times the portable code that the ARM image runs: its row beside
// OpenSSL's portable code compares like with like.
//
//   ua_package_sha256_bench [MiB]      (default 16)
#include <openssl/sha.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/package/sha256.h"
#include "tests/support/bench_clock.h"
#include "tool_options.h"

namespace {

using bench::median;
using bench::thread_seconds;

const int kPasses = 15;

std::vector<uint8_t> make_data(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    v[i] = (uint8_t)(x >> 23);
  }
  return v;
}

struct Pair {
  double ours, theirs;  // median seconds
  bool same;            // the digests agree
};

// Passes of the two implementations alternate, so that a change in the
// machine's load falls on both sides alike.
Pair measure(const std::vector<uint8_t> &d) {
  uint8_t ours[32], theirs[32];
  std::vector<double> a, b;
  sha256(d.data(), (uint32_t)d.size(), ours);
  SHA256(d.data(), d.size(), theirs);
  for (int i = 0; i < kPasses; i++) {
    double t0 = thread_seconds();
    sha256(d.data(), (uint32_t)d.size(), ours);
    double t1 = thread_seconds();
    SHA256(d.data(), d.size(), theirs);
    double t2 = thread_seconds();
    a.push_back(t1 - t0);
    b.push_back(t2 - t1);
  }
  return {median(a), median(b), memcmp(ours, theirs, 32) == 0};
}

#if defined(SHA256_PORTABLE_ONLY)
const char *const kOurs = "portable code";
#else
const char *const kOurs = "host build";
#endif

const char *const kNoHashInstructions = ":~0x20000000";
const char *const kIntegerOnly = "~0x10000A0000000000:~0x20000128";

// The same measurement in a child (this program or another build of it)
// started with OpenSSL's capability mask.
bool measure_child(const char *program, const char *mask, size_t mib, Pair *pair) {
  std::string cmd = "OPENSSL_ia32cap='" + std::string(mask) + "' '" + program + "' --child " + std::to_string(mib);
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return false;
  int same = 0;
  int ok = fscanf(p, "%lf %lf %d", &pair->ours, &pair->theirs, &same);
  pair->same = same != 0;
  return pclose(p) == 0 && ok == 3;
}

void print_pair(const char *ours, const char *theirs, const Pair &p, double mb) {
  printf("  agent %-13s %7.1f MB/s (%.4f s)   OpenSSL %-22s %7.1f MB/s (%.4f s)   ratio ours/theirs %.2f\n", ours,
         mb / p.ours, p.ours, theirs, mb / p.theirs, p.theirs, p.ours / p.theirs);
}

struct Row {
  const char *ours;     // which build of the agent's code
  const char *theirs;   // which code of OpenSSL
  const char *program;  // child program, or null: this process
  const char *mask;
};

}  // namespace

int main(int argc, char **argv) {
  static const char kUsage[] =
      "usage: ua_package_sha256_bench [MiB]   (ua_package_sha256_portable_bench [MiB]: the portable code alone)\n"
      "  times the agent's SHA-256 beside OpenSSL's over MiB MiB (default 16), as it\n"
      "  runs, without its hash instructions and its portable code, then the\n"
      "  portable code the ARM image runs beside OpenSSL's portable code\n";
  // --child: one measurement for the parent run, printed as three numbers.
  bool child = false;
  const char *slash = strrchr(argv[0], '/');
  tool_options::Parser parser(slash ? slash + 1 : argv[0], kUsage);
  parser.flag("--child", &child);
  std::vector<std::string> words;
  parser.positionals(&words);
  const int parsed = parser.parse(argc, argv);
  if (parsed >= 0) return parsed;
  uint64_t mib_count = 16;
  const int counted = parser.optional_count(words, "MiB", 1, 4096, &mib_count);
  if (counted >= 0) return counted;
  const size_t mib = (size_t)mib_count;
  if (!child) bench::print_load();
  std::vector<uint8_t> data = make_data(mib << 20);
  Pair native = measure(data);
  if (child) {
    printf("%.9f %.9f %d\n", native.ours, native.theirs, native.same ? 1 : 0);
    return 0;
  }
  std::vector<Row> rows = {{kOurs, "as it runs", nullptr, nullptr},
                           {kOurs, "without hash insns", argv[0], kNoHashInstructions},
                           {kOurs, "portable code", argv[0], kIntegerOnly}};
#if defined(SHA256_PORTABLE_BENCH_PATH)
  rows.push_back({"portable code", "portable code", SHA256_PORTABLE_BENCH_PATH, kIntegerOnly});
#endif
  const double mb = (double)data.size() / 1e6;
  printf("SHA-256 over %zu MiB (thread CPU time, median of %d alternating passes)\n", mib, kPasses);
  int failures = 0;
  for (const Row &row : rows) {
    Pair pair = native;
    if (row.program != nullptr && !measure_child(row.program, row.mask, mib, &pair)) {
      printf("  agent %-13s beside OpenSSL %s: the child run failed\n", row.ours, row.theirs);
      failures++;
      continue;
    }
    if (!pair.same) {
      printf("  agent %-13s beside OpenSSL %s: digests differ\n", row.ours, row.theirs);
      failures++;
      continue;
    }
    print_pair(row.ours, row.theirs, pair, mb);
  }
  printf("  (the portable code is what the ARM image runs; OpenSSL's portable code is its integer-only code)\n");
  return failures ? 1 : 0;
}
