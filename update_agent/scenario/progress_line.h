// A line on standard error that says what a long run of a host tool is
// doing and how far it has come. Runs that end within two seconds print
// nothing. On a terminal the line is rewritten in place (a few times a
// second) and erased at the end; otherwise (a log file, a pipe) a full line
// is written when a stage starts and at most every ten seconds within one.
#ifndef UA_SCENARIO_PROGRESS_LINE_H
#define UA_SCENARIO_PROGRESS_LINE_H

#include <stdint.h>

#include <string>

class ProgressLine {
 public:
  // `tool` starts every line; a quiet line prints nothing at all.
  ProgressLine(const char *tool, bool quiet);
  ~ProgressLine() { finish(); }
  ProgressLine(const ProgressLine &) = delete;
  ProgressLine &operator=(const ProgressLine &) = delete;

  // Where the run stands: the stage's name and `done` of `total` bytes (a
  // total of 0: the stage has no measure of its own).
  void report(const char *stage, uint64_t done, uint64_t total) { show(stage, text(tool_, stage, done, total)); }
  // The same in percent of the stage's work.
  void report_percent(const char *stage, uint32_t percent) { show(stage, percent_text(tool_, stage, percent)); }
  // Erases the line on a terminal; nothing more is printed after it.
  void finish();

  // The texts of the reports, as they are printed.
  static std::string text(const char *tool, const char *stage, uint64_t done, uint64_t total);
  static std::string percent_text(const char *tool, const char *stage, uint32_t percent);

 private:
  void show(const char *stage, const std::string &line);

  const char *tool_;
  bool quiet_, terminal_;
  bool shown_ = false;  // something is on the terminal's line
  double start_, last_ = -1e9;
  std::string stage_;  // the stage last shown
};

#endif
