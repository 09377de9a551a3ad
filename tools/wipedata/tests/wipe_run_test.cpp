// Runs the simulated tool as its own process against a temporary root: the
// fake trim-area daemon listens below it, "./system/bin/mke2fs" is a script
// in the tool's working folder, and the partitions are image files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "android_platform/klog.h"
#include "fake_tad.h"
#include "wipe.h"

namespace {

// Logs each call; formats nothing.
const char kLoggingMke2fs[] =
    "#!/bin/sh\n"
    "echo \"$0 $*\" >> \"$WIPEDATA_ROOT/mke2fs.log\"\n";

// Logs each call and formats the image file that stands for the device.
const std::string kFormattingMke2fs = std::string(
    "#!/bin/sh\n"
    "echo \"$0 $*\" >> \"$WIPEDATA_ROOT/mke2fs.log\"\n"
    "exec ") + WIPEDATA_MKE2FS + " -q -F -t \"$2\" -b \"$4\" \"$WIPEDATA_ROOT$5\" </dev/null\n";

// Stops itself on its first call until the test continues it.
const char kStoppingMke2fs[] =
    "#!/bin/sh\n"
    "if [ ! -e \"$WIPEDATA_ROOT/stopped-once\" ]; then\n"
    "  touch \"$WIPEDATA_ROOT/stopped-once\"\n"
    "  echo $$ > \"$WIPEDATA_ROOT/mke2fs.pid.tmp\"\n"
    "  mv \"$WIPEDATA_ROOT/mke2fs.pid.tmp\" \"$WIPEDATA_ROOT/mke2fs.pid\"\n"
    "  kill -STOP $$\n"
    "fi\n"
    "echo \"$0 $*\" >> \"$WIPEDATA_ROOT/mke2fs.log\"\n";

// One line per format step, in order, as the scripts log them with $0 and $*. The device paths
// carry no test root because the tool passes them to mke2fs unchanged; the formatting script adds
// the root itself.
const char* const kExpectedCalls[] = {
    "./system/bin/mke2fs -t ext4 -b 4096 /dev/block/mmcblk0p12",
    "./system/bin/mke2fs -t ext4 -b 4096 /dev/block/mmcblk0p16",
    "./system/bin/mke2fs -t ext4 -b 1024 /dev/block/mmcblk0p13",
    "./system/bin/mke2fs -t ext4 -b 1024 /dev/block/mmcblk0p14",
};

// A missing file reads as an empty text, just like an empty one; only `exists` tells them apart.
std::string ReadFile(const std::string& path, bool* exists = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (exists) *exists = bool(in);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  // The unnamed stream is closed at the end of this statement, so the content is written out
  // before a script is run from it. chmod then sets the exact mode, whatever the umask.
  std::ofstream(path, std::ios::binary) << content;
  chmod(path.c_str(), mode);
}

// Empty text gives no lines at all, and a closing newline adds no empty last one, so the size
// equals the number of logged calls.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[512];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  pclose(pipe);
  return output;
}

