// SHA-256 throughput: the agent hashes the whole package at every start
// while an update is in progress. Prints the agent's figure beside OpenSSL's.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <vector>

#include "agent/package/sha256.h"

namespace {

std::vector<uint8_t> &data(size_t n) {
  static std::vector<uint8_t> v;
  if (v.size() != n) {
    v.resize(n);
    for (size_t i = 0; i < n; i++) v[i] = (uint8_t)(i * 131);
  }
  return v;
}

void BM_AgentSha256(benchmark::State &state) {
  std::vector<uint8_t> &d = data((size_t)state.range(0));
  uint8_t digest[32];
  for (auto _ : state) {
    sha256(d.data(), (uint32_t)d.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_OpenSslSha256(benchmark::State &state) {
  std::vector<uint8_t> &d = data((size_t)state.range(0));
  uint8_t digest[32];
  for (auto _ : state) {
    SHA256(d.data(), d.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_AgentSha256)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(BM_OpenSslSha256)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK_MAIN();
