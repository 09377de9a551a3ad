// ua_mkimage: writes the eMMC image of a built-in scenario and the file of
// what a run over it must end with; optionally with a package of one's own
// (made by ua_pkggen) in "cache" in place of the scenario's, and images of
// one's own in its partitions.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "elf_code.h"
#include "scenario.h"
#include "trim_area/ta_units.h"
#include "tool_files.h"
#include "tool_options.h"

static const char kUsage[] =
    "usage: ua_mkimage --scenario NAME --out IMAGE --expect FILE [--key FILE]\n"
    "                  [--package PKG --package-key KEY.der]\n"
    "                  [--image PARTITION:FILE]... [--expect-image PARTITION:FILE]...\n"
    "       ua_mkimage --list\n"
    "  writes the eMMC image of a scenario (partitions, trim area, package in\n"
    "  \"cache\"), the package's public key and the expected end state;\n"
    "  --package puts PKG (with its key, as ua_pkggen writes them) into \"cache\"\n"
    "  instead of the scenario's package; the expected end state follows every\n"
    "  increment type the package holds (type 0 rebuilds the agent copy that\n"
    "  does not run and switches to it, type 3 erases amss_fs1 and amss_fs2,\n"
    "  each rebuilds its partition; a type whose partition the phone lacks,\n"
    "  type 4 on the sample phone, ends the run with result 0x20 before any\n"
    "  stage; type 6 stops the run once verified, with no partition rebuilt);\n"
    "  --package-key is the DER public key ua_pkggen writes; --image puts\n"
    "  FILE at the start of PARTITION (the rest zero) in place of the\n"
    "  scenario's contents; --expect-image: the run must leave\n"
    "  PARTITION starting with FILE's bytes (the rest of it is not checked);\n"
    "  beside type 6, which rebuilds no partition, only a FILE that PARTITION\n"
    "  starts with (its --image) is taken\n";

