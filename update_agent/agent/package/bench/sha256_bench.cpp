// SHA-256 throughput: the agent hashes the signed range of the package at
// every start while an update is in progress. Times the agent's code and
// OpenSSL's on the same buffer in the same way (thread CPU time, median of
// alternating passes) and prints the ratio ours / theirs twice: against OpenSSL
// as it runs on this CPU (with the hash instructions where the CPU has
// them), and against OpenSSL told to ignore them (OPENSSL_ia32cap
// ":~0x20000000", set in a child run of this program because OpenSSL reads
// it once at start).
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

// The same measurement in a child started with the hash instructions masked.
bool measure_portable(const char *self, size_t mib, Pair *pair) {
  std::string cmd = "OPENSSL_ia32cap=:~0x20000000 '" + std::string(self) + "' --child " + std::to_string(mib);
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return false;
  int same = 0;
  int ok = fscanf(p, "%lf %lf %d", &pair->ours, &pair->theirs, &same);
  pair->same = same != 0;
  return pclose(p) == 0 && ok == 3;
}

void print_pair(const char *what, const Pair &p, double mb) {
  printf("  %-22s agent %7.1f MB/s (%.4f s)   OpenSSL %7.1f MB/s (%.4f s)   ratio ours/theirs %.2f\n", what,
         mb / p.ours, p.ours, mb / p.theirs, p.theirs, p.ours / p.theirs);
}

}  // namespace

int main(int argc, char **argv) {
  bool child = argc > 1 && strcmp(argv[1], "--child") == 0;
  if (!child) bench::print_load();
  size_t mib = 16;
  if (argc > 1 + child) mib = (size_t)atoi(argv[1 + child]);
  if (mib == 0) mib = 1;
  std::vector<uint8_t> data = make_data(mib << 20);
  Pair native = measure(data);
  if (child) {
    printf("%.9f %.9f %d\n", native.ours, native.theirs, native.same ? 1 : 0);
    return 0;
  }
  Pair portable;
  bool have_portable = measure_portable(argv[0], mib, &portable);
  if (!native.same || (have_portable && !portable.same)) {
    printf("digests differ\n");
    return 1;
  }
  const double mb = (double)data.size() / 1e6;
  printf("SHA-256 over %zu MiB (thread CPU time, median of %d alternating passes)\n", mib, kPasses);
  print_pair("OpenSSL as it runs", native, mb);
  if (have_portable)
    print_pair("OpenSSL, no SHA insns", portable, mb);
  else
    printf("  OpenSSL without hash instructions: child run failed\n");
  return 0;
}
