// Each case loads the shipped library in a fresh child process, after the
// case has set the system properties and installed the log capture, as the
// browser would find them at load.
#include <android/log.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "android_platform/properties.h"
#include "base/message_loop.h"
#include "sql/connection.h"
#include "sql/statement.h"
#include "test_clock.h"
#include "tolmaq_exports.h"

namespace {

constexpr int64_t kSecond = 1000000;
// Start time of each child, in microseconds. It lies far beyond the default hit timeout of
// 60000000 counted from 0, so the first visit of a new host, whose last hit is 0, counts.
const int64_t kStart = 13000000000LL * kSecond;

struct LogLine {
  int buffer;
  int priority;
  std::string tag;
  std::string text;
};
// Global because the log callback is a plain function without a context argument. After the fork
// each child fills its own copy.
std::vector<LogLine> g_log;

void CaptureLog(const struct __android_logger_data* data, const char* message) {
  g_log.push_back({data->buffer_id, data->priority, data->tag ? data->tag : "", message});
}

// Entry points of the library, looked up by name. Load has to succeed before they are called;
// until then they are null.
struct Library {
  void* handle = nullptr;
  OnInitFunction OnInit = nullptr;
  OnDbFunction OnFetchDb = nullptr, OnFlushDb = nullptr, OnClearDb = nullptr;
  OnUpdateMainUrlFunction OnUpdateMainUrl = nullptr;
  OnUpdateSubUrlFunction OnUpdateSubUrl = nullptr;
  OnCmdFunction OnCmd = nullptr;
  GetHostsProviderObjectFunction GetHostsProviderObject = nullptr;

  // Sets the properties, then loads; empty on success, else why not.
  std::string Load(std::vector<std::pair<const char*, const char*>> properties) {
    // Properties and logger come before dlopen, because the library reads its settings and logs
    // its state while it is being loaded.
    for (auto& p : properties) property_set(p.first, p.second);
    __android_log_set_logger(CaptureLog);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    // RTLD_NOW makes an unresolved symbol fail here, with a text from dlerror, and not at some
    // later call.
    handle = dlopen(TOLMAQ_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::string("dlopen: ") + dlerror();
    OnInit = reinterpret_cast<OnInitFunction>(dlsym(handle, "OnInit"));
    OnFetchDb = reinterpret_cast<OnDbFunction>(dlsym(handle, "OnFetchDb"));
    OnFlushDb = reinterpret_cast<OnDbFunction>(dlsym(handle, "OnFlushDb"));
    OnClearDb = reinterpret_cast<OnDbFunction>(dlsym(handle, "OnClearDb"));
    OnUpdateMainUrl = reinterpret_cast<OnUpdateMainUrlFunction>(dlsym(handle, "OnUpdateMainUrl"));
    OnUpdateSubUrl = reinterpret_cast<OnUpdateSubUrlFunction>(dlsym(handle, "OnUpdateSubUrl"));
    OnCmd = reinterpret_cast<OnCmdFunction>(dlsym(handle, "OnCmd"));
    GetHostsProviderObject =
        reinterpret_cast<GetHostsProviderObjectFunction>(dlsym(handle, "GetHostsProviderObject"));
    if (!OnInit || !OnFetchDb || !OnFlushDb || !OnClearDb || !OnUpdateMainUrl || !OnUpdateSubUrl ||
        !OnCmd || !GetHostsProviderObject) {
      return "an entry point is missing";
    }
    return "";
  }
  std::vector<std::string> Hosts(int count = 10000) {
    std::vector<std::string> hosts;
    GetHostsProviderObject()->GetHosts(count, hosts);
    return hosts;
  }
};

// A comma follows every item, the last one too, so expected strings end in a comma and an empty
// list gives an empty string.
std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += item + ",";
  return text;
}

// Returns the failure text from the enclosing lambda, since a gtest assertion failing in the child
// would not reach the parent's results. It fits only where the function returns std::string.
#define CHILD_CHECK(condition)                                                       \
  do {                                                                               \
    if (!(condition)) return std::string("line ") + std::to_string(__LINE__) + ": " #condition; \
  } while (0)

// Runs `body` in a child process; returns its failure text ("" when it passed).
std::string InChild(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe";
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    // The body runs in the child, so what it does to properties, clock, log capture and loaded
    // library ends with that process.
    tolmaq_test::SetNow(kStart);
    std::string failure = body();
    ssize_t ignored = write(pipe_fds[1], failure.data(), failure.size());
    (void)ignored;
    // _exit skips the exit handlers and static destructors the child inherited from the test
    // runner; the exit status tells the parent whether the body passed.
    _exit(failure.empty() ? 0 : 1);
  }
  // The parent's own write end must be closed, or the read loop would never see the end of the
  // stream.
  close(pipe_fds[1]);
  std::string failure;
  char chunk[256];
  // Reads to the end before waitpid: a child whose text fills the pipe could otherwise block in
  // write while the parent waits for it.
  ssize_t got;
  while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) failure.append(chunk, got);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status, so this is checked first and reported even
  // without any text.
  if (!WIFEXITED(status)) return "child died: " + failure;
  if (WEXITSTATUS(status) != 0 && failure.empty()) return "child failed";
  return failure;
}

