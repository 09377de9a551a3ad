/*
 * Builds progress lines and decides when one may appear on standard error. text() and
 * percent_text() make the line, show() holds it back by the time since the start, the time since
 * the last line and the stage, and finish() clears the terminal and silences the object.
 */
#include "progress_line.h"

#include <stdio.h>
#include <time.h>
#include <unistd.h>

namespace {

// Nothing is printed before the run has taken this long.
constexpr double kQuietFor = 2.0;
// Least time between two reports: on a terminal, in a file.
constexpr double kTerminalEvery = 0.2;
constexpr double kFileEvery = 10.0;

// Monotonic, so a change of the wall clock cannot stretch or skip a wait.
double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

}  // namespace

ProgressLine::ProgressLine(const char *tool, bool quiet)
    : tool_(tool), quiet_(quiet), terminal_(isatty(STDERR_FILENO) != 0), start_(now()) {}

std::string ProgressLine::text(const char *tool, const char *stage, uint64_t done, uint64_t total) {
  char line[256];
  if (total == 0)
    snprintf(line, sizeof line, "%s: %s", tool, stage);
  else
    snprintf(line, sizeof line, "%s: %s: %u%% (%.1f of %.1f MiB)", tool, stage,
             static_cast<unsigned>(done >= total ? 100 : done * 100 / total), done / 1048576.0, total / 1048576.0);
  return line;
}

std::string ProgressLine::percent_text(const char *tool, const char *stage, uint32_t percent) {
  char line[256];
  snprintf(line, sizeof line, "%s: %s: %u%%", tool, stage, percent > 100 ? 100u : percent);
  return line;
}

void ProgressLine::show(const char *stage, const std::string &line) {
  if (quiet_) return;
  const double t = now();
  if (t - start_ < kQuietFor) return;
  // A stage not shown yet is shown at once.
  const bool new_stage = stage_ != stage;
  // last_ starts far in the past, so the first line past the quiet time passes; on a terminal, a
  // report 0.1 s later in the same stage is dropped.
  if (t - last_ < (terminal_ ? kTerminalEvery : kFileEvery) && !new_stage) return;
  stage_ = stage;
  last_ = t;
  if (terminal_) {
    fprintf(stderr, "\r%s\033[K", line.c_str());
    shown_ = true;
  } else {
    fprintf(stderr, "%s\n", line.c_str());
  }
  fflush(stderr);
}

void ProgressLine::finish() {
  if (shown_) fprintf(stderr, "\r\033[K");
  shown_ = false;
  quiet_ = true;
}
