/*
 * Turns a run's expectations into text lines and back, hashes byte ranges of an image, and reads
 * or writes trim-area units inside an image file. The writer and the reader of the expectation
 * file must change together, because the reader refuses a key it does not know and depends on the
 * order of the fields in a line. Trim-area access goes through the ta_store calls, which reach the
 * image by file callbacks sharing one global handle. That handle is set before the store opens and
 * cleared after it closes, so two trim-area calls must not overlap.
 */
#include "scenario.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "trim_area/ta_store.h"
#include "trim_area/ta_units.h"

namespace scenario {

namespace {
constexpr uint32_t kSector = 512;

// The high half of each byte comes first, so 0xA5 gives "a5". Digits are lower case, which matters
// wherever hashes are compared as text.
std::string hex(const uint8_t *d, size_t n) {
  static const char *digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

// The folder part of a path ("." for a bare file name).
std::string folder_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A path as an absolute one, so that it names the same file from any folder.
std::string absolute_path(const std::string &path) {
  if (path.empty() || path[0] == '/') return path;
  char here[4096];
  // Without a current folder the path stays relative, and read_run_spec then takes it as beside
  // the expectation file.
  if (!getcwd(here, sizeof here)) return path;
  return std::string(here) + "/" + path;
}

}  // namespace

std::string hex_bytes(const std::vector<uint8_t> &bytes) { return hex(bytes.data(), bytes.size()); }

std::string sha256_hex(const std::vector<uint8_t> &bytes) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  return hex(digest, sizeof digest);
}

bool write_run_spec(const std::string &path, const RunSpec &spec) {
  std::ofstream out(path);
  const Expected &e = spec.expected;
  out << "outcome " << e.outcome << "\n";
  out << "imem_reason " << e.imem_reason << "\n";
  out << "fota_status " << e.fota_status << "\n";
  out << "boot_config_flag " << e.boot_config_flag << "\n";
  out << "unit_2403 " << e.unit_2403 << "\n";
  out << "max_boots " << e.max_boots << "\n";
  // Optional texts are left out when empty: a key with no value after it would make read_run_spec
  // reject the line.
  if (!e.last_screen.empty()) out << "last_screen " << e.last_screen << "\n";
  out << "pmic_fail " << spec.faults.pmic_fail << "\n";
  out << "emmc_zero_ocr " << (spec.faults.emmc_zero_ocr ? 1 : 0) << "\n";
  if (!spec.key_path.empty()) out << "key " << absolute_path(spec.key_path) << "\n";
  if (!e.y5_boot_sha256.empty()) out << "y5_boot_sha256 " << e.y5_boot_sha256 << "\n";
  // The "-" keeps the field count fixed for a unit expected to hold no bytes; the reader turns it
  // back into an empty string.
  for (const auto &u : e.unit_bytes) out << "unit " << u.first << " " << (u.second.empty() ? "-" : u.second) << "\n";
  for (const auto &s : e.partition_start_sha256)
    out << "starts " << s.first << " " << s.second.first << " " << s.second.second << "\n";
  // Each partition gets a line even without a hash, since the reader rebuilds the layout from
  // these lines. Only name, first block and count travel; the other fields come back as defaults.
  for (const Partition &p : spec.partitions) {
    auto it = e.partition_sha256.find(p.name);
    out << "partition " << p.name << " " << p.first << " " << p.count << " "
        << (it == e.partition_sha256.end() ? "-" : it->second) << "\n";
  }
  return (bool)out;
}

bool read_run_spec(const std::string &path, RunSpec *spec, std::string *error) {
  struct stat st;
  // Opening a folder for reading can succeed on Linux and fail only later, so the file type is
  // checked first for a clear message. If stat itself fails, the open below reports it.
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = "cannot read " + path + ": " + (S_ISDIR(st.st_mode) ? "a folder" : "not a regular file") +
             ", not an expectation file";
    return false;
  }
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  *spec = RunSpec();
  std::string line;
  // Lines that compare something of the end state; the others set up the
  // run (how it ends, its boots, the board's faults, the key, the layout).
  bool lines = false, checks = false;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string key;
    if (!(ls >> key)) continue;
    lines = true;
    Expected &e = spec->expected;
    // A value of -1 parses but does not set checks, as it means "not checked". The outcome and
    // imem_reason lines never set it, so a file with only those two is refused after the loop.
    if (key == "outcome") ls >> e.outcome;
    else if (key == "imem_reason") ls >> e.imem_reason;
    else if (key == "fota_status") checks |= (bool)(ls >> e.fota_status) && e.fota_status >= 0;
    else if (key == "boot_config_flag") checks |= (bool)(ls >> e.boot_config_flag) && e.boot_config_flag >= 0;
    else if (key == "unit_2403") checks |= (bool)(ls >> e.unit_2403) && e.unit_2403 >= 0;
    else if (key == "max_boots") ls >> e.max_boots;
    else if (key == "last_screen") checks |= (bool)(ls >> e.last_screen);
    else if (key == "pmic_fail") ls >> spec->faults.pmic_fail;
    else if (key == "emmc_zero_ocr") {
      int v = 0;
      ls >> v;
      spec->faults.emmc_zero_ocr = v != 0;
    } else if (key == "key") std::getline(ls >> std::ws, spec->key_path);
    else if (key == "y5_boot_sha256") checks |= (bool)(ls >> e.y5_boot_sha256);
    else if (key == "unit") {
      uint32_t id = 0;
      std::string bytes;
      ls >> id >> bytes;
      e.unit_bytes[id] = bytes == "-" ? std::string() : bytes;
      checks = true;
    }
    else if (key == "starts") {
      std::string name;
      std::pair<uint64_t, std::string> start;
      ls >> name >> start.first >> start.second;
      e.partition_start_sha256[name] = start;
      checks = true;
    } else if (key == "partition") {
      Partition p;
      std::string sha;
      ls >> p.name >> p.first >> p.count >> sha;
      spec->partitions.push_back(p);
      if (sha != "-") e.partition_sha256[p.name] = sha;
      checks |= sha != "-";
    } else {
      *error = "unknown line in " + path + ": " + line;
      return false;
    }
    // Reading the last field up to the line's end sets only the end-of-file state, so a complete
    // line passes. A missing or malformed field sets fail and ends here, with spec already partly
    // filled.
    if (ls.fail()) {
      *error = "bad line in " + path + ": " + line;
      return false;
    }
  }
  // The loop ends both at end of file and on a read error; only bad() tells the second apart.
  if (in.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  // A run with nothing to compare would pass whatever it did.
  if (!lines) {
    *error = path + " is empty: there is nothing to compare the run with (ua_mkimage --expect writes the file)";
    return false;
  }
  if (!checks) {
    *error = path + " holds no check of the end state (fota status, boot config, unit, partition or screen): "
             "there is nothing to compare the run with";
    return false;
  }
  // A relative key path names a file beside the expectation file.
  if (!spec->key_path.empty() && spec->key_path[0] != '/')
    spec->key_path = folder_of(path) + "/" + spec->key_path;
  // Checked here so that an unreadable key is reported with the file that names it. A spec without
  // a key is accepted.
  if (!spec->key_path.empty() && access(spec->key_path.c_str(), R_OK) != 0) {
    *error = "cannot read the package key " + spec->key_path + " named in " + path;
    return false;
  }
  return true;
}

