#include "zip_fuzz_target.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../support/test_folder.h"
#include "archive_path.h"
#include "zip_reader.h"

// Every entry is extracted under its own stored name below a scratch root
// ("out"), so hostile names (climbing, absolute, device, stream, overlong)
// reach the reader's and the joiner's path checks. Nothing may appear in
// the folders around that root.
void ZipFuzzOneInput(const uint8_t* data, size_t size) {
  // One scratch folder per process, removed with everything in it when the
  // process ends.
  static TestFolder scratch;
  TestFolder* folder = &scratch;
  const std::wstring archive = folder->Join(L"input.zip");
  // The root lies three levels down, so that climbing names that escape it
  // by up to three levels land in folders the check below looks at.
  const std::wstring root = folder->Join(L"j1/j2/out");
  std::error_code ignored;
  const std::string narrow_root = TestNarrow(root);
  if (!std::filesystem::is_directory(narrow_root, ignored) || !std::filesystem::is_empty(narrow_root, ignored)) {
    std::filesystem::remove_all(narrow_root, ignored);
    std::filesystem::create_directories(narrow_root, ignored);
  }
  if (!TestWriteFile(archive, std::string(reinterpret_cast<const char*>(data), size))) return;
  ZipHandle h = ZipOpen(archive.c_str());
  if (h) {
    ZipItem item;
    // Bounded: a hostile directory may claim billions of entries.
    for (uint64_t i = 0; i < 64 && ZipGetItem(h, &item, i) == ZIP_OK; ++i) {
      std::wstring target;
      if (ArchiveJoinBelow(root, item.name, &target)) ZipExtractItem(h, target.c_str(), i);
      // The plain join, left to the reader's own target checks.
      ZipExtractItem(h, (root + L"/" + item.name).c_str(), i);
    }
    ZipGetItem(h, &item, 0);
    ZipClose(h);
  }
  const std::filesystem::path top(TestNarrow(folder->Path()));
  const struct {
    std::filesystem::path dir;
    const char* allowed[2];
  } levels[] = {{top, {"input.zip", "j1"}}, {top / "j1", {"j2", "j2"}}, {top / "j1" / "j2", {"out", "out"}}};
  for (const auto& level : levels) {
    for (const auto& entry : std::filesystem::directory_iterator(level.dir, ignored)) {
      const std::string name = entry.path().filename().string();
      if (name != level.allowed[0] && name != level.allowed[1]) abort();  // written outside the root
    }
  }
}