bool Logged(int priority, const std::string& text) {
  for (const LogLine& line : g_log) {
    if (line.buffer == LOG_ID_SYSTEM && line.priority == priority &&
        line.tag == "HostStatisticManager" && line.text == text) {
      return true;
    }
  }
  return false;
}

TEST(TolmaqLibraryTest, LoadLogsTheStateAndInitConnects) {
  EXPECT_EQ("", InChild([] {
    Library lib;
    std::string error = lib.Load({});
    if (!error.empty()) return error;
    CHILD_CHECK(Logged(ANDROID_LOG_DEBUG, "netstack: DNS Host Prioritization is: ON, Version: 5.0.1"));
    sql::Connection db;
    MessageLoop loop;
    CHILD_CHECK(db.OpenInMemory());
    CHILD_CHECK(lib.OnInit(&db, &loop) == 1);
    CHILD_CHECK(Logged(ANDROID_LOG_DEBUG, "HostStatisticProcessor enabled"));
    CHILD_CHECK(Logged(ANDROID_LOG_DEBUG, "HostStatisticProcessor connecting DB"));
    CHILD_CHECK(db.DoesTableExist("dns_hosts_prio"));
    CHILD_CHECK(lib.GetHostsProviderObject() == lib.GetHostsProviderObject());
    lib.OnUpdateMainUrl("http://a.example/");
    CHILD_CHECK(lib.OnFlushDb(&db) == 1);
    // Unloading destroys the processor; the connection and its statement
    // cache live on.
    CHILD_CHECK(dlclose(lib.handle) == 0);
    sql::Statement rows(db.GetUniqueStatement("SELECT hostname FROM dns_hosts_prio"));
    CHILD_CHECK(rows.Step() && rows.ColumnString(0) == "a.example");
    // A lookup in the statement cache after the unload shows that the cache does not lean on
    // memory that went away with the library.
    CHILD_CHECK(db.GetCachedStatement(sql::StatementID("Other", 103), "SELECT 1") != nullptr);
    return std::string();
  }));
}

TEST(TolmaqLibraryTest, DisabledLibrary) {
  EXPECT_EQ("", InChild([] {
    Library lib;
    std::string error = lib.Load({{"net.tolmaq.enable", "0"}});
    if (!error.empty()) return error;
    CHILD_CHECK(Logged(ANDROID_LOG_DEBUG, "netstack: DNS Host Prioritization is: OFF, Version: 5.0.1"));
    sql::Connection db;
    CHILD_CHECK(db.OpenInMemory());
    CHILD_CHECK(lib.OnInit(&db, nullptr) == 0);
    CHILD_CHECK(lib.OnCmd(nullptr, nullptr, 1, "http://a.example/", nullptr, "") == 0);
    CHILD_CHECK(lib.OnUpdateSubUrl("", "http://a.example/") == 0);
    std::vector<std::string> hosts{"unchanged"};
    CHILD_CHECK(lib.GetHostsProviderObject()->GetHosts(3, hosts) == 0);
    CHILD_CHECK(hosts.size() == 1 && hosts[0] == "unchanged");
    CHILD_CHECK(lib.OnFlushDb(&db) == 0);
    lib.GetHostsProviderObject()->ClearStatistics();
    return std::string();
  }));
}

TEST(TolmaqLibraryTest, CommandsOfOnCmd) {
  EXPECT_EQ("", InChild([] {
    Library lib;
    std::string error = lib.Load({{"net.tolmaq.page_hit_timeout", "1"}});
    if (!error.empty()) return error;
    // Commands 3 and 0 are refused. Command 1 counts the first URL and ignores the last argument;
    // command 2 counts the last argument and ignores the page URL.
    CHILD_CHECK(lib.OnCmd(nullptr, nullptr, 3, "http://three.example/", nullptr,
                          "http://three-sub.example/") == 0);
    CHILD_CHECK(lib.OnCmd(nullptr, nullptr, 0, "http://zero.example/", nullptr, "") == 0);
    CHILD_CHECK(lib.Hosts().empty());
    CHILD_CHECK(lib.OnCmd(nullptr, nullptr, 1, "http://main.example/", nullptr,
                          "http://not-this.example/") == 1);
    CHILD_CHECK(lib.OnCmd(nullptr, nullptr, 2, "http://page.example/", nullptr,
                          "http://sub.example/") == 1);
    std::vector<std::string> hosts = lib.Hosts();
    // Both hosts were visited once at the same instant and tie at score 0, so their order is not
    // part of the check.
    std::sort(hosts.begin(), hosts.end());
    CHILD_CHECK(Join(hosts) == "main.example,sub.example,");
    return std::string();
  }));
}

