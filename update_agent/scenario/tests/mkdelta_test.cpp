// ua_mkdelta as a person runs it, and its increments applied by the engine
// as the agent runs it (its flash block, its two back buffers, its work RAM):
// moved data costs about its own size, every delta rebuilds NEW byte for
// byte, also across power cuts at every write, and declares the work RAM it
// needs; inputs and geometries the agent cannot take are refused, leaving
// nothing behind.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "code_filter_writer.h"
#include "command_run.h"
#include "delta_search.h"
#include "engine/engine_lib.h"
#include "installer_harness.h"
#include "kvgen.h"
#include "package_writer.h"
#include "progress_line.h"

namespace {

using kvgen::Bytes;
using scenario_test::TempDir;

constexpr uint32_t kBlock = KV_BLOCK_SIZE;                 // the agent's flash block and sector
constexpr uint32_t kAgentBackupBlocks = FOTA_BACKUP_COUNT;  // the agent's back buffers
constexpr uint32_t kAgentRam = FOTA_RAM_SIZE;               // the agent's work RAM
using delta_search::kAgentCoreRam;
using delta_search::kInstallerShare;

using scenario_test::Ran;
using scenario_test::run;

void write_file(const std::string &path, const Bytes &b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), (std::streamsize)b.size());
}

Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Files in a folder (names), to see that a refused run left nothing.
std::vector<std::string> listing(const std::string &dir) {
  std::vector<std::string> names;
  const Ran r = run("ls -A " + dir);
  size_t at = 0;
  while (at < r.out.size()) {
    const size_t end = r.out.find('\n', at);
    names.push_back(r.out.substr(at, end - at));
    at = end == std::string::npos ? r.out.size() : end + 1;
  }
  return names;
}

// Code-like bytes: words from a small vocabulary and random ones, so that
// short runs repeat all over the image as in machine code.
Bytes code_like(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  uint32_t vocabulary[256];
  for (uint32_t &v : vocabulary) v = rng();
  Bytes b(n);
  for (size_t i = 0; i < n; i += 4) {
    const uint32_t w = rng() % 3 ? vocabulary[rng() % 256] : rng();
    for (size_t k = 0; k < 4 && i + k < n; ++k) b[i + k] = (uint8_t)(w >> (8 * k));
  }
  return b;
}

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t &x : b) x = (uint8_t)rng();
  return b;
}

// An ELF32 image over `bytes` (at least 84 of them): the file header and one
// loadable segment behind its program header that runs to the end, as the
// agent's partitions start; `file_bytes` sets the segment's file size.
Bytes elf_over(Bytes bytes, uint32_t file_bytes = 0) {
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int k = 0; k < n; ++k) bytes[at + k] = (uint8_t)(v >> (8 * k));
  };
  std::fill(bytes.begin(), bytes.begin() + 84, 0);
  const uint8_t ident[7] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::copy(ident, ident + 7, bytes.begin());
  put(16, 2, 2);   // executable
  put(18, 40, 2);  // ARM
  put(28, 52, 4);  // program headers right behind the file header
  put(40, 52, 2);
  put(42, 32, 2);
  put(44, 1, 2);
  put(52, 1, 4);   // loadable
  put(56, 84, 4);  // its file bytes from 84
  put(68, file_bytes ? file_bytes : (uint32_t)bytes.size() - 84, 4);
  return bytes;
}

// The image delta inside an increment: its header holds the two protocol
// versions at words 2 and 3.
size_t delta_offset(const Bytes &increment) {
  const uint8_t versions[8] = {0x5C, 0xF3, 0, 0, 0x2A, 0xF3, 0, 0};  // 62300, 62250
  for (size_t i = 8; i + 8 <= increment.size(); ++i)
    if (memcmp(&increment[i], versions, 8) == 0) return i - 8;
  return SIZE_MAX;
}

