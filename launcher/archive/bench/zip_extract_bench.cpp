// Extraction speed of the zip reader beside Info-ZIP unzip on the same
// archive: one deflated entry of 100 MiB (size can be given in MiB as argv[1]).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/test_folder.h"
#include "support/zip_writer.h"
#include "zip_reader.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  size_t mebibytes = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 100;
  TestFolder folder;
  ZipWriterEntry entry;
  entry.name = "payload.bin";
  entry.data = ZipWriterSampleData(mebibytes << 20, 77);
  const std::wstring archive = folder.Join(L"bench.zip");
  if (!TestWriteFile(archive, ZipWriterBuild({entry}, {}))) return 1;
  const double megabytes = static_cast<double>(entry.data.size()) / 1e6;
  entry.data.clear();

  auto start = std::chrono::steady_clock::now();
  ZipHandle h = ZipOpen(archive.c_str());
  if (!h || ZipExtractItem(h, folder.Join(L"ours.bin").c_str(), 0) != ZIP_OK) return 1;
  ZipClose(h);
  double ours = Seconds(start);

  std::string command = "unzip -o -q '" + TestNarrow(archive) + "' -d '" + TestNarrow(folder.Join(L"unzip")) + "'";
  start = std::chrono::steady_clock::now();
  int rc = std::system(command.c_str());
  double theirs = Seconds(start);

  std::printf("zip extract, %.1f MB deflated entry\n", megabytes);
  std::printf("  launcher zip reader : %8.1f MB/s (%.3f s)\n", megabytes / ours, ours);
  if (rc == 0) {
    std::printf("  Info-ZIP unzip      : %8.1f MB/s (%.3f s)\n", megabytes / theirs, theirs);
  } else {
    std::printf("  Info-ZIP unzip      : not available\n");
  }
  return 0;
}
