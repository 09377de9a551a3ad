/*
 * Keeps properties in one map, with each access made under one mutex. Values are copied into the
 * caller's buffer while the lock is held, so a concurrent change cannot invalidate the text being
 * read.
 */
#include "android_platform/properties.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// A function-local static is built on first use, so other static initialisers can already read
// properties.
std::mutex& StoreLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, std::string>& Store() {
  static std::map<std::string, std::string> store;
  return store;
}

int CopyOut(char* value, const char* text) {
  size_t length = std::strlen(text);
  if (length > PROPERTY_VALUE_MAX - 1) length = PROPERTY_VALUE_MAX - 1;
  std::memcpy(value, text, length);
  value[length] = '\0';
  return static_cast<int>(length);
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
  if (value == nullptr) return 0;
  value[0] = '\0';
  if (key == nullptr) return 0;
  {
    std::lock_guard<std::mutex> guard(StoreLock());
    auto it = Store().find(key);
    if (it != Store().end()) return CopyOut(value, it->second.c_str());
  }
  if (default_value != nullptr) return CopyOut(value, default_value);
  return 0;
}

extern "C" int property_set(const char* key, const char* value) {
  // The limit includes the terminating zero, so the longest accepted key has 31 characters.
  if (key == nullptr || std::strlen(key) >= PROPERTY_KEY_MAX) return -1;
  std::lock_guard<std::mutex> guard(StoreLock());
  if (value == nullptr) {
    Store().erase(key);
    return 0;
  }
  // Checked before the map is touched, so a rejected value leaves the old one in place.
  if (std::strlen(value) >= PROPERTY_VALUE_MAX) return -1;
  Store()[key] = value;
  return 0;
}

extern "C" void property_clear_all(void) {
  std::lock_guard<std::mutex> guard(StoreLock());
  Store().clear();
}