// The cap on the host list follows "net.tolmaq.max_db_recs": twice its value.
TEST(TolmaqLibraryTest, ListCapFollowsTheProperty) {
  // Unparsable and negative values fall back to 500, giving a cap of 2 * 500 = 1000; "3" gives 6.
  struct Case {
    const char* value;
    size_t cap;
  } cases[] = {{"abc", 1000}, {"-5", 1000}, {"3", 6}};
  for (const Case& c : cases) {
    EXPECT_EQ("", InChild([&c] {
      Library lib;
      std::string error = lib.Load({{"net.tolmaq.max_db_recs", c.value}});
      if (!error.empty()) return error;
      for (size_t i = 0; i < c.cap + 5; ++i) {
        // Returns 1 even for the five visits beyond the cap; the size check below shows they were
        // dropped.
        CHILD_CHECK(lib.OnUpdateMainUrl("http://h" + std::to_string(i) + ".example/") == 1);
      }
      CHILD_CHECK(lib.Hosts().size() == c.cap);
      return std::string();
    })) << c.value;
  }
}

TEST(TolmaqLibraryTest, FlushStoresThreeAndKeepsThree) {
  EXPECT_EQ("", InChild([] {
    Library lib;
    std::string error = lib.Load({{"net.tolmaq.max_db_recs", "3"}});
    if (!error.empty()) return error;
    sql::Connection db;
    CHILD_CHECK(db.OpenInMemory());
    CHILD_CHECK(lib.OnInit(&db, nullptr) == 1);
    // Six hosts are exactly the cap of 2 * 3, and the flush then stores three and trims memory to
    // the same number. The scores tie, so just the counts are checked.
    for (int i = 0; i < 6; ++i) lib.OnUpdateMainUrl("http://h" + std::to_string(i) + ".example/");
    CHILD_CHECK(lib.Hosts().size() == 6);
    CHILD_CHECK(lib.OnFlushDb(&db) == 1);
    CHILD_CHECK(lib.Hosts().size() == 3);
    sql::Statement count(db.GetUniqueStatement("SELECT COUNT(*) FROM dns_hosts_prio"));
    CHILD_CHECK(count.Step() && count.ColumnInt(0) == 3);
    return std::string();
  }));
}

// What one browser run flushed, the next run fetches back.
TEST(TolmaqLibraryTest, FlushedRankingIsFetchedByTheNextProcess) {
  char pattern[] = "/tmp/tolmaq_lib_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string path = std::string(pattern) + "/browser.db";
  const std::string expected = "a.example,b.example,c.example,";
  EXPECT_EQ("", InChild([&] {
    Library lib;
    std::string error = lib.Load({{"net.tolmaq.page_hit_timeout", "1"}});
    if (!error.empty()) return error;
    sql::Connection db;
    CHILD_CHECK(db.Open(path));
    CHILD_CHECK(lib.OnInit(&db, nullptr) == 1);
    // Visits one second apart each count, as the timeout is 1 microsecond. At the end, 3 s after
    // the start, a has 3 hits and scores 1 s / 3, b 2 s / 2 and c 3 s / 1, which gives the
    // expected order.
    for (int round = 0; round < 3; ++round) {
      lib.OnUpdateMainUrl("http://a.example/");
      if (round < 2) lib.OnUpdateSubUrl("", "http://b.example/x");
      if (round < 1) lib.OnUpdateMainUrl("http://c.example/");
      tolmaq_test::AdvanceNow(kSecond);
    }
    CHILD_CHECK(Join(lib.Hosts()) == expected);
    CHILD_CHECK(lib.OnFlushDb(&db) == 1);
    return std::string();
  }));
  EXPECT_EQ("", InChild([&] {
    Library lib;
    std::string error = lib.Load({});
    if (!error.empty()) return error;
    // InChild set the clock back to kStart; moving it on by 3 s ranks the stored rows at the same
    // time as in the first run.
    tolmaq_test::AdvanceNow(3 * kSecond);
    sql::Connection db;
    CHILD_CHECK(db.Open(path));
    CHILD_CHECK(lib.OnInit(&db, nullptr) == 1);
    // OnInit only connects the database; the stored hosts enter the list with OnFetchDb.
    CHILD_CHECK(lib.Hosts().empty());
    CHILD_CHECK(lib.OnFetchDb(&db) == 1);
    CHILD_CHECK(Join(lib.Hosts()) == expected);
    CHILD_CHECK(lib.OnClearDb(&db) == 1);
    CHILD_CHECK(lib.Hosts().empty());
    return std::string();
  }));
  std::remove(path.c_str());
  rmdir(pattern);
}

}  // namespace
