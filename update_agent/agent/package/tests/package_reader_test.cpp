// Package reader: both layouts, the table checks with their raw lines, and
// malformed sizes refused without reading outside the loaded package.
#include <string.h>

#include "package_fixture.h"

using pkggen::Layout;
using pkggen::Recipe;

namespace {

// The well-formed base that the refusal tests spoil one field at a time: a single image increment
// of type 2, MetaInfo and a 256-byte signature. Only the flag-clear layout gets a pre_meta part.
Recipe amss_package(bool flag) {
  Recipe s;
  s.security_flag = flag;
  s.increments = {increment(2, 1000)};
  s.meta = pkggen::meta_info("SW1", "V", "R");
  s.signature = filled(256, 9);
  if (!flag) s.pre_meta = {1, 2, 3};
  return s;
}

}  // namespace

TEST_F(PackageTest, FlagSetLayout) {
  Layout l;
  std::vector<uint8_t> bytes = pkggen::build(amss_package(true), &l);
  ASSERT_EQ(bytes.size(), read(bytes));
  EXPECT_TRUE(raw_lines().empty());
  // The package size leaves out the 36-byte header. The 48 is the table with one record: 32 fixed
  // bytes plus 16 for each record.
  EXPECT_EQ(48u + 1000u + l.signature_size + (uint32_t)amss_package(true).meta.size(), l.package_size);
  EXPECT_EQ(36u, offset_of(info.table));
  EXPECT_EQ(l.package_size, info.package_size);
  // The table starts at 36 and its first record lies 20 bytes into it, hence 56. record[] and
  // data[] are indexed by increment type, not by position in the table.
  EXPECT_EQ(56u, offset_of(info.record[2]));
  EXPECT_EQ(l.data[0], offset_of(info.data[2]));
  EXPECT_EQ(0, memcmp(package_ptr(info.data[2]), amss_package(true).increments[0].data.data(), 1000));
  for (uint32_t t : {0u, 1u, 3u, 4u, 5u, 6u}) {
    EXPECT_EQ(0u, info.record[t]);
    EXPECT_EQ(0u, info.data[t]);
  }
  EXPECT_EQ(l.meta, offset_of(info.meta));
  EXPECT_EQ(amss_package(true).meta.size(), info.meta_size);
  // With the flag set, word20 and word21 hold the signature's size and address, and the separate
  // signature fields stay 0. With the flag clear the same two words describe the part behind the
  // MetaInfo instead.
  EXPECT_EQ(256u, info.word20);
  EXPECT_EQ(l.signature, offset_of(info.word21));
  EXPECT_EQ(0u, info.pre_meta);
  EXPECT_EQ(0u, info.signature);
  EXPECT_EQ(0u, info.signature_size);
}

TEST_F(PackageTest, FlagClearLayout) {
  Layout l;
  std::vector<uint8_t> bytes = pkggen::build(amss_package(false), &l);
  ASSERT_EQ(bytes.size(), read(bytes));
  EXPECT_EQ(3u, info.pre_meta_size);
  EXPECT_EQ(l.pre_meta, offset_of(info.pre_meta));
  EXPECT_EQ(l.meta, offset_of(info.meta));
  EXPECT_EQ(4u, info.word20);  // z
  EXPECT_EQ(l.post_meta, offset_of(info.word21));
  EXPECT_EQ(256u, info.signature_size);
  EXPECT_EQ(l.signature, offset_of(info.signature));
}

// Data parts lie in the order of the records, not of the types: here 5, 0, 6, 3. With the flag
// set, the type 6 record has a size of 5000 but no bytes in the package, so the reader must not
// advance by that size, or the data of type 3 would be looked for 5000 bytes too far.
TEST_F(PackageTest, DataFollowsRecordOrder) {
  for (bool flag : {true, false}) {
    Recipe s;
    s.security_flag = flag;
    s.increments = {increment(5, 100), increment(0, 33), flag ? external(5000) : increment(6, 70), increment(3, 1)};
    s.signature = filled(256, 1);
    Layout l;
    std::vector<uint8_t> bytes = pkggen::build(s, &l);
    ASSERT_EQ(bytes.size(), read(bytes)) << flag;
    EXPECT_EQ(l.data[0], offset_of(info.data[5]));
    EXPECT_EQ(l.data[1], offset_of(info.data[0]));
    EXPECT_EQ(l.data[3], offset_of(info.data[3]));
    EXPECT_NE(0u, info.record[6]);
    if (flag) {
      EXPECT_EQ(0u, info.data[6]);  // external data is not in the package
    } else {
      EXPECT_EQ(l.data[2], offset_of(info.data[6]));
    }
    EXPECT_EQ(0, memcmp(package_ptr(info.data[3]), s.increments[3].data.data(), 1));
  }
}