std::vector<uint8_t> Unit(int32_t value) {
  // Low byte first, as the tool stores the state: 173 becomes AD 00 00 00.
  uint32_t bits = uint32_t(value);
  return {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
}

// Gives each test its own root folder with the files and folders the tool expects, and an
// unstarted daemon on the socket below it. A test sets the stored unit, the request and the mke2fs
// script, runs the tool, then reads the traces left in the root.
class WipeRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wdr_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
    for (const char* dir : {"/cache", "/cache/recovery", "/dev", "/dev/socket", "/dev/block", "/proc",
                            "/work", "/work/system", "/work/system/bin"}) {
      ASSERT_EQ(0, mkdir((root_ + dir).c_str(), 0755)) << dir;
    }
    // Must exist beforehand: the tool opens this file without O_CREAT.
    WriteFile(root_ + "/proc/rmt_reset", "");
    WriteFile(root_ + "/proc/sysrq-trigger", "");
    WriteFile(root_ + "/proc/mounts", "rootfs / rootfs ro 0 0\n/dev/block/mmcblk0p12 /system ext4 ro 0 0\n");
    daemon_ = std::make_unique<FakeTad>(root_ + "/dev/socket/tad");
  }
  void TearDown() override {
    daemon_.reset();
    RunCommand("rm -rf '" + root_ + "'");
  }

  void InstallMke2fs(const std::string& script) {
    WriteFile(root_ + "/work/system/bin/mke2fs", script, 0755);
  }
  void WriteRequest(const std::string& content) {
    WriteFile(root_ + "/cache/recovery/command", content);
  }
  // Returns while the tool still runs. The child enters /work first because the tool looks for
  // mke2fs by a relative path. Statuses 120 and 121 mark a failed chdir or exec, and _exit keeps
  // the child from running the test program's own exit handlers.
  pid_t StartTool() {
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir((root_ + "/work").c_str()) != 0) _exit(120);
      setenv("WIPEDATA_ROOT", root_.c_str(), 1);
      execl(WIPEDATA_SIM_PATH, WIPEDATA_SIM_PATH, static_cast<char*>(nullptr));
      _exit(121);
    }
    return pid;
  }
  // Gives -1 when the tool was ended by a signal, a value no exit status (0 to 255) can have.
  int WaitTool(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  int RunTool() { return WaitTool(StartTool()); }

  std::vector<std::string> Mke2fsCalls() { return Lines(ReadFile(root_ + "/mke2fs.log")); }
  std::string RebootRecord() { return ReadFile(root_ + "/android_reboot.log"); }
  // Counts the format calls without looking at their arguments. The exact comparison also fails if
  // anything more than one restart was recorded.
  bool Wiped() {
    std::vector<std::string> calls = Mke2fsCalls();
    return calls.size() == 4 && RebootRecord() == "sync\nrestart 0xdead0001 -\n";
  }
  bool NothingDone() {
    bool reboot_exists = true;
    ReadFile(root_ + "/android_reboot.log", &reboot_exists);
    return Mke2fsCalls().empty() && !reboot_exists && ReadFile(root_ + "/proc/rmt_reset").empty();
  }

  std::string root_;
  std::unique_ptr<FakeTad> daemon_;
};

// An interrupted wipe (step 3 under way) is done again from the start, on
// real ext4 formats of the image files.
TEST_F(WipeRunTest, UnfinishedWipeFormatsAllFourPartitions) {
  struct Image {
    const char* device;
    const char* size_kib;
    const char* block_size;
  } images[] = {
      {"/dev/block/mmcblk0p12", "8192", "4096"},
      {"/dev/block/mmcblk0p16", "8192", "4096"},
      {"/dev/block/mmcblk0p13", "4096", "1024"},
      {"/dev/block/mmcblk0p14", "4096", "1024"},
  };
  for (const Image& image : images) {
    std::string path = root_ + image.device;
    RunCommand(std::string("truncate -s ") + image.size_kib + "K '" + path + "'");
    // An old file system with a file on it, made with another block size.
    RunCommand(std::string(WIPEDATA_MKE2FS) + " -q -F -t ext4 -b 2048 '" + path + "' </dev/null");
    RunCommand(std::string(WIPEDATA_DEBUGFS) + " -w -R 'write /etc/hostname marker' '" + path +
               "' 2>&1");
    // Proves that the marker is there before the run; otherwise its absence afterwards would show
    // nothing.
    ASSERT_NE(std::string::npos,
              RunCommand(std::string(WIPEDATA_DEBUGFS) + " -R 'ls -l /' '" + path + "' 2>&1").find("marker"))
        << image.device;
  }
  ASSERT_TRUE(daemon_->Start());
  // 173 is the third step, yet the run must begin again with 171. No request file exists, so the
  // unit alone causes the wipe.
  daemon_->SetUnit(TA_UNIT_WIPE_STATE, Unit(173));
  InstallMke2fs(kFormattingMke2fs);

  EXPECT_EQ(0, RunTool());

  EXPECT_EQ(std::vector<std::string>(std::begin(kExpectedCalls), std::end(kExpectedCalls)), Mke2fsCalls());
  for (const Image& image : images) {
    std::string path = root_ + image.device;
    std::string header = RunCommand(std::string(WIPEDATA_DUMPE2FS) + " -h '" + path + "' 2>/dev/null");
    EXPECT_NE(std::string::npos, header.find(std::string("Block size:               ") + image.block_size))
        << image.device << "\n" << header;
    EXPECT_NE(std::string::npos, header.find("extent")) << image.device;  // ext4 features
    EXPECT_EQ(std::string::npos,
              RunCommand(std::string(WIPEDATA_DEBUGFS) + " -R 'ls -l /' '" + path + "' 2>&1").find("marker"))
        << image.device;
  }
  std::vector<uint8_t> unit;
  ASSERT_TRUE(daemon_->GetUnit(TA_UNIT_WIPE_STATE, &unit));
  EXPECT_EQ(Unit(80), unit);
  // Each state is written before its format and 80 only after the last, so an interruption in
  // between leaves a value that starts the wipe again.
  EXPECT_EQ((std::vector<int32_t>{171, 172, 173, 174, 80}), daemon_->WrittenValues(TA_UNIT_WIPE_STATE));
  EXPECT_TRUE(daemon_->FrameErrors().empty());
  EXPECT_EQ("1", ReadFile(root_ + "/proc/rmt_reset"));
  EXPECT_EQ("u", ReadFile(root_ + "/proc/sysrq-trigger"));
  EXPECT_EQ("sync\nrestart 0xdead0001 -\n", RebootRecord());
}