std::string partition_sha256(const std::string &image_path, uint32_t first, uint32_t count) {
  // Widening before the multiplication matters: block 0x800000 times 512 is 4 GiB, which would
  // wrap to 0 in 32 bits.
  return range_sha256(image_path, (uint64_t)first * kSector, (uint64_t)count * kSector);
}

// Hashes in pieces of at most 1 MiB, so 2.5 MiB takes three passes. An empty string means the file
// could not be opened or the digest not started.
std::string range_sha256(const std::string &image_path, uint64_t offset, uint64_t bytes) {
  FILE *f = fopen(image_path.c_str(), "rb");
  if (!f) return "";
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    fclose(f);
    return "";
  }
  std::vector<uint8_t> buf(1 << 20);
  uint64_t left = bytes;
  uint64_t at = offset;
  while (left) {
    size_t n = left < buf.size() ? (size_t)left : buf.size();
    // The buffer is reused, so without this a short read would hash leftovers of the previous
    // piece.
    memset(buf.data(), 0, n);
    if (fseeko(f, (off_t)at, SEEK_SET) == 0) {
      size_t got = fread(buf.data(), 1, n, f);
      (void)got;  // bytes past the end of the sparse file read as zero
    }
    EVP_DigestUpdate(ctx, buf.data(), n);
    left -= n;
    at += n;
  }
  fclose(f);
  uint8_t digest[SHA256_DIGEST_LENGTH];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  return hex(digest, sizeof digest);
}

