// Runs a tool's command line as a shell runs it, for the tests that check
// what the scenario tools print and how they end; and the folder a test
// works in.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

namespace scenario_test {

// A new folder under /tmp, removed with all it holds when the test ends.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/ua_scenario_test_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { (void)!system(("rm -rf '" + path + "'").c_str()); }
};

struct Ran {
  int status = -1;
  std::string out;  // standard output and standard error
};

// Runs a shell command line, capturing both outputs; status is the exit
// code, or -1 when the command did not exit by itself.
inline Ran run(const std::string &command) {
  Ran r;
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace scenario_test
