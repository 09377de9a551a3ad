// Figures for the host ranking: visits counted per second through the
// sub-resource entry, and the time of one flush of 500 hosts into SQLite
// (in memory and in a file).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "android_platform/properties.h"
#include "host_statistic_processor.h"
#include "sql/connection.h"

namespace {

std::vector<std::string> MakeUrls(int count) {
  std::vector<std::string> urls;
  for (int i = 0; i < count; ++i) urls.push_back("http://host" + std::to_string(i) + ".example/img.png");
  return urls;
}

// A visit of one of `hosts` known hosts per iteration.
void BM_OnUpdateSubUrl(benchmark::State& state) {
  property_clear_all();
  HostStatisticProcessor processor;
  const std::vector<std::string> urls = MakeUrls(static_cast<int>(state.range(0)));
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(processor.OnUpdateSubUrl("http://page.example/", urls[next]));
    if (++next == urls.size()) next = 0;
  }
  // With as many hosts as the list holds, every visit meets a full list and
  // is refused: that row measures the refusal path.
  if (processor.HostCount() >= 2u * static_cast<size_t>(processor.max_db_recs())) {
    state.SetLabel("list full");
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["visits_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OnUpdateSubUrl)->Arg(10)->Arg(500)->Arg(1000);

// One flush of 500 hosts (a list of 1000, the best 500 stored).
void BM_Flush500(benchmark::State& state) {
  const bool on_file = state.range(0) != 0;
  const std::string path = "/tmp/tolmaq_bench_" + std::to_string(getpid()) + ".db";
  property_clear_all();
  for (auto _ : state) {
    state.PauseTiming();
    HostStatisticProcessor processor;
    sql::Connection db;
    if (on_file) {
      std::remove(path.c_str());
      db.Open(path);
    } else {
      db.OpenInMemory();
    }
    processor.OnInit(&db, nullptr);
    for (const std::string& url : MakeUrls(1000)) processor.OnUpdateSubUrl("", url);
    state.ResumeTiming();
    benchmark::DoNotOptimize(processor.OnFlushDb(&db));
  }
  if (on_file) std::remove(path.c_str());
}
BENCHMARK(BM_Flush500)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