namespace {

constexpr uint64_t kSector = 512;
// The package key is a DER public key of a few hundred bytes; the phone's
// signature service reads key files of fewer than 4096 bytes.
constexpr uint64_t kMaxKeyBytes = 4095;
// Fota states of a run's start and of its two good ends (status AND
// 0xFFFFFF00), the result bits and the fota number bit.
constexpr uint32_t kStartState = 0xFFFFFC00u, kVerifiedState = 0xFFFE0000u, kStateMask = 0xFFFFFF00u;
constexpr uint32_t kResultMask = 0xF0u, kInProgress = 0xF0u, kResultError = 0x20u, kFotaNumber = 1u;
// The increment types the agent applies, and the partition each one updates
// (type 0: the agent's copy that does not run).
constexpr uint32_t kAgentType = 0, kFileSystemType = 3, kImageTypes = 6, kExternalType = 6;
const char *const kTypePartitions[kImageTypes] = {nullptr, "ramdump", "amss", "amss_fs", "dsp1", "boot"};

const scenario::Partition *find_partition(const std::vector<scenario::Partition> &parts, const std::string &name) {
  for (const scenario::Partition &p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

// PARTITION:FILE of --image and --expect-image, with the file's bytes.
struct PartitionFile {
  std::string partition, file;
  std::vector<uint8_t> bytes;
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

// Everything of one's own that goes into the image, read (and checked
// against the scenario's partitions) before anything is written.
struct OwnFiles {
  std::string package_path, key_path;
  std::vector<uint8_t> package;
  std::vector<PartitionFile> images, expected_images;
  bool any() const { return !package_path.empty() || !images.empty() || !expected_images.empty(); }
};

bool read_partition_file(const scenario::Scenario &s, const char *option, PartitionFile *pf, std::string *error) {
  const scenario::Partition *p = find_partition(s.partitions, pf->partition);
  if (!p) {
    *error = std::string(option) + " " + pf->partition + ":" + pf->file + ": the scenario has no partition \"" +
             pf->partition + "\"";
    return false;
  }
  if (!tool_files::read_input(pf->file, (uint64_t)p->count * kSector, &pf->bytes, error, "\"" + p->name + "\"")) {
    *error = std::string(option) + " " + pf->partition + ":" + pf->file + ": " + *error;
    return false;
  }
  return true;
}

// True when `der` is what ua_pkggen writes as the key and the phone's
// signature service takes: an RSA public key (SubjectPublicKeyInfo) in DER,
// nothing behind it.
bool is_package_key(const std::vector<uint8_t> &der) {
  const unsigned char *p = der.data();
  EVP_PKEY *key = der.empty() ? nullptr : d2i_PUBKEY(nullptr, &p, (long)der.size());
  const bool ok = key && p == der.data() + der.size() && EVP_PKEY_base_id(key) == EVP_PKEY_RSA;
  EVP_PKEY_free(key);
  return ok;
}

// Two PARTITION:FILE values of one option naming one partition.
bool check_one_file_per_partition(const char *option, const std::vector<PartitionFile> &files, std::string *error) {
  for (size_t i = 0; i < files.size(); ++i)
    for (size_t j = i + 1; j < files.size(); ++j)
      if (files[i].partition == files[j].partition) {
        *error = std::string(option) + " " + files[i].partition + ":" + files[i].file + " and " + option + " " +
                 files[j].partition + ":" + files[j].file + " name one partition: give one file for each";
        return false;
      }
  return true;
}

bool read_own_files(const scenario::Scenario &s, OwnFiles *own, std::string *error) {
  if (!check_one_file_per_partition("--image", own->images, error) ||
      !check_one_file_per_partition("--expect-image", own->expected_images, error))
    return false;
  if (!own->package_path.empty()) {
    const scenario::Partition *cache = find_partition(s.partitions, "cache");
    std::vector<uint8_t> key;
    if (!cache) {
      *error = "the scenario has no partition \"cache\" for --package";
      return false;
    }
    if (!tool_files::read_input(own->package_path, (uint64_t)cache->count * kSector, &own->package, error,
                                "\"cache\"")) {
      *error = "--package: " + *error;
      return false;
    }
    if (!tool_files::read_input(own->key_path, kMaxKeyBytes, &key, error, "a package key")) {
      *error = "--package-key: " + *error;
      return false;
    }
    if (own->package.empty()) {
      *error = "--package " + own->package_path + ": an empty file, not an update package (ua_pkggen writes one)";
      return false;
    }
    if (!is_package_key(key)) {
      *error = "--package-key " + own->key_path +
               ": not a package key: the key file ua_pkggen writes beside the package (--key-out) holds an RSA "
               "public key in DER";
      return false;
    }
  }
  for (PartitionFile &pf : own->images)
    if (!read_partition_file(s, "--image", &pf, error)) return false;
  for (PartitionFile &pf : own->expected_images)
    if (!read_partition_file(s, "--expect-image", &pf, error)) return false;
  return true;
}

// The increment types a package holds, from its increment table (behind the
// 36-byte header: words 1 to 3 fixed, word 4 the record count, records of
// four words from word 5, the type first); empty when the bytes are no
// package.
std::vector<uint32_t> package_types(const std::vector<uint8_t> &package) {
  static const char kMagic[] = "MSM-RADIO-UPDATE";
  constexpr size_t kTable = 36, kMaxRecords = 7;
  auto word = [&](size_t at) {
    return (uint32_t)package[at] | (uint32_t)package[at + 1] << 8 | (uint32_t)package[at + 2] << 16 |
           (uint32_t)package[at + 3] << 24;
  };
  std::vector<uint32_t> types;
  if (package.size() < kTable + 20 || memcmp(package.data(), kMagic, 16) != 0) return types;
  const uint32_t count = word(kTable + 16);
  if (count > kMaxRecords || package.size() < kTable + 20 + 16 * (size_t)count) return types;
  for (uint32_t i = 0; i < count; ++i) types.push_back(word(kTable + 20 + 16 * i));
  return types;
}

bool read_partition(const std::string &image, const scenario::Partition &p, std::vector<uint8_t> *bytes) {
  bytes->assign((size_t)p.count * kSector, 0);
  FILE *f = fopen(image.c_str(), "rb");
  if (!f) return false;
  const bool ok = fseeko(f, (off_t)(p.first * kSector), SEEK_SET) == 0 &&
                  fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
  fclose(f);
  return ok;
}

// Writes `bytes` at the start of a partition of the image and zeroes the
// rest of it (the sizes were checked when the file was read).
bool fill_partition(const std::string &image, const scenario::Partition &p, const std::vector<uint8_t> &bytes,
                    std::string *error) {
  std::vector<uint8_t> whole(bytes);
  whole.resize((size_t)p.count * kSector, 0);
  FILE *f = fopen(image.c_str(), "r+b");
  if (!f) {
    *error = "cannot open " + image;
    return false;
  }
  bool ok =
      fseeko(f, (off_t)(p.first * kSector), SEEK_SET) == 0 && fwrite(whole.data(), 1, whole.size(), f) == whole.size();
  ok = fclose(f) == 0 && ok;
  if (!ok) *error = "cannot write \"" + p.name + "\" of " + image;
  return ok;
}

void note(const std::string &text) { fprintf(stderr, "ua_mkimage: note: %s\n", text.c_str()); }

// True when a partition that starts as --image `start` gives it (the rest
// zero) starts with the bytes of `expected`.
bool starts_with(const PartitionFile &start, const PartitionFile &expected) {
  for (size_t i = 0; i < expected.bytes.size(); ++i)
    if (expected.bytes[i] != (i < start.bytes.size() ? start.bytes[i] : 0)) return false;
  return true;
}

// Beside an external increment a fresh run stops once every increment is
// verified: no partition is rebuilt, and the only one written is the other
// agent copy, with the running copy's ELF code (which the expectation checks
// by itself). An --expect-image there is a check the run cannot meet unless
// its file is what the partition starts with (its --image), so any other is
// refused before anything is written.
bool check_expected_images_beside_external(const scenario::Scenario &s, const OwnFiles &own,
                                           const std::vector<uint32_t> &types, std::string *error) {
  const bool fresh = (s.fota_status & kStateMask) == kStartState && (s.fota_status & kResultMask) == kInProgress;
  if (!fresh || std::find(types.begin(), types.end(), kExternalType) == types.end()) return true;
  const bool agent = std::find(types.begin(), types.end(), kAgentType) != types.end();
  const std::string other = (s.fota_status & kFotaNumber) ? "fota0" : "fota1";
  for (const PartitionFile &pf : own.expected_images) {
    const PartitionFile *start = nullptr;
    for (const PartitionFile &image : own.images)
      if (image.partition == pf.partition) start = &image;
    const bool agent_copy = agent && pf.partition == other;
    if (!agent_copy && start && starts_with(*start, pf)) continue;
    *error = "--expect-image " + pf.partition + ":" + pf.file +
             ": the package holds an external increment (type 6), so the run stops once every increment is "
             "verified and rebuilds no partition: \"" + pf.partition + "\" ends " +
             (agent_copy ? "as the running copy's ELF code over erased bytes, which the expectation checks by itself"
                         : "as it starts (" + (start ? "--image " + pf.partition + ":" + start->file
                                                     : std::string("the scenario's contents")) +
                               "), not with this file's bytes") +
             "; leave out --expect-image " + pf.partition + ", or --external to have the partition rebuilt";
    return false;
  }
  return true;
}

// The agent's own increment never writes the running copy: an
// --expect-image for it is a mistake for the other copy.
bool check_expected_images(const scenario::Scenario &s, const OwnFiles &own, std::string *error) {
  const std::vector<uint32_t> types = package_types(own.package);
  if (!check_expected_images_beside_external(s, own, types, error)) return false;
  if (std::find(types.begin(), types.end(), kAgentType) == types.end()) return true;
  const uint32_t number = s.fota_status & kFotaNumber;
  const std::string running = number ? "fota1" : "fota0", other = number ? "fota0" : "fota1";
  for (const PartitionFile &pf : own.expected_images)
    if (pf.partition == running) {
      *error = "--expect-image " + pf.partition + ":" + pf.file +
               ": the agent's own increment leaves the running copy \"" + running +
               "\" as it is and rebuilds the other copy: name \"" + other + "\"";
      return false;
    }
  return true;
}

// How a fresh run of a package ends, by the increment types it holds.
enum class RunEnd {
  kFinished,        // every stage ran
  kStoppedVerified, // an external increment: stopped once everything was verified
  kRefusedAtStart,  // a type whose partition the phone lacks: result 0x20 before any stage
};

// What the package's increments change in the scenario's expected end. A
// fresh run first measures the ELF code of the partition of every type but
// the file system's: a partition the phone lacks (type 4's "dsp1" on the
// sample phone) records result 0x20 there, before any stage writes. Else
// the verify stages run, of which only the agent's own writes (the running
// copy's ELF code, copied into the other copy over an erased rest); with an
// external increment the run stops there. Else the update stages run: the
// agent's own increment writes the copy that does not run and switches the
// run to it, the file system increment erases "amss_fs", "amss_fs1" and
// "amss_fs2" and rebuilds "amss_fs", every other one rewrites its
// partition. A partition the run rewrites loses its check of the starting
// contents; --expect-image names what it must hold.
bool follow_package_types(const scenario::Scenario &s, const std::string &image, const OwnFiles &own,
                          scenario::RunSpec *spec, std::string *error) {
  scenario::Expected &e = spec->expected;
  const bool fresh = (s.fota_status & kStateMask) == kStartState && (s.fota_status & kResultMask) == kInProgress;
  const bool finishes = e.fota_status >= 0 && ((uint32_t)e.fota_status & kStateMask) == scenario::kFinishedState;
  const bool verified = e.fota_status >= 0 && ((uint32_t)e.fota_status & kStateMask) == kVerifiedState;
  if (!fresh || (!finishes && !verified)) return true;
  const uint32_t number = s.fota_status & kFotaNumber;
  const std::string running = number ? "fota1" : "fota0", other = number ? "fota0" : "fota1";
  const std::vector<uint32_t> types = package_types(own.package);
  auto holds = [&](uint32_t type) { return std::find(types.begin(), types.end(), type) != types.end(); };
  RunEnd end = holds(kExternalType) ? RunEnd::kStoppedVerified : RunEnd::kFinished;
  for (uint32_t type : types)
    if (type < kImageTypes && type != kAgentType && type != kFileSystemType &&
        !find_partition(spec->partitions, kTypePartitions[type])) {
      note("the package holds an increment of type " + std::to_string(type) + " for \"" + kTypePartitions[type] +
           "\", a partition the scenario's phone does not have: the run records result 0x20 before any stage");
      end = RunEnd::kRefusedAtStart;
    }
  if (end == RunEnd::kRefusedAtStart) {
    e.fota_status = kStartState | kResultError | number;
    e.boot_config_flag = BOOT_CONFIG_FLAG_RUN_OVER;
    e.last_screen = "early";
    return true;
  }
  if (end == RunEnd::kStoppedVerified) {
    note("the package holds an external increment (type 6): the run stops once every increment is verified, before "
         "any partition is rewritten");
    e.fota_status = kVerifiedState | kInProgress | number;
    e.boot_config_flag = BOOT_CONFIG_FLAG_EXTERNAL_STOP;
  } else {
    e.fota_status = scenario::kFinishedState | number;
    e.boot_config_flag = BOOT_CONFIG_FLAG_RUN_OVER;
  }
  e.last_screen = "finished";
  auto expected_by_file = [&](const std::string &name) {
    for (const PartitionFile &pf : own.expected_images)
      if (pf.partition == name) return true;
    return false;
  };
  auto rewritten = [&](const std::string &name, uint32_t type) {
    e.partition_sha256.erase(name);
    if (!expected_by_file(name))
      note("the package's increment of type " + std::to_string(type) + " rewrites \"" + name +
           "\": its end contents are not checked (--expect-image " + name + ":FILE names them)");
  };
  for (uint32_t type : types) {
    if (type >= kImageTypes) continue;
    if (type == kAgentType) {
      const scenario::Partition *source = find_partition(spec->partitions, running);
      const scenario::Partition *target = find_partition(spec->partitions, other);
      if (!source || !target) continue;
      if (end == RunEnd::kFinished) {
        e.fota_status ^= kFotaNumber;
        rewritten(other, type);
        continue;
      }
      std::vector<uint8_t> bytes;
      if (!read_partition(image, *source, &bytes)) {
        *error = "cannot read \"" + running + "\" of " + image;
        return false;
      }
      const uint64_t code = std::min<uint64_t>(elf_code::code_end(bytes.data(), bytes.size()), (uint64_t)target->count * kSector);
      std::vector<uint8_t> copy((size_t)target->count * kSector, 0xFF);
      std::copy(bytes.begin(), bytes.begin() + (std::ptrdiff_t)code, copy.begin());
      e.partition_sha256[other] = scenario::sha256_hex(copy);
      continue;
    }
    if (end != RunEnd::kFinished) continue;
    const std::string name = kTypePartitions[type];
    if (!find_partition(spec->partitions, name)) continue;
    if (type == kFileSystemType)
      for (const char *erased : {"amss_fs1", "amss_fs2"})
        if (const scenario::Partition *p = find_partition(spec->partitions, erased))
          e.partition_sha256[p->name] = scenario::sha256_hex(std::vector<uint8_t>((size_t)p->count * kSector, 0xFF));
    rewritten(name, type);
  }
  return true;
}

// Replaces the package in "cache" (the whole partition is cleared first),
// puts images of one's own into their partitions and names in the
// expectation file the key and what the run must leave.
bool use_own_files(const scenario::Scenario &s, const std::string &image, const std::string &expect,
                   const OwnFiles &own, std::string *error) {
  scenario::RunSpec spec;
  if (!scenario::read_run_spec(expect, &spec, error)) return false;
  if (!own.package_path.empty()) {
    if (!fill_partition(image, *find_partition(spec.partitions, "cache"), own.package, error)) return false;
    spec.key_path = own.key_path;
  }
  for (const PartitionFile &pf : own.images) {
    const scenario::Partition *p = find_partition(spec.partitions, pf.partition);
    if (!fill_partition(image, *p, pf.bytes, error)) return false;
    // Untouched by the run unless its increment or an --expect-image says
    // otherwise.
    if (spec.expected.partition_sha256.count(p->name))
      spec.expected.partition_sha256[p->name] = scenario::partition_sha256(image, p->first, p->count);
  }
  if (!follow_package_types(s, image, own, &spec, error)) return false;
  for (const PartitionFile &pf : own.expected_images) {
    spec.expected.partition_sha256.erase(pf.partition);
    spec.expected.partition_start_sha256[pf.partition] = {pf.bytes.size(), scenario::sha256_hex(pf.bytes)};
  }
  if (!scenario::write_run_spec(expect, spec)) {
    *error = "cannot write " + expect;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::string name, out, expect, key;
  bool list = false;
  OwnFiles own;
  tool_options::Parser parser("ua_mkimage", kUsage);
  parser.flag("--list", &list);
  parser.text("--scenario", &name);
  parser.text("--out", &out);
  parser.text("--expect", &expect);
  parser.text("--key", &key);
  parser.text("--package", &own.package_path);
  parser.text("--package-key", &own.key_path);
  auto partition_files = [](std::vector<PartitionFile> *to) {
    return [to](const std::string &value, std::string *why) {
      PartitionFile pf;
      if (!split_partition_file(value, &pf, why)) return false;
      to->push_back(pf);
      return true;
    };
  };
  parser.custom("--image", partition_files(&own.images));
  parser.custom("--expect-image", partition_files(&own.expected_images));
  const int parsed = parser.parse(argc, argv);
  if (parsed >= 0) return parsed;
  if (list) {
    for (const scenario::Scenario &s : scenario::scenarios())
      printf("%-20s %s\n", s.name.c_str(), s.description.c_str());
    return 0;
  }
  if (name.empty() || out.empty() || expect.empty())
    return parser.refuse("--scenario, --out and --expect are needed");
  if (own.package_path.empty() != own.key_path.empty()) return parser.refuse("--package and --package-key go together");
  if (key.empty()) key = out + ".key.der";
  // The outputs are three files, none of them an input.
  const std::vector<std::pair<std::string, std::string>> outputs = {
      {"--out", out}, {"--expect", expect}, {"--key", key}};
  std::vector<std::pair<std::string, std::string>> inputs;
  if (!own.package_path.empty()) inputs = {{"--package", own.package_path}, {"--package-key", own.key_path}};
  for (const PartitionFile &pf : own.images) inputs.push_back({"--image", pf.file});
  for (const PartitionFile &pf : own.expected_images) inputs.push_back({"--expect-image", pf.file});
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t j = i + 1; j < outputs.size(); ++j)
      if (tool_files::same_file(outputs[i].second, outputs[j].second))
        return parser.refuse(outputs[i].first + " " + outputs[i].second + " and " + outputs[j].first + " " +
                             outputs[j].second + " name the same file");
    for (const auto &input : inputs)
      if (tool_files::same_file(outputs[i].second, input.second))
        return parser.refuse(outputs[i].first + " " + outputs[i].second + " is the file of " + input.first);
  }
  const scenario::Scenario *s = scenario::find_scenario(name);
  if (!s) {
    fprintf(stderr, "ua_mkimage: no scenario \"%s\" (see --list)\n", name.c_str());
    return 2;
  }
  std::string error;
  for (const auto &output : outputs)
    if (!tool_files::check_output(output.second, &error)) {
      fprintf(stderr, "ua_mkimage: %s: %s\n", output.first.c_str(), error.c_str());
      return 2;
    }
  if (!read_own_files(*s, &own, &error) || !check_expected_images(*s, own, &error)) {
    fprintf(stderr, "ua_mkimage: %s\n", error.c_str());
    return 2;
  }
  if (!scenario::build_image(*s, out, expect, key, &error) ||
      (own.any() && !use_own_files(*s, out, expect, own, &error))) {
    fprintf(stderr, "ua_mkimage: %s\n", error.c_str());
    // A failed run leaves none of its files behind (the key is written only
    // for a scenario with a package).
    (void)unlink(out.c_str());
    (void)unlink(expect.c_str());
    if (s->package.present) (void)unlink(key.c_str());
    return 1;
  }
  printf("ua_mkimage: scenario %s written to %s (expectation %s)\n", name.c_str(), out.c_str(), expect.c_str());
  return 0;
}