// Which request files and daemon states lead to a wipe.
TEST_F(WipeRunTest, DecisionTable) {
  // The line is 12 bytes. With 28 zeros it makes 40, the read fills all 32 bytes of the tool's
  // buffer and the request is turned down; with 10 zeros it makes 22 and the comparison stops at
  // the first zero.
  const std::string kLine = "--wipe_data\n";
  struct Case {
    const char* what;
    bool daemon_running;
    FakeTad::Mode mode;
    int unit;              // -1: no unit stored; -2: a 5-byte unit
    bool request_present;
    std::string request;
    // A readable unit other than 80 is enough for a wipe. When the unit can't be read, as with a
    // dead or refusing daemon, a stored 171 counts for nothing and the request file alone decides.
    bool wipe;
  } cases[] = {
      {"idle, exact line", true, FakeTad::Mode::kNormal, 80, true, kLine, true},
      {"idle, no request file", true, FakeTad::Mode::kNormal, 80, false, "", false},
      {"idle, second line", true, FakeTad::Mode::kNormal, 80, true, kLine + "--locale=en\n", false},
      {"idle, empty file", true, FakeTad::Mode::kNormal, 80, true, "", false},
      {"idle, line without newline", true, FakeTad::Mode::kNormal, 80, true, "--wipe_data", false},
      {"idle, line padded to 40 bytes", true, FakeTad::Mode::kNormal, 80, true,
       kLine + std::string(28, '\0'), false},
      {"idle, line and zeros within 32 bytes", true, FakeTad::Mode::kNormal, 80, true,
       kLine + std::string(10, '\0'), true},
      {"idle, other command", true, FakeTad::Mode::kNormal, 80, true, "--wipe_cache\n", false},
      {"step 1 under way", true, FakeTad::Mode::kNormal, 171, false, "", true},
      {"unknown value", true, FakeTad::Mode::kNormal, 5, false, "", true},
      {"no unit stored, no request", true, FakeTad::Mode::kNormal, -1, false, "", false},
      {"daemon down, exact line", false, FakeTad::Mode::kNormal, 80, true, kLine, true},
      {"daemon down, no request", false, FakeTad::Mode::kNormal, 80, false, "", false},
      {"daemon refusing, no request", true, FakeTad::Mode::kRefuse, 171, false, "", false},
      {"daemon refusing, exact line", true, FakeTad::Mode::kRefuse, 171, true, kLine, true},
      {"short reply, no request", true, FakeTad::Mode::kShortReply, 171, false, "", false},
      {"oversized unit, no request", true, FakeTad::Mode::kOversizedUnit, 171, false, "", false},
      {"oversized unit, exact line", true, FakeTad::Mode::kOversizedUnit, 171, true, kLine, true},
  };
  InstallMke2fs(kLoggingMke2fs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Traces of the previous case must go: the script appends to its log, and NothingDone() wants
    // no reboot record at all.
    std::remove((root_ + "/mke2fs.log").c_str());
    std::remove((root_ + "/android_reboot.log").c_str());
    std::remove((root_ + "/cache/recovery/command").c_str());
    WriteFile(root_ + "/proc/rmt_reset", "");
    daemon_ = std::make_unique<FakeTad>(root_ + "/dev/socket/tad");
    if (c.daemon_running) {
      ASSERT_TRUE(daemon_->Start());
    }
    daemon_->set_mode(c.mode);
    if (c.unit >= 0) daemon_->SetUnit(TA_UNIT_WIPE_STATE, Unit(c.unit));
    if (c.request_present) WriteRequest(c.request);

    EXPECT_EQ(0, RunTool());
    if (c.wipe) {
      EXPECT_TRUE(Wiped());
      EXPECT_EQ("1", ReadFile(root_ + "/proc/rmt_reset"));
    } else {
      EXPECT_TRUE(NothingDone());
    }
    // The tool ignores failed state writes, so a wipe runs to its end even with a dead or refusing
    // daemon; the list of states is checked only where the daemon works normally.
    if (c.daemon_running && c.mode == FakeTad::Mode::kNormal && c.wipe) {
      EXPECT_EQ((std::vector<int32_t>{171, 172, 173, 174, 80}), daemon_->WrittenValues(TA_UNIT_WIPE_STATE));
    }
    EXPECT_TRUE(daemon_->FrameErrors().empty());
    // The request file is neither removed nor changed.
    if (c.request_present) {
      // The tool opens the request read-only, so the same file would ask for a wipe again at the
      // next start.
      EXPECT_EQ(c.request, ReadFile(root_ + "/cache/recovery/command"));
    }
  }
}