// A missing signature is tolerated only because no image increment is present;
// MissingSignatureIsRefused covers the same gap with an image in the package. word20 then reports
// a signature size of 0, which the security check refuses later.
TEST_F(PackageTest, ExternalOnlyWithoutSignatureIsAcceptedWithAWarning) {
  Recipe s;
  s.increments = {external(0x100000)};
  std::vector<uint8_t> bytes = pkggen::build(s);
  ASSERT_EQ(bytes.size(), read(bytes));
  EXPECT_TRUE(fake::logged("No Security in Package - but no image increments\n"));
  EXPECT_EQ("WARN ", fake::tag_of("No Security in Package - but"));
  EXPECT_EQ(0u, info.word20);
}

TEST_F(PackageTest, MissingSignatureIsRefused) {
  for (bool flag : {true, false}) {
    Recipe s = amss_package(flag);
    s.signature.clear();
    EXPECT_EQ(0u, read(pkggen::build(s))) << flag;
    EXPECT_TRUE(fake::logged("No Security in Package\n"));
  }
}

// One broken field and the exact raw line it gives.
struct NgCase {
  const char *name;
  // Picks the layout of amss_package that spoil then changes, so each case differs from an
  // accepted package only in what spoil sets.
  bool flag;
  void (*spoil)(Recipe &);
  const char *raw;       // expected raw line, or null for none
  const char *message;   // expected tagged line, or null
};

// The magic is 16 characters with no terminator of its own, so the low byte of the version ends
// it: version 0x00010001 makes the string one character longer, while 0x00020000 passes as a
// string and fails as a number. The size limits are 0x9600000 (157286400) for an image and
// 0xC800000 (209715200) for external data, each tried one above. Cases that push an external
// record and still expect a later check set table_length to 64, that is 32 + 2 * 16. The duplicate
// line names the positions of both records, not their type.
const NgCase kNgCases[] = {
    {"magic", true, [](Recipe &s) { s.magic = "MSM-RADIO-UPDATX"; }, "NG[MSM-RADIO-UPDATX]\n", "Fail in reading cache header\n"},
    {"version_low_byte", true, [](Recipe &s) { s.version = 0x00010001; }, "NG[MSM-RADIO-UPDATE\x01]\n", nullptr},
    {"version", true, [](Recipe &s) { s.version = 0x00020000; }, "NG[00020000]\n", nullptr},
    {"reserved_word", true, [](Recipe &s) { s.reserved_word = 2; }, "NG[00000002]\n", nullptr},
    {"reserved_word_one", true, [](Recipe &s) { s.reserved_word = 1; }, nullptr, nullptr},
    {"bytes_to_load_zero", true, [](Recipe &s) { s.bytes_to_load = 0; }, nullptr, "Size of update package header is 0\n"},
    {"bytes_to_load_negative", true, [](Recipe &s) { s.bytes_to_load = -5; }, nullptr, "Size of update package header is 0\n"},
    {"word1", true, [](Recipe &s) { s.word1 = 2; }, "NG[2]\n", "Corrupt update package header\n"},
    {"word2", true, [](Recipe &s) { s.word2 = 8; }, "NG[8]\n", nullptr},
    {"word3", true, [](Recipe &s) { s.word3 = 0x20000; }, "NG[131072]\n", nullptr},
    {"eight_records", true, [](Recipe &s) { s.count = 8; }, nullptr, "Corrupt update package header\n"},
    {"type_seven", true, [](Recipe &s) { s.increments[0].type = 7; }, "NG[0][7]\n", nullptr},
    {"image_data_limit", true, [](Recipe &s) { s.increments[0].data_size = 0x9600001; }, "NG[157286401]\n", nullptr},
    {"external_data_limit", true, [](Recipe &s) { s.increments.push_back(external(0xC800001)); s.table_length = 64; },
     "NG[209715201]\n", nullptr},
    {"external_min_size", true, [](Recipe &s) { s.increments.push_back(external(10)); s.increments[1].min_image_size = 5; },
     "NG[5]\n", nullptr},
    {"external_reserved", true, [](Recipe &s) { s.increments.push_back(external(10)); s.increments[1].reserved = 9; },
     "NG[9]\n", nullptr},
    {"duplicate_type", true, [](Recipe &s) { s.increments.push_back(increment(2, 4)); }, "NG[0][1]\n", nullptr},
    {"no_meta", true, [](Recipe &s) { s.y_word = 0; }, "NG[0]\n", nullptr},
    {"no_post_meta", false, [](Recipe &s) { s.post_meta.clear(); }, "NG[0]\n", nullptr},
    {"table_length", true, [](Recipe &s) { s.table_length = 49; }, "NG[48][49]\n", nullptr},
    // The limits themselves pass the table check; the package is then too small.
    {"image_data_at_limit", true, [](Recipe &s) { s.increments[0].data_size = 0x9600000; }, nullptr, nullptr},
};

