// Deployment packages that the engine must refuse, relevance of entries and
// the lookup of relevant component deltas.
#include <gtest/gtest.h>

#include <functional>

#include "engine/installer/installer.h"
#include "installer_harness.h"
#include "kvgen.h"
#include "package_writer.h"

namespace {

using kvgen::Bytes;
using kvpkg::Component;
using kvpkg::Entry;
using kvpkg::PackageOptions;
using kvpkg::Record;

// Also the unit of the images used below, most of which are eight blocks of 0x33. The byte pattern
// has no meaning, because these tests check refusals and bookkeeping and not image content.
constexpr uint32_t kBlock = 1024;

// A stand-in image delta: a main header with newSize 0, which the core takes
// as nothing to do.
Bytes empty_image_delta(uint32_t flags2 = 0) {
  // 25 words of 4 bytes. Words not set below stay zero, and with them the new size, so an accepted
  // delta still leads to no flash write.
  Bytes d(100, 0);
  // Stores a 32-bit value low byte first at a word index, so word 9 covers bytes 36 to 39. Word 0
  // must be set last: it holds the CRC of the 96 bytes after it, and a later change to another
  // word would make it stale.
  auto set = [&](uint32_t word, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[4 * word + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  set(1, 100);
  set(2, 62300);
  set(3, 62250);
  set(9, flags2);
  set(14, 2048);
  set(0, kvpkg::crc32(d.data() + 4, 96));
  return d;
}

// The target size of 4096 is only declared, since the payload itself produces nothing. It still
// counts as the partition's weight when progress is shared out.
Record image_record(const std::u16string& partition = u"amss") {
  Record r;
  r.partition = partition;
  r.payload = empty_image_delta();
  r.target_size = 4096;
  return r;
}

// The package is a function, so it is built only when its case runs. The optional setup changes
// the device side after the delta is in place. A null trace means that only the status is
// compared, not that no trace is expected.
struct Case {
  const char* what;
  std::function<Bytes()> package;
  std::function<void(InstallerHarness&)> setup;
  uint32_t status;
  const char* trace;  // exact last "KV Error" trace, or a prefix ending in '*'
};

// The package options reach only the outer package. Defects inside the component delta or its
// records must be put into the component before it is passed here.
Bytes one_component(const Component& c, const PackageOptions& o = PackageOptions()) {
  return kvpkg::write_package({kvpkg::write_component(c)}, {Entry()}, o);
}

Component with(std::vector<Record> records) {
  Component c;
  c.records = std::move(records);
  return c;
}

// Searches from the newest trace back, so it yields the last error when several were reported, and
// an empty string when there was none. The rfind call with position 0 is a prefix test: a trace
// that starts with a newline does not match.
std::string last_error(const InstallerHarness& h) {
  for (auto it = h.flash.traces.rbegin(); it != h.flash.traces.rend(); ++it)
    if (it->rfind("KV Error - ", 0) == 0) return *it;
  return std::string();
}

TEST(InstallerPackageChecks, MalformedPackagesAreRefusedWithTheirStatusAndTrace) {
  // The same harness accepts an unchanged one-record package, as the kind 0 row of the kind checks
  // shows, so the single deviation in a row is what brings its status. Numbers in the traces are
  // mostly hexadecimal: the size word 79 is reported as 0x4f.
  const Case cases[] = {
      {"version 3", [] { PackageOptions o; o.version = 3; return one_component(with({image_record()}), o); }, nullptr,
       KV_ERR_DP_VERSION, "KV Error - 8001002a - Mismatch in DP version support. Received 0x3, and supporting 0x4\n"},
      {"version 5", [] { PackageOptions o; o.version = 5; return one_component(with({image_record()}), o); }, nullptr,
       KV_ERR_DP_VERSION, "KV Error - 8001002a - Mismatch in DP version support. Received 0x5, and supporting 0x4\n"},
      {"size below the header", [] { PackageOptions o; o.size_word = 79; return one_component(with({image_record()}), o); },
       nullptr, KV_ERR_DP_HEADER,
       "KV Error - 80010025 - Invalid DP header. DP size is smaller than expected header size. DP size - 0x4f\n"},
      {"size past the delta", [] { PackageOptions o; o.size_word = 0x100000; return one_component(with({image_record()}), o); },
       nullptr, KV_ERR_NO_DELTA_READ, nullptr},
      {"bad trailer", [] { PackageOptions o; o.bad_crc = true; return one_component(with({image_record()}), o); }, nullptr,
       KV_ERR_DP_SIGNATURE, "KV Error - 80010026 - Invalid DP signature. Expected 0x*"},
      {"entry count", [] { PackageOptions o; o.count_adjust = 1; return one_component(with({image_record()}), o); }, nullptr,
       KV_ERR_DP_HEADER,
       "KV Error - 80010025 - Invalid deployment package header. Number of deltas 0x1, and number of found entries is 0x2\n"},
      {"entries past the package",
       [] {
         // The entry claims 0x10000000 items, far more than the package has room for. The engine
         // must notice this from the declared count, before it walks to the data behind the entry.
         Entry e;
         e.declared_items = 0x10000000;
         return kvpkg::write_package({kvpkg::write_component(with({image_record()}))}, {e});
       },
       nullptr, KV_ERR_DP_HEADER, "KV Error - 80010025 - Invalid DP header. DP size is smaller than expected header size.*"},
      {"component version",
       [] {
         // One below the supported 62300. The package version is left alone, so the outer version
         // check passes and the component's own check is reached.
         Component c = with({image_record()});
         c.version = 62299;
         return one_component(c);
       },
       nullptr, KV_ERR_COMPONENT_VERSION,
       "KV Error - 800100d8 - Mismatch between component delta of version 62299 and UPI of version 62300\n"},
      {"component signature",
       [] {
         // The package trailer still matches, which is why the status is the one for corrupt data
         // and not the package signature status of the bad trailer case.
         Component c = with({image_record()});
         c.bad_signature = true;
         return one_component(c);
       },
       nullptr, KV_ERR_CORRUPT, "KV Error - 8000000d - Unexpected component delta signature. Found 0x*"},
      {"partition not on the device", [] { return one_component(with({image_record(u"modem")})); }, nullptr,
       KV_ERR_NOT_ON_DEVICE, "KV Error - 80010022 - Partition name exists in the delta but not on the device\n"},
      {"two records for one partition", [] { return one_component(with({image_record(), image_record()})); }, nullptr,
       KV_ERR_TWO_DELTAS, "KV Error - 80010020 - FOTA partition can have at most one delta for an update\n"},
      {"two component deltas for one partition",
       [] {
         // Both entries lead to identical component deltas, so neither is wrong alone. The
         // duplicate shows only when records are compared across component deltas, and it gives
         // the same status as two records in one component.
         Bytes c = kvpkg::write_component(with({image_record()}));
         Entry a, b;
         b.component = 1;
         return kvpkg::write_package({c, c}, {a, b});
       },
       nullptr, KV_ERR_TWO_DELTAS, "KV Error - 80010020 - FOTA partition can have at most one delta for an update\n"},
      {"action 1 for an image",
       [] {
         // Action 0 is accepted for an image partition in the padded offsets test; 1 and, in the
         // next case, 2 are refused.
         Record r = image_record();
         r.action = 1;
         return one_component(with({r}));
       },
       nullptr, KV_ERR_ONLY_UPDATE, "KV Error - 80010021 - Only update delta is allowed for FOTA partition\n"},
      {"action 2 for an image",
       [] {
         Record r = image_record();
         r.action = 2;
         r.name2 = u"boot";
         return one_component(with({r}));
       },
       nullptr, KV_ERR_ONLY_UPDATE, "KV Error - 80010021 - Only update delta is allowed for FOTA partition\n"},
      {"name without its terminator",
       [] {
         Record r = image_record();
         r.unterminated_name = true;
         return one_component(with({r}));
       },
       nullptr, KV_ERR_CORRUPT, nullptr},
      {"more records than the data hold",
       [] {
         // Only one record follows the count of 3, so the parser must stop at the end of the data
         // when it looks for the second.
         Component c = with({image_record()});
         c.record_count = 3;
         return one_component(c);
       },
       nullptr, KV_ERR_CORRUPT, nullptr},
      {"image delta header flag",
       [] {
         // The flag goes into word 9 before the delta's CRC is computed. The signature is
         // therefore valid, and the refusal comes from the flag itself.
         Record r = image_record();
         r.payload = empty_image_delta(0x8);
         return one_component(with({r}));
       },
       nullptr, KV_ERR_HEADER_FLAG, nullptr},
      {"compression type 4", [] { return one_component(with({image_record()})); },
       [](InstallerHarness& h) { h.partitions[0].compression_type = 4; }, KV_ERR_COMPRESSION_TYPE,
       "KV Error - 80010004 - Invalid compression type 0x4\n"},
      {"image partition with a path", [] { return one_component(with({image_record()})); },
       [](InstallerHarness& h) {
         // The path is a slash and a terminator in 16-bit units, 4 of the 8 bytes taken. An image
         // partition must have no such path, even when the delta is otherwise acceptable.
         static uint16_t* path = nullptr;
         if (!path) path = static_cast<uint16_t*>(h.low.take(8));
         path[0] = '/';
         path[1] = 0;
         h.partitions[0].further_path1 = kvsim::address_of(path);
       },
       KV_ERR_IMAGE_PATHS, nullptr},
      {"installer recreation",
       [] {
         Component c = with({image_record()});
         c.recreation = true;
         return one_component(c);
       },
       nullptr, KV_ERR_NOT_SERVED, "KV Error - 8008000d - (Internal) 0xb\n"},
      {"file-system partition beside", [] { return one_component(with({image_record()})); },
       [](InstallerHarness& h) {
         // The package has no record for this second partition. Its file system type is checked
         // all the same, so one bad partition description stops the update of its neighbour.
         h.partitions[1].kind = 1;
         h.partitions[1].fs_type = 3;
       },
       KV_ERR_FS_TYPE, "KV Error - 80010079 - Invalid partition file system type 0x3\n"},
      {"kind 5 with a delta", [] { return one_component(with({image_record()})); },
       [](InstallerHarness& h) { h.partitions[0].kind = 5; }, KV_ERR_INTERNAL, "KV Error - 8008000c - (Internal) 0x0"},
  };
  for (const Case& c : cases) {
    // A new harness for each case keeps traces, flash log and partition changes of one case out of
    // the next.
    InstallerHarness h(kBlock, Bytes(8 * kBlock, 0x33), 4, {u"amss", u"boot"});
    h.flash.delta = c.package();
    // Must come after the delta is stored and before the run, because it edits the partition table
    // that the run reads.
    if (c.setup) c.setup(h);
    EXPECT_EQ(h.run(KV_OP_UPDATE), c.status) << c.what;
    if (c.trace) {
      std::string want = c.trace, got = last_error(h);
      // The prefix form serves messages whose tail is left open, such as the CRC values of a
      // signature mismatch. Without the star the whole text must match, including the final
      // newline.
      if (want.back() == '*')
        EXPECT_EQ(got.rfind(want.substr(0, want.size() - 1), 0), 0u) << c.what << ": " << got;
      else
        EXPECT_EQ(got, want) << c.what;
    }
    EXPECT_TRUE(h.flash.log.empty()) << c.what;
    // The result words keep their fill value on a refusal. This differs from a run that finds
    // relevant deltas but no partition to update, which clears them to 0.
    EXPECT_EQ(h.result[0], 0xCAFEF00Du) << c.what;
  }
}

TEST(InstallerPackageChecks, RecordsFollowAtPaddedOffsets) {
  // Parts of 5 bytes and 3 characters: the second record starts at the
  // padded offset.
  Record a = image_record(u"amss");
  // Lengths of 5, 3 and 7 bytes are not multiples of 4. If the parser skipped the padding, it
  // would read the second record from the wrong place and partition 1 would not become relevant.
  a.attr1 = Bytes(5, 1);
  a.attr2 = Bytes(3, 2);
  a.path1 = u"/x";
  a.source3 = u"boot";
  a.data1 = Bytes(7, 3);
  Record b = image_record(u"boot");
  b.action = 0;
  b.path2 = u"/odd";
  InstallerHarness h(kBlock, Bytes(8 * kBlock, 0x33), 4, {u"amss", u"boot", u"apps"});
  h.flash.delta = one_component(with({a, b}));
  ASSERT_EQ(h.run(KV_OP_UPDATE), 0u);
  EXPECT_EQ(h.partitions[0].relevant, 1u);
  EXPECT_EQ(h.partitions[1].relevant, 1u);
  EXPECT_EQ(h.partitions[2].relevant, 0u);
  EXPECT_TRUE(h.traced("KV_Trace message ==> Performing file update on files of partition No. 1\n"));
  // Both partitions go through the file update step, yet nothing is written, because the deltas
  // have a new size of zero.
  EXPECT_TRUE(h.flash.log.empty());
  // Weights of 4096 each (total 8192): the empty image deltas report
  // nothing, so the update range ends at the final 100.
  EXPECT_EQ(h.flash.progress, (std::vector<uint32_t>{0, 5, 20, 100}));
}

// The changed magic does not count as a damaged package. The engine takes the data for a component
// delta without a package around it and refuses it with a status of its own.
TEST(InstallerPackageChecks, ChangedMagicMeansABareComponentDelta) {
  PackageOptions o;
  o.bare_magic_change = true;
  InstallerHarness h(kBlock, Bytes(8 * kBlock, 0x33), 4);
  h.flash.delta = one_component(with({image_record()}), o);
  EXPECT_EQ(h.run(KV_OP_UPDATE), KV_ERR_BARE_DELTA);
  EXPECT_TRUE(h.flash.log.empty());
}

TEST(InstallerPackageChecks, KindChecksRunForEveryPartition) {
  struct KindCase {
    uint32_t kind, type, status;
    const char* trace;
  };
  // These values go to partition 1, for which the package has no record. Kind 5 passes here but is
  // an internal error in the malformed package test, where that partition has a delta. Types
  // appear in hexadecimal, so 11 is traced as 0xb and 12 as 0xc.
  const KindCase cases[] = {
      {1, 0, KV_ERR_NOT_SERVED, nullptr},
      {1, 2, KV_ERR_NOT_SERVED, "KV Error - 8008000d - (Internal) 0x2\n"},
      {1, 11, KV_ERR_NOT_SERVED, "KV Error - 8008000d - (Internal) 0xb\n"},
      {1, 5, KV_ERR_FS_TYPE, "KV Error - 80010079 - Invalid partition file system type 0x5\n"},
      {1, 12, KV_ERR_FS_TYPE, "KV Error - 80010079 - Invalid partition file system type 0xc\n"},
      {2, 7, KV_ERR_NOT_SERVED, "KV Error - 8008000d - (Internal) 0x7\n"},
      {5, 0, 0, nullptr},  // untouched: passes
      {0, 0, 0, nullptr},
  };
  for (const KindCase& c : cases) {
    InstallerHarness h(kBlock, Bytes(8 * kBlock, 0x33), 4, {u"amss", u"boot"});
    h.flash.delta = one_component(with({image_record()}));
    h.partitions[1].kind = c.kind;
    h.partitions[1].fs_type = c.type;
    h.partitions[1].compression_type = 4;  // refused only with a relevant delta
    EXPECT_EQ(h.run(KV_OP_UPDATE), c.status) << c.kind << "/" << c.type;
    if (c.trace) {
      EXPECT_EQ(last_error(h), c.trace);
    }
    if (c.status == 0) {
      // The checks on partition 1 do not hold up partition 0, which is still marked relevant.
      EXPECT_EQ(h.partitions[0].relevant, 1u);
      EXPECT_EQ(h.partitions[1].relevant, 0u);
      EXPECT_TRUE(h.traced("KV_Trace message ==> No call for update in partition No. 1, because there are no relevant deltas\n"));
    }
  }
}

TEST(InstallerPackageRelevance, NoRelevantDeltaReturnsAtOnceTouchingNothing) {
  struct RelCase {
    const char* what;
    uint32_t ids, wanted, entry_flags;
  };
  // Bit 1 has the value 2. Wanted kind 1 with entry flags 2 finds the bit set, and wanted kind 0
  // with flags 0 finds it clear, so both reject the entry. The first row fails earlier, because no
  // component id is accepted.
  const RelCase cases[] = {
      {"empty accepted list", 0, 1, 0},
      {"kind 1 wants bit 1 clear", 1, 1, 2},
      {"kind 0 wants bit 1 set", 1, 0, 0},
      {"other wanted kinds select nothing", 1, 2, 0},
  };
  for (const RelCase& c : cases) {
    InstallerHarness h(kBlock, Bytes(8 * kBlock, 0x33), 4);
    Entry e;
    e.flags = c.entry_flags;
    h.flash.delta = kvpkg::write_package({kvpkg::write_component(with({image_record()}))}, {e});
    h.params->component_id_count = c.ids;
    h.params->wanted_kind = c.wanted;
    // A run that gets past the relevance check sets this field to 0 or 1, so a surviving 7 proves
    // that the partition table was not touched.
    h.partitions[0].relevant = 7;
    EXPECT_EQ(h.run(KV_OP_UPDATE), 0u) << c.what;
    EXPECT_TRUE(h.flash.progress.empty()) << c.what;
    EXPECT_EQ(h.result[0], 0xCAFEF00Du) << c.what;
    EXPECT_EQ(h.result[1], 0xCAFEF00Du) << c.what;
    EXPECT_EQ(h.partitions[0].relevant, 7u) << c.what;
    EXPECT_TRUE(h.flash.log.empty());
  }
}

TEST(InstallerPackageRelevance, RelevantDeltasWithoutRecordsForTheDeviceReportProgressAndClearTheResult) {
  InstallerHarness h(kBlock, Bytes(8 * kBlock, 0x33), 4);
  // The component delta is relevant although it holds no records. The run therefore goes past the
  // early return of the previous test: it reports progress 0 and 100 and resets the result words
  // and the relevant field.
  h.flash.delta = one_component(with({}));
  EXPECT_EQ(h.run(KV_OP_UPDATE), 0u);
  EXPECT_EQ(h.flash.progress, (std::vector<uint32_t>{0, 100}));
  EXPECT_EQ(h.result[0], 0u);
  EXPECT_EQ(h.result[1], 0u);
  EXPECT_EQ(h.partitions[0].relevant, 0u);
  EXPECT_TRUE(h.traced("\nKV_Trace message ==> No partition to update on the handset\n"));
}

TEST(InstallerPackageRelevance, LookupAnswersTheComponentOfEachRelevantIndex) {
  // Entries: id 1 kind 1, id 2 kind 1, id 1 kind 0, id 3 kind 1 (with items),
  // id 1 kind 1 again.
  std::vector<Bytes> components;
  for (int i = 0; i < 5; ++i) components.push_back(kvpkg::write_component(with({image_record()})));
  std::vector<Entry> entries(5);
  // The differing item counts give the entries different lengths, so the lookup has to step over
  // the items to find the next entry. Only the third entry has bit 1 set, which makes it the
  // single match for wanted kind 0.
  const uint32_t ids[5] = {1, 2, 1, 3, 1}, flags[5] = {0, 0, 2, 0, 0}, items[5] = {0, 3, 1, 2, 0};
  for (int i = 0; i < 5; ++i) {
    entries[i].component_id = ids[i];
    entries[i].flags = flags[i];
    entries[i].items = items[i];
    entries[i].component = i;
  }
  std::vector<uint32_t> offsets;
  PackageOptions o;
  o.split_counts = true;
  InstallerHarness h(kBlock, Bytes(8 * kBlock, 0x33), 4);
  h.flash.delta = kvpkg::write_package(components, entries, o, &offsets);
  // The lookup is called directly and not through the harness's run, so the simulated flash it
  // reads from has to be selected here.
  kvsim::current = &h.flash;
  struct Lookup {
    std::vector<uint32_t> accepted;
    uint32_t wanted;
    std::vector<int> expected;  // entry indices of relevant indices 0, 1, ...
  };
  // Matches are numbered in package order, not in the order of the accepted ids: accepting 3 and 2
  // gives entry 1 (id 2) first and then entry 3 (id 3).
  const Lookup lookups[] = {
      {{1}, 1, {0, 4}},
      {{1}, 0, {2}},
      {{3, 2}, 1, {1, 3}},
      {{1, 2, 3}, 1, {0, 1, 3, 4}},
      {{}, 1, {}},
      {{9}, 1, {}},
  };
  for (const Lookup& l : lookups) {
    // Goes one index past the last match, which must report that there are no more deltas. With
    // nothing expected, index 0 already has to give that status.
    for (size_t i = 0; i <= l.expected.size(); ++i) {
      uint32_t offset = 0, size = 0;
      uint32_t status = dp_get_component_delta(static_cast<uint32_t>(i), &offset, &size, l.accepted.data(),
                                               static_cast<uint32_t>(l.accepted.size()), l.wanted);
      if (i == l.expected.size()) {
        EXPECT_EQ(status, KV_ERR_NO_MORE_DELTAS);
        continue;
      }
      ASSERT_EQ(status, 0u);
      EXPECT_EQ(offset, offsets[l.expected[i]]);
      EXPECT_EQ(size, components[l.expected[i]].size());
    }
  }
  // The harness is local to this test, so the pointer must not outlive it.
  kvsim::current = nullptr;
}

}  // namespace

namespace {

// Mutated packages whose signatures are made valid again, so that every
// field reaches the parsers: each run ends with a status or succeeds, and
// never reads or writes out of bounds (the sanitizer builds check that).
TEST(InstallerPackageChecks, MutatedFieldsBehindValidSignaturesAreHandled) {
  Record a = image_record(u"amss");
  a.source3 = u"boot";
  a.path1 = u"/x";
  a.attr1 = Bytes(5, 1);
  Record b = image_record(u"boot");
  b.action = 0;
  Component c = with({a, b});
  c.part2 = Bytes(40, 7);
  const Bytes component = kvpkg::write_component(c);
  std::vector<uint32_t> offsets;
  const Bytes clean = kvpkg::write_package({component}, {Entry()}, PackageOptions(), &offsets);
  const uint32_t at = offsets[0], size = static_cast<uint32_t>(component.size());
  // A fixed seed makes a failing round repeatable. The generator wraps modulo 2 to the 32, and the
  // shift drops its low bits, which repeat after short periods.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  auto put = [](Bytes& d, size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[o + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  int succeeded = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes d = clean;
    // Mostly header and record words, sometimes any byte.
    const uint32_t whole = static_cast<uint32_t>(d.size() - 4);
    // One round in three may change bytes up to the trailer, the others only the first 700. The
    // trailer is left out because it is recomputed below.
    const uint32_t span = round % 3 == 0 || whole < 700 ? whole : 700;
    for (int k = 0; k < 1 + round % 4; ++k) {
      uint32_t o = next() % span;
      // In one round of five an aligned word is replaced, by all ones in about a third of cases
      // and otherwise by a value below 300, to hit counts and lengths. Elsewhere one byte is XORed
      // with 1 to 255, never 0, so that step always changes it.
      if (round % 5 == 0 && o + 4 <= d.size() - 4) put(d, o & ~3u, next() % 3 == 0 ? 0xFFFFFFFFu : next() % 300);
      else d[o] ^= static_cast<uint8_t>(1 + next() % 255);
    }
    // The component signature comes first, because the package trailer on the next line also
    // covers its bytes. In the other order the trailer would be stale and the run would end at the
    // package check.
    put(d, at, kvpkg::crc32(d.data() + at + 4, size - 4));
    put(d, d.size() - 4, kvpkg::crc32(d.data(), d.size() - 4));
    InstallerHarness h(kBlock, Bytes(8 * kBlock, 0x33), 4, {u"amss", u"boot"});
    h.flash.delta = d;
    const uint32_t status = h.run(KV_OP_UPDATE);
    if (status == 0) ++succeeded;
    EXPECT_EQ(h.flash.out_of_range_writes, 0) << round;
  }
  // Together the two bounds guard the test itself: some mutated packages must still install and
  // some must be refused. If all went one way, the mutations would be harmless or would never get
  // past the first checks.
  EXPECT_GT(succeeded, 0);
  EXPECT_LT(succeeded, 400);
}

}  // namespace