namespace {
// The store's callbacks take no context argument, so the open image reaches them through this
// variable.
FILE *g_ta_file;

// Addresses count from the start of the trim area: address 0 is image byte 0x801 * 512 = 0x100200.
// Returns 1 on success and 0 when the seek fails.
int ta_file_read(uint32_t address, void *buffer, uint32_t size) {
  memset(buffer, 0xFF, size);
  if (fseeko(g_ta_file, (off_t)((uint64_t)kTaFirstBlock * kSector + address), SEEK_SET) != 0) return 0;
  size_t got = fread(buffer, 1, size, g_ta_file);
  // A sparse image that ends inside the trim area reads as zero there.
  if (got < size) memset((uint8_t *)buffer + got, 0, size - got);
  return 1;
}
int ta_file_write(uint32_t address, const void *buffer, uint32_t size) {
  if (fseeko(g_ta_file, (off_t)((uint64_t)kTaFirstBlock * kSector + address), SEEK_SET) != 0) return 0;
  return fwrite(buffer, 1, size, g_ta_file) == size ? 1 : 0;
}
int ta_file_erase(uint32_t block_address) {
  // Erased flash reads as 0xFF, so an erase is a write of one whole erase block of that value.
  std::vector<uint8_t> erased(kTaEraseBlock, 0xFF);
  return ta_file_write(block_address, erased.data(), (uint32_t)erased.size());
}
int ta_file_bad(uint32_t) { return 0; }
void *ta_file_alloc(uint32_t size) { return malloc(size); }
void ta_file_free(void *p) { free(p); }
}  // namespace

bool read_ta_units(const std::string &image_path, std::map<uint32_t, std::vector<uint8_t>> *units) {
  units->clear();
  g_ta_file = fopen(image_path.c_str(), "rb");
  if (!g_ta_file) return false;
  static const ta_store_ops ops = {ta_file_read, nullptr, nullptr, ta_file_bad, ta_file_alloc, ta_file_free};
  // The last argument is the number of erase blocks: 0x1000 * 512 / 0x20000 = 16.
  bool ok = ta_store_open_with_ops(&ops, TA_MODE_READ, 2, 0, kTaEraseBlock,
                                   kTaBlockCount * kSector / kTaEraseBlock) == TA_OK;
  if (ok) {
    // Every unit the trim area holds, listed or not, so that the end checks
    // see a unit the table lacks.
    std::vector<uint8_t> data(kTaEraseBlock);
    const uint32_t room = (uint32_t)data.size();
    uint32_t id = 0;
    bool more = ta_store_read_current(&id, data.data(), room) == TA_OK;
    while (more) {
      (*units)[id] = std::vector<uint8_t>(data.begin(), data.begin() + ta_store_unit_size(id));
      more = ta_store_next_unit() == TA_OK && ta_store_read_current(&id, data.data(), room) == TA_OK;
    }
  }
  // An open that found no block leaves the store open: close in any case.
  ta_store_close();
  fclose(g_ta_file);
  g_ta_file = nullptr;
  return ok;
}

bool write_ta_unit(const std::string &image_path, uint32_t id, const std::vector<uint8_t> &bytes) {
  // This mode needs an existing file and keeps its contents; "wb" would empty the image.
  g_ta_file = fopen(image_path.c_str(), "r+b");
  if (!g_ta_file) return false;
  static const ta_store_ops ops = {ta_file_read, ta_file_write, ta_file_erase, ta_file_bad, ta_file_alloc, ta_file_free};
  bool ok = ta_store_open_with_ops(&ops, TA_MODE_READ | TA_MODE_BUFFERED, 2, 0, kTaEraseBlock,
                                   kTaBlockCount * kSector / kTaEraseBlock) == TA_OK &&
            ta_store_write_unit(id, bytes.data(), (uint32_t)bytes.size()) == TA_OK && ta_store_flush() == TA_OK;
  ta_store_close();
  // fclose writes out what stdio still buffers, so its failure must count as a failed write. It
  // stands before ok so that the file is closed even after an earlier error.
  ok = fclose(g_ta_file) == 0 && ok;
  g_ta_file = nullptr;
  return ok;
}

}  // namespace scenario
