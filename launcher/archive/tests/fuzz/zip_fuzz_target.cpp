#include "zip_fuzz_target.h"

#include <string>

#include "../support/test_folder.h"
#include "zip_reader.h"

void ZipFuzzOneInput(const uint8_t* data, size_t size) {
  static TestFolder* folder = new TestFolder;  // one scratch folder per process
  const std::wstring archive = folder->Join(L"input.zip");
  if (!TestWriteFile(archive, std::string(reinterpret_cast<const char*>(data), size))) return;
  ZipHandle h = ZipOpen(archive.c_str());
  if (!h) return;
  ZipItem item;
  // Bounded: a hostile directory may claim billions of entries.
  for (uint64_t i = 0; i < 64 && ZipGetItem(h, &item, i) == ZIP_OK; ++i) {
    ZipExtractItem(h, folder->Join(L"out").c_str(), i);
  }
  ZipGetItem(h, &item, 0);
  ZipClose(h);
}
