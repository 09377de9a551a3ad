/*
 * Stateless helpers for the network code: URL prefix tests built on one comparison that ignores
 * case, header joining, the success statuses, and a strict size parser that answers 0 for text it
 * cannot accept.
 */
#include "net_rules.h"

#include <cwctype>

namespace net_rules {

namespace {
bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  size_t i = 0;
  for (; prefix[i] != 0; ++i) {
    if (i >= text.size()) return false;
    if (std::towlower(text[i]) != std::towlower(prefix[i])) return false;
  }
  return true;
}
}  // namespace

bool IsDirectAccessUrl(const std::wstring& url) { return StartsWithNoCase(url, kLoopbackHttpPrefix); }

bool IsHttpsUrl(const std::wstring& url) { return StartsWithNoCase(url, L"https:"); }

void AppendHeaderLine(std::wstring& headers, const std::wstring& name, const std::wstring& value) {
  if (name.empty() || value.empty()) return;
  if (!headers.empty()) headers += L"\r\n";
  headers += name;
  headers += L":";
  headers += value;
}

bool IsSuccessStatus(uint32_t status) { return status == 200 || status == 201 || status == 204; }

uint32_t ParseDecimalSize(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i, ++digits) {
    value = value * 10 + static_cast<uint64_t>(text[i] - L'0');
    // Checked after each digit, so the 64-bit value cannot wrap however long the text is:
    // 4294967295 passes, 4294967296 gives 0.
    if (value > 0xFFFFFFFFull) return 0;
  }
  if (digits == 0) return 0;
  while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
  // Trailing blanks are accepted, other text is not: "12 " gives 12, "12 KB" gives 0, the same
  // answer as a real "0".
  if (i != text.size()) return 0;
  return static_cast<uint32_t>(value);
}

}  // namespace net_rules
