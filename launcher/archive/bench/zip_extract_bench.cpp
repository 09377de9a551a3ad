// Benchmark (not a test): extracting a zip archive over files that already
// exist (the second and later runs of an install), with the launcher's zip
// reader as a command (launcher_zip_extract) beside Info-ZIP "unzip -o",
// both as child processes on the same archive into their own folders,
// timed by wall clock (and CPU time from wait4), median of runs taken in
// turns. Both outputs are compared with the entries' bytes first.
//
//   launcher_archive_zip_bench [RUNS]      (default 7)
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_folder.h"
#include "support/zip_writer.h"

namespace {

struct Usage {
  bool ok = false;
  double wall = 0, cpu = 0;
};

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

Usage Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Usage u;
  double t0 = Now();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage ru;
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return u;
  u.wall = Now() - t0;
  u.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6;
  u.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return u;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string SelfDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string s(buf);
  return s.substr(0, s.find_last_of('/'));
}

struct Case {
  const char* label;
  std::vector<ZipWriterEntry> entries;
};

bool SameAsEntries(const std::wstring& folder, const std::vector<ZipWriterEntry>& entries) {
  for (const ZipWriterEntry& e : entries) {
    std::string bytes;
    if (!TestReadFile(folder + L"/" + TestWide(e.name), &bytes) || bytes != e.data) return false;
  }
  return true;
}

void RunCase(const Case& c, int runs, const std::string& ours) {
  TestFolder folder;
  const std::wstring archive = folder.Join(L"bench.zip");
  if (!TestWriteFile(archive, ZipWriterBuild(c.entries, {}))) return;
  size_t total = 0;
  for (const ZipWriterEntry& e : c.entries) total += e.data.size();
  const std::string zip = TestNarrow(archive), a = TestNarrow(folder.Join(L"ours")), b = TestNarrow(folder.Join(L"unzip"));
  const std::vector<std::string> our_argv = {ours, zip, a};
  const std::vector<std::string> their_argv = {"unzip", "-o", "-q", zip, "-d", b};
  // The first runs create the files (and are checked); the timed runs
  // extract over them.
  bool our_ok = Run(our_argv).ok && SameAsEntries(folder.Join(L"ours"), c.entries);
  bool their_ok = Run(their_argv).ok && SameAsEntries(folder.Join(L"unzip"), c.entries);
  if (!our_ok) {
    std::printf("%s: launcher_zip_extract failed or wrote wrong bytes\n", c.label);
    return;
  }
  std::vector<double> ow, oc, tw, tc;
  for (int r = 0; r < runs; ++r) {
    Usage u = Run(our_argv);
    if (u.ok) ow.push_back(u.wall), oc.push_back(u.cpu);
    if (their_ok) {
      Usage t = Run(their_argv);
      if (t.ok) tw.push_back(t.wall), tc.push_back(t.cpu);
    }
  }
  our_ok = our_ok && SameAsEntries(folder.Join(L"ours"), c.entries);
  std::printf("zip extract over existing files: %s, %zu entries, %.1f MB (median of %d)\n", c.label, c.entries.size(),
              total / 1e6, runs);
  std::printf("  launcher_zip_extract  wall %7.3f s   CPU %7.3f s%s\n", Median(ow), Median(oc),
              our_ok ? "" : "   (wrong bytes after the timed runs)");
  if (their_ok && !tw.empty()) {
    std::printf("  unzip -o              wall %7.3f s   CPU %7.3f s   ours/theirs: wall %.2f, CPU %.2f\n", Median(tw),
                Median(tc), Median(ow) / Median(tw), Median(oc) / Median(tc));
  } else {
    std::printf("  unzip -o              not available\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string ours = SelfDir() + "/launcher_zip_extract";
  std::vector<Case> cases(2);
  cases[0].label = "one deflated entry of 100 MiB";
  {
    ZipWriterEntry e;
    e.name = "payload.bin";
    e.data = ZipWriterSampleData(100u << 20, 77);
    cases[0].entries.push_back(e);
  }
  cases[1].label = "an application folder of 2000 files";
  for (int i = 0; i < 2000; ++i) {
    ZipWriterEntry e;
    e.name = "app/d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".bin";
    e.data = ZipWriterSampleData(512 + (static_cast<size_t>(i) * 7919) % (96u << 10), 1000 + i);
    e.method = i % 10 == 0 ? 0 : 8;
    cases[1].entries.push_back(e);
  }
  for (const Case& c : cases) {
    RunCase(c, runs, ours);
    std::fflush(stdout);
  }
  return 0;
}
