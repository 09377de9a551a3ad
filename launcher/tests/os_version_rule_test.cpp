/*
 * Checks two functions: one that accepts or rejects an operating system version, and one that
 * reads the leading number of a media player version text. The media player version comes through
 * a callback that counts its calls, so each table row can state both the verdict and whether the
 * question was asked at all. The callback is a plain function, so its answer and counter live in
 * globals that the loop sets again before each call.
 */
#include "os_version_rule.h"

#include <gtest/gtest.h>

namespace {

int g_mediaPlayer = 0;
int g_mediaPlayerAsked = 0;
int MediaPlayer() {
  ++g_mediaPlayerAsked;
  return g_mediaPlayer;
}

TEST(LauncherOsVersionRule, TableOfSystems) {
  struct Case {
    OsVersion version;
    int mediaPlayer;
    bool accepted;
    bool asksMediaPlayer;
  } cases[] = {
      {{4, 0, 6}, 12, false, false},  // NT 4
      {{5, 0, 4}, 12, false, false},  // Windows 2000
      {{5, 1, 0}, 12, false, false},  // XP without a service pack
      {{5, 1, 1}, 9, false, true},    // XP SP1 with media player 9
      {{5, 1, 1}, 10, true, true},    // XP SP1 with media player 10
      {{5, 1, 2}, 0, true, false},    // XP SP2
      {{5, 1, 3}, 0, true, false},
      {{5, 2, 0}, 0, true, false},    // Server 2003: no service-pack test
      {{6, 0, 0}, 0, true, false},
      {{6, 1, 1}, 0, true, false},
      {{10, 0, 0}, 0, true, false},
  };
  for (const Case& c : cases) {
    g_mediaPlayer = c.mediaPlayer;
    g_mediaPlayerAsked = 0;
    EXPECT_EQ(IsOsVersionAccepted(c.version, MediaPlayer), c.accepted)
        << c.version.major << "." << c.version.minor << " sp" << c.version.servicePackMajor;
    EXPECT_EQ(g_mediaPlayerAsked > 0, c.asksMediaPlayer);
  }
}

TEST(LauncherOsVersionRule, MediaPlayerVersionText) {
  EXPECT_EQ(ParseMediaPlayerVersion("12,0,7601,17514", true), 12);
  EXPECT_EQ(ParseMediaPlayerVersion("9,0,0,4503", true), 9);
  EXPECT_EQ(ParseMediaPlayerVersion("12,0,7601,17514", false), 0);
  EXPECT_EQ(ParseMediaPlayerVersion("12.0.7601", true), 0);  // no comma
  EXPECT_EQ(ParseMediaPlayerVersion("", true), 0);
  EXPECT_EQ(ParseMediaPlayerVersion(nullptr, true), 0);
  EXPECT_EQ(ParseMediaPlayerVersion(",5", true), 0);
  // Twenty nines do not fit in 64 bits. The test asks only for a positive result, not for a
  // particular capped value.
  EXPECT_GT(ParseMediaPlayerVersion("99999999999999999999,1", true), 0);  // no overflow
}

}  // namespace
