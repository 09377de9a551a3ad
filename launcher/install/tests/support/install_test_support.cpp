/*
 * Turns build paths into Windows paths, reads log files back as searchable lines, and zips a setup
 * program with its exit code into the folder tree of a phone's storage.
 */
#include "install_test_support.h"

#include "support/zip_writer.h"
#include "win_process.h"

namespace installtest {

std::wstring WindowsPath(const char* path) {
  std::wstring wide = testsupport::Widen(path);
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  // Only a rooted path gets the drive: "/opt/a" becomes "Z:\opt\a", while "opt/a" stays relative
  // as "opt\a".
  if (!wide.empty() && wide[0] == L'\\') wide = L"Z:" + wide;
  return wide;
}

std::vector<std::string> ReadLines(const std::wstring& path) {
  std::string text = testsupport::ReadFileBytes(path);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts; "a\nb" and "a\nb\n" both give two lines.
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

// Matches substrings; no match gives lines.size(), so a test of order must also check that the
// last index is below the size.
size_t IndexOf(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return lines.size();
}

void PutSetupPackage(const std::wstring& storageRoot, const std::wstring& fileName,
                     const std::wstring& setupProgram, int exitCode, const std::string& marker,
                     const std::vector<PackageFile>& extras) {
  std::wstring folder = storageRoot;
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  folder += L"\\Morbiquen";
  // CreateDirectoryW makes one level at a time, so the parent comes first; a folder that already
  // exists just makes the call fail, which is ignored.
  CreateDirectoryW(folder.c_str(), nullptr);
  folder += L"\\Applications";
  CreateDirectoryW(folder.c_str(), nullptr);
  std::vector<ZipWriterEntry> entries(2);
  entries[0].name = "Setup.exe";
  entries[0].data = testsupport::ReadFileBytes(setupProgram);
  entries[1].name = "Setup.exe.exit";
  entries[1].data = std::to_string(exitCode);
  if (!marker.empty()) {
    entries.emplace_back();
    entries.back().name = "data/marker.txt";
    entries.back().data = marker;
  }
  for (const PackageFile& extra : extras) {
    entries.emplace_back();
    entries.back().name = extra.name;
    entries.back().data = extra.data;
  }
  std::vector<uint8_t> zip = ZipWriterBuild(entries, ZipWriterOptions());
  testsupport::WriteFileBytes(folder + L"\\" + fileName, std::string(zip.begin(), zip.end()));
}

}  // namespace installtest