TEST_F(PackageTest, TableChecksAndTheirRawLines) {
  for (const NgCase &c : kNgCases) {
    Recipe s = amss_package(c.flag);
    c.spoil(s);
    uint32_t got = read(pkggen::build(s));
    std::vector<std::string> raw = raw_lines();
    // The one accepted entry in the table: a reserved word of 1 passes, while 2 is refused.
    if (!strcmp(c.name, "reserved_word_one")) {
      EXPECT_NE(0u, got) << c.name;
      EXPECT_TRUE(raw.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(0u, got) << c.name;
    if (!strcmp(c.name, "image_data_at_limit")) {
      ASSERT_EQ(1u, raw.size()) << c.name;
      // The sum is 157286400 plus the table, MetaInfo and signature, so only its leading digits
      // are compared.
      EXPECT_EQ(0u, raw[0].find("NG[15728")) << raw[0];  // NG[used][package size]
      continue;
    }
    if (c.raw) {
      ASSERT_EQ(1u, raw.size()) << c.name;
      EXPECT_EQ(c.raw, raw[0]) << c.name;
    } else {
      // The message is evaluated only when the check fails, so raw[0] is not touched while raw is
      // empty.
      EXPECT_TRUE(raw.empty()) << c.name << ": " << raw[0];
    }
    if (c.message) {
      EXPECT_TRUE(fake::logged(c.message)) << c.name;
    }
  }
}

// The first build is there to learn the natural size; the second declares one byte less with the
// same contents. The raw line must then give both numbers, the needed size first. The signature is
// left out, yet the size check has to speak first, since exactly one raw line is expected.
TEST_F(PackageTest, ContentsLargerThanThePackage) {
  Layout l;
  Recipe s = amss_package(true);
  s.signature.clear();
  std::vector<uint8_t> bytes = pkggen::build(s, &l);
  uint32_t used = l.package_size;
  s.package_size = used - 1;
  bytes = pkggen::build(s, &l);
  EXPECT_EQ(0u, read(bytes));
  std::vector<std::string> raw = raw_lines();
  ASSERT_EQ(1u, raw.size());
  EXPECT_EQ("NG[" + std::to_string(used) + "][" + std::to_string(used - 1) + "]\n", raw[0]);
}

TEST_F(PackageTest, MalformedSizesAreRefusedBeforeReadingOutside) {
  // Each case aims at sums that would pass if done in 32 bits or without a lower bound. A
  // package_size of 0xFFFFFFF0 plus the 36-byte header wraps to 20, which looks smaller than what
  // was loaded. Seven records need 20 + 7 * 16 = 132 bytes of table, more than a package of 40
  // holds, and a package of 8 does not even reach the first record. Loading 40 bytes leaves 4
  // behind the header.
  struct {
    const char *name;
    void (*spoil)(Recipe &);
    const char *message;
  } cases[] = {
      {"package_size_wraps", [](Recipe &s) { s.package_size = 0xFFFFFFF0u; }, "Update Package size error\n"},
      {"bytes_to_load_short", [](Recipe &s) { s.bytes_to_load = 40; }, "Update Package size error\n"},
      {"bytes_to_load_header_only", [](Recipe &s) { s.bytes_to_load = 36; }, "Update Package size error\n"},
      {"bytes_to_load_past_cache", [](Recipe &s) { s.bytes_to_load = 0x7FFFFFFF; }, "Unable to allocate 2147483647 bytes\n"},
      {"count_past_package", [](Recipe &s) { s.count = 7; s.package_size = 40; }, "Corrupt update package header\n"},
      {"tiny_package", [](Recipe &s) { s.package_size = 8; }, "Corrupt update package header\n"},
      {"sizes_wrap_32_bits", [](Recipe &s) { s.x_word = 0xFFFFFFF0u; }, nullptr},
      {"meta_wraps_32_bits", [](Recipe &s) { s.y_word = 0xFFFFFFFFu; }, nullptr},
  };
  for (auto &c : cases) {
    // The x_word case runs on the flag-clear layout; the others use the flag-set one.
    Recipe s = amss_package(!strcmp(c.name, "sizes_wrap_32_bits") ? false : true);
    c.spoil(s);
    EXPECT_EQ(0u, read(pkggen::build(s))) << c.name;
    if (c.message) {
      EXPECT_TRUE(fake::logged(c.message)) << c.name;
    } else {
      std::vector<std::string> raw = raw_lines();
      ASSERT_EQ(1u, raw.size()) << c.name;
      // The sum stops at 0xFFFFFFFF instead of wrapping to a small value that would fit the
      // package; printed as a signed number that is -1.
      EXPECT_EQ(0u, raw[0].find("NG[-1][")) << raw[0];  // saturated sum
    }
  }
}

TEST_F(PackageTest, SlackBehindThePackageIsAllowed) {
  Recipe s = amss_package(true);
  s.slack = 100;
  std::vector<uint8_t> bytes = pkggen::build(s);
  // The result counts every loaded byte, slack included, so it may exceed the package size plus
  // header.
  EXPECT_EQ(bytes.size(), read(bytes));
}

TEST_F(PackageTest, ReaderArguments) {
  std::vector<uint8_t> bytes = pkggen::build(amss_package(true));
  pkgfake::cache() = bytes;
  uint8_t dummy;
  uint8_t *already = &dummy;
  // The pointer must be null on entry, so that a package already loaded is not lost; passing no
  // pointer at all is accepted, as the next call shows.
  EXPECT_EQ(0u, read_update_package(&header, &info, &already, pkgfake::read_from_cache));
  EXPECT_TRUE(fake::logged("cache_data_ptr already pointing to data\n"));
  EXPECT_EQ(bytes.size(), read_update_package(&header, &info, nullptr, pkgfake::read_from_cache));
  // 20 bytes are fewer than the 36-byte header, so the first read fails; the later case gets past
  // the header and fails on the full load.
  pkgfake::cache().resize(20);
  fake::clear_log();
  EXPECT_EQ(0u, read_update_package(&header, &info, nullptr, pkgfake::read_from_cache));
  EXPECT_TRUE(fake::logged("Failed to read update package header\n"));
  EXPECT_TRUE(fake::logged("Fail in reading cache header\n"));
  pkgfake::cache() = bytes;
  pkgfake::cache().resize(bytes.size() - 1);  // header fine, package short
  fake::clear_log();
  EXPECT_EQ(0u, read_update_package(&header, &info, nullptr, pkgfake::read_from_cache));
  EXPECT_TRUE(fake::logged("Could not read update package\n"));
}

TEST_F(PackageTest, ReadCacheFromThePartition) {
  std::vector<uint8_t> bytes = pkggen::build(amss_package(true));
  uint8_t buf[64];
  // The disk has no "cache" entry yet, so the lookup fails before any sector is read.
  EXPECT_EQ(-1, read_cache(buf, 36));
  EXPECT_TRUE(fake::logged("flash_find_ptn error\n"));
  flash_ptn cache = {"cache", 0x1801, 64};
  fake::disk().table.push_back(cache);
  // The image must reach the end of the partition, sector 0x1801 + 64, before the package is
  // copied in at the partition's first byte.
  fake::disk().sectors.resize((size_t)(0x1801 + 64) * 512, 0xFF);
  memcpy(fake::disk().sectors.data() + (size_t)0x1801 * 512, bytes.data(), bytes.size());
  ASSERT_EQ(bytes.size(), read_update_package(&header, &info, nullptr, read_cache));
  fake::clear_log();
  // One byte more than the partition's 64 * 512 = 32768.
  std::vector<uint8_t> big(64 * 512 + 1);
  EXPECT_EQ(-1, read_cache(big.data(), (uint32_t)big.size()));  // more than "cache" holds
  EXPECT_TRUE(fake::logged("flash_read_partition error[0]\n"));
  fake::disk().fail_reads = 1;
  EXPECT_EQ(-1, read_cache(buf, 36));
}
