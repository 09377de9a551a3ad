// Partition read and write speed through the whole driver stack on the
// simulated card, beside plain pread/pwrite of the same image file.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "agent/heap.h"
#include "board/flash.h"
#include "board/power.h"
#include "board/sim/sim_board.h"
#include "board/sim/sim_emmc.h"
#include "tool_options.h"

namespace {

// Must stay a multiple of 1 MiB, since the file loops in main move whole 1 MiB pieces and would
// otherwise run past the end of the buffer.
const uint32_t bench_bytes = 32u << 20;
// Starts at block 65536 and spans 65536 blocks of 512 bytes, so it covers the bytes from 32 MiB to
// 64 MiB of the card.
const flash_ptn bench_ptn = {"bench", 0x10000, bench_bytes / 512};

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct figures {
  double write_s;
  double read_s;
};

// Carries the timings from driver_run to main, which reads them only after the outcome shows that
// the run returned normally.
figures driver_figures;

// Runs as the board program inside sim_run_inline. A failing step leaves through sim_end, so main
// sees an outcome other than SIM_RETURNED and prints no figures.
void driver_run(void *) {
  power_init();
  if (flash_init_emmc() != 0) sim_end(SIM_HALT, "no card");
  flash_add_ptn(&bench_ptn);
  uint8_t *buffer = (uint8_t *)heap_alloc(bench_bytes);
  // Filled before the clock starts, so the pattern costs no measured time. The bytes run 7, 38, 69
  // and so on, and repeat after 256.
  for (uint32_t i = 0; i < bench_bytes; ++i) buffer[i] = (uint8_t)(i * 31 + 7);
  double t0 = now_seconds();
  if (flash_write_partition(&bench_ptn, buffer, bench_ptn.start_block, bench_bytes) != bench_bytes)
    sim_end(SIM_HALT, "write failed");
  double t1 = now_seconds();
  if (flash_read_partition(&bench_ptn, buffer, bench_ptn.start_block, bench_bytes) != bench_bytes)
    sim_end(SIM_HALT, "read failed");
  double t2 = now_seconds();
  driver_figures.write_s = t1 - t0;
  driver_figures.read_s = t2 - t1;
}

}  // namespace

int main(int argc, char **argv) {
  tool_options::Parser parser("ua_emmc_bench",
                              "usage: ua_emmc_bench\n"
                              "  writes and reads a partition of 32 MiB through the driver stack on the\n"
                              "  simulated card, beside pwrite/pread of the same image file\n");
  const int parsed = parser.parse(argc, argv);
  if (parsed >= 0) return parsed;
  char path[] = "/tmp/ua_emmc_bench_XXXXXX";
  // The file is created here only to reserve a unique name; the simulator gets the path, not this
  // descriptor.
  int fd = mkstemp(path);
  if (fd < 0) return 1;
  close(fd);

  sim_config config;
  sim_config_defaults(&config);
  config.emmc_image = path;
  config.emmc.capacity_blocks = 0x40000;  // 128 MiB
  sim_result result;
  sim_run_inline(&config, driver_run, nullptr, &result);
  if (result.outcome != SIM_RETURNED) {
    fprintf(stderr, "driver run ended: %s (%s)\n", sim_outcome_name(result.outcome), result.reason);
    unlink(path);
    return 1;
  }

  std::vector<uint8_t> buffer(bench_bytes, 0x5A);
  fd = open(path, O_RDWR);
  // The same byte range the driver run used, 0x10000 * 512 = 32 MiB into the image, so both rows
  // measure the same part of the file.
  off_t offset = (off_t)bench_ptn.start_block * 512;
  double t0 = now_seconds();
  // A short transfer counts as a failure, because the rates below assume that all 32 MiB were
  // moved.
  for (uint32_t done = 0; done < bench_bytes; done += 1u << 20)
    if (pwrite(fd, buffer.data() + done, 1u << 20, offset + done) != (ssize_t)(1u << 20)) return 1;
  double t1 = now_seconds();
  for (uint32_t done = 0; done < bench_bytes; done += 1u << 20)
    if (pread(fd, buffer.data() + done, 1u << 20, offset + done) != (ssize_t)(1u << 20)) return 1;
  double t2 = now_seconds();
  close(fd);
  unlink(path);

  const double mib = bench_bytes / 1048576.0;
  printf("partition transfer of %.0f MiB      write MiB/s   read MiB/s\n", mib);
  printf("driver stack on the simulated card  %10.1f  %10.1f\n", mib / driver_figures.write_s,
         mib / driver_figures.read_s);
  printf("pwrite/pread of the image file      %10.1f  %10.1f\n", mib / (t1 - t0), mib / (t2 - t1));
  // Driver time divided by file time: 0.2 s against 0.05 s prints 4.0, meaning the driver stack
  // took four times as long.
  printf("ratio (file / driver)               %10.1f  %10.1f\n", driver_figures.write_s / (t1 - t0),
         driver_figures.read_s / (t2 - t1));
  // Simulated time from the run's result, unlike the rates above, which come from the host's
  // monotonic clock.
  printf("board time of the driver run: %.3f s\n", result.time_ns / 1e9);
  return 0;
}
