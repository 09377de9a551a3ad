/*
 * Tests the client functions that read and write trim-area units, against a FakeTad daemon on a
 * socket in a temporary folder. The fixture points the client at that socket and collects its
 * kernel-log lines in g_klog, but leaves the daemon unstarted, so a test must call Start() unless
 * it wants a dead one. Requests then go through a real socket, and the tests compare raw frames,
 * stored units, result codes and log lines. The last test needs no daemon and exercises the
 * message buffer on its own.
 */
#include "ta_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "android_platform/klog.h"
#include "fake_tad.h"

namespace {

// Global because the log observer is a plain function; SetUp empties it so that lines of an
// earlier test don't count.
std::vector<std::string> g_klog;
void ObserveKlog(int /*level*/, const char* text, int /*written*/) { g_klog.push_back(text); }

class TaClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wdc_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    socket_path_ = dir_ + "/tad";
    tad_set_socket_path(socket_path_.c_str());
    daemon_ = std::make_unique<FakeTad>(socket_path_);
    g_klog.clear();
    klog_set_observer_for_testing(ObserveKlog);
  }
  void TearDown() override {
    klog_set_observer_for_testing(nullptr);
    // rmdir removes only an empty folder, so it comes last, once the daemon is gone.
    daemon_.reset();
    tad_set_socket_path(nullptr);
    rmdir(dir_.c_str());
  }

  std::string dir_, socket_path_;
  std::unique_ptr<FakeTad> daemon_;
};

TEST_F(TaClientTest, WriteFrameBytes) {
  ASSERT_TRUE(daemon_->Start());
  const uint8_t value[4] = {0xAD, 0x00, 0x00, 0x00};
  ASSERT_EQ(0, ta_write_unit(3110, value, 4));
  std::vector<std::vector<uint8_t>> frames = daemon_->Frames();
  ASSERT_EQ(1u, frames.size());
  // The length word doesn't count itself: the frame has 25 bytes, and 25 - 4 = 21 = 0x15.
  const std::vector<uint8_t> expected = {
      0x00, 0x00, 0x00, 0x15,  // 9 + 12 payload bytes
      0x00,                    // keep open: no
      0x00, 0x00, 0x00, 0x01,  // command word 1
      0x00, 0x00, 0x00, 0x03,  // write unit
      0x00, 0x00, 0x0C, 0x26,  // unit 3110
      0x00, 0x00, 0x00, 0x04,  // size
      0xAD, 0x00, 0x00, 0x00,  // data as given
  };
  EXPECT_EQ(expected, frames[0]);
  std::vector<uint8_t> stored;
  ASSERT_TRUE(daemon_->GetUnit(3110, &stored));
  EXPECT_EQ(std::vector<uint8_t>(value, value + 4), stored);
  EXPECT_TRUE(daemon_->FrameErrors().empty());
  EXPECT_EQ((std::vector<std::string>{"<7>tadif: Connected to tad.\n",
                                      "<7>tadif: Connection to tad closed.\n"}),
            g_klog);
}

TEST_F(TaClientTest, ReadFrameBytesAndResult) {
  ASSERT_TRUE(daemon_->Start());
  daemon_->SetUnit(3110, {0x50, 0, 0});
  uint8_t data[4] = {9, 9, 9, 9};
  // Goes in as the room in data and comes back as the unit's length, here 4 and then 3.
  uint32_t size = 4;
  ASSERT_EQ(0, ta_read_unit(3110, data, &size));
  EXPECT_EQ(3u, size);
  EXPECT_EQ(0x50, data[0]);
  EXPECT_EQ(9, data[3]);  // beyond the unit: untouched
  const std::vector<uint8_t> expected = {
      0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x0C, 0x26, 0x00, 0x00, 0x00, 0x04,
  };
  ASSERT_EQ(1u, daemon_->Frames().size());
  EXPECT_EQ(expected, daemon_->Frames()[0]);
  // A connection per request.
  ASSERT_EQ(0, ta_read_unit(3110, data, &size));
  // size was still 3 from the first read, just enough room for the 3-byte unit.
  EXPECT_EQ(2, daemon_->connections());
}

TEST_F(TaClientTest, WriteOfALargeAndAnEmptyUnit) {
  ASSERT_TRUE(daemon_->Start());
  std::vector<uint8_t> big(1000);
  // The values repeat only every 256 bytes, so a lost or shifted block would show up in the
  // comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
  ASSERT_EQ(0, ta_write_unit(42, big.data(), uint32_t(big.size())));
  ASSERT_EQ(0, ta_write_unit(43, nullptr, 0));
  std::vector<uint8_t> back(1000);
  uint32_t size = 1000;
  ASSERT_EQ(0, ta_read_unit(42, back.data(), &size));
  EXPECT_EQ(big, back);
  size = 8;
  ASSERT_EQ(0, ta_read_unit(43, back.data(), &size));
  EXPECT_EQ(0u, size);
  EXPECT_TRUE(daemon_->FrameErrors().empty());
}

