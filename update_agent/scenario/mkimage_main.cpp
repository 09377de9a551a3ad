// ua_mkimage: writes the eMMC image of a built-in scenario and the file of
// what a run over it must end with; optionally with a package of one's own
// (made by ua_pkggen) in "cache" in place of the scenario's, and images of
// one's own in its partitions.
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scenario.h"
#include "tool_options.h"

static const char kUsage[] =
    "usage: ua_mkimage --scenario NAME --out IMAGE --expect FILE [--key FILE]\n"
    "                  [--package PKG --package-key KEY.der]\n"
    "                  [--image PARTITION:FILE]... [--expect-image PARTITION:FILE]...\n"
    "       ua_mkimage --list\n"
    "  writes the eMMC image of a scenario (partitions, trim area, package in\n"
    "  \"cache\"), the package's public key and the expected end state;\n"
    "  --package puts PKG (with its key, as ua_pkggen writes them) into \"cache\"\n"
    "  instead of the scenario's package; the expected end state stays the\n"
    "  scenario's; --image puts FILE at the start of PARTITION (the rest zero)\n"
    "  in place of the scenario's contents; --expect-image: the run must leave\n"
    "  PARTITION starting with FILE's bytes (the rest of it is not checked)\n";

namespace {

bool read_file(const std::string &path, std::vector<uint8_t> *bytes, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

const scenario::Partition *find_partition(const std::vector<scenario::Partition> &parts, const std::string &name) {
  for (const scenario::Partition &p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

// Writes `bytes` at the start of a partition of the image and zeroes the
// rest of it.
bool fill_partition(const std::string &image, const scenario::Partition &p, const std::vector<uint8_t> &bytes,
                    std::string *error) {
  const uint64_t partition_bytes = (uint64_t)p.count * 512;
  if (bytes.size() > partition_bytes) {
    *error = "the " + std::to_string(bytes.size()) + " bytes do not fit into \"" + p.name + "\" (" +
             std::to_string(partition_bytes) + " bytes)";
    return false;
  }
  std::vector<uint8_t> whole(bytes);
  whole.resize(partition_bytes, 0);
  FILE *f = fopen(image.c_str(), "r+b");
  if (!f) {
    *error = "cannot open " + image;
    return false;
  }
  bool ok = fseeko(f, (off_t)p.first * 512, SEEK_SET) == 0 && fwrite(whole.data(), 1, whole.size(), f) == whole.size();
  ok = fclose(f) == 0 && ok;
  if (!ok) *error = "cannot write \"" + p.name + "\" of " + image;
  return ok;
}

// PARTITION:FILE of --image and --expect-image.
struct PartitionFile {
  std::string partition, file;
};

bool split_partition_file(const std::string &value, PartitionFile *out, std::string *why) {
  const size_t colon = value.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == value.size()) {
    *why = "not PARTITION:FILE";
    return false;
  }
  out->partition = value.substr(0, colon);
  out->file = value.substr(colon + 1);
  return true;
}

// Replaces the package in "cache" (the whole partition is cleared first),
// puts images of one's own into their partitions and names in the
// expectation file the key and what the run must leave.
bool use_own_files(const std::string &image, const std::string &expect, const std::string &package_path,
                   const std::string &key_path, const std::vector<PartitionFile> &images,
                   const std::vector<PartitionFile> &expected_images, std::string *error) {
  scenario::RunSpec spec;
  if (!scenario::read_run_spec(expect, &spec, error)) return false;
  auto partition = [&](const std::string &name) -> const scenario::Partition * {
    const scenario::Partition *p = find_partition(spec.partitions, name);
    if (!p) *error = "the scenario has no partition \"" + name + "\"";
    return p;
  };
  if (!package_path.empty()) {
    std::vector<uint8_t> package;
    const scenario::Partition *cache = partition("cache");
    if (!cache || !read_file(package_path, &package, error) || !fill_partition(image, *cache, package, error))
      return false;
    spec.key_path = key_path;
  }
  for (const PartitionFile &pf : images) {
    std::vector<uint8_t> bytes;
    const scenario::Partition *p = partition(pf.partition);
    if (!p || !read_file(pf.file, &bytes, error) || !fill_partition(image, *p, bytes, error)) return false;
    // Untouched by the run unless an --expect-image names it.
    if (spec.expected.partition_sha256.count(p->name))
      spec.expected.partition_sha256[p->name] = scenario::partition_sha256(image, p->first, p->count);
  }
  for (const PartitionFile &pf : expected_images) {
    std::vector<uint8_t> bytes;
    const scenario::Partition *p = partition(pf.partition);
    if (!p || !read_file(pf.file, &bytes, error)) return false;
    if (bytes.size() > (uint64_t)p->count * 512) {
      *error = pf.file + " does not fit into \"" + p->name + "\"";
      return false;
    }
    spec.expected.partition_sha256.erase(p->name);
    spec.expected.partition_start_sha256[p->name] = {bytes.size(), scenario::sha256_hex(bytes)};
  }
  if (!scenario::write_run_spec(expect, spec)) {
    *error = "cannot write " + expect;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::string name, out, expect, key, package, package_key;
  bool list = false;
  std::vector<PartitionFile> images, expected_images;
  tool_options::Parser parser("ua_mkimage", kUsage);
  parser.flag("--list", &list);
  parser.text("--scenario", &name);
  parser.text("--out", &out);
  parser.text("--expect", &expect);
  parser.text("--key", &key);
  parser.text("--package", &package);
  parser.text("--package-key", &package_key);
  auto partition_files = [](std::vector<PartitionFile> *to) {
    return [to](const std::string &value, std::string *why) {
      PartitionFile pf;
      if (!split_partition_file(value, &pf, why)) return false;
      to->push_back(pf);
      return true;
    };
  };
  parser.custom("--image", partition_files(&images));
  parser.custom("--expect-image", partition_files(&expected_images));
  const int parsed = parser.parse(argc, argv);
  if (parsed >= 0) return parsed;
  if (list) {
    for (const scenario::Scenario &s : scenario::scenarios())
      printf("%-20s %s\n", s.name.c_str(), s.description.c_str());
    return 0;
  }
  if (name.empty() || out.empty() || expect.empty())
    return parser.refuse("--scenario, --out and --expect are needed");
  if (package.empty() != package_key.empty()) return parser.refuse("--package and --package-key go together");
  if (key.empty()) key = out + ".key.der";
  const scenario::Scenario *s = scenario::find_scenario(name);
  if (!s) {
    fprintf(stderr, "ua_mkimage: no scenario \"%s\" (see --list)\n", name.c_str());
    return 2;
  }
  std::string error;
  const bool own = !package.empty() || !images.empty() || !expected_images.empty();
  if (!scenario::build_image(*s, out, expect, key, &error) ||
      (own && !use_own_files(out, expect, package, package_key, images, expected_images, &error))) {
    fprintf(stderr, "ua_mkimage: %s\n", error.c_str());
    return 1;
  }
  printf("ua_mkimage: scenario %s written to %s (expectation %s)\n", name.c_str(), out.c_str(), expect.c_str());
  return 0;
}
