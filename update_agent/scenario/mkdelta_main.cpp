// ua_mkdelta: writes the increment that turns one partition image into
// another: an image delta from OLD to NEW inside a deployment package whose
// one update record names the increment type's image ("IT_AMSS" and so on),
// as ua_pkggen --increment takes it. The edit is searched over the whole old
// image (moved data is found where it moved to) and shaped for an in-place
// update (delta_search.h); the delta is written by the engine tests' delta
// writer, which plans the back buffers.
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zlib.h>

#include "code_filter_writer.h"
#include "delta_search.h"
#include "elf_code.h"
#include "engine/engine_lib.h"
#include "engine/kv_engine.h"
#include "kvgen.h"
#include "kvsim.h"
#include "package_writer.h"
#include "progress_line.h"
#include "tool_files.h"
#include "tool_options.h"

namespace {

const char kUsage[] =
    "usage: ua_mkdelta OLD NEW -o INCREMENT [--type TYPE] [--sector-size BYTES]\n"
    "                  [--block-size BYTES] [--coding raw|lzma|zlib]\n"
    "                  [--partition-size BYTES] [--other-flash] [--engine-only]\n"
    "                  [--no-code-filter] [--quiet]\n"
    "  writes the increment that rebuilds the partition image OLD into NEW in\n"
    "  place: a delta of copied (also moved), changed and new bytes in a\n"
    "  deployment package for the image of increment type TYPE (0 IT_UA,\n"
    "  1 IT_RECOVERY, 2 IT_AMSS (default), 3 IT_AMSS_FS, 4 IT_DSP, 5 IT_BOOT);\n"
    "  OLD and NEW must be regular files that fit the partition: the sample\n"
    "  phone's of TYPE, or --partition-size BYTES for a phone of one's own;\n"
    "  --sector-size and --block-size: the engine's sector and the flash block\n"
    "  it writes; the agent takes 262144 for both (the default) and refuses\n"
    "  other values, which serve engines on other flash only (--other-flash);\n"
    "  --coding: how the delta's streams are stored (lzma by default, and\n"
    "  stored where LZMA shortens nothing of NEW, as on unrelated data)\n"
    "  for two ELF32 ARM programs the delta also lets the engine rewrite the\n"
    "  branches, literal loads and pointers that moved code changes (its code\n"
    "  filter), where that makes it smaller; --no-code-filter: never\n"
    "  a run that takes more than 2 seconds says on standard error what it is\n"
    "  doing and how far it has come (the suffix sort, the search of NEW, the\n"
    "  writing, the engine's check), on a terminal in one line rewritten in\n"
    "  place, else a line per stage and every 10 seconds; --quiet: none\n"
    "  OLD by type: 0 the running agent copy's ELF code alone (its bytes up to\n"
    "  the end of its program headers and segments: the agent copies them into\n"
    "  the other copy, erased behind them, and rebuilds that copy); 1, 2, 4, 5\n"
    "  the partition (or its ELF image) as the phone holds it: an ELF image is\n"
    "  needed, as the agent measures its code first; 3 erased bytes (0xFF):\n"
    "  the update rebuilds amss_fs from an erased partition, and the verify\n"
    "  checks the delta against erased bytes too; an OLD of another kind is\n"
    "  refused, unless the delta is for the engine alone (--engine-only, its\n"
    "  benchmark; and with --other-flash)\n";

// The update record names of the increment types, as the agent hands them
// to the engine.
const char16_t *const kRecordNames[] = {u"IT_UA", u"IT_RECOVERY", u"IT_AMSS", u"IT_AMSS_FS", u"IT_DSP", u"IT_BOOT"};
// The sample phone's partition of each type ("fota0"/"fota1", "ramdump",
// "amss", "amss_fs", none, "boot") in bytes; 0: the phone has none.
constexpr uint64_t kPartitionBytes[] = {0x800u * 512, 0x800u * 512, 0x2000u * 512, 0x400u * 512, 0, 0x800u * 512};
const char *const kPartitionNames[] = {"fota0/fota1", "ramdump", "amss", "amss_fs", "dsp1", "boot"};

// The agent's engine block (its sector and flash block: the agent hands the
// engine one block address per back buffer), its back buffers, and the work
// RAM its image core is left (delta_search.h).
constexpr uint32_t kAgentBlock = KV_BLOCK_SIZE;
constexpr uint32_t kAgentBackBuffers = FOTA_BACKUP_COUNT;
using delta_search::kAgentCoreRam;
// The largest image the writer takes at all.
constexpr uint64_t kMaxImageBytes = 256u << 20;
// The file system's increment type, and what its erased partition holds.
constexpr uint32_t kFileSystemType = 3;
// The agent's own copy's increment type.
constexpr uint32_t kAgentType = 0;
constexpr uint8_t kErasedByte = 0xFF;
// The LZMA properties byte (lc 3, lp 0, pb 2) as the coding of every stream.
constexpr int kCodingLzma = 0x5D;
constexpr int kCodingZlib = 0xFF;
// Dictionary of the LZMA streams: the engine keeps one of this size for
// each stream it reads in windows.
constexpr uint32_t kLzmaDictionary = 64u << 10;
constexpr int kLzmaLongestMatch = 273;

// How the delta's LZMA streams are coded, each with its own properties: the
// literals (new code) with the context of the byte before, the add bytes
// with none and the run lengths with two bits (they follow their kind more
// than the byte before), the tables with one bit of context and position;
// the encoder looks for matches up to its longest (add bytes of shifted
// words repeat in long patterns). Add bytes and run lengths are also coded
// with one bit of context and position and the encoder's own longest match
// (the setting of every stream before), and the shorter kept: on small programs their streams are a few hundred
// bytes, where either can win. The literals are coded once (on unrelated
// data they are the whole image).
void set_stream_coding(kvgen::DeltaOptions *options) {
  struct Properties {
    int lc, lp, pb;
  };
  const Properties per_stream[6] = {{3, 0, 0}, {0, 0, 0}, {2, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  const Properties or_else[6] = {{3, 0, 0}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  options->lzma_per_stream = true;
  options->lzma_or_else = true;
  for (int i = 0; i < 6; ++i) {
    for (kvgen::LzmaOptions *lzma : {&options->stream_lzma[i], &options->stream_lzma_or_else[i]}) {
      const Properties &p = lzma == &options->stream_lzma[i] ? per_stream[i] : or_else[i];
      lzma->lc = p.lc;
      lzma->lp = p.lp;
      lzma->pb = p.pb;
      lzma->dictionary = kLzmaDictionary;
      lzma->nice_length = lzma == &options->stream_lzma[i] && i != 0 ? kLzmaLongestMatch : -1;
    }
  }
  options->lzma = options->stream_lzma[3];
  // Beyond these choices each stream's properties are searched, empty
  // streams are the 13-byte header alone, stream 5 says that the section
  // has no address maps (N = 1), and stream 4, the maps' table, which the
  // engine then never opens, is left out.
  options->stream_choices.search = true;
  options->stream_choices.bare_empty = true;
  options->stream_choices.unread_when_empty = 1u << 4;
  options->map_count_without_maps = true;
}

// Reads an input image: a regular file of 1 to `limit` bytes, its kind and
// size checked before anything is read.
bool read_image(const std::string &what, const std::string &path, uint64_t limit, const std::string &limit_name,
                kvgen::Bytes *bytes, std::string *error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *error = what + " " + path + ": " + strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = what + " " + path + ": not a regular file (" +
             (S_ISDIR(st.st_mode) ? "a folder" : S_ISFIFO(st.st_mode) ? "a FIFO" : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device" : "not a file") +
             ")";
    return false;
  }
  if (st.st_size == 0 || (uint64_t)st.st_size > limit) {
    *error = what + " " + path + " holds " + std::to_string((long long)st.st_size) + " bytes: an image for " + limit_name +
             " has 1 to " + std::to_string(limit) + " bytes";
    return false;
  }
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    *error = what + " " + path + ": cannot read: " + strerror(errno);
    return false;
  }
  bytes->assign((size_t)st.st_size, 0);
  size_t got = 0;
  while (got < bytes->size()) {
    const ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  const int read_errno = errno;
  close(fd);
  if (got != bytes->size()) {
    *error = what + " " + path + ": cannot read all of its " + std::to_string(bytes->size()) + " bytes" +
             (read_errno ? std::string(": ") + strerror(read_errno) : std::string(" (it changed while read)"));
    return false;
  }
  return true;
}

// Writes the increment beside its final name and renames it into place, so
// that a failed run leaves no file behind and never a part of one.
bool write_output(const std::string &path, const kvgen::Bytes &bytes, std::string *error) {
  const std::string temporary = path + ".part" + std::to_string((long)getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    *error = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += (size_t)n;
  }
  const int write_errno = errno;
  const bool closed = close(fd) == 0;
  if (put != bytes.size() || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path + ": " + strerror(put != bytes.size() ? write_errno : errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// OLD as the agent will see the partition: the file system's (type 3) is
// erased before its update, so its delta must be made from erased bytes;
// for every other type the agent measures the ELF code at the partition's
// start before it verifies and refuses a partition without one (result
// 0x20), so OLD must start with an ELF image whose code fits the partition.
bool check_old_image(uint32_t type, const std::string &path, const kvgen::Bytes &old_image, uint64_t limit,
                     std::string *error) {
  if (type == kFileSystemType) {
    const auto kept = std::find_if(old_image.begin(), old_image.end(), [](uint8_t b) { return b != kErasedByte; });
    if (kept == old_image.end()) return true;
    *error = "OLD " + path + " is not erased bytes (0xFF): byte " + std::to_string(kept - old_image.begin()) +
             " is not; the update of type 3 erases \"amss_fs\", \"amss_fs1\" and \"amss_fs2\" and rebuilds "
             "\"amss_fs\" from the erased partition, so OLD is erased bytes (at most the partition's size), not the "
             "partition as it stands";
    return false;
  }
  const uint64_t code = elf_code::code_end(old_image.data(), old_image.size());
  // The agent's own copy (type 0) is rebuilt from its ELF code alone: the
  // agent copies the running copy's code into the other one, erased behind
  // it. A whole fota0 (the code and what the partition holds behind it)
  // names old bytes the engine never sees there, and the phone refuses its
  // delta (result 0x50): refused here, before any work, with the length to
  // cut it to. The code is not cut out silently: a file longer than its
  // code may as well be another image than the running copy.
  if (type == kAgentType && code != 0 && code < old_image.size()) {
    *error = "OLD " + path + " holds " + std::to_string(old_image.size()) + " bytes, but its ELF code ends at byte " +
             std::to_string(code) + ": for type 0 OLD is the running agent copy's ELF code alone (the agent copies "
             "those bytes into the other copy, erased behind them), not the whole fota0 partition; give its first " +
             std::to_string(code) + " bytes (head -c " + std::to_string(code) + ")";
    return false;
  }
  if (code != 0 && code <= limit) return true;
  *error = "OLD " + path + (code == 0 ? std::string(" is no ELF image (or its program headers lie outside it)")
                                      : " holds an ELF image whose code ends at byte " + std::to_string(code) +
                                            ", past the partition's " + std::to_string(limit)) +
           ": the agent measures the ELF code of the partition of type " + std::to_string(type) +
           " before it verifies and stops with result 0x20 without one; OLD is the partition (or its ELF image) "
           "as the phone holds it";
  return false;
}

bool same_file(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool power_of_two_sectors(const std::string &value, uint32_t *out, std::string *why) {
  uint64_t v = 0;
  if (!tool_options::parse_number(value, 512, 1u << 24, &v) || (v & (v - 1)) != 0) {
    *why = "not a power of two from 512 to 16777216";
    return false;
  }
  *out = (uint32_t)v;
  return true;
}

// The increment applied by the engine over a copy of OLD on simulated flash,
// set up as the agent sets it up (the record's partition, component id 0,
// one flash block per back buffer, the RAM the delta names and the
// installer's share): true when the partition then starts with NEW (its
// size and CRC-32). OLD is taken over as the flash's partition.
bool applies(kvgen::Bytes &&old_image, const kvgen::Bytes &increment, const char16_t *record, uint32_t sector_size,
             uint32_t block_size, uint32_t buffers, uint32_t ram, uint32_t new_size, uint32_t new_crc,
             ProgressLine *progress, std::string *why) {
  const uint32_t ram_given = ram + delta_search::kInstallerShare;
  const uint32_t blocks = buffers * (sector_size / block_size);
  kvsim::Flash flash;
  flash.block_size = block_size;
  const size_t sectors = (std::max<size_t>(old_image.size(), new_size) + sector_size - 1) / sector_size;
  flash.image = std::move(old_image);
  flash.image.resize(sectors * sector_size, 0xFF);
  flash.backup.assign((size_t)(blocks + 1) * block_size, 0xFF);
  flash.delta = increment;
  flash.on_progress = [progress](uint32_t percent) {
    progress->report_percent("checking the increment with the engine", percent);
  };
  kvsim::LowMemory low(ram_given + (1u << 20));
  auto *params = static_cast<KV_UpdateParams *>(low.take(sizeof(KV_UpdateParams)));
  auto *partition = static_cast<KV_PartitionParams *>(low.take(sizeof(KV_PartitionParams)));
  auto *backups = static_cast<uint32_t *>(low.take(4 * (blocks + 1)));
  auto *ids = static_cast<uint32_t *>(low.take(16));
  auto *record_ids = static_cast<uint32_t *>(low.take(16));
  auto *result = static_cast<uint32_t *>(low.take(8));
  const std::u16string name = record;
  auto *name16 = static_cast<uint16_t *>(low.take(2 * (uint32_t)(name.size() + 1)));
  for (size_t k = 0; k <= name.size(); ++k) name16[k] = k < name.size() ? name[k] : 0;
  memset(params, 0, sizeof *params);
  memset(partition, 0, sizeof *partition);
  for (uint32_t i = 0; i < blocks; ++i) backups[i] = i * block_size;
  partition->name = kvsim::address_of(name16);
  partition->second_name = partition->name;
  partition->block_size = block_size;
  partition->second_size = block_size;
  partition->size = (uint32_t)flash.image.size();
  partition->rom_type = 4;
  partition->compression_type = 2;
  ids[0] = 0;
  params->component_ids = kvsim::address_of(ids);
  params->component_id_count = 1;
  params->wanted_kind = 1;
  params->record_ids = kvsim::address_of(record_ids);
  params->partition_count = 1;
  params->partitions = kvsim::address_of(partition);
  params->backup_count = blocks;
  params->backup_addresses = kvsim::address_of(backups);
  params->result_address_out = kvsim::address_of(&result[0]);
  params->result_size_out = kvsim::address_of(&result[1]);
  const uint32_t status = kvsim::install_run(flash, low, params, 0, -1, false, ram_given);
  if (status != 0) {
    char text[64];
    snprintf(text, sizeof text, "the engine ends its run with 0x%08X", status);
    *why = text;
    return false;
  }
  if ((uint32_t)crc32(0, flash.image.data(), new_size) != new_crc) {
    *why = "the engine's run does not rebuild NEW";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  // Large blocks (images, the suffix array, streams) always go to their own
  // mappings and back to the system when freed: the phases of the run
  // (search, writing, the engine's check) then do not add up in memory.
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
  std::vector<std::string> files;
  std::string out;
  uint32_t type = 2;
  int coding = -1;  // lzma unless --coding names one
  uint64_t partition_size = 0;
  bool other_flash = false;
  kvgen::DeltaOptions options;
  options.sector_size = kAgentBlock;
  options.block_size = kAgentBlock;
  tool_options::Parser parser("ua_mkdelta", kUsage);
  parser.positionals(&files);
  parser.text("-o", &out);
  parser.number("--type", &type, 0, 5);
  bool sector_given = false, block_given = false;
  parser.custom("--sector-size", [&options, &sector_given](const std::string &value, std::string *why) {
    sector_given = true;
    return power_of_two_sectors(value, &options.sector_size, why);
  });
  parser.custom("--block-size", [&options, &block_given](const std::string &value, std::string *why) {
    block_given = true;
    return power_of_two_sectors(value, &options.block_size, why);
  });
  parser.choice("--coding", &coding, {{"raw", 0}, {"lzma", kCodingLzma}, {"zlib", kCodingZlib}});
  parser.custom("--partition-size", [&partition_size](const std::string &value, std::string *why) {
    if (!tool_options::parse_number(value, 1, kMaxImageBytes, &partition_size)) {
      *why = "not a number from 1 to " + std::to_string(kMaxImageBytes);
      return false;
    }
    return true;
  });
  parser.flag("--other-flash", &other_flash);
  bool engine_only = false;
  parser.flag("--engine-only", &engine_only);
  bool quiet = false;
  parser.flag("--quiet", &quiet);
  bool no_code_filter = false;
  parser.flag("--no-code-filter", &no_code_filter);
  const int parsed = parser.parse(argc, argv);
  if (parsed >= 0) return parsed;
  if (files.size() != 2) return parser.refuse("OLD and NEW are needed (got " + std::to_string(files.size()) + " files)");
  if (out.empty()) return parser.refuse("-o INCREMENT is needed");
  const std::string sector_text = "--sector-size " + std::to_string(options.sector_size);
  const std::string block_text = "--block-size " + std::to_string(options.block_size);
  if (options.block_size > options.sector_size) {
    // Named by the option the user gave: a sector given alone is smaller
    // than the default block.
    if (!block_given)
      return parser.refuse(sector_text + " is smaller than the block size, which is " +
                           std::to_string(options.block_size) + " when --block-size is not given: give --block-size "
                           "too, at most the sector");
    return parser.refuse(block_text + " is larger than the sector (" +
                         (sector_given ? sector_text : "the default " + std::to_string(options.sector_size)) + ")");
  }
  // The agent runs the engine with its 256 KiB flash block as the block size
  // and one block per back buffer: a delta in other sectors or blocks ends
  // there with 0x80000131 or 0x80000130.
  if (!other_flash && (options.sector_size != kAgentBlock || options.block_size != kAgentBlock)) {
    const std::string given = sector_given && block_given ? sector_text + " " + block_text
                              : sector_given              ? sector_text
                                                          : block_text;
    return parser.refuse(given + ": the agent takes 262144 for the sector and the block for every type "
                         "(other values are for engines on other flash: add --other-flash)");
  }
  if (!partition_size && kPartitionBytes[type] == 0)
    return parser.refuse("--type 4: the sample phone has no \"dsp1\" partition: name its size with --partition-size");
  const uint64_t limit = partition_size ? partition_size : kPartitionBytes[type];
  const std::string limit_name = partition_size ? "a partition of " + std::to_string(partition_size) + " bytes"
                                                : std::string("\"") + kPartitionNames[type] + "\" of the sample phone";
  if (same_file(out, files[0]) || same_file(out, files[1]))
    return parser.refuse("-o " + out + " names an input image");
  // The increment is renamed into place at the end: an existing output that
  // is no regular file (a FIFO, a device, a folder) would be replaced.
  std::string why_not;
  if (!tool_files::check_output(out, &why_not)) return parser.refuse("-o " + out + ": " + why_not);
  const bool coding_given = coding >= 0;
  options.coding = coding_given ? (uint32_t)coding : (uint32_t)kCodingLzma;
  set_stream_coding(&options);
  // The only buffer holds the pieces itself (no empty closing buffer).
  options.last_buffer_holds = true;
  kvgen::Bytes old_image, new_image;
  std::string error;
  if (!read_image("OLD", files[0], limit, limit_name, &old_image, &error) ||
      !read_image("NEW", files[1], limit, limit_name, &new_image, &error)) {
    fprintf(stderr, "ua_mkdelta: %s\n", error.c_str());
    return 1;
  }
  // A delta for the engine alone (its benchmark, other flash) may start
  // from any bytes: only the agent measures what its partitions hold.
  if (!engine_only && !other_flash && !check_old_image(type, files[0], old_image, limit, &error)) {
    fprintf(stderr, "ua_mkdelta: %s\n", error.c_str());
    return 1;
  }
  const uint32_t new_size = (uint32_t)new_image.size();
  const uint32_t new_crc = (uint32_t)crc32(0, new_image.data(), new_size);
  ProgressLine progress("ua_mkdelta", quiet);
  kvgen::Delta delta = delta_search::write_smallest(
      old_image, new_image, options,
      [&progress](const char *stage, uint64_t done, uint64_t total) { progress.report(stage, done, total); },
      other_flash ? 0 : kAgentCoreRam, other_flash ? 1 : kAgentBackBuffers, !coding_given);
  // A pair of ARM programs: the delta that lets the engine's code filter
  // rewrite the branches, literal loads and pointers that moved code
  // changes, tried where the delta is one section; kept when it is smaller,
  // and only once the engine has rebuilt NEW with it.
  const uint32_t buffers = other_flash ? 1 : kAgentBackBuffers;
  code_filter_writer::Filtered filtered;
  bool try_filtered = false;
  code_filter_writer::Layout layout;
  if (!no_code_filter && delta_search::section_rams(delta.bytes).size() == 1 &&
      code_filter_writer::arm_layout(old_image, new_image, &layout)) {
    progress.report("writing the code filter", 0, 1);
    const std::vector<delta_search::Stretch> stretches = delta_search::find_stretches(old_image, new_image);
    try_filtered =
        code_filter_writer::write_filtered(old_image, new_image, stretches, layout, options, buffers, &filtered) &&
        filtered.delta.bytes.size() < delta.bytes.size();
  }
  kvgen::Bytes().swap(new_image);
  // The delta's work RAM (its header word), its package, and whether the
  // engine rebuilds NEW with it (on a copy of OLD when `keep_old`).
  uint32_t ram = 0;
  kvgen::Bytes increment;
  auto check = [&](kvgen::Delta &d, uint32_t extra_ram, bool keep_old) {
    ram = delta_search::ram_needed(d.bytes);
    if (ram) ram = (ram + extra_ram + 4095) & ~4095u;
    kvgen::patch_header_word(d.bytes, options, -1, DH_RAM_NEEDED, ram);
    if (!other_flash && d.num_buffers > kAgentBackBuffers) {
      error = "the delta needs " + std::to_string(d.num_buffers) + " back buffers; the agent has " +
              std::to_string(kAgentBackBuffers);
      return false;
    }
    if (ram == 0) {
      error = "cannot count the work RAM of the delta";
      return false;
    }
    if (!other_flash && ram > kAgentCoreRam) {
      error = "the delta needs " + std::to_string(ram) + " bytes of work RAM; the agent's engine has " +
              std::to_string(kAgentCoreRam) + " (its 8 MiB less the installer's share)";
      return false;
    }
    increment = kvpkg::single_image_package(kRecordNames[type], d.bytes, new_size, 0);
    // The increment is written only once the engine has rebuilt NEW with it.
    progress.report_percent("checking the increment with the engine", 0);
    kvgen::Bytes old_copy;
    if (keep_old) old_copy = old_image;
    if (!applies(keep_old ? std::move(old_copy) : std::move(old_image), increment, kRecordNames[type],
                 options.sector_size, options.block_size, std::max<uint32_t>(d.num_buffers, 1), ram, new_size, new_crc,
                 &progress, &error)) {
      error = "the increment does not apply: " + error;
      return false;
    }
    return true;
  };
  bool made = false;
  if (try_filtered) {
    // The filtered delta is a second way of writing the same NEW: where it
    // fails the engine's check, the plain delta stands.
    made = check(filtered.delta, filtered.filter_ram, true);
    if (made) delta = std::move(filtered.delta);
  }
  if (!made && !check(delta, 0, false)) {
    fprintf(stderr, "ua_mkdelta: %s\n", error.c_str());
    return 1;
  }
  progress.finish();
  if (!write_output(out, increment, &error)) {
    fprintf(stderr, "ua_mkdelta: %s\n", error.c_str());
    return 1;
  }
  printf("ua_mkdelta: %s: increment of type %u, %zu bytes (delta %zu bytes, %u back buffers, %u bytes of work RAM)\n",
         out.c_str(), type, increment.size(), delta.bytes.size(), delta.num_buffers, ram);
  return 0;
}
