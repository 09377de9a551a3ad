// Which Windows versions the launcher runs on (portable logic).
#pragma once

#include <cstdint>

struct OsVersion {
  uint32_t major;
  uint32_t minor;
  uint32_t servicePackMajor;
};

// NT 4 and older, Windows 2000 and XP without a service pack are refused;
// XP with service pack 1 needs media player 10 or newer. The media player
// version is only asked for when needed.
bool IsOsVersionAccepted(const OsVersion& version, int (*mediaPlayerVersion)());

// The media player's major version from its Active Setup "Version" text
// ("12,0,7601,17514" gives 12): 0 when not installed or without a comma.
int ParseMediaPlayerVersion(const char* text, bool installed);
