// Benchmark: applying a delta in place to a 16 MiB image with the engine,
// beside bspatch and xdelta3 applying a delta of the same change to the same
// image in the same run. Prints MB/s and the working memory each used (the
// engine: the least work RAM with which the run succeeds; the tools: their
// peak resident size).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>

#include "engine/kv_engine.h"
#include "kvgen.h"
#include "kvsim.h"

namespace {

using kvgen::Bytes;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kImage = 16u << 20;
constexpr uint32_t kSector = 0x40000;  // the agent's flash block size
constexpr uint32_t kBlock = 0x40000;

Bytes firmware_like(uint32_t n) {
  // Code-like data: words drawn from a small vocabulary with noise.
  std::mt19937 rng(1);
  Bytes b(n);
  uint32_t vocab[64];
  for (auto& v : vocab) v = rng();
  for (uint32_t i = 0; i + 4 <= n; i += 4) {
    uint32_t w = rng() % 5 ? vocab[rng() % 64] : rng();
    memcpy(b.data() + i, &w, 4);
  }
  return b;
}

struct EngineRun {
  double seconds;
  uint32_t status;
};

kvsim::LowMemory* g_low;

EngineRun run_engine(const Bytes& old_image, const kvgen::Delta& delta, uint32_t ram, Bytes* result) {
  kvsim::Flash flash;
  flash.block_size = kBlock;
  flash.image = old_image;
  uint32_t blocks = delta.num_buffers * (kSector / kBlock);
  flash.backup.assign(static_cast<size_t>(blocks + 1) * kBlock, 0);
  flash.delta = delta.bytes;
  static KV_UpdateParams* params = static_cast<KV_UpdateParams*>(g_low->take(sizeof(KV_UpdateParams)));
  static KV_PartitionParams* partition = static_cast<KV_PartitionParams*>(g_low->take(sizeof(KV_PartitionParams)));
  static uint32_t* backups = static_cast<uint32_t*>(g_low->take(4 * 256));
  for (uint32_t i = 0; i < blocks; ++i) backups[i] = i * kBlock;
  memset(params, 0, sizeof(*params));
  memset(partition, 0, sizeof(*partition));
  partition->block_size = kBlock;
  partition->size = kImage;
  partition->compression_type = 2;
  params->partition_count = 1;
  params->partitions = kvsim::address_of(partition);
  params->backup_count = blocks;
  params->backup_addresses = kvsim::address_of(backups);
  params->ram_address = g_low->address();
  params->ram_size = ram;
  kvsim::current = &flash;
  flash.begin_run();
  auto t0 = Clock::now();
  uint32_t status = KV_Install(params);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  kvsim::current = nullptr;
  if (result) *result = flash.image;
  return {s, status};
}

bool write_file(const std::string& path, const Bytes& b) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
  return true;
}

