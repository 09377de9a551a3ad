// Writes the fuzzer's seed corpus into the folder given as argument.
#include <cstdio>
#include <string>
#include <vector>

#include "../support/test_folder.h"

std::vector<std::vector<uint8_t>> ZipFuzzSeeds();

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::vector<std::vector<uint8_t>> seeds = ZipFuzzSeeds();
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::string path = std::string(argv[1]) + "/seed" + std::to_string(i) + ".zip";
    if (!TestWriteFile(TestWide(path), seeds[i])) return 1;
  }
  return 0;
}
