/*
 * Judges path text and builds target paths from names stored in an archive. ArchiveJoinBelow is
 * the full route: the name must pass ArchiveIsSafeRelativePath, is appended to the canonical
 * folder, and the result must still begin with that folder. The relative and absolute checks both
 * split the path with AllComponentsPlain and put each non-empty piece to ArchiveIsPlainComponent.
 * RootPrefixLength tells them where the root ends and the components begin.
 */
#include "archive_path.h"

#include <cwctype>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
const wchar_t kNativeSeparator = L'\\';
#else
const wchar_t kNativeSeparator = L'/';
#endif

bool IsDriveLetter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// Length of the root prefix of an absolute path ("X:\", "X:", "\\server\share\", "\").
size_t RootPrefixLength(const std::wstring& path) {
  // "C:\x" gives 3 and the drive-relative "C:x" gives 2.
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':') {
    return (path.size() >= 3 && ArchiveIsSeparator(path[2])) ? 3 : 2;
  }
  if (path.size() >= 2 && ArchiveIsSeparator(path[0]) && ArchiveIsSeparator(path[1])) {
    // UNC: the server and share names are the prefix.
    size_t pos = 2;
    // Each round takes one name and the separator after it. "\\srv\share\a" moves pos from 2 to 6
    // and then to 12, where "a" begins.
    for (int part = 0; part < 2; ++part) {
      size_t start = pos;
      while (pos < path.size() && !ArchiveIsSeparator(path[pos])) ++pos;
      // A missing server or share name, as in "\\srv", gives npos, so callers must test for it
      // before using the result as an index.
      if (pos == start) return std::wstring::npos;
      if (pos < path.size()) ++pos;
    }
    return pos;
  }
  if (!path.empty() && ArchiveIsSeparator(path[0])) return 1;
  return 0;
}

bool AllComponentsPlain(const std::wstring& path, size_t start) {
  size_t pos = start;
  while (pos <= path.size()) {
    size_t end = pos;
    while (end < path.size() && !ArchiveIsSeparator(path[end])) ++end;
    if (end > pos && !ArchiveIsPlainComponent(path.substr(pos, end - pos))) return false;
    // Steps over the separator. After the last piece this is size + 1, which ends the loop; a
    // trailing separator gives one more, empty piece, which is skipped.
    pos = end + 1;
  }
  return true;
}

bool EqualsIgnoreCase(const std::wstring& a, const wchar_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  // Both strings must end together, so "CO" does not match "CON".
  return i == a.size() && b[i] == 0;
}

// Resolves "." and ".." lexically and unifies the separators.
std::wstring LexicalCanonical(const std::wstring& path) {
  size_t prefix = RootPrefixLength(path);
  if (prefix == std::wstring::npos) prefix = 0;
  std::wstring head = path.substr(0, prefix);
  std::wstring result;
  std::vector<std::wstring> stack;
  size_t pos = prefix;
  while (pos <= path.size()) {
    size_t end = pos;
    while (end < path.size() && !ArchiveIsSeparator(path[end])) ++end;
    std::wstring comp = path.substr(pos, end - pos);
    if (comp == L"..") {
      // A ".." with nothing left to remove is dropped, so the root is never climbed past:
      // "C:\a\..\..\b" becomes "C:\b".
      if (!stack.empty()) stack.pop_back();
    } else if (!comp.empty() && comp != L".") {
      stack.push_back(comp);
    }
    pos = end + 1;
  }
  for (wchar_t& c : head) {
    if (ArchiveIsSeparator(c)) c = kNativeSeparator;
  }
  result = head;
  for (size_t i = 0; i < stack.size(); ++i) {
    if (!result.empty() && !ArchiveIsSeparator(result.back())) result += kNativeSeparator;
    result += stack[i];
  }
  return result;
}

// On Windows a relative folder becomes absolute against the current directory. When the buffer is
// too small, the call returns the size it needs, so such a result falls through to the lexical
// form.
std::wstring CanonicalFolder(const std::wstring& folder) {
#ifdef _WIN32
  wchar_t buffer[MAX_PATH * 2];
  DWORD n = GetFullPathNameW(folder.c_str(), MAX_PATH * 2, buffer, nullptr);
  if (n > 0 && n < MAX_PATH * 2) return std::wstring(buffer, n);
#endif
  return LexicalCanonical(folder);
}

// True only for a path strictly below the folder; the folder itself is not enough. Case is ignored
// on Windows only.
bool StartsWithFolder(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || path.size() <= folder.size()) return false;
  for (size_t i = 0; i < folder.size(); ++i) {
#ifdef _WIN32
    if (std::towupper(path[i]) != std::towupper(folder[i])) return false;
#else
    if (path[i] != folder[i]) return false;
#endif
  }
  // Without this boundary test "C:\apple\x" would count as below "C:\app". A folder such as "C:\"
  // already ends in its own separator.
  return ArchiveIsSeparator(folder.back()) || ArchiveIsSeparator(path[folder.size()]);
}

}  // namespace

