#include "install_test_support.h"

#include "win_process.h"

namespace installtest {

std::wstring WindowsPath(const char* path) {
  std::wstring wide = testsupport::Widen(path);
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  if (!wide.empty() && wide[0] == L'\\') wide = L"Z:" + wide;
  return wide;
}

std::vector<std::string> ReadLines(const std::wstring& path) {
  std::string text = testsupport::ReadFileBytes(path);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  return IndexOf(lines, text) < lines.size();
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return lines.size();
}

}  // namespace installtest