Bytes read_file(const std::string& path) {
  Bytes b;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return b;
  fseek(f, 0, SEEK_END);
  b.resize(ftell(f));
  fseek(f, 0, SEEK_SET);
  if (fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
  fclose(f);
  return b;
}

// Runs a command through GNU time, which forks it from its own small
// process: the peak resident size it reports is the tool's own (a child
// forked from this large process would inherit this process's figure).
bool run_tool(const std::string& dir, const char* const argv[], double* seconds, long* max_rss_kib) {
  std::string rss_file = dir + "/rss";
  const char* args[16] = {"/usr/bin/time", "-f", "%M", "-o", rss_file.c_str()};
  int n = 5;
  for (int i = 0; argv[i] && n < 15; ++i) args[n++] = argv[i];
  args[n] = nullptr;
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], const_cast<char* const*>(args));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  Bytes text = read_file(rss_file);
  text.push_back(0);
  *max_rss_kib = atol(reinterpret_cast<const char*>(text.data()));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  g_low = new kvsim::LowMemory(64u << 20);
  Bytes old_image = firmware_like(kImage);
  Bytes add(1u << 20, 0);
  std::mt19937 rng(7);
  for (size_t i = 0; i < add.size(); i += 1 + rng() % 64) add[i] = static_cast<uint8_t>(rng());
  kvgen::SectionScript s;
  s.old_length = kImage;
  s.ops = {kvgen::Op::copy(0, 1u << 20), kvgen::Op::literal(firmware_like(64u << 10)), kvgen::Op::copy(1u << 20, 7u << 20),
           kvgen::Op::diff(8u << 20, add), kvgen::Op::copy(9u << 20, (7u << 20) - (64u << 10))};
  kvgen::DeltaOptions opt;
  opt.sector_size = kSector;
  opt.block_size = kBlock;
  opt.coding = 0x05;
  kvgen::Delta delta = kvgen::write_delta(old_image, {s}, opt);
  Bytes expected = kvgen::expected_image(old_image, {s}, opt);
  Bytes new_image = expected;

  Bytes result;
  EngineRun full = run_engine(old_image, delta, 48u << 20, &result);
  if (full.status != 0 || result != expected) {
    printf("engine run failed: 0x%08x\n", full.status);
    return 1;
  }
  // Least work RAM with which the run succeeds (to 4 KiB).
  uint32_t lo = 4096, hi = 48u << 20;
  while (hi - lo > 4096) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (run_engine(old_image, delta, mid, nullptr).status == 0) hi = mid; else lo = mid;
  }
  double best = full.seconds;
  for (int i = 0; i < 3; ++i) best = std::min(best, run_engine(old_image, delta, 48u << 20, nullptr).seconds);
  const double mb = kImage / 1048576.0;
  printf("%-10s %10s %12s %14s\n", "tool", "delta KiB", "apply MB/s", "memory KiB");
  printf("%-10s %10zu %12.1f %14u  (work RAM, %u back buffers of %u KiB)\n", "kolvane", delta.bytes.size() / 1024, mb / best,
         hi / 1024, delta.num_buffers, kSector / 1024);
  {
    // The same change with patched spans: the old sectors with the most
    // kept bytes stay whole in buffers of their own. Measured as above.
    kvgen::DeltaOptions patched_opt = opt;
    patched_opt.patched_spans = 8;
    kvgen::Delta patched = kvgen::write_delta(old_image, {s}, patched_opt);
    EngineRun first = run_engine(old_image, patched, 48u << 20, &result);
    if (first.status != 0 || result != expected) {
      printf("engine run with patched spans failed: 0x%08x\n", first.status);
      return 1;
    }
    uint32_t plo = 4096, phi = 48u << 20;
    while (phi - plo > 4096) {
      uint32_t mid = plo + (phi - plo) / 2;
      if (run_engine(old_image, patched, mid, nullptr).status == 0) phi = mid; else plo = mid;
    }
    double patched_best = first.seconds;
    for (int i = 0; i < 3; ++i) patched_best = std::min(patched_best, run_engine(old_image, patched, 48u << 20, nullptr).seconds);
    printf("%-10s %10zu %12.1f %14u  (work RAM, %u back buffers, %u patched spans; time x%.2f of the plain delta)\n", "kolvane-p",
           patched.bytes.size() / 1024, mb / patched_best, phi / 1024, patched.num_buffers, patched.plans[0].patched_spans,
           patched_best / best);
  }

  char dir[] = "/tmp/ua_engine_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string d = dir, oldf = d + "/old", newf = d + "/new", out = d + "/out";
  write_file(oldf, old_image);
  write_file(newf, new_image);
  double secs = 0;
  long rss = 0;
  {
    std::string patch = d + "/bsdiff.patch";
    const char* diff[] = {"bsdiff", oldf.c_str(), newf.c_str(), patch.c_str(), nullptr};
    const char* apply[] = {"bspatch", oldf.c_str(), out.c_str(), patch.c_str(), nullptr};
    if (run_tool(d, diff, &secs, &rss) && run_tool(d, apply, &secs, &rss) && read_file(out) == new_image)
      printf("%-10s %10zu %12.1f %14ld  (peak resident)\n", "bspatch", read_file(patch).size() / 1024, mb / secs, rss);
    else
      printf("%-10s not available\n", "bspatch");
  }
  {
    std::string patch = d + "/xdelta.patch";
    const char* diff[] = {"xdelta3", "-f", "-e", "-s", oldf.c_str(), newf.c_str(), patch.c_str(), nullptr};
    const char* apply[] = {"xdelta3", "-f", "-d", "-s", oldf.c_str(), patch.c_str(), out.c_str(), nullptr};
    if (run_tool(d, diff, &secs, &rss) && run_tool(d, apply, &secs, &rss) && read_file(out) == new_image)
      printf("%-10s %10zu %12.1f %14ld  (peak resident)\n", "xdelta3", read_file(patch).size() / 1024, mb / secs, rss);
    else
      printf("%-10s not available\n", "xdelta3");
  }
  std::string cleanup = "rm -rf " + d;
  if (system(cleanup.c_str()) != 0) return 1;
  return 0;
}