bool ArchiveIsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool ArchiveIsAbsolutePath(const std::wstring& path) {
  if (!path.empty() && ArchiveIsSeparator(path[0])) return true;
  return path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':';
}

bool ArchiveIsPlainComponent(const std::wstring& c) {
  if (c.empty() || c == L"." || c == L"..") return false;
  // Windows strips trailing dots and spaces, so the file opened would have a different name from
  // the one checked.
  if (c.back() == L'.' || c.back() == L' ') return false;
  for (wchar_t ch : c) {
    if (ch < 0x20 || ch == L'<' || ch == L'>' || ch == L':' || ch == L'"' || ch == L'|' ||
        ch == L'?' || ch == L'*' || ArchiveIsSeparator(ch)) {
      return false;
    }
  }
  // Device names are reserved whatever extension follows them.
  std::wstring base = c.substr(0, c.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  // The base stops at the first dot and loses trailing spaces: "nul .tar.gz" is compared as "nul"
  // and refused, while "null.txt" passes.
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
  for (const wchar_t* device : kDevices) {
    if (EqualsIgnoreCase(base, device)) return false;
  }
  if (base.size() == 4 && (EqualsIgnoreCase(base.substr(0, 3), L"COM") || EqualsIgnoreCase(base.substr(0, 3), L"LPT"))) {
    wchar_t d = base[3];
    // The last three values are the superscript digits one, two and three, which Windows also
    // accepts in port names. "COM10" has five characters and passes.
    if ((d >= L'0' && d <= L'9') || d == 0xB9 || d == 0xB2 || d == 0xB3) return false;
  }
  return true;
}

bool ArchiveIsSafeRelativePath(const std::wstring& name) {
  if (name.empty() || ArchiveIsAbsolutePath(name)) return false;
  return AllComponentsPlain(name, 0);
}

bool ArchiveIsSafeAbsolutePath(const std::wstring& path) {
  if (path.size() > kArchiveMaxPath || !ArchiveIsAbsolutePath(path)) return false;
  size_t prefix = RootPrefixLength(path);
  if (prefix == std::wstring::npos) return false;
  // For "\\?\C:\x" the prefix is 7 long, so "?\C:\" is checked and fails on the question mark.
  if (prefix >= 2 && ArchiveIsSeparator(path[0]) && ArchiveIsSeparator(path[1])) {
    // The server and share names must be plain too ("\\?\" and "\\.\" are refused).
    if (!AllComponentsPlain(path.substr(2, prefix - 2), 0)) return false;
  }
  // Starting after the prefix keeps the drive's colon from being refused as part of a component.
  return AllComponentsPlain(path, prefix);
}

// With folder "C:\app" and name "bin/x.dll" the result is "C:\app\bin\x.dll". The name is checked
// before anything is joined, and `out` is written only on success.
bool ArchiveJoinBelow(const std::wstring& folder, const std::wstring& name, std::wstring* out) {
  if (!ArchiveIsSafeRelativePath(name)) return false;
  std::wstring base = CanonicalFolder(folder);
  if (base.empty()) return false;
  std::wstring joined = base;
  if (!ArchiveIsSeparator(joined.back())) joined += kNativeSeparator;
  joined += ArchiveNativePath(name);
#ifdef _WIN32
  // Canonicalizing the joined path means that the length and folder checks below see the same text
  // the caller receives.
  std::wstring canonical = CanonicalFolder(joined);
  // Keep a trailing separator of a folder entry.
  if (ArchiveIsSeparator(joined.back()) && !canonical.empty() && !ArchiveIsSeparator(canonical.back())) {
    canonical += kNativeSeparator;
  }
#else
  std::wstring canonical = joined;
#endif
  if (canonical.size() > kArchiveMaxPath) return false;
  if (!StartsWithFolder(canonical, base)) return false;
  *out = canonical;
  return true;
}

std::wstring ArchiveNativePath(const std::wstring& path) {
  std::wstring result = path;
  for (wchar_t& c : result) {
    if (ArchiveIsSeparator(c)) c = kNativeSeparator;
  }
  return result;
}

std::wstring ArchiveTempNameBeside(const std::wstring& target, uint32_t salt) {
#ifdef _WIN32
  size_t cut = target.find_last_of(L"\\/");
#else
  size_t cut = target.find_last_of(L'/');
#endif
  // Keeping the folder part puts the file beside its target, so the later rename stays on one
  // volume. A target without a separator gives a bare name.
  std::wstring folder = cut == std::wstring::npos ? std::wstring() : target.substr(0, cut + 1);
  wchar_t name[16];
  static const wchar_t kHex[] = L"0123456789abcdef";
  name[0] = L'~';
  name[1] = L'z';
  name[2] = L'x';
  // Takes the salt four bits at a time from the top: 0x1a2b gives "00001a2b" and the name
  // "~zx00001a2b.tmp".
  for (int i = 0; i < 8; ++i) name[3 + i] = kHex[(salt >> (28 - 4 * i)) & 15];
  name[11] = 0;
  return folder + name + L".tmp";
}
