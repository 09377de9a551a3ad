// Scenario benchmark (prints figures; not a test): simulated boots per second
// on the host build and on the emulated core, the wall time of the sample
// phone's whole update, and the agent's heap high-water marks in that update
// against the board's memory map.
//
// usage: ua_scenario_bench [BOOTS]   (default 20 host boots, BOOTS/4 on the core)
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include "agent/heap.h"
#include "board/emu/emu_core.h"
#include "board/memory_map.h"
#include "runner.h"
#include "tool_options.h"

// The heap allocations of each boot pass here first (the bench links with
// --wrap for them): the highest next-free address of each heap goes to a
// page shared with the parent, as the boot runs in a child process.
static volatile uint32_t *g_high_water;  // [0] heap A, [1] heap B

static void note_heaps() {
  if (!g_high_water) return;
  const uint32_t a = heap_next_free(), b = heap_pkg_next_free();
  if (a > g_high_water[0]) g_high_water[0] = a;
  if (b > g_high_water[1]) g_high_water[1] = b;
}

extern "C" void *__real_heap_alloc(uint32_t size);
extern "C" void *__real_heap_alloc_dev(uint32_t size);
extern "C" void *__real_heap_alloc_pkg(uint32_t size);
extern "C" void *__wrap_heap_alloc(uint32_t size) {
  void *p = __real_heap_alloc(size);
  note_heaps();
  return p;
}
extern "C" void *__wrap_heap_alloc_dev(uint32_t size) {
  void *p = __real_heap_alloc_dev(size);
  note_heaps();
  return p;
}
extern "C" void *__wrap_heap_alloc_pkg(uint32_t size) {
  void *p = __real_heap_alloc_pkg(size);
  note_heaps();
  return p;
}

static double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + t.tv_nsec / 1e9;
}

static int boot_on_core(const sim_config *config, const scenario::RunOptions &options, sim_result *result,
                        std::string *error) {
  emu_options emu;
  emu_options_defaults(&emu);
  emu.tcb_key_path = options.spec.key_path.empty() ? nullptr : options.spec.key_path.c_str();
  return emu_boot(config, &emu, result, nullptr, error);
}

// The image comes from ua_mkimage (its own process: the package writer's
// hooks must not meet the agent's own functions).
static bool make_image(const std::string &dir, const char *name, scenario::RunOptions *options) {
  const std::string image = dir + "/" + name + ".img", expect = dir + "/" + name + ".txt";
  const std::string command = std::string(UA_MKIMAGE) + " --scenario " + name + " --out '" + image + "' --expect '" +
                              expect + "' --key '" + dir + "/" + name + ".der' > /dev/null";
  std::string error;
  if (system(command.c_str()) != 0 || !scenario::read_run_spec(expect, &options->spec, &error)) {
    fprintf(stderr, "ua_scenario_bench: cannot make the %s image %s\n", name, error.c_str());
    return false;
  }
  options->image = image;
  return true;
}

// CPU seconds (user + system) of the boot processes waited for so far.
static double children_cpu_s() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return (double)u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Boots per second over `boots` runs of the finished scenario (one boot
// each), by wall time; *per_cpu_s gets the boots per CPU second of the boot
// processes (not swayed by what else the machine runs).
static double boots_per_second(const scenario::RunOptions &base, int boots, double *board_s, double *per_cpu_s) {
  const double start = now_s(), cpu_start = children_cpu_s();
  *board_s = 0;
  for (int i = 0; i < boots; ++i) {
    scenario::RunReport report;
    if (!scenario::run_boots(base, &report) || report.boots.empty()) return 0;
    *board_s += report.boots[0].board_seconds;
  }
  *board_s /= boots;
  *per_cpu_s = boots / (children_cpu_s() - cpu_start);
  return boots / (now_s() - start);
}

const char kUsage[] =
    "usage: ua_scenario_bench [BOOTS]\n"
    "  prints simulated boots per second on the host build and on the emulated\n"
    "  core (BOOTS host boots, default 20, and BOOTS/4 on the core), the wall time\n"
    "  of the sample phone's whole update and the agent's heap high-water marks\n";

int main(int argc, char **argv) {
  tool_options::Parser parser("ua_scenario_bench", kUsage);
  std::vector<std::string> words;
  parser.positionals(&words);
  const int parsed = parser.parse(argc, argv);
  if (parsed >= 0) return parsed;
  uint64_t boot_count = 20;
  const int counted = parser.optional_count(words, "BOOTS", 1, 100000, &boot_count);
  if (counted >= 0) return counted;
  const int boots = (int)boot_count;
  char tmpl[] = "/tmp/ua_scenario_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return 1;
  g_high_water = (volatile uint32_t *)page;

  scenario::RunOptions finished;
  if (!make_image(dir, "finished", &finished)) return 1;
  finished.check_screens = false;
  double board = 0, host_cpu_rate = 0;
  const double host_rate = boots_per_second(finished, boots, &board, &host_cpu_rate);
  printf("host build:    %.1f boots/s, %.1f boots per CPU second (finished run, %.2f s of board time per boot, %d boots)\n",
         host_rate, host_cpu_rate, board, boots);
  struct stat st;
  const bool core = stat(emu_image_path(), &st) == 0;
  if (core) {
    scenario::RunOptions on_core = finished;
    on_core.boot = boot_on_core;
    const int n = boots / 4 > 0 ? boots / 4 : 1;
    double core_cpu_rate = 0;
    const double core_rate = boots_per_second(on_core, n, &board, &core_cpu_rate);
    printf("emulated core: %.2f boots/s, %.2f boots per CPU second (same run, %d boots)\n", core_rate, core_cpu_rate, n);
    printf("ratio host/emulated: %.2f by wall time, %.2f by CPU time\n", host_rate / core_rate,
           host_cpu_rate / core_cpu_rate);
  } else {
    printf("emulated core: no image at %s\n", emu_image_path());
  }

  for (int c = 0; c < (core ? 2 : 1); ++c) {
    scenario::RunOptions sample;
    if (!make_image(dir, "sample", &sample)) return 1;
    if (c) sample.boot = boot_on_core;
    g_high_water[0] = HEAP_A_START;
    g_high_water[1] = HEAP_B_START;
    const double start = now_s();
    scenario::RunReport report;
    if (!scenario::run_boots(sample, &report)) return 1;
    scenario::check_end_state(sample, &report);
    const double wall = now_s() - start;
    double board_total = 0;
    for (const scenario::BootRecord &b : report.boots) board_total += b.board_seconds;
    printf("sample update (%s): %.2f s wall, %.2f s of board time, %zu boot(s), %s\n",
           c ? "emulated core" : "host build", wall, board_total, report.boots.size(),
           report.ok() ? "end state as expected" : "END STATE DIFFERS");
    if (!c) {
      const uint32_t a = g_high_water[0] - HEAP_A_START, b = g_high_water[1] - HEAP_B_START;
      printf("  heap A high-water: %u bytes (%.1f MiB of %.1f MiB, 0x%08X-0x%08X)\n", a, a / 1048576.0,
             (HEAP_A_END - HEAP_A_START) / 1048576.0, HEAP_A_START, HEAP_A_END);
      printf("  heap B high-water: %u bytes (%.1f MiB of %.1f MiB, 0x%08X-0x%08X)\n", b, b / 1048576.0,
             (HEAP_B_END - HEAP_B_START) / 1048576.0, HEAP_B_START, HEAP_B_END);
    }
  }
  const std::string rm = "rm -rf '" + dir + "'";
  (void)!system(rm.c_str());
  return 0;
}