// Without mke2fs every child ends with status 255 and the wipe still
// reaches the restart.
TEST_F(WipeRunTest, MissingMke2fsStillEndsWithTheRestart) {
  ASSERT_TRUE(daemon_->Start());
  // No script is installed, so execv fails in each child; the tool doesn't look at the exit status
  // and goes on to the next step.
  daemon_->SetUnit(TA_UNIT_WIPE_STATE, Unit(172));
  EXPECT_EQ(0, RunTool());
  EXPECT_EQ((std::vector<int32_t>{171, 172, 173, 174, 80}), daemon_->WrittenValues(TA_UNIT_WIPE_STATE));
  EXPECT_EQ("sync\nrestart 0xdead0001 -\n", RebootRecord());
}

// A format child that is stopped is still running: the tool waits for it
// to end before it records the next step.
TEST_F(WipeRunTest, StoppedFormatIsWaitedFor) {
  ASSERT_TRUE(daemon_->Start());
  daemon_->SetUnit(TA_UNIT_WIPE_STATE, Unit(174));
  InstallMke2fs(kStoppingMke2fs);
  pid_t tool = StartTool();
  std::string pid_text;
  // Polls for up to 500 x 10 ms = 5 s. The script renames the finished pid file into place, so a
  // non-empty read holds the whole number.
  for (int i = 0; i < 500 && pid_text.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid_text = ReadFile(root_ + "/mke2fs.pid");
  }
  ASSERT_FALSE(pid_text.empty());
  pid_t format_child = std::stoi(pid_text);
  // Time for a tool that took the stop for an end to move on and write 172, which the next check
  // would catch.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(std::vector<int32_t>{171}, daemon_->WrittenValues(TA_UNIT_WIPE_STATE));
  EXPECT_TRUE(Mke2fsCalls().empty());
  kill(format_child, SIGCONT);
  EXPECT_EQ(0, WaitTool(tool));
  // The first script runs on after SIGCONT and only then logs its call; the later three find
  // stopped-once and don't stop.
  EXPECT_EQ(std::vector<std::string>(std::begin(kExpectedCalls), std::end(kExpectedCalls)), Mke2fsCalls());
  EXPECT_EQ((std::vector<int32_t>{171, 172, 173, 174, 80}), daemon_->WrittenValues(TA_UNIT_WIPE_STATE));
}

// Set only in the forked child, whose log lines the parent can't see in memory; a global because
// the observer takes no context argument.
int g_klog_pipe = -1;
void KlogToPipe(int /*level*/, const char* text, int /*written*/) {
  ssize_t ignored = write(g_klog_pipe, text, strlen(text));
  (void)ignored;
}

