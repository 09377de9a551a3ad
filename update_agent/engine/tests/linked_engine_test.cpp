// The engine as a program outside the project links it: its libraries in a
// plain link, no link option and no set-up call before KV_Install. Such a
// program applies a deployment package (the installer's road) and
// compressed sections (the compressed-image path) of every compression type
// the engine supports with its default codec.
#include <gtest/gtest.h>

#include <string>

#include "comp_delta.h"
#include "delta_scripts.h"
#include "engine/kv_engine.h"
#include "image_harness.h"
#include "installer_harness.h"
#include "kvgen.h"
#include "package_writer.h"

namespace {

constexpr uint32_t kSector = 4096;
constexpr uint32_t kBlock = 1024;

// Text then ARM-like code, in 4 KiB chunks, edited in place.
comp_gen::Image compressed_old_image() {
  comp_gen::ImageSpec spec;
  spec.segments.resize(2);
  spec.segments[0].gap = 300;
  spec.segments[0].content = codec_test::make_text(20000, 7);
  spec.segments[1].gap = 41;
  spec.segments[1].content = codec_test::make_arm_code(9000, 8);
  return comp_gen::make_image(spec);
}

comp_gen::Built compressed_delta(uint32_t type) {
  const comp_gen::Image old_image = compressed_old_image();
  comp_gen::SectionSpec spec =
      comp_gen::edited_section(old_image, type, comp_gen::edit_in_place, comp_gen::Order::kShuffled);
  return comp_gen::built_delta(comp_gen::make_section(old_image, spec), old_image.physical(), kSector, kBlock);
}

kvgen::Bytes package_of(const kvgen::Bytes& delta, uint32_t target_size) {
  kvpkg::Component component;
  kvpkg::Record record;
  record.partition = u"amss";
  record.payload = delta;
  record.target_size = target_size;
  component.records.push_back(record);
  return kvpkg::write_package({kvpkg::write_component(component)}, {kvpkg::Entry()});
}

TEST(LinkedEngine, AppliesADeploymentPackage) {
  const scripts::Case* found = nullptr;
  const std::vector<scripts::Case> table = scripts::table(2048, 12);
  for (const scripts::Case& c : table)
    if (c.name == "shift_insert") found = &c;
  ASSERT_NE(found, nullptr);
  kvgen::DeltaOptions options;
  options.sector_size = 2048;
  options.block_size = kBlock;
  options.flags = found->flags;
  options.multi_section = found->multi;
  const kvgen::Bytes old_image = scripts::random_bytes(18 * 2048, 77);
  const kvgen::Delta delta = kvgen::write_delta(old_image, found->sections, options);
  const kvgen::Bytes expected = kvgen::expected_image(old_image, found->sections, options);
  InstallerHarness h(kBlock, old_image, delta.num_buffers * 2 + 2);
  h.flash.delta = package_of(delta.bytes, static_cast<uint32_t>(expected.size()));
  ASSERT_EQ(h.run(KV_OP_UPDATE), 0u);
  EXPECT_EQ(h.flash.image, expected);
  EXPECT_EQ(h.result_value(), 8969u);
}

TEST(LinkedEngine, AppliesCompressedDeltasBareAndInAPackage) {
  for (uint32_t type : {1u, 4u, 6u, 11u}) {
    SCOPED_TRACE(type);
    const comp_gen::Built b = compressed_delta(type);
    {
      ImageHarness h(kBlock, b.device, b.backup_blocks());
      h.flash.delta = b.delta.bytes;
      ASSERT_EQ(h.run(KV_OP_UPDATE, -1, false, 8u << 20), 0u);
      EXPECT_EQ(h.flash.image, b.expected);
    }
    {
      InstallerHarness h(kBlock, b.device, b.backup_blocks());
      h.flash.delta = package_of(b.delta.bytes, static_cast<uint32_t>(b.expected.size()));
      ASSERT_EQ(h.run(KV_OP_UPDATE, -1, false, 8u << 20), 0u);
      EXPECT_EQ(h.flash.image, b.expected);
    }
  }
}

}  // namespace
