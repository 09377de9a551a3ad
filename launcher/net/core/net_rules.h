// Platform-free rules of the launcher's network code: which URLs bypass the
// proxy, how request header lines are joined, which HTTP statuses count as
// success and how the applications list's fields are read.
#pragma once

#include <cstdint>
#include <string>

namespace net_rules {

// "http://127.0.0.1:" - a loopback URL with a port is fetched without proxy.
constexpr const wchar_t kLoopbackHttpPrefix[] = L"http://127.0.0.1:";

// True when the URL begins with the loopback prefix (letter case ignored).
bool IsDirectAccessUrl(const std::wstring& url);

// True when the URL's scheme is "https" (letter case ignored).
bool IsHttpsUrl(const std::wstring& url);

// Appends "name:value" to the header block, "\r\n" first when the block is not
// empty. An empty name or value leaves the block as it is.
void AppendHeaderLine(std::wstring& headers, const std::wstring& name, const std::wstring& value);

// 200, 201 and 204 are the statuses a request succeeds with.
bool IsSuccessStatus(uint32_t status);

// Reads a decimal size: leading blanks and digits; anything that is not a
// number gives 0, a value beyond 32 bits gives 0 as well.
uint32_t ParseDecimalSize(const std::wstring& text);

// The applications list's guid is compared with the identifier's exact text.
inline bool IsSameApplicationGuid(const std::wstring& attribute, const std::wstring& appGuid) {
  return !appGuid.empty() && attribute == appGuid;
}

}  // namespace net_rules