// A FIFO or a folder in place of the command file is refused at once with a
// log line (no wipe, no waiting for a writer). The run goes in a child
// process that the test ends after a bound, so a hang fails the test.
TEST_F(WipeRunTest, CommandFileThatIsNotARegularFileIsRefused) {
  const std::string path = root_ + "/cache/recovery/command";
  struct Case {
    const char* what;
    bool fifo;
  } cases[] = {{"fifo", true}, {"folder", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(path.c_str());
    rmdir(path.c_str());
    ASSERT_EQ(0, c.fifo ? mkfifo(path.c_str(), 0644) : mkdir(path.c_str(), 0755));
    int pipe_fds[2];
    ASSERT_EQ(0, pipe(pipe_fds));
    // Calls wipedata_run directly in the child rather than through the tool, so that the observer
    // set here sees its log. The daemon isn't started, so the unit read fails and the command file
    // decides.
    pid_t child = fork();
    if (child == 0) {
      close(pipe_fds[0]);
      g_klog_pipe = pipe_fds[1];
      klog_set_observer_for_testing(KlogToPipe);
      WipeSettings settings;
      settings.root = root_;
      _exit(wipedata_run(settings));
    }
    ASSERT_GT(child, 0);
    // Without this the parent would hold a write end itself, and the read loop below would never
    // see the end of the pipe.
    close(pipe_fds[1]);
    int status = 0;
    pid_t waited = 0;
    // WNOHANG gives 0 while the child runs, so the loop ends when it exits or after 1000 x 10 ms =
    // 10 s.
    for (int i = 0; i < 1000 && waited == 0; ++i) {
      waited = waitpid(child, &status, WNOHANG);
      if (waited == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waited == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the tool still waits on the command file after 10 s";
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string log;
    char chunk[256];
    ssize_t got;
    while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) log.append(chunk, size_t(got));
    close(pipe_fds[0]);
    // Opening a folder read-only works just as the non-blocking open of the FIFO does, so both
    // reach the file-type check. The message names the path without the test root.
    EXPECT_NE(std::string::npos, log.find("<3>wipedata: /cache/recovery/command is not a regular file, ignored\n"))
        << log;
    EXPECT_TRUE(NothingDone());
  }
  rmdir(path.c_str());
}

TEST(WipeRequestTest, RequestContent) {
  // The explicit length 14 keeps the zero and the x in the string. They don't matter, because the
  // comparison ends at the zero, while a second newline or a carriage return before it does. At 32
  // bytes no room is left for a closing zero, so 12 + 19 = 31 is the longest match.
  struct Case {
    std::string content;
    bool requested;
  } cases[] = {
      {"--wipe_data\n", true},
      {"--wipe_data\n\n", false},
      {"--wipe_data\r\n", false},
      {" --wipe_data\n", false},
      {"", false},
      {std::string("--wipe_data\n\0x", 14), true},
      {"--wipe_data\n" + std::string(19, '\0'), true},   // 31 bytes
      {"--wipe_data\n" + std::string(20, '\0'), false},  // 32 bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.requested, wipe_is_requested(c.content.data(), c.content.size())) << c.content;
  }
}

TEST(WipeStepsTest, StepsInOrder) {
  const int32_t states[] = {171, 172, 173, 174};
  // Rebuilds each logged command line from the table, which ties the table and the expected calls
  // together.
  for (int i = 0; i < WIPE_FORMAT_STEP_COUNT; ++i) {
    EXPECT_EQ(states[i], kWipeFormatSteps[i].state);
    EXPECT_EQ(std::string(kExpectedCalls[i]), std::string(WIPE_MKE2FS_PATH " -t ext4 -b ") +
                                                  kWipeFormatSteps[i].block_size + " " +
                                                  kWipeFormatSteps[i].device);
  }
}

TEST(WipeSimTest, RefusesToRunWithoutAFolder) {
  // An empty root would make Path() return the machine's own paths, so the simulated tool must
  // stop with status 2. The empty entry here stands for an unset variable.
  for (const char* root : {"", "/", "relative", "/does/not/exist"}) {
    pid_t pid = fork();
    if (pid == 0) {
      int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 2);
      if (*root) setenv("WIPEDATA_ROOT", root, 1); else unsetenv("WIPEDATA_ROOT");
      execl(WIPEDATA_SIM_PATH, WIPEDATA_SIM_PATH, static_cast<char*>(nullptr));
      _exit(121);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Status 2 differs from 121, so a failed exec can't pass for a refusal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << root;
  }
}

}  // namespace
