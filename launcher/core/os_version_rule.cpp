/*
 * Accepts or refuses a Windows release from its version numbers, and reads the media player's
 * major version from text.
 */
#include "os_version_rule.h"

#include <cstring>

bool IsOsVersionAccepted(const OsVersion& version, int (*mediaPlayerVersion)()) {
  if (version.major < 5) return false;
  if (version.major == 5) {
    if (version.minor == 0) return false;
    if (version.minor == 1) {
      if (version.servicePackMajor == 0) return false;
      if (version.servicePackMajor == 1) return mediaPlayerVersion && mediaPlayerVersion() >= 10;
    }
  }
  return true;
}

int ParseMediaPlayerVersion(const char* text, bool installed) {
  if (!installed || !text || !std::strchr(text, ',')) return 0;
  int value = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    if (value > 100000) break;  // no overflow on a long digit run
    // The check above leaves value at 100000 or less, so the result is at most 1000009.
    value = value * 10 + (*p - '0');
  }
  return value;
}
