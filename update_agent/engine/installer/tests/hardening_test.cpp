// Malformed image deltas, parameter blocks and deployment packages, all made
// by the test-side writers and run through KV_Install over the simulated
// flash: each ends with its status before the first block write, so the
// write log stays empty and the partition keeps every byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "delta_scripts.h"
#include "engine/core_state.h"
#include "engine/engine_lib.h"
#include "engine/installer/installer.h"
#include "installer_harness.h"
#include "kvgen.h"
#include "package_writer.h"

namespace {

using kvgen::Bytes;

// Feeds damaged inputs to the installer and compares the outcome with that of the same inputs
// undamaged. A named script becomes a delta through the writer, with one hook to change the script
// or options before writing and another to patch the bytes afterwards; the result is used bare or
// wrapped in a package. A fresh harness then runs it, and the tests look at the status, the write
// log, the image and sometimes a trace. The control runs matter as much as the refusals, since
// they show that the undamaged inputs would have been written.
constexpr uint32_t kBlock = 1024;
constexpr uint32_t kSector = 2048;
constexpr uint32_t kOldSectors = 12;
// 18 sectors of 2048 bytes, 36864 in all; the six beyond the old image give a script room to grow
// and a place for buffers inside the image.
constexpr uint32_t kImageSectors = kOldSectors + 6;

const Bytes& old_image() {
  // Built once from a fixed seed, so every call sees the same bytes and a test can compare the
  // flash with it after a run. The object is never freed, which avoids any question of destruction
  // order at exit.
  static const Bytes* image = new Bytes(scripts::random_bytes(kImageSectors * kSector, 77));
  return *image;
}

// Sector and block size are the same for every script, two blocks to a sector; the section layout
// and the flags come from the script itself.
kvgen::DeltaOptions options_for(const scripts::Case& c) {
  kvgen::DeltaOptions o;
  o.sector_size = kSector;
  o.block_size = kBlock;
  o.multi_section = c.multi;
  o.flags = c.flags;
  return o;
}

scripts::Case script(const std::string& name) {
  for (const scripts::Case& c : scripts::table(kSector, kOldSectors))
    if (c.name == name) return c;
  // Records a failure but does not stop the test; the caller goes on with an empty case, so a
  // misspelt name shows up here first.
  ADD_FAILURE() << "no script " << name;
  return scripts::Case();
}

// A writer-made delta of a named script, optionally changed by `edit`
// (header words are patched with the signature made valid again).
struct Made {
  Bytes bytes;
  uint32_t buffers = 0;
};

// The two hooks differ in when they act. What before changes is seen by the writer, which builds
// tables and signature to match; what after changes hits finished bytes, so it has to restore the
// signature itself, as patch does through patch_header_word.
Made delta(const std::string& name, const std::function<void(scripts::Case&, kvgen::DeltaOptions&)>& before = nullptr,
           const std::function<void(Bytes&, const kvgen::DeltaOptions&, const kvgen::Delta&)>& after = nullptr) {
  scripts::Case c = script(name);
  kvgen::DeltaOptions o = options_for(c);
  if (before) before(c, o);
  kvgen::Delta d = kvgen::write_delta(old_image(), c.sections, o);
  // The bytes are copied out of the writer's result, so after edits the copy and can still read
  // the original delta's figures from d.
  Made m{d.bytes, d.num_buffers};
  if (after) after(m.bytes, o, d);
  return m;
}

// Section -1 addresses the main header, and 0 and up the sections. The lambda captures by value
// because it is called only after this function has returned.
std::function<void(Bytes&, const kvgen::DeltaOptions&, const kvgen::Delta&)> patch(int section, uint32_t word, uint32_t value) {
  return [=](Bytes& b, const kvgen::DeltaOptions& o, const kvgen::Delta&) { kvgen::patch_header_word(b, o, section, word, value); };
}

// The target size given is that of the whole 18-sector image, not of the section the script
// covers.
Bytes in_package(const Made& m) { return kvpkg::single_image_package(u"amss", m.bytes, kImageSectors * kSector); }

// One record for "amss" carrying the "swap" delta; tests then damage it or
// the component around it.
kvpkg::Record swap_record() {
  kvpkg::Record r;
  // Must match a partition name in the harness, whose list in these tests starts with the same
  // name.
  r.partition = u"amss";
  r.payload = delta("swap").bytes;
  r.target_size = kImageSectors * kSector;
  return r;
}

struct Case {
  const char* what;
  // A function rather than finished bytes, so the delta is made inside the loop, where
  // SCOPED_TRACE already names the case.
  std::function<Bytes()> input;
  // Runs after the harness is built and before the install, to change partitions, parameters or
  // the flash. It may be null.
  std::function<void(InstallerHarness&)> setup;
  uint32_t operation;
  uint32_t status;
  const char* trace;  // a trace that must be there (prefix), or nullptr
  // Most cases leave this default alone; the compatibility case names two partitions to get its
  // refusal.
  std::vector<std::u16string> partitions = {u"amss"};
};

// One table drives all the cases, each with a single expected status. Cases marked as having no
// scout pass repeat a fault where no earlier pass over the headers could have found it.
TEST(EngineHardening, EveryMalformedInputIsRefusedBeforeTheFirstWrite) {
  // One sector more than the image has: 19 x 2048 = 38912 bytes.
  const uint32_t past = (kImageSectors + 1) * kSector;
  // Some values are chosen so that one check answers and not another. 12 x 0x15555556 is
  // 0x100000008, which leaves just 8 in 32 bits. 32768 sectors of 2048 bytes are 0x04000000 bytes,
  // so that case enlarges the partition to 0x08000000 to keep the partition bound from refusing it
  // first.
  const Case cases[] = {
      // Sections and buffers against the partition.
      {"section past the partition", [&] { return delta("swap", nullptr, patch(-1, DH_NEW_LENGTH, past)).bytes; },
       nullptr, KV_OP_UPDATE, KV_ERR_LAYOUT, "Kolvane: section 0 lies outside the image"},
      {"old side past the partition",
       [&] { return delta("swap", nullptr, patch(-1, DH_OLD_LENGTH, past + 2 * kSector)).bytes; }, nullptr,
       KV_OP_UPDATE, KV_ERR_LAYOUT, nullptr},
      {"later section past the partition, no scout pass",
       [&] { return delta("two_sections", nullptr, patch(1, DH_NEW_LENGTH, past)).bytes; }, nullptr,
       KV_OP_UPDATE_NO_SCOUT, KV_ERR_LAYOUT, nullptr},
      {"partition smaller than the image it holds", [&] { return delta("grow").bytes; },
       [](InstallerHarness& h) { h.partitions[0].size = kOldSectors * kSector; }, KV_OP_UPDATE, KV_ERR_LAYOUT, nullptr},
      // Sizes of 0.
      {"sector size 0", [&] { return delta("swap", nullptr, patch(-1, DH_SECTOR_SIZE, 0)).bytes; }, nullptr,
       KV_OP_UPDATE, KV_ERR_SECTOR_SIZE, nullptr},
      {"block size 0 from KV_GetBlockSize", [&] { return delta("swap").bytes; },
       [](InstallerHarness& h) { h.flash.block_size = 0; }, KV_OP_UPDATE, KV_ERR_SECTOR_SIZE, nullptr},
      {"block size 0 in the parameter block", [&] { return delta("swap").bytes; },
       [](InstallerHarness& h) { h.partitions[0].block_size = 0; }, KV_OP_UPDATE, KV_ERR_PARAMETERS, nullptr},
      {"partition count 0", [&] { return delta("swap").bytes; },
       [](InstallerHarness& h) { h.params->partition_count = 0; }, KV_OP_UPDATE, KV_ERR_PARAMETERS, nullptr},
      {"partition count 0 under a package", [&] { return in_package(delta("swap")); },
       [](InstallerHarness& h) { h.params->partition_count = 0; }, KV_OP_UPDATE, KV_ERR_PARAMETERS, nullptr},
      // Buffer counts.
      {"section buffers above the main header's",
       [&] {
         // One more than the writer's own count, so the section goes just past what the main
         // header declares.
         return delta("two_sections", nullptr,
                      [](Bytes& b, const kvgen::DeltaOptions& o, const kvgen::Delta& d) {
                        kvgen::patch_header_word(b, o, 1, DH_NUM_BUFFERS, d.num_buffers + 1);
                      })
             .bytes;
       },
       nullptr, KV_OP_UPDATE, KV_ERR_BUFFERS, "Kolvane: section 1 asks for more buffers than the delta declares"},
      {"internal buffers above the cap",
       [&] { return delta("swap", nullptr, patch(-1, DH_NUM_INTERNAL, 10001)).bytes; }, nullptr, KV_OP_UPDATE,
       KV_ERR_TOO_MANY_BUFFERS, nullptr},
      {"internal buffer inside the section",
       [&] {
         // The section covers sectors 0 to 11, so 11 is the last one inside it and would be
         // overwritten by the update itself.
         return delta("swap", [](scripts::Case& c, kvgen::DeltaOptions&) { c.sections[0].internal_sectors = {kOldSectors - 1}; })
             .bytes;
       },
       nullptr, KV_OP_UPDATE, KV_ERR_LAYOUT, "Kolvane: internal buffer 0 at sector 11 is not usable"},
      {"internal buffer past the image",
       [&] {
         // Sectors are numbered from 0, so 18 is the first one after the image's end.
         return delta("swap", [](scripts::Case& c, kvgen::DeltaOptions&) { c.sections[0].internal_sectors = {kImageSectors}; })
             .bytes;
       },
       nullptr, KV_OP_UPDATE, KV_ERR_LAYOUT, nullptr},
      // Table decodes bounded by the tables they fill.
      {"update-order entry at the new sector count",
       [&] { return delta("swap", [](scripts::Case&, kvgen::DeltaOptions& o) { o.table_fault = 1; }).bytes; }, nullptr,
       KV_OP_UPDATE, KV_ERR_CORRUPT, nullptr},
      {"update order one entry longer than the image's sectors",
       [&] { return delta("swap", [](scripts::Case&, kvgen::DeltaOptions& o) { o.table_fault = 4; }).bytes; }, nullptr,
       KV_OP_UPDATE, KV_ERR_CORRUPT, nullptr},
      {"run longer than its move record",
       [&] { return delta("shift_insert", [](scripts::Case&, kvgen::DeltaOptions& o) { o.table_fault = 2; }).bytes; },
       nullptr, KV_OP_UPDATE, KV_ERR_CORRUPT, nullptr},
      {"jump past the new length",
       [&] { return delta("shift_insert", [](scripts::Case&, kvgen::DeltaOptions& o) { o.table_fault = 3; }).bytes; },
       nullptr, KV_OP_UPDATE, KV_ERR_CORRUPT, nullptr},
      // Allocation arithmetic.
      {"12 x excluded count wraps 32 bits",
       [&] { return delta("swap", nullptr, patch(-1, DH_EXCLUDED, 0x15555556u)).bytes; }, nullptr, KV_OP_UPDATE,
       KV_ERR_CORRUPT, nullptr},
      {"sector size near 2^32", [&] { return delta("swap", nullptr, patch(-1, DH_SECTOR_SIZE, 0xFFFFFC00u)).bytes; },
       nullptr, KV_OP_UPDATE, KV_ERR_BUFFERS, nullptr},
      {"RAM need near 2^32", [&] { return delta("swap", nullptr, patch(-1, DH_RAM_NEEDED, 0xFFFFFFFFu)).bytes; },
       nullptr, KV_OP_UPDATE, KV_ERR_NO_RAM, nullptr},
      // Back-buffer plans.
      {"back-buffer fill past the buffer's end",
       [&] { return delta("reversed_order", [](scripts::Case&, kvgen::DeltaOptions& o) { o.plan_fault = 2; }).bytes; },
       nullptr, KV_OP_UPDATE, KV_ERR_CORRUPT, nullptr},
      {"kept piece without a buffer",
       [&] { return delta("shift_insert", [](scripts::Case&, kvgen::DeltaOptions& o) { o.plan_fault = 1; }).bytes; },
       nullptr, KV_OP_UPDATE, KV_ERR_CORRUPT, nullptr},
      {"unsound plan of a later section",
       [&] {
         return delta("two_sections", [](scripts::Case& c, kvgen::DeltaOptions& o) {
                  // Shifts the section down by 600 bytes and fills the end with 600 new ones, so
                  // its length stays the same.
                  c.sections[1].ops = {kvgen::Op::copy(600, c.sections[1].old_length - 600),
                                       kvgen::Op::literal(scripts::random_bytes(600, 3))};
                  // Pushes 5, 4, 3, 2, 1, 0. Each of the sectors 0 to 4 needs 600 old bytes from
                  // the next one, which this order has already rewritten. Those bytes have to be
                  // kept in a buffer, and that gives plan_fault something to spoil.
                  for (uint32_t s = 6; s > 0; --s) c.sections[1].order.push_back(s - 1);
                  o.plan_fault = 2;
                }).bytes;
       },
       nullptr, KV_OP_UPDATE, KV_ERR_CORRUPT, nullptr},
      // The resume marker needs a buffer to live in.
      {"marker without any back buffer",
       [&] {
         return delta("identity", nullptr,
                      [](Bytes& b, const kvgen::DeltaOptions& o, const kvgen::Delta&) {
                        // Both patches go to the main header, and each one makes the signature
                        // valid again, so the run gets as far as the marker check.
                        kvgen::patch_header_word(b, o, -1, DH_FLAGS, 0x80000080u);
                        kvgen::patch_header_word(b, o, -1, DH_NUM_BUFFERS, 0);
                      })
             .bytes;
       },
       nullptr, KV_OP_UPDATE, KV_ERR_NO_MARKER, nullptr},
      // Compatibility mode: one partition only.
      {"bare component delta over two partitions",
       [&] { return delta("swap").bytes; },
       nullptr,
       KV_OP_UPDATE,
       KV_ERR_COMPAT_PARTITIONS,
       nullptr,
       {u"amss", u"boot"}},
      // Resume positions are kept in 16 bits.
      {"section of 32768 sectors",
       [&] { return delta("swap", nullptr, patch(-1, DH_NEW_LENGTH, 32768u * kSector)).bytes; },
       [](InstallerHarness& h) { h.partitions[0].size = 0x08000000u; }, KV_OP_UPDATE, KV_ERR_LAYOUT,
       "Kolvane: section of 0x00008000 sectors is beyond the resume range"},
      // A later section's header checks come before the first write even
      // when no scout pass reads the headers first.
      {"later section of two fragments",
       [&] { return delta("two_sections", nullptr, patch(1, DH_NUM_DELTAS, 2)).bytes; }, nullptr, KV_OP_UPDATE,
       KV_ERR_FRAGMENTS, "Kolvane: Number of fragments in section 0x00000001"},
      {"later section of two fragments, no scout pass",
       [&] { return delta("two_sections", nullptr, patch(1, DH_NUM_DELTAS, 2)).bytes; }, nullptr, KV_OP_UPDATE_NO_SCOUT,
       KV_ERR_FRAGMENTS, "Kolvane: Number of fragments in section 0x00000001"},
      {"later section's buffers above the supplied ones, no scout pass",
       [&] { return delta("two_sections", nullptr, patch(1, DH_NUM_BUFFERS, 1000)).bytes; }, nullptr,
       KV_OP_UPDATE_NO_SCOUT, KV_ERR_BUFFERS, "Kolvane: Number of supplied buffer 0x"},
      // An in-place file-system section of a compressed image.
      {"in-place file system on a compressed image",
       [&] { return delta("swap", nullptr, patch(-1, DH_FLAGS, 0x80000000u | KV_FLAG_IN_PLACE_FS | 1u)).bytes; },
       nullptr, KV_OP_UPDATE, KV_ERR_IFS_COMPRESSED, "Kolvane: This UPI does not support IFS on compressed images"},
      {"later section: in-place file system on a compressed image, no scout pass",
       [&] { return delta("two_sections", nullptr, patch(1, DH_FLAGS, 0x80000000u | KV_FLAG_IN_PLACE_FS | 1u)).bytes; },
       nullptr, KV_OP_UPDATE_NO_SCOUT, KV_ERR_IFS_COMPRESSED,
       "Kolvane: This UPI does not support IFS on compressed images"},
      {"separate main header: in-place file system on a compressed image",
       [&] {
         // The patch replaces the whole flag word, so the value has to carry every bit the case
         // needs and not just the ones under test.
         return delta("two_sections", nullptr, patch(-1, DH_FLAGS, 0x80000010u | KV_FLAG_IN_PLACE_FS | 1u)).bytes;
       },
       nullptr, KV_OP_UPDATE, KV_ERR_IFS_COMPRESSED, "Kolvane: This UPI does not support IFS on compressed images"},
      {"separate main header: in-place file system on a compressed image, no scout pass",
       [&] {
         return delta("two_sections", nullptr, patch(-1, DH_FLAGS, 0x80000010u | KV_FLAG_IN_PLACE_FS | 1u)).bytes;
       },
       nullptr, KV_OP_UPDATE_NO_SCOUT, KV_ERR_IFS_COMPRESSED,
       "Kolvane: This UPI does not support IFS on compressed images"},
      // Trace formats that pull no argument.
      {"section buffers above the supplied ones, no scout pass",
       [&] { return delta("two_sections", nullptr, patch(0, DH_NUM_BUFFERS, 1000)).bytes; }, nullptr,
       KV_OP_UPDATE_NO_SCOUT, KV_ERR_BUFFERS, "Kolvane: Number of supplied buffer 0x"},
      // Package walk.
      {"package entry count past the table",
       [&] {
         kvpkg::PackageOptions o;
         // The entry count in the package becomes one higher than the number of entries actually
         // written.
         o.count_adjust = 1;
         kvpkg::Component c;
         c.records = {swap_record()};
         return kvpkg::write_package({kvpkg::write_component(c)}, {kvpkg::Entry()}, o);
       },
       nullptr, KV_OP_UPDATE, KV_ERR_DP_HEADER, nullptr},
      {"package item count past the package",
       [&] {
         kvpkg::Component c;
         c.records = {swap_record()};
         kvpkg::Entry e;
         e.items = 1;
         // The declared number is far above the one item present, so a reader that followed it
         // would leave the package.
         e.declared_items = 0x10000000;
         return kvpkg::write_package({kvpkg::write_component(c)}, {e});
       },
       nullptr, KV_OP_UPDATE, KV_ERR_DP_HEADER, nullptr},
      {"package size word past the package",
       [&] {
         kvpkg::PackageOptions o;
         // Replaces the package's own size word; the component can stay empty because the status
         // shows a refusal at the read of the delta.
         o.size_word = 0x7FFFFFF0;
         return kvpkg::write_package({kvpkg::write_component(kvpkg::Component())}, {kvpkg::Entry()}, o);
       },
       nullptr, KV_OP_UPDATE, KV_ERR_NO_DELTA_READ, nullptr},
      // Component records: as many as header word 2 says, each whole.
      {"more component records than the data hold",
       [&] {
         kvpkg::Component c;
         c.records = {swap_record()};
         // The header promises two records while the data hold one, so the walk runs out of bytes
         // at the second.
         c.record_count = 2;
         return kvpkg::write_package({kvpkg::write_component(c)}, {kvpkg::Entry()});
       },
       nullptr, KV_OP_UPDATE, KV_ERR_CORRUPT, nullptr},
      {"record name without its terminator",
       [&] {
         kvpkg::Component c;
         kvpkg::Record r = swap_record();
         // The name then has no end mark, and a scan for one must stop at the end of the record
         // data.
         r.unterminated_name = true;
         c.records = {r};
         return kvpkg::write_package({kvpkg::write_component(c)}, {kvpkg::Entry()});
       },
       nullptr, KV_OP_UPDATE, KV_ERR_CORRUPT, nullptr},
      // The same image-core refusals reached through a package.
      {"package: section past the partition",
       [&] { return in_package(delta("swap", nullptr, patch(-1, DH_NEW_LENGTH, past))); }, nullptr, KV_OP_UPDATE,
       KV_ERR_LAYOUT, nullptr},
      {"package: update-order entry at the new sector count",
       [&] { return in_package(delta("swap", [](scripts::Case&, kvgen::DeltaOptions& o) { o.table_fault = 1; })); },
       nullptr, KV_OP_UPDATE, KV_ERR_CORRUPT, nullptr},
      {"package: unplaced kept piece",
       [&] {
         return in_package(delta("shift_insert", [](scripts::Case&, kvgen::DeltaOptions& o) { o.plan_fault = 1; }));
       },
       nullptr, KV_OP_UPDATE, KV_ERR_CORRUPT, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness for each case, so neither flash contents nor log entries carry over from the
    // one before.
    InstallerHarness h(kBlock, old_image(), 64, c.partitions);
    h.flash.delta = c.input();
    // Comes after the delta is in place and before the run, so a setup can change anything the
    // installer will read.
    if (c.setup) c.setup(h);
    uint32_t status = h.run(c.operation);
    EXPECT_EQ(status, c.status) << std::hex << status;
    // Stricter than comparing images: a block rewritten with its own old bytes would leave the
    // image equal but still show up in the log.
    EXPECT_TRUE(h.flash.log.empty()) << h.flash.log.size() << " writes";
    EXPECT_EQ(h.flash.out_of_range_writes, 0);
    EXPECT_TRUE(h.flash.image == old_image());
    if (c.trace) {
      // Only the beginning has to match, so a case need not spell out the numbers at the end of a
      // trace.
      EXPECT_TRUE(h.traced_prefix(c.trace)) << c.trace;
    }
  }
}

// The unchanged deltas of the table's scripts do apply: the refusals above
// come from the faults, not from the fixture.
TEST(EngineHardening, TheUnchangedInputsApply) {
  // These scripts are the base of many fault cases above, and they cover one and two sections as
  // well as forward and reversed orders.
  for (const char* name : {"swap", "shift_insert", "reversed_order", "two_sections", "identity"}) {
    SCOPED_TRACE(name);
    scripts::Case c = script(name);
    kvgen::DeltaOptions o = options_for(c);
    kvgen::Delta d = kvgen::write_delta(old_image(), c.sections, o);
    // Worked out from the script's sections and not from the delta, so it does not depend on the
    // engine reading the delta correctly.
    Bytes expected = kvgen::expected_image(old_image(), c.sections, o);
    InstallerHarness bare(kBlock, old_image(), 64);
    bare.flash.delta = d.bytes;
    EXPECT_EQ(bare.run(KV_OP_UPDATE), 0u);
    EXPECT_TRUE(bare.flash.image == expected);
    // A second harness is needed because the bare run has already rewritten its own flash; the
    // package must start from the old image too.
    InstallerHarness pkg(kBlock, old_image(), 64);
    pkg.flash.delta = kvpkg::single_image_package(u"amss", d.bytes, kImageSectors * kSector);
    EXPECT_EQ(pkg.run(KV_OP_UPDATE), 0u);
    EXPECT_TRUE(pkg.flash.image == expected);
  }
}

}  // namespace

namespace {

// Reads four bytes in little-endian order: 00 08 00 00 gives 2048. The top byte is widened to
// unsigned before the shift, since a byte of 0x80 or more would otherwise reach the sign bit of an
// int. The caller must make sure that at + 3 lies inside the bytes.
uint32_t header_word(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The second section's header word `word` moved by `by`, or set to `value`
// when `by` is 0.
std::function<void(Bytes&, const kvgen::DeltaOptions&, const kvgen::Delta&)> later_section_word(uint32_t word, int64_t by,
                                                                                                  uint32_t value = 0) {
  return [=](Bytes& b, const kvgen::DeltaOptions& o, const kvgen::Delta&) {
    // The first section starts right after the main header, and its size word, rounded up to a
    // multiple of 4, leads to the second: a size of 1001 moves on by 1004. This has to be read
    // before the patch below changes anything.
    const size_t second = KV_SECTION_HEADER_BYTES + ((header_word(b, KV_SECTION_HEADER_BYTES + 4 * DH_SIZE) + 3) & ~3u);
    // The sum is formed in 64 bits and then cut to 32, so a negative step works: 1000 moved by -8
    // gives 992.
    const uint32_t moved = static_cast<uint32_t>(header_word(b, second + 4 * word) + by);
    // A step of 0 selects value, which is how the case without a back buffer can write a plain 0.
    // Section 1 is the second one, as the main header is -1.
    kvgen::patch_header_word(b, o, 1, word, by ? moved : value);
  };
}

// A fault in a later section's header is refused before the first write
// by a run without the scout pass (operation 3, or operation 0 with main
// header flag bit 12) as by a scouted run, though no scout pass reads the
// later sections before the first one is written.
TEST(EngineHardening, ALaterSectionsFaultIsRefusedBeforeTheFirstWriteWithoutTheScoutPass) {
  struct Fault {
    const char* what;
    std::function<void(Bytes&, const kvgen::DeltaOptions&, const kvgen::Delta&)> edit;
    uint32_t status;
  };
  // Each entry changes one word in the second section's header and leaves the first section
  // intact, so a run that checked sections only as it reached them would already have written
  // blocks.
  const Fault faults[] = {
      {"compression type 1 over an uncompressed body", later_section_word(DH_FLAGS, 0, 0x80000001u), KV_ERR_CORRUPT},
      {"compression type 2 over an uncompressed body", later_section_word(DH_FLAGS, 0, 0x80000002u),
       KV_ERR_COMPRESSION},
      {"deltaSize - 8", later_section_word(DH_SIZE, -8), KV_ERR_CORRUPT},
      {"new length + 1", later_section_word(DH_NEW_LENGTH, 1), KV_ERR_CORRUPT},
      {"old length + 1", later_section_word(DH_OLD_LENGTH, 1), KV_ERR_CORRUPT},
      {"one excluded range more", later_section_word(DH_EXCLUDED, 1), KV_ERR_CORRUPT},
      {"a second address map asked for", later_section_word(DH_FLAGS2, 0, KV_FLAGS2_SECOND_MAP), KV_ERR_CORRUPT},
      {"no back buffer", later_section_word(DH_NUM_BUFFERS, 0, 0), KV_ERR_CORRUPT},
  };
  struct Run {
    const char* what;
    uint32_t operation;
    // Added to the script's flags before the delta is written, so the writer signs a header that
    // already contains them.
    uint32_t main_flags;
  };
  // The first run has the scout pass and serves as the reference; the other two switch it off,
  // once by the operation and once by the header flag. All three must give the same status.
  const Run runs[] = {{"operation 0", KV_OP_UPDATE, 0},
                      {"operation 3", KV_OP_UPDATE_NO_SCOUT, 0},
                      {"operation 0, flag bit 12", KV_OP_UPDATE, KV_FLAG_NO_SCOUT}};
  // Eight faults under three runs make 24 installs, each with its own delta and harness.
  for (const Fault& f : faults) {
    for (const Run& r : runs) {
      SCOPED_TRACE(std::string(f.what) + ", " + r.what);
      // The run's flag goes in before writing and the fault after it, so the fault is the only
      // thing the writer did not produce.
      Made m = delta(
          "two_sections", [&](scripts::Case&, kvgen::DeltaOptions& o) { o.flags |= r.main_flags; }, f.edit);
      InstallerHarness h(kBlock, old_image(), 64);
      h.flash.delta = m.bytes;
      const uint32_t status = h.run(r.operation);
      EXPECT_EQ(status, f.status) << std::hex << status;
      // Together with the status this shows when the refusal came: a late one would leave the
      // first section's blocks in the log.
      EXPECT_TRUE(h.flash.log.empty()) << h.flash.log.size() << " writes";
      EXPECT_TRUE(h.flash.image == old_image());
    }
  }
  // The same delta unchanged applies without the scout pass.
  for (const Run& r : runs) {
    // Without this control, a run mode that refused every delta of two sections would pass the
    // loop above.
    SCOPED_TRACE(r.what);
    scripts::Case c = script("two_sections");
    kvgen::DeltaOptions o = options_for(c);
    o.flags |= r.main_flags;
    kvgen::Delta d = kvgen::write_delta(old_image(), c.sections, o);
    InstallerHarness h(kBlock, old_image(), 64);
    h.flash.delta = d.bytes;
    EXPECT_EQ(h.run(r.operation), 0u);
    // Compares the whole image, so the second section must have been applied as well as the first.
    EXPECT_TRUE(h.flash.image == kvgen::expected_image(old_image(), c.sections, o));
  }
}

}  // namespace