// What each broken or refusing daemon makes of a read and a write.
TEST_F(TaClientTest, DaemonStates) {
  struct Case {
    const char* what;
    bool running;
    FakeTad::Mode mode;
    int read_result;
    int write_result;
  } cases[] = {
      {"down", false, FakeTad::Mode::kNormal, 1, 1},
      {"refusing", true, FakeTad::Mode::kRefuse, 7, 7},
      {"short reply", true, FakeTad::Mode::kShortReply, 1, 1},
      {"empty reply", true, FakeTad::Mode::kEmptyReply, 1, 1},
      {"no reply", true, FakeTad::Mode::kNoReply, 1, 1},
      {"closes at once", true, FakeTad::Mode::kCloseAtOnce, 1, 1},
      {"huge reply length", true, FakeTad::Mode::kHugeLength, 1, 1},
      {"oversized unit", true, FakeTad::Mode::kOversizedUnit, 1, 0},
  };
  for (const Case& c : cases) {
    // The assignment builds the new daemon before it destroys the old one, both on the same path;
    // Start() comes after that.
    daemon_ = std::make_unique<FakeTad>(socket_path_);
    if (c.running) {
      ASSERT_TRUE(daemon_->Start()) << c.what;
    }
    daemon_->set_mode(c.mode);
    uint8_t data[4] = {1, 2, 3, 4};
    uint32_t size = 4;
    EXPECT_EQ(c.read_result, ta_read_unit(3110, data, &size)) << c.what;
    if (c.read_result != 0) {
      // A failed read must leave the caller's size and buffer alone.
      EXPECT_EQ(4u, size) << c.what;
      EXPECT_EQ(1, data[0]) << c.what;  // nothing copied
    }
    EXPECT_EQ(c.write_result, ta_write_unit(3110, data, 4)) << c.what;
  }
}

TEST_F(TaClientTest, DaemonDownIsLoggedAndFails) {
  uint8_t data[4];
  uint32_t size = 4;
  EXPECT_EQ(1, ta_read_unit(3110, data, &size));
  EXPECT_EQ(std::vector<std::string>{"<3>tadif: Failed to connect to tad.\n"}, g_klog);
}

// A daemon that hangs up while a large request is still being sent fails
// that exchange; the client process lives on.
TEST_F(TaClientTest, DaemonClosingMidRequestFailsTheExchange) {
  ASSERT_TRUE(daemon_->Start());
  daemon_->set_mode(FakeTad::Mode::kCloseAtOnce);
  std::vector<uint8_t> big(120 * 1024, 0x5A);
  // Writing to a socket whose peer has closed raises SIGPIPE by default, which would end the whole
  // test process instead of giving 1.
  EXPECT_EQ(1, ta_write_unit(7, big.data(), uint32_t(big.size())));
  daemon_->set_mode(FakeTad::Mode::kNormal);
  EXPECT_EQ(0, ta_write_unit(7, big.data(), 16));
}

// A connection that lands on descriptor 0 is a connection like any other.
TEST_F(TaClientTest, DescriptorZeroIsUsable) {
  ASSERT_TRUE(daemon_->Start());
  int saved_stdin = dup(0);
  ASSERT_GE(saved_stdin, 0);
  // The system hands out the lowest free descriptor, so the client's next socket gets 0; a check
  // such as fd > 0 would take it for a failure.
  close(0);
  const uint8_t value[4] = {80, 0, 0, 0};
  int result = ta_write_unit(3110, value, 4);
  // Standard input is restored before the checks, whatever the result.
  dup2(saved_stdin, 0);
  close(saved_stdin);
  EXPECT_EQ(0, result);
  std::vector<uint8_t> stored;
  EXPECT_TRUE(daemon_->GetUnit(3110, &stored));
}

// Growth adds 32 bytes, or the needed amount when that is larger: 0 to 32, to 72, to 104.
TEST(TaBufferTest, GrowthAndBounds) {
  TaBuffer buf = {0, 0, nullptr};
  ASSERT_EQ(1, ta_buf_put_u32(&buf, 0x01020304));
  EXPECT_EQ(32u, buf.length);
  EXPECT_EQ(4u, buf.position);
  std::vector<uint8_t> bytes(40, 0xEE);
  ASSERT_EQ(1, ta_buf_put_bytes(&buf, bytes.data(), 28));  // fits exactly
  EXPECT_EQ(32u, buf.length);
  ASSERT_EQ(1, ta_buf_put_bytes(&buf, bytes.data(), 40));  // longer than 32: grows by 40
  EXPECT_EQ(72u, buf.length);
  ASSERT_EQ(1, ta_buf_put_u32(&buf, 5));  // grows by 32
  EXPECT_EQ(104u, buf.length);
  EXPECT_EQ(0x01, buf.data[0]);
  EXPECT_EQ(0x04, buf.data[3]);

  // Read back as a reply of the written length.
  buf.length = buf.position;
  // Rewound only after length took the old position, 4 + 28 + 40 + 4 = 76, so reads end at the
  // written bytes and not at the 104 allocated.
  buf.position = 0;
  uint32_t value = 0;
  ASSERT_EQ(1, ta_buf_get_u32(&buf, &value));
  EXPECT_EQ(0x01020304u, value);
  uint8_t out[68];
  ASSERT_EQ(1, ta_buf_get_bytes(&buf, out, 68));
  ASSERT_EQ(1, ta_buf_get_u32(&buf, &value));
  EXPECT_EQ(5u, value);
  EXPECT_EQ(0, ta_buf_get_u32(&buf, &value));
  EXPECT_EQ(0, ta_buf_get_bytes(&buf, out, 1));
  // At the end a read of zero bytes still succeeds, while one byte more fails.
  EXPECT_EQ(1, ta_buf_get_bytes(&buf, out, 0));
  ta_buf_free(&buf);
  EXPECT_EQ(nullptr, buf.data);
  EXPECT_EQ(0, ta_buf_get_u32(&buf, &value));
}

}  // namespace
