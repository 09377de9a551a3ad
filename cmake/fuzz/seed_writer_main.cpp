// Writes a fuzz target's seed corpus into the folder given as argument: one
// file per seed, made by the target's generator (fuzz_seeds, linked in).
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

std::vector<std::vector<uint8_t>> fuzz_seeds();

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  std::vector<std::vector<uint8_t>> seeds = fuzz_seeds();
  for (size_t i = 0; i < seeds.size(); ++i) {
    char name[32];
    snprintf(name, sizeof name, "/seed%03zu", i);
    std::string path = std::string(argv[1]) + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return 1;
    bool ok = fwrite(seeds[i].data(), 1, seeds[i].size(), f) == seeds[i].size();
    if (fclose(f) != 0 || !ok) return 1;
  }
  printf("%zu seeds written to %s\n", seeds.size(), argv[1]);
  return seeds.empty() ? 1 : 0;
}
