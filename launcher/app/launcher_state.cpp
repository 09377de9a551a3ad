/*
 * Holds the launcher's process-wide values, reads the configuration and derives the application's
 * role. g_configPath must be filled before ReadConfigString is used, and g_applicationId before
 * CurrentApplicationRole, which otherwise answers kOther.
 */
#include "launcher_state.h"

#include <vector>

HINSTANCE g_moduleInstance = nullptr;
wchar_t g_launcherPath[MAX_PATH] = {};
wchar_t g_launcherFolder[MAX_PATH] = {};
wchar_t g_configPath[MAX_PATH] = {};
wchar_t g_applicationId[MAX_PATH] = {};
bool g_restarted = false;
HMODULE g_themingLibrary = nullptr;
COLORREF g_textColor = CLR_INVALID;

namespace {
HINSTANCE volatile g_resourceInstance = nullptr;
}

HINSTANCE GetResourceInstance() {
  // Exchanging null for null changes nothing and returns the current value, which makes it an
  // atomic read.
  HINSTANCE current = static_cast<HINSTANCE>(InterlockedCompareExchangePointer(
      reinterpret_cast<PVOID volatile*>(&g_resourceInstance), nullptr, nullptr));
  return current ? current : g_moduleInstance;
}

HINSTANCE ExchangeResourceInstance(HINSTANCE instance) {
  HINSTANCE previous = static_cast<HINSTANCE>(InterlockedExchangePointer(
      reinterpret_cast<PVOID volatile*>(&g_resourceInstance), instance));
  // Null in the slot stands for the launcher's own module, so the first exchange returns that.
  return previous ? previous : g_moduleInstance;
}

std::wstring ReadConfigString(const wchar_t* section, const wchar_t* key, DWORD capacity) {
  // A capacity of 0 becomes 1, which leaves room for the terminating zero; longer values are cut
  // off.
  std::vector<wchar_t> buffer(capacity ? capacity : 1, L'\0');
  GetPrivateProfileStringW(section, key, L"", buffer.data(), static_cast<DWORD>(buffer.size()),
                           g_configPath);
  return buffer.data();
}

const wchar_t kFirstApplicationId[] = L"{6C1F5E1A-3B7D-4C2E-9A51-7E0D2B8F4A10}";
const wchar_t kSecondApplicationId[] = L"{9B2E44D7-1F6A-4E88-B3C5-2A7D90E1C6F3}";

ApplicationRole CurrentApplicationRole() {
  if (lstrcmpiW(g_applicationId, kFirstApplicationId) == 0) return ApplicationRole::kFirst;
  if (lstrcmpiW(g_applicationId, kSecondApplicationId) == 0) return ApplicationRole::kSecond;
  return ApplicationRole::kOther;
}
