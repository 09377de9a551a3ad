// Extracts every entry of a zip archive below a folder with the launcher's
// zip reader, as a command, so that it can be timed the way other unzip
// programs are:   launcher_zip_extract ARCHIVE FOLDER
// Exit status 0 when every entry was extracted.
#include <cstdio>
#include <string>

#include "zip_reader.h"

namespace {

std::wstring Wide(const char* text) {
  // The bench passes ASCII paths.
  std::wstring out;
  for (const char* p = text; *p; ++p) out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE FOLDER\n", argv[0]);
    return 2;
  }
  ZipHandle h = ZipOpen(Wide(argv[1]).c_str());
  if (!h) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  const std::wstring folder = Wide(argv[2]) + L"/";
  int failed = 0;
  ZipItem item;
  for (uint64_t i = 0; ZipGetItem(h, &item, i) == ZIP_OK; ++i) {
    int32_t r = ZipExtractItem(h, (folder + item.name).c_str(), i);
    if (r != ZIP_OK) {
      std::fprintf(stderr, "entry %llu: result 0x%x\n", static_cast<unsigned long long>(i), static_cast<unsigned>(r));
      ++failed;
    }
  }
  ZipClose(h);
  return failed ? 1 : 0;
}