uint32_t le32(const Bytes &b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

// The partition after the engine's run over `old_image` with `increment`,
// as the agent runs it: NEW's bytes, the rest of the partition as it was.
Bytes expected_partition(const Bytes &partition, const Bytes &new_image) {
  Bytes out = partition;
  std::copy(new_image.begin(), new_image.end(), out.begin());
  return out;
}

struct Made {
  Bytes old_image, new_image;
  const char *name;
  size_t change;  // bytes inserted, replaced or moved
};

std::vector<Made> moved_data_cases() {
  const size_t size = 3 * kBlock + 12345;  // four sectors, the last a short one
  std::vector<Made> cases;
  const Bytes old_image = elf_over(code_like(size, 1));
  {
    Made m{old_image, Bytes(), "shift by one byte", 1};
    m.new_image.push_back(0x42);
    m.new_image.insert(m.new_image.end(), old_image.begin(), old_image.end() - 1);
    cases.push_back(m);
  }
  {
    Made m{old_image, Bytes(), "one byte dropped at the start", 1};
    m.new_image.assign(old_image.begin() + 1, old_image.end());
    m.new_image.push_back(0x42);
    cases.push_back(m);
  }
  {
    // 3000 new bytes inside the second sector; everything behind moves up.
    Made m{old_image, Bytes(), "insertion of 3000 bytes", 3000};
    const Bytes fresh = random_bytes(3000, 7);
    m.new_image.assign(old_image.begin(), old_image.begin() + kBlock + 1000);
    m.new_image.insert(m.new_image.end(), fresh.begin(), fresh.end());
    m.new_image.insert(m.new_image.end(), old_image.begin() + kBlock + 1000, old_image.end() - 3000);
    cases.push_back(m);
  }
  {
    // The first and the last 40 KiB change places: reads across the whole
    // image both ways.
    Made m{old_image, old_image, "two blocks swapped", 2 * 40960};
    const size_t n = 40960;
    std::copy(old_image.end() - n, old_image.end(), m.new_image.begin());
    std::copy(old_image.begin(), old_image.begin() + n, m.new_image.end() - n);
    cases.push_back(m);
  }
  {
    Made m{old_image, old_image, "bytes changed in place", 20};
    const char text[] = "a new amss of my own";
    std::copy(text, text + 20, m.new_image.begin() + 65536);
    cases.push_back(m);
  }
  return cases;
}

class MkdeltaApply : public ::testing::Test {
 protected:
  // Runs ua_mkdelta on the pair and answers the increment.
  Bytes make(const Made &m, const std::string &extra = "") {
    write_file(dir.path + "/old.bin", m.old_image);
    write_file(dir.path + "/new.bin", m.new_image);
    const Ran r = run(std::string(UA_MKDELTA) + " " + dir.path + "/old.bin " + dir.path + "/new.bin -o " + dir.path +
                      "/inc " + extra);
    EXPECT_EQ(r.status, 0) << r.out;
    return read_file(dir.path + "/inc");
  }
  TempDir dir;
};

// The engine set up as the agent sets it up for an increment of type 2: the
// partition named by its record, its block, its two back buffers, and the
// component id 0 that the agent accepts.
struct AgentHarness : InstallerHarness {
  explicit AgentHarness(const Bytes &partition) : InstallerHarness(kBlock, partition, kAgentBackupBlocks, {u"IT_AMSS"}) {
    ids[0] = 0;
  }
};

// The partition the agent updates is larger than the image (erased flash
// behind it).
Bytes partition_of(const Bytes &image) {
  Bytes p = image;
  p.resize(5 * kBlock, 0xFF);
  return p;
}

TEST_F(MkdeltaApply, MovedDataCostsAboutItsSizeAndApplies) {
  for (const Made &m : moved_data_cases()) {
    SCOPED_TRACE(m.name);
    const Bytes increment = make(m);
    const size_t at = delta_offset(increment);
    ASSERT_NE(at, SIZE_MAX);
    const size_t delta_size = le32(increment, at + 4);
    // Headers, tables and per-sector signatures take about 500 bytes; the
    // change itself about its own size (compressed, the moved bytes less).
    EXPECT_LT(delta_size, 1024 + m.change + m.change / 8) << "delta of " << delta_size << " bytes";
    AgentHarness h(partition_of(m.old_image));
    h.flash.delta = increment;
    EXPECT_EQ(h.run(KV_OP_VERIFY_SOURCE, -1, false, kAgentRam), 0u) << "verify source";
    EXPECT_EQ(h.run(KV_OP_VERIFY_TARGET, -1, false, kAgentRam), 0u) << "verify target";
    ASSERT_EQ(h.run(KV_OP_UPDATE, -1, false, kAgentRam), 0u);
    const Bytes want = expected_partition(partition_of(m.old_image), m.new_image);
    ASSERT_EQ(h.flash.image.size(), want.size());
    const size_t first = std::mismatch(want.begin(), want.end(), h.flash.image.begin()).first - want.begin();
    EXPECT_EQ(first, want.size()) << "the partition differs from NEW from byte " << first;
  }
}

// A cut at every block write of the update (clean and torn), then runs until
// one finishes: the partition ends as NEW.
TEST_F(MkdeltaApply, PowerCutsAtEveryWriteResume) {
  const std::vector<Made> cases = moved_data_cases();
  for (const Made &m : {cases[0], cases[2], cases[3]}) {
    SCOPED_TRACE(m.name);
    const Bytes increment = make(m);
    const Bytes expected = expected_partition(partition_of(m.old_image), m.new_image);
    AgentHarness clean(partition_of(m.old_image));
    clean.flash.delta = increment;
    ASSERT_EQ(clean.run(KV_OP_UPDATE, -1, false, kAgentRam), 0u);
    const long writes = clean.flash.writes;
    ASSERT_GT(writes, 0);
    for (long cut = 0; cut < writes; ++cut)
      for (bool torn : {false, true}) {
        SCOPED_TRACE("cut before write " + std::to_string(cut) + (torn ? ", torn" : ""));
        AgentHarness h(partition_of(m.old_image));
        h.flash.delta = increment;
        EXPECT_NE(h.run(KV_OP_UPDATE, cut, torn, kAgentRam), 0u);
        h.flash.powered_off = false;
        uint32_t status = 1;
        for (int again = 0; again < 3 && status != 0; ++again) status = h.run(KV_OP_UPDATE, -1, false, kAgentRam);
        EXPECT_EQ(status, 0u);
        EXPECT_TRUE(h.flash.image == expected);
      }
  }
}

// The header's RAM-needed word is filled, and the engine's run takes no more:
// the update passes with that much work RAM left to the image core.
TEST_F(MkdeltaApply, RamNeededIsDeclaredAndSuffices) {
  const std::vector<Made> cases = moved_data_cases();
  for (const Made &m : {cases[2], cases[3]}) {
    SCOPED_TRACE(m.name);
    for (const char *coding : {"raw", "lzma"}) {
      SCOPED_TRACE(coding);
      const Bytes increment = make(m, std::string("--coding ") + coding);
      const size_t at = delta_offset(increment);
      ASSERT_NE(at, SIZE_MAX);
      const uint32_t ram = le32(increment, at + 4 * 16);
      EXPECT_GT(ram, 4 * kBlock) << "the sector buffers and the RAM copy of the back buffer alone take 1 MiB";
      EXPECT_LE(ram, 3u << 20);
      AgentHarness h(partition_of(m.old_image));
      h.flash.delta = increment;
      // The installer keeps about 513 KiB of the work RAM for itself.
      EXPECT_EQ(h.run(KV_OP_VERIFY_TARGET, -1, false, ram + kInstallerShare), 0u)
          << "verify target with " << ram << " bytes";
      EXPECT_EQ(h.run(KV_OP_UPDATE, -1, false, ram + kInstallerShare), 0u);
      EXPECT_TRUE(h.flash.image == expected_partition(partition_of(m.old_image), m.new_image));
      // With less than the word says, the engine refuses before writing.
      AgentHarness low(partition_of(m.old_image));
      low.flash.delta = increment;
      EXPECT_EQ(low.run(KV_OP_UPDATE, -1, false, ram), KV_ERR_NO_RAM);
      EXPECT_TRUE(low.flash.log.empty());
    }
  }
}

// Sectors that read each other (the first and the last 40 KiB swapped) keep
// the bytes the later one reads in the agent's second back buffer: no
// literals, a delta of a few hundred bytes, two back buffers; the engine
// applies it with the agent's buffers (power cuts: PowerCutsAtEveryWrite).
TEST_F(MkdeltaApply, SectorsReadingEachOtherKeepTheirBytesInTheSecondBackBuffer) {
  const Made m = moved_data_cases()[3];
  const Bytes increment = make(m);
  const size_t at = delta_offset(increment);
  ASSERT_NE(at, SIZE_MAX);
  EXPECT_LT(le32(increment, at + 4), 2048u) << "a literal of the 40 KiB would take more";
  EXPECT_EQ(le32(increment, at + 4 * 6), 2u) << "back buffers";
  AgentHarness h(partition_of(m.old_image));
  h.flash.delta = increment;
  ASSERT_EQ(h.run(KV_OP_UPDATE, -1, false, kAgentRam), 0u);
  EXPECT_TRUE(h.flash.image == expected_partition(partition_of(m.old_image), m.new_image));
}

// Without --coding the streams are compressed: the delta of 40 KiB of new
// text (literals, found nowhere in OLD) is smaller than the stored one.
TEST_F(MkdeltaApply, StreamsAreCompressedByDefault) {
  Made m = moved_data_cases()[4];
  std::string text;
  for (int line = 0; text.size() < 40960; ++line) text += "line " + std::to_string(line) + " of the new part\n";
  std::copy(text.begin(), text.begin() + 40960, m.new_image.begin() + 100000);
  const size_t stored = make(m, "--coding raw").size();
  const size_t by_default = make(m).size();
  EXPECT_LT(by_default, stored - stored / 8) << by_default << " bytes against " << stored << " stored";
}

// Where LZMA shortens nothing of NEW (unrelated or packed data), its framing
// only adds to the literal bytes that are nearly the whole delta: by default
// the streams are then stored, as `--coding raw` stores them, and the delta
// applies; `--coding lzma` still gets what it asks for.
TEST_F(MkdeltaApply, UnrelatedDataIsStoredWhereLzmaShortensNothing) {
  const size_t size = 3 * kBlock + 12345;
  const Made m{elf_over(random_bytes(size, 31)), elf_over(random_bytes(size, 32)), "unrelated data", size};
  const Bytes increment = make(m);
  const size_t by_default = le32(increment, delta_offset(increment) + 4);
  const Bytes stored = make(m, "--coding raw"), lzma = make(m, "--coding lzma");
  EXPECT_EQ(by_default, le32(stored, delta_offset(stored) + 4));
  EXPECT_LT(by_default, le32(lzma, delta_offset(lzma) + 4));
  EXPECT_LT(by_default, size + 1024) << "headers, tables and signatures beside the literal bytes";
  AgentHarness h(partition_of(m.old_image));
  h.flash.delta = increment;
  ASSERT_EQ(h.run(KV_OP_UPDATE, -1, false, kAgentRam), 0u);
  const Bytes want = expected_partition(partition_of(m.old_image), m.new_image);
  EXPECT_TRUE(h.flash.image == want) << "the partition is not NEW";
}

// A pair whose edit has no literal bytes and no address maps leaves stream
// 0 empty, and stream 5 holds only the map count N = 1 (no maps). Coded
// with LZMA, the empty stream is its 13-byte header alone with an unpacked
// size of 0 (the reader decodes nothing), and stream 4, the maps' table,
// which the reader never opens where N = 1, has no bytes at all; stored,
// the empty stream has none either. The engine verifies and applies each
// such delta as the agent runs it, also after a power cut at every write.
TEST_F(MkdeltaApply, StreamsLeftEmptyApply) {
  const Made m = moved_data_cases()[4];  // 20 bytes changed in place: add bytes only
  struct Coding {
    const char *option;
    uint32_t first_lzma;  // the first LZMA-coded stream
  };
  for (const Coding &coding : {Coding{"lzma", 0}, Coding{"zlib", 2}, Coding{"raw", 6}}) {
    SCOPED_TRACE(coding.option);
    const Bytes increment = make(m, std::string("--coding ") + coding.option);
    const size_t at = delta_offset(increment);
    ASSERT_NE(at, SIZE_MAX);
    ASSERT_EQ(le32(increment, at + 4 * 8) & 0x10u, 0u) << "one section: its header is the main header";
    const size_t body = at + 100 + 12 * le32(increment, at + 4 * 4) + 2 * le32(increment, at + 4 * 7);
    uint32_t lengths[6];
    size_t stream = body + 25;
    size_t starts[6];
    for (int i = 0; i < 6; ++i) {
      lengths[i] = le32(increment, body + 1 + 4 * i);
      starts[i] = stream;
      stream += lengths[i];
    }
    ASSERT_LE(stream, at + le32(increment, at + 4));
    EXPECT_EQ(lengths[4], 0u) << "the map table, never opened";
    if (coding.first_lzma > 0) {
      // Stored, or zlib blocks (a head of the unpacked size and no block).
      EXPECT_EQ(lengths[0], coding.first_lzma == 6 ? 0u : 4u);
    } else {
      ASSERT_EQ(lengths[0], 13u) << "the LZMA header alone";
      EXPECT_LE(increment[starts[0]], 224u) << "properties";
      EXPECT_EQ(le32(increment, starts[0] + 5), 0u) << "unpacked size";
      EXPECT_EQ(le32(increment, starts[0] + 9), 0u);
    }
    if (coding.first_lzma == 6) {
      ASSERT_EQ(lengths[5], 4u);
      EXPECT_EQ(le32(increment, starts[5]), 1u) << "the map count: no maps";
    } else {
      ASSERT_GT(lengths[5], 13u);
      EXPECT_EQ(le32(increment, starts[5] + 5), 4u) << "unpacked size: the map count alone";
      EXPECT_EQ(le32(increment, starts[5] + 9), 0u);
    }
    for (uint32_t op : {KV_OP_VERIFY_SOURCE, KV_OP_VERIFY_TARGET}) {
      AgentHarness h(partition_of(m.old_image));
      h.flash.delta = increment;
      EXPECT_EQ(h.run(op, -1, false, kAgentRam), 0u) << "operation " << op;
    }
    const Bytes expected = expected_partition(partition_of(m.old_image), m.new_image);
    AgentHarness clean(partition_of(m.old_image));
    clean.flash.delta = increment;
    ASSERT_EQ(clean.run(KV_OP_UPDATE, -1, false, kAgentRam), 0u);
    EXPECT_TRUE(clean.flash.image == expected);
    for (long cut = 0; cut < clean.flash.writes; ++cut) {
      SCOPED_TRACE("cut before write " + std::to_string(cut));
      AgentHarness h(partition_of(m.old_image));
      h.flash.delta = increment;
      EXPECT_NE(h.run(KV_OP_UPDATE, cut, true, kAgentRam), 0u);
      h.flash.powered_off = false;
      EXPECT_EQ(h.run(KV_OP_UPDATE, -1, false, kAgentRam), 0u);
      EXPECT_TRUE(h.flash.image == expected);
    }
  }
}

// --- refusals ------------------------------------------------------------------

TEST(MkdeltaRefusals, InputsAndGeometriesTheAgentCannotTakeLeaveNothing) {
  TempDir dir;
  const std::string d = dir.path;
  write_file(d + "/old.bin", elf_over(code_like(100000, 3)));
  write_file(d + "/new.bin", code_like(100000, 4));
  write_file(d + "/not_elf.bin", code_like(100000, 3));
  // An ELF image whose code runs past "boot" (1 MiB).
  write_file(d + "/long_elf.bin", elf_over(code_like(100000, 3), 1u << 20));
  // The file system partition as it stands and as its update sees it.
  write_file(d + "/amss_fs.bin", Bytes(100000, 0x33));
  Bytes almost_erased(100000, 0xFF);
  almost_erased[70000] = 0xFE;
  write_file(d + "/almost_erased.bin", almost_erased);
  // A whole fota0: the agent copy's ELF code (its segment ends at 60000)
  // and the partition's bytes behind it.
  write_file(d + "/whole_fota0.bin", elf_over(code_like(100000, 3), 60000 - 84));
  write_file(d + "/empty.bin", Bytes());
  write_file(d + "/large.bin", Bytes((4u << 20) + 1, 0));  // one byte past "amss"
  write_file(d + "/boot_large.bin", Bytes((1u << 20) + 1, 0));
  ASSERT_EQ(mkdir((d + "/folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0644), 0);
  write_file(d + "/locked.bin", code_like(1000, 5));
  ASSERT_EQ(chmod((d + "/locked.bin").c_str(), 0), 0);
  const bool root = geteuid() == 0;  // root reads a file of mode 0
  struct Case {
    const char *arguments;
    const char *message;
  } cases[] = {
      {"folder new.bin -o out", "OLD folder: not a regular file (a folder)"},
      {"old.bin fifo -o out", "NEW fifo: not a regular file (a FIFO)"},
      {"/dev/zero new.bin -o out", "OLD /dev/zero: not a regular file (a device)"},
      {"missing.bin new.bin -o out", "OLD missing.bin: No such file or directory"},
      {"old.bin empty.bin -o out", "NEW empty.bin holds 0 bytes"},
      {"old.bin large.bin -o out", "NEW large.bin holds 4194305 bytes: an image for \"amss\" of the sample phone has 1 to 4194304 bytes"},
      {"old.bin boot_large.bin -o out --type 5", "an image for \"boot\" of the sample phone has 1 to 1048576 bytes"},
      {"old.bin new.bin -o out --type 4", "the sample phone has no \"dsp1\" partition"},
      {"old.bin new.bin -o out --type 2 --partition-size 4096", "an image for a partition of 4096 bytes has 1 to 4096 bytes"},
      {"old.bin new.bin -o out --sector-size 4096 --block-size 4096", "--sector-size 4096 --block-size 4096: the agent takes 262144"},
      {"old.bin new.bin -o out --sector-size 1048576", "--sector-size 1048576: the agent takes 262144"},
      {"old.bin new.bin -o out --block-size 65536", "--block-size 65536: the agent takes 262144"},
      // A sector alone below the default block names the sector given.
      {"old.bin new.bin -o out --sector-size 4096",
       "--sector-size 4096 is smaller than the block size, which is 262144 when --block-size is not given"},
      {"old.bin new.bin -o out --sector-size 4096 --block-size 8192", "--block-size 8192 is larger than the sector (--sector-size 4096)"},
      {"old.bin new.bin -o out --block-size 524288 --other-flash", "--block-size 524288 is larger than the sector (the default 262144)"},
      {"old.bin new.bin -o old.bin", "-o old.bin names an input image"},
      // An existing output that is no file is never replaced.
      {"old.bin new.bin -o fifo", "-o fifo: cannot write fifo: a FIFO, not a file"},
      {"old.bin new.bin -o folder", "-o folder: cannot write folder: a folder, not a file"},
      // OLD the agent would not take: no ELF image where it measures one,
      // or the file system's partition as it stands.
      {"not_elf.bin new.bin -o out --type 0", "OLD not_elf.bin is no ELF image"},
      // The agent's own copy is rebuilt from its ELF code alone.
      {"whole_fota0.bin new.bin -o out --type 0",
       "OLD whole_fota0.bin holds 100000 bytes, but its ELF code ends at byte 60000: for type 0 OLD is the running "
       "agent copy's ELF code alone"},
      {"not_elf.bin new.bin -o out --type 1", "OLD not_elf.bin is no ELF image"},
      {"not_elf.bin new.bin -o out", "the agent measures the ELF code of the partition of type 2 before it verifies"},
      {"not_elf.bin new.bin -o out --type 4 --partition-size 1048576", "OLD not_elf.bin is no ELF image"},
      {"not_elf.bin new.bin -o out --type 5", "OLD not_elf.bin is no ELF image"},
      {"long_elf.bin new.bin -o out --type 5", "code ends at byte 1048660, past the partition's 1048576"},
      {"amss_fs.bin new.bin -o out --type 3", "OLD amss_fs.bin is not erased bytes (0xFF): byte 0 is not"},
      {"almost_erased.bin new.bin -o out --type 3", "byte 70000 is not"},
      {"old.bin new.bin -o out --type 3", "not the partition as it stands"},
  };
  for (const Case &c : cases) {
    const std::string command = "cd " + d + " && timeout 20 " + UA_MKDELTA + " " + c.arguments;
    const Ran r = run(command);
    EXPECT_NE(r.status, 0) << command << "\n" << r.out;
    EXPECT_NE(r.status, 124) << command << ": did not end";
    EXPECT_NE(r.out.find(c.message), std::string::npos) << command << "\n" << r.out;
    EXPECT_FALSE(exists(d + "/out")) << command;
  }
  if (!root) {
    const Ran r = run("cd " + d + " && " + UA_MKDELTA + " locked.bin new.bin -o out");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("OLD locked.bin: cannot read"), std::string::npos) << r.out;
  }
  // Nothing but the inputs is left: no output, no part of one.
  const std::vector<std::string> names = listing(d);
  for (const std::string &name : names)
    EXPECT_TRUE(name == "old.bin" || name == "new.bin" || name == "empty.bin" || name == "large.bin" ||
                name == "boot_large.bin" || name == "folder" || name == "fifo" || name == "locked.bin" ||
                name == "not_elf.bin" || name == "long_elf.bin" || name == "amss_fs.bin" ||
                name == "almost_erased.bin" || name == "whole_fota0.bin")
        << name;
  struct stat st;
  ASSERT_EQ(stat((d + "/fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  // Other geometries are written when asked for, for other flash, and an OLD
  // of any bytes for the engine alone.
  for (const char *arguments :
       {"old.bin new.bin -o out --sector-size 4096 --block-size 1024 --other-flash",
        "not_elf.bin new.bin -o out --engine-only", "amss_fs.bin new.bin -o out --type 3 --engine-only",
        "almost_erased.bin new.bin -o out --type 3 --other-flash"}) {
    ASSERT_EQ(unlink((d + "/out").c_str()) == 0 || errno == ENOENT, true);
    const Ran other = run("cd " + d + " && " + UA_MKDELTA + " " + arguments);
    EXPECT_EQ(other.status, 0) << arguments << "\n" << other.out;
    EXPECT_TRUE(exists(d + "/out")) << arguments;
  }
}

// Each sector of NEW holds its own old bytes in pieces of `piece` bytes in
// another order: every piece is read from its own sector (the update keeps
// no other sector), and each needs a move record of its own (12 bytes of
// the engine's RAM, and the pieces' table), so that a few sectors of them
// need more work RAM than the agent has in one section. Sectors listed in
// `sectors` of an image of `size` bytes, the rest left as they are.
Bytes shuffled_pieces(const Bytes &old_image, const std::vector<size_t> &sectors, size_t piece, uint32_t seed) {
  Bytes new_image = old_image;
  std::mt19937 rng(seed);
  for (size_t s : sectors) {
    const size_t sector = s * kBlock;
    std::vector<size_t> pieces;
    for (size_t at = sector; at + piece <= sector + kBlock; at += piece) pieces.push_back(at);
    std::shuffle(pieces.begin(), pieces.end(), rng);
    size_t to = sector;
    for (size_t from : pieces) {
      std::copy(old_image.begin() + from, old_image.begin() + from + piece, new_image.begin() + to);
      to += piece;
    }
  }
  return new_image;
}

std::vector<size_t> first_sectors(size_t n) {
  std::vector<size_t> s;
  for (size_t i = 0; i < n; ++i) s.push_back(i);
  return s;
}

// A pair whose delta in one section needs more work RAM than the agent's
// engine has is written in sections of whole sectors, each within that RAM
// (the engine gives every section the same free RAM): the header's word is
// within the agent's, and the engine applies it with the agent's RAM. For
// other flash the delta stays one section, its larger need in its header,
// and that much suffices.
TEST(MkdeltaRam, APairNeedingMoreThanTheAgentsRamInOneSectionIsWrittenInSections) {
  TempDir dir;
  const std::string d = dir.path;
  const size_t size = 3u << 20;
  const Bytes old_image = elf_over(random_bytes(size, 11));
  const Bytes new_image = shuffled_pieces(old_image, first_sectors(size / kBlock), 16, 12);
  write_file(d + "/old.bin", old_image);
  write_file(d + "/new.bin", new_image);
  const std::string command = std::string(UA_MKDELTA) + " " + d + "/old.bin " + d + "/new.bin -o " + d +
                              "/out --partition-size " + std::to_string(size);
  const Ran r = run(command);
  ASSERT_EQ(r.status, 0) << r.out;
  Bytes increment = read_file(d + "/out");
  size_t at = delta_offset(increment);
  ASSERT_NE(at, SIZE_MAX);
  const uint32_t ram = le32(increment, at + 4 * 16);
  EXPECT_LE(ram, kAgentCoreRam);
  EXPECT_NE(le32(increment, at + 4 * 8) & 0x10u, 0u) << "sections behind a main header of their own";
  EXPECT_GT(le32(increment, at + 4 * 5), 1u) << "sections";
  {
    AgentHarness h(old_image);
    h.flash.delta = increment;
    EXPECT_EQ(h.run(KV_OP_VERIFY_SOURCE, -1, false, kAgentRam), 0u);
    ASSERT_EQ(h.run(KV_OP_UPDATE, -1, false, kAgentRam), 0u);
    EXPECT_TRUE(h.flash.image == new_image);
  }
  // The word is enough for every section: with it (and the installer's
  // share) the run passes.
  {
    AgentHarness h(old_image);
    h.flash.delta = increment;
    ASSERT_EQ(h.run(KV_OP_UPDATE, -1, false, ram + kInstallerShare), 0u);
    EXPECT_TRUE(h.flash.image == new_image);
  }
  // For other flash the same pair is one section that needs more.
  ASSERT_EQ(unlink((d + "/out").c_str()), 0);
  const Ran other = run(command + " --other-flash");
  ASSERT_EQ(other.status, 0) << other.out;
  increment = read_file(d + "/out");
  at = delta_offset(increment);
  ASSERT_NE(at, SIZE_MAX);
  const uint32_t one_section = le32(increment, at + 4 * 16);
  EXPECT_GT(one_section, kAgentCoreRam);
  AgentHarness h(old_image);
  h.flash.delta = increment;
  ASSERT_EQ(h.run(KV_OP_UPDATE, -1, false, one_section + kInstallerShare), 0u);
  EXPECT_TRUE(h.flash.image == new_image);
}

// A large partition (64 MiB, mostly erased, cheap to search) with sectors of
// shuffled pieces spread over it, and code moved from its end to its start:
// the delta's RAM word is within the agent's, the engine applies it with the
// agent's RAM, and moved code still costs far less than its size.
TEST(MkdeltaRam, ALargePartitionsDeltaStaysWithinTheAgentsRam) {
  TempDir dir;
  const std::string d = dir.path;
  const size_t size = 64u << 20;
  Bytes old_image(size, 0xFF);
  std::vector<size_t> sectors;
  for (size_t s = 8; s < size / kBlock; s += 16) {
    const Bytes b = random_bytes(kBlock, (uint32_t)s);
    std::copy(b.begin(), b.end(), old_image.begin() + s * kBlock);
    sectors.push_back(s);
  }
  const Bytes code = code_like(2 * kBlock, 5);
  std::copy(code.begin(), code.end(), old_image.end() - code.size());
  old_image = elf_over(std::move(old_image));
  Bytes new_image = shuffled_pieces(old_image, sectors, 16, 6);
  std::copy(code.begin(), code.end(), new_image.begin() + kBlock);
  std::fill(new_image.end() - code.size(), new_image.end(), 0xFF);
  write_file(d + "/old.bin", old_image);
  write_file(d + "/new.bin", new_image);
  const Ran r = run(std::string(UA_MKDELTA) + " " + d + "/old.bin " + d + "/new.bin -o " + d +
                    "/out --quiet --partition-size " + std::to_string(size));
  ASSERT_EQ(r.status, 0) << r.out;
  const Bytes increment = read_file(d + "/out");
  const size_t at = delta_offset(increment);
  ASSERT_NE(at, SIZE_MAX);
  EXPECT_LE(le32(increment, at + 4 * 16), kAgentCoreRam);
  // The shuffled sectors' literals are their pieces' move records; the moved
  // code is a copy.
  EXPECT_LT(le32(increment, at + 4), sectors.size() * kBlock / 2 + code.size() / 4);
  AgentHarness h(old_image);
  h.flash.delta = increment;
  ASSERT_EQ(h.run(KV_OP_UPDATE, -1, false, kAgentRam), 0u);
  EXPECT_TRUE(h.flash.image == new_image);
}

kvgen::DeltaOptions agent_options();

// Sections cut small by the writer (a RAM limit of a few sectors' buffers)
// rebuild NEW across power cuts at every write: the run resumes in the
// section it was cut in, the sections before it finished. Edits that read
// old bytes behind a section's start (written by the sections before it)
// become literals there.
TEST(MkdeltaRam, SectionsResumeAfterPowerCutsAtEveryWrite) {
  const Made m = moved_data_cases()[3];  // the first and last 40 KiB swapped: reads both ways
  Bytes new_image = shuffled_pieces(m.new_image, {1}, 64, 3);
  const kvgen::Delta one = delta_search::write_smallest(m.old_image, new_image, agent_options());
  const kvgen::Delta cut = delta_search::write_smallest(m.old_image, new_image, agent_options(), {},
                                                        delta_search::ram_needed(one.bytes) - 4096);
  const std::vector<uint32_t> rams = delta_search::section_rams(cut.bytes);
  ASSERT_GT(rams.size(), 1u);
  for (uint32_t ram : rams) EXPECT_LT(ram, delta_search::ram_needed(one.bytes));
  Bytes delta = cut.bytes;
  kvgen::patch_header_word(delta, agent_options(), -1, DH_RAM_NEEDED, delta_search::ram_needed(cut.bytes));
  const Bytes increment = kvpkg::single_image_package(u"IT_AMSS", delta, (uint32_t)new_image.size(), 0);
  const Bytes expected = expected_partition(partition_of(m.old_image), new_image);
  AgentHarness clean(partition_of(m.old_image));
  clean.flash.delta = increment;
  ASSERT_EQ(clean.run(KV_OP_UPDATE, -1, false, kAgentRam), 0u);
  ASSERT_TRUE(clean.flash.image == expected);
  const long writes = clean.flash.writes;
  for (long at = 0; at < writes; ++at)
    for (bool torn : {false, true}) {
      SCOPED_TRACE("cut before write " + std::to_string(at) + (torn ? ", torn" : ""));
      AgentHarness h(partition_of(m.old_image));
      h.flash.delta = increment;
      EXPECT_NE(h.run(KV_OP_UPDATE, at, torn, kAgentRam), 0u);
      h.flash.powered_off = false;
      uint32_t status = 1;
      for (int again = 0; again < 3 && status != 0; ++again) status = h.run(KV_OP_UPDATE, -1, false, kAgentRam);
      EXPECT_EQ(status, 0u);
      EXPECT_TRUE(h.flash.image == expected);
    }
}

// --- the search -----------------------------------------------------------------

// The delta writer's options as ua_mkdelta takes them by default (the
// agent's sector and block, LZMA streams).
kvgen::DeltaOptions agent_options() {
  kvgen::DeltaOptions o;
  o.sector_size = kBlock;
  o.block_size = kBlock;
  o.coding = 0x5D;
  o.last_buffer_holds = true;
  return o;
}

// What `ops` build from `old_image`, by the writer's own model.
Bytes built_by(const Bytes &old_image, const std::vector<kvgen::Op> &ops) {
  kvgen::SectionScript s;
  s.old_length = (uint32_t)old_image.size();
  s.ops = ops;
  kvgen::DeltaOptions o;
  o.sector_size = kBlock;
  o.block_size = kBlock;
  return kvgen::expected_image(old_image, {s}, o);
}

// New bytes no stretch covers.
size_t literal_bytes(const std::vector<delta_search::Stretch> &stretches, size_t new_size) {
  size_t covered = 0;
  for (const delta_search::Stretch &s : stretches) covered += s.length;
  return new_size - covered;
}

// NEW is OLD with `inserted` random bytes at `at`, and behind them, over
// `span` bytes, one aligned word in `stride` words moved by the insertion's
// size (as a relink moves the pointers and branches into moved code).
Bytes shifted_words(const Bytes &old_image, size_t at, size_t inserted, size_t span, size_t stride) {
  Bytes fresh = random_bytes(inserted, 99);
  Bytes out(old_image.begin(), old_image.begin() + at);
  out.insert(out.end(), fresh.begin(), fresh.end());
  out.insert(out.end(), old_image.begin() + at, old_image.end() - inserted);
  for (size_t i = at + inserted; i + 4 <= at + inserted + span; i += 4 * stride) {
    uint32_t w;
    memcpy(&w, &out[i], 4);
    w += (uint32_t)inserted;
    memcpy(&out[i], &w, 4);
  }
  return out;
}

// Unrelated images: nothing of NEW is found in OLD (the seed filter skips
// the suffix search, and what it lets through finds no match worth
// taking), and the delta is NEW's bytes as literals: no smaller than them
// (random bytes do not compress), hardly larger.
TEST(DeltaSearch, UnrelatedDataIsLiteralBytes) {
  const Bytes old_image = random_bytes(1u << 20, 21), new_image = random_bytes(1u << 20, 22);
  const std::vector<delta_search::Stretch> stretches = delta_search::find_stretches(old_image, new_image);
  EXPECT_GT(literal_bytes(stretches, new_image.size()), new_image.size() - 64);
  EXPECT_TRUE(built_by(old_image, delta_search::edit_ops(old_image, new_image, stretches,
                                                          delta_search::AddRuns::kWhereBytesAgree)) == new_image);
  const size_t delta = delta_search::write_smallest(old_image, new_image, agent_options()).bytes.size();
  EXPECT_GE(delta, new_image.size());
  EXPECT_LT(delta, new_image.size() + new_image.size() / 64 + 1024);
}

// Words shifted behind an insertion keep the alignment: the stretches
// leave only the inserted bytes to literals, and the delta costs the
// inserted bytes and about a byte per shifted word (literal bytes over the
// shifted span would cost tens of KiB). (Every word shifted by 3000 changes
// two bytes of four, or more: no alignment agrees half the time, and no
// tool keeps one.)
TEST(DeltaSearch, ShiftedWordsNearAnEditStayInTheAlignment) {
  const size_t inserted = 3000, span = 64u << 10;
  for (size_t stride : {2u, 4u, 16u}) {
    SCOPED_TRACE("one word in " + std::to_string(stride) + " shifted");
    const Bytes old_image = code_like(512u << 10, 5);
    const Bytes new_image = shifted_words(old_image, 100000, inserted, span, stride);
    const std::vector<delta_search::Stretch> stretches = delta_search::find_stretches(old_image, new_image);
    EXPECT_LE(literal_bytes(stretches, new_image.size()), inserted + 16);
    const size_t words = span / 4 / stride;
    const size_t delta = delta_search::write_smallest(old_image, new_image, agent_options()).bytes.size();
    EXPECT_LT(delta, 1024 + inserted + words) << words << " words shifted";
  }
}

// The ways of writing runs rebuild NEW alike: exact runs wherever bytes
// agree (every add byte of a diff run nonzero), also with diff runs of at
// least 2, 3 and 4 bytes (shorter only where their stretch ends), few runs
// (diff runs across equal stretches shorter than 64 bytes, far fewer ops
// where one word in four is shifted) and the fewest runs (across equal
// stretches shorter than 1 KiB); the smallest delta of them is kept.
TEST(DeltaSearch, RunsWrittenEachWayRebuildNew) {
  const Bytes old_image = random_bytes(512u << 10, 31);
  const Bytes new_image = shifted_words(old_image, 70000, 2000, 128u << 10, 4);
  const std::vector<delta_search::Stretch> stretches = delta_search::find_stretches(old_image, new_image);
  std::vector<uint32_t> stretch_ends;
  for (const delta_search::Stretch &st : stretches) stretch_ends.push_back(st.target + st.length);
  const struct {
    delta_search::AddRuns runs;
    uint32_t shortest_exact_inside;
    uint32_t shortest_diff;
  } ways[] = {{delta_search::AddRuns::kWhereBytesAgree, 1, 1}, {delta_search::AddRuns::kFewRuns, 64, 1},
              {delta_search::AddRuns::kFewestRuns, 1024, 1},   {delta_search::AddRuns::kWhereBytesAgree, 1, 2},
              {delta_search::AddRuns::kWhereBytesAgree, 1, 3}, {delta_search::AddRuns::kWhereBytesAgree, 1, 4}};
  size_t op_counts[6], sizes[6];
  int k = 0;
  for (const auto &way : ways) {
    SCOPED_TRACE("way " + std::to_string(k));
    std::vector<kvgen::Op> ops = delta_search::edit_ops(old_image, new_image, stretches, way.runs, way.shortest_diff);
    EXPECT_TRUE(built_by(old_image, ops) == new_image);
    uint32_t target = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
      const kvgen::Op &op = ops[i];
      const uint32_t length = op.kind == kvgen::Op::kLiteral ? (uint32_t)op.bytes.size() : op.length;
      target += length;
      if (op.kind == kvgen::Op::kDiff && way.runs == delta_search::AddRuns::kWhereBytesAgree && way.shortest_diff == 1) {
        EXPECT_EQ(std::count(op.bytes.begin(), op.bytes.end(), 0), 0) << "op " << i;
      }
      if (op.kind == kvgen::Op::kDiff && length < way.shortest_diff) {
        EXPECT_TRUE(std::count(stretch_ends.begin(), stretch_ends.end(), target))
            << "op " << i << ": a diff run of " << length << " bytes inside its stretch";
      }
      const bool inside = i > 0 && i + 1 < ops.size() && ops[i - 1].kind == kvgen::Op::kDiff &&
                          ops[i + 1].kind == kvgen::Op::kDiff;
      if (op.kind == kvgen::Op::kCopy && inside) {
        EXPECT_GE(op.length, way.shortest_exact_inside) << "op " << i;
      }
    }
    op_counts[k] = ops.size();
    std::vector<kvgen::SectionScript> scripts(1);
    scripts[0] = delta_search::plan_in_place(old_image, new_image, std::move(ops), kBlock);
    sizes[k++] = kvgen::write_delta(old_image, scripts, agent_options()).bytes.size();
  }
  EXPECT_LT(op_counts[1] * 4, op_counts[0]);
  EXPECT_LE(op_counts[2], op_counts[1]);
  EXPECT_EQ(delta_search::write_smallest(old_image, new_image, agent_options()).bytes.size(),
            *std::min_element(sizes, sizes + 6));
}

// Long repeats that nearly agree with the alignment (zeros, and in OLD a
// copy of them with a byte changed every 2 KiB, which NEW holds where OLD
// has plain zeros): the search ends and the delta costs the changed bytes.
TEST(DeltaSearch, LongRepeatsNearlyAgreeingWithTheAlignment) {
  const size_t half = 512u << 10;
  Bytes old_image(2 * half, 0);
  for (size_t i = half + 1000; i < 2 * half; i += 2048) old_image[i] = 0x5A;
  Bytes new_image(old_image.begin() + half, old_image.end());
  new_image.insert(new_image.end(), old_image.begin() + half, old_image.end());
  const std::vector<delta_search::Stretch> stretches = delta_search::find_stretches(old_image, new_image);
  EXPECT_TRUE(built_by(old_image, delta_search::edit_ops(old_image, new_image, stretches,
                                                          delta_search::AddRuns::kWhereBytesAgree)) == new_image);
  EXPECT_LT(delta_search::write_smallest(old_image, new_image, agent_options()).bytes.size(), 2048u);
}

// --- progress ---------------------------------------------------------------------

TEST(MkdeltaProgress, ReportsSayTheStageAndHowFar) {
  EXPECT_EQ(ProgressLine::text("ua_mkdelta", "searching NEW in OLD", 32u << 20, 64u << 20),
            "ua_mkdelta: searching NEW in OLD: 50% (32.0 of 64.0 MiB)");
  EXPECT_EQ(ProgressLine::percent_text("ua_mkdelta", "checking the increment with the engine", 40),
            "ua_mkdelta: checking the increment with the engine: 40%");
  EXPECT_EQ(ProgressLine::text("ua_mkdelta", "sorting the suffixes of OLD", 0, 0), "ua_mkdelta: sorting the suffixes of OLD");
}

}  // namespace

// --- the code filter -----------------------------------------------------------

namespace arm_program {

constexpr uint32_t kBase = 0x10000000u;  // load address of the segment
constexpr uint32_t kHead = 0x1000;       // file offset of the segment
constexpr uint32_t kReturn = 0xE12FFF1Eu;
constexpr uint32_t kTableEntries = 32;

// One function of the program, drawn from its own seed so that both builds
// hold it alike: its instructions (data processing, calls of other
// functions by number, loads of its pool's words) and its pool (each word
// the address of a function or of an entry of the table).
struct Function {
  enum Kind { kAlu, kCall, kLoad };
  struct Step {
    Kind kind;
    uint32_t value;  // ALU bits, the callee, or the pool word loaded
  };
  std::vector<Step> steps;
  struct Word {
    bool table;
    uint32_t index;  // the function, or the table entry
  };
  std::vector<Word> pool;
  uint32_t bytes() const { return 4 * (uint32_t)(steps.size() + 1 + pool.size()); }
};

Function function(uint32_t id, uint32_t functions, uint32_t seed) {
  std::mt19937 engine(seed * 100003u + id);
  auto rng = [&engine]() { return (uint32_t)engine(); };
  Function f;
  const uint32_t steps = 16 + rng() % 48, pool = 2 + rng() % 6;
  for (uint32_t i = 0; i < pool; ++i) f.pool.push_back({rng() % 4 == 0, rng() % functions});
  for (Function::Word &w : f.pool)
    if (w.table) w.index %= kTableEntries;
  for (uint32_t i = 0; i < steps; ++i) {
    const uint32_t r = rng() % 10;
    if (r < 6)
      f.steps.push_back({Function::kAlu, rng() & 0x000FFFFFu});
    else if (r < 8)
      f.steps.push_back({Function::kCall, rng() % functions});
    else
      f.steps.push_back({Function::kLoad, rng() % pool});
  }
  return f;
}

void put32(Bytes &b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = (uint8_t)(v >> (8 * k));
}

// A build of `functions` functions (numbers 0 to functions - 1) in order,
// with function number `functions` placed before function `insert_before`
// when `inserted`; behind the code the table of the addresses of functions
// 0 to 31. An ELF32 image of machine `machine` with one loadable,
// executable segment and no section headers.
Bytes build(uint32_t functions, uint32_t seed, bool inserted, uint32_t insert_before, uint32_t machine = 40) {
  std::vector<uint32_t> order;
  for (uint32_t id = 0; id < functions; ++id) {
    if (inserted && id == insert_before) order.push_back(functions);
    order.push_back(id);
  }
  std::vector<Function> made;
  std::vector<uint32_t> address(functions + 1, 0);
  uint32_t at = kBase;
  for (uint32_t id : order) {
    made.push_back(function(id, functions, seed));
    address[id] = at;
    at += made.back().bytes();
  }
  const uint32_t table = at, segment = at + 4 * kTableEntries - kBase;
  Bytes image(kHead + segment, 0);
  const uint8_t ident[7] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::copy(ident, ident + 7, image.begin());
  image[16] = 2;  // executable
  image[18] = (uint8_t)machine;
  put32(image, 24, kBase);  // entry
  put32(image, 28, 52);     // program headers behind the file header
  image[40] = 52;
  image[42] = 32;
  image[44] = 1;
  put32(image, 52, 1);  // loadable
  put32(image, 56, kHead);
  put32(image, 60, kBase);
  put32(image, 64, kBase);
  put32(image, 68, segment);
  put32(image, 72, segment);
  put32(image, 76, 5);  // read, execute
  for (size_t k = 0; k < order.size(); ++k) {
    const Function &f = made[k];
    const uint32_t start = address[order[k]];
    const uint32_t pool = start + 4 * (uint32_t)(f.steps.size() + 1);
    for (size_t i = 0; i < f.steps.size(); ++i) {
      const uint32_t pc = start + 4 * (uint32_t)i;
      uint32_t w = 0xE0800000u | f.steps[i].value;  // ADD
      if (f.steps[i].kind == Function::kCall)
        w = 0xEB000000u | (((address[f.steps[i].value] - (pc + 8)) >> 2) & 0x00FFFFFFu);  // BL
      if (f.steps[i].kind == Function::kLoad)
        w = 0xE59F3000u | (pool + 4 * f.steps[i].value - (pc + 8));  // LDR r3, [pc, #imm]
      put32(image, kHead + pc - kBase, w);
    }
    put32(image, kHead + pool - 4 - kBase, kReturn);
    for (size_t i = 0; i < f.pool.size(); ++i)
      put32(image, kHead + pool + 4 * i - kBase,
            f.pool[i].table ? table + 4 * f.pool[i].index : address[f.pool[i].index]);
  }
  for (uint32_t i = 0; i < kTableEntries; ++i) put32(image, kHead + table + 4 * i - kBase, address[i]);
  return image;
}

}  // namespace arm_program

// The first bytes of stream 1 of an increment's delta written with its
// streams stored: the code filter's range lists lead it (list A's group
// count: 0 when the delta has no filter).
uint32_t stream1_groups(const Bytes &increment) {
  const size_t at = delta_offset(increment);
  if (at == SIZE_MAX) return UINT32_MAX;
  const size_t body = at + 100 + 12 * le32(increment, at + 4 * 4) + 2 * le32(increment, at + 4 * 7);
  if (increment[body] != 0) return UINT32_MAX;  // stored streams only
  const size_t s1 = body + 25 + le32(increment, body + 1);
  return increment[s1] | (increment[s1 + 1] << 8);
}

// The bench's cut of a program build: its file bytes up to the end of its
// program headers and segments (section headers and symbols left out).
Bytes loadable_part(const Bytes &elf) {
  if (elf.size() < 52) return Bytes();
  const uint32_t phoff = le32(elf, 28), count = elf[44] | (elf[45] << 8), size = elf[42] | (elf[43] << 8);
  size_t end = phoff + (size_t)size * count;
  for (uint32_t i = 0; i < count; ++i)
    end = std::max<size_t>(end, le32(elf, phoff + i * size + 4) + le32(elf, phoff + i * size + 16));
  return end <= elf.size() ? Bytes(elf.begin(), elf.begin() + end) : Bytes();
}

struct FilterCase {
  std::string name;
  Bytes old_image, new_image;
  bool filtered;  // the delta carries the code filter
};

std::vector<FilterCase> filter_cases() {
  using arm_program::build;
  std::vector<FilterCase> cases;
  // About 300 KiB of code: two sectors, so that the filter's state starts
  // anew at the second one.
  const uint32_t functions = 1600;
  cases.push_back({"ARM program, a function inserted near its start", build(functions, 1, false, 1),
                   build(functions, 1, true, 1), true});
  {
    // The same program with 20 instructions changed in place: nothing
    // moved, so the filter would only add its tables.
    FilterCase c{"ARM program, instructions changed in place", build(functions, 2, false, 0), Bytes(), false};
    c.new_image = c.old_image;
    for (uint32_t i = 0; i < 20; ++i)
      arm_program::put32(c.new_image, arm_program::kHead + 4000 + 4096 * i, 0xE0811002u);
    cases.push_back(c);
  }
  cases.push_back(
      {"i386 image of the same change", build(functions, 1, false, 1, 3), build(functions, 1, true, 1, 3), false});
#ifdef COMP_PROGRAM_DIR
  const Bytes old_build = loadable_part(read_file(std::string(COMP_PROGRAM_DIR) + "/arm_old.elf"));
  const Bytes new_build = loadable_part(read_file(std::string(COMP_PROGRAM_DIR) + "/arm_new.elf"));
  if (!old_build.empty() && !new_build.empty())
    cases.push_back({"ARM test program, two builds (a function inserted)", old_build, new_build, true});
#endif
  return cases;
}

// ARM programs whose code moved get the engine's code filter where it makes
// the delta smaller (the tool kept it only once the engine rebuilt NEW with
// it); the increment then applies to NEW exactly, also after a torn cut at
// every write. Where the filter would not pay, or the images are no ARM
// programs, the delta is the plain one, byte for byte.
TEST_F(MkdeltaApply, ArmProgramsGetTheCodeFilterWhereItPays) {
  for (const FilterCase &c : filter_cases()) {
    SCOPED_TRACE(c.name);
    const Made m{c.old_image, c.new_image, c.name.c_str(), 0};
    const Bytes plain = make(m, "--no-code-filter");
    const Bytes raw = make(m, "--coding raw");
    const Bytes increment = make(m);
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(increment.empty());
    const uint32_t plain_size = le32(plain, delta_offset(plain) + 4);
    const uint32_t size = le32(increment, delta_offset(increment) + 4);
    EXPECT_EQ(stream1_groups(raw), c.filtered ? 1u : 0u) << "list A of the filter in stream 1";
    if (!c.filtered) {
      EXPECT_TRUE(increment == plain) << size << " bytes against " << plain_size;
      continue;
    }
    // Nearly all of the plain delta is the words that moved code changes.
    EXPECT_LT(size, plain_size * 7 / 10) << size << " bytes against " << plain_size;
    const Bytes expected = expected_partition(partition_of(m.old_image), m.new_image);
    AgentHarness clean(partition_of(m.old_image));
    clean.flash.delta = increment;
    EXPECT_EQ(clean.run(KV_OP_VERIFY_SOURCE, -1, false, kAgentRam), 0u);
    ASSERT_EQ(clean.run(KV_OP_UPDATE, -1, false, kAgentRam), 0u);
    EXPECT_TRUE(clean.flash.image == expected);
    for (long cut = 0; cut < clean.flash.writes; ++cut) {
      SCOPED_TRACE("torn cut at write " + std::to_string(cut));
      AgentHarness h(partition_of(m.old_image));
      h.flash.delta = increment;
      EXPECT_NE(h.run(KV_OP_UPDATE, cut, true, kAgentRam), 0u);
      h.flash.powered_off = false;
      uint32_t status = 1;
      for (int again = 0; again < 3 && status != 0; ++again) status = h.run(KV_OP_UPDATE, -1, false, kAgentRam);
      EXPECT_EQ(status, 0u);
      EXPECT_TRUE(h.flash.image == expected);
    }
  }
}

// What the filter is given for a pair: ARM code where the images hold it
// (executable sections that hold no Thumb code; an executable segment of an
// image without section headers, its tables of addresses apart), pointer
// words in the other loaded sections and the symbol table, and nothing for
// images that are no ELF32 ARM programs.
TEST(CodeFilterLayout, KindsFromSectionsOrSegments) {
  using code_filter_writer::kArmCode;
  using code_filter_writer::kNothing;
  using code_filter_writer::kPointerWords;
  struct Case {
    std::string name;
    Bytes old_image, new_image;
    bool layout;
    std::vector<uint8_t> kinds;  // in order, from offset 0
  };
  std::vector<Case> cases;
  const Bytes program = arm_program::build(200, 3, false, 0);
  cases.push_back({"ARM image without section headers",
                   program,
                   arm_program::build(200, 3, true, 5),
                   true,
                   {kNothing, kArmCode, kPointerWords}});
  Bytes i386 = program;
  i386[18] = 3;
  cases.push_back({"i386 image", i386, i386, false, {}});
  Bytes elf64 = program;
  elf64[4] = 2;
  cases.push_back({"ELF64 image", elf64, elf64, false, {}});
  cases.push_back({"no ELF image", code_like(100000, 9), code_like(100000, 9), false, {}});
  Bytes entry_thumb = program;
  entry_thumb[24] |= 1;  // the entry starts Thumb code
  cases.push_back({"Thumb entry without section headers", entry_thumb, entry_thumb, false, {}});
#ifdef COMP_PROGRAM_DIR
  const std::string dir = COMP_PROGRAM_DIR;
  const Bytes arm = read_file(dir + "/arm_old.elf"), thumb = read_file(dir + "/thumb_old.elf");
  if (!arm.empty())
    // The ELF header, .text, .rodata and .data, .bss and .comment and the
    // attributes, .symtab, the string tables and the section headers.
    cases.push_back({"ARM build with its sections",
                     arm,
                     read_file(dir + "/arm_new.elf"),
                     true,
                     {kNothing, kArmCode, kPointerWords, kNothing, kPointerWords, kNothing}});
  if (!thumb.empty())
    cases.push_back({"Thumb build with its sections", thumb, read_file(dir + "/thumb_new.elf"), false, {}});
#endif
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    code_filter_writer::Layout layout;
    ASSERT_EQ(code_filter_writer::arm_layout(c.old_image, c.new_image, &layout), c.layout);
    if (!c.layout) continue;
    std::vector<uint8_t> kinds;
    for (const code_filter_writer::KindRange &k : layout.kinds) kinds.push_back(k.kind);
    EXPECT_EQ(kinds, c.kinds);
    ASSERT_FALSE(layout.kinds.empty());
    EXPECT_EQ(layout.kinds[0].start, 0u);
    for (size_t i = 1; i < layout.kinds.size(); ++i) EXPECT_LT(layout.kinds[i - 1].start, layout.kinds[i].start);
    // Pointers into the old segment turn into its image offsets.
    ASSERT_EQ(layout.old_side.size(), 1u);
    EXPECT_EQ(layout.old_side[0].start + (uint32_t)layout.old_side[0].value, le32(c.old_image, 52 + 4));
  }
}

// Headers that lie (counts, offsets and sizes past the image, a symbol
// table linked to no section, names past their table): the layout reads
// nothing outside the images (the sanitizer build sees every read) and its
// kind table stays inside the new image.
TEST(CodeFilterLayout, DamagedHeadersAreReadWithinTheImage) {
  std::vector<Bytes> programs = {arm_program::build(120, 4, true, 2)};
#ifdef COMP_PROGRAM_DIR
  const Bytes arm = read_file(std::string(COMP_PROGRAM_DIR) + "/arm_new.elf");
  if (!arm.empty()) programs.push_back(arm);
#endif
  const Bytes old_image = arm_program::build(120, 4, false, 2);
  std::mt19937 rng(11);
  uint32_t layouts = 0;
  for (const Bytes &program : programs) {
    // The places a header field can be: the file header, the program
    // headers and, where the image has them, the section headers.
    const size_t shoff = le32(program, 32);
    const size_t section_bytes = shoff && shoff < program.size() ? program.size() - shoff : 0;
    for (int i = 0; i < 3000; ++i) {
      Bytes damaged = program;
      const int changes = 1 + (int)(rng() % 4);
      for (int k = 0; k < changes; ++k) {
        const bool in_sections = section_bytes && rng() % 2;
        const size_t at = in_sections ? shoff + rng() % section_bytes : rng() % 84;
        damaged[at] = (uint8_t)(rng() % 3 == 0 ? 0xFF : rng());
      }
      code_filter_writer::Layout layout;
      if (!code_filter_writer::arm_layout(old_image, damaged, &layout)) continue;
      ++layouts;
      ASSERT_FALSE(layout.kinds.empty());
      EXPECT_EQ(layout.kinds[0].start, 0u);
      for (const code_filter_writer::KindRange &k : layout.kinds) EXPECT_LT(k.start, damaged.size());
    }
  }
  EXPECT_GT(layouts, 0u) << "some damage leaves an ARM image";
}
