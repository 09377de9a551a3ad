// Kept section states of a staged update: states saved per section, sorted
// by section base, and applied by section number in the second stage.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "engine/compressed/comp_staged.h"
#include "engine/kv_engine.h"
#include "engine/mal.h"
#include "kvsim.h"

namespace {

std::vector<uint32_t> g_applied;
std::vector<uint32_t> g_bases;
uint32_t g_fail_at = 0xFFFFFFFFu;

uint32_t record_pass(void) {
  g_applied.push_back(vcmG.current_section);
  g_bases.push_back(vcmG.section_base);
  // The live layouts are linked to each other and to the live state.
  EXPECT_EQ(comp_target_layout.other, &comp_source_layout);
  EXPECT_EQ(comp_source_layout.other, &comp_target_layout);
  EXPECT_EQ(comp_target_layout.core, &vcmG);
  // Each section's own layouts travel with its state.
  EXPECT_EQ(comp_target_layout.sector_count, 100 + vcmG.current_section);
  EXPECT_EQ(comp_source_layout.sector_count, 200 + vcmG.current_section);
  return vcmG.current_section == g_fail_at ? KV_ERR_CORRUPT : 0;
}

struct StagedTest : ::testing::Test {
  kvsim::LowMemory ram{1u << 20};
  void SetUp() override {
    memset(&vcmG, 0, sizeof(vcmG));
    mal_create(ram.data(), ram.free_size());
    mal_create_internal(nullptr, 0);
    memset(&comp_target_layout, 0, sizeof(comp_layout));
    memset(&comp_source_layout, 0, sizeof(comp_layout));
    g_applied.clear();
    g_bases.clear();
    g_fail_at = 0xFFFFFFFFu;
  }
  // First stage: section s at base bases[s], compression types[s].
  void first_stage(const std::vector<uint32_t> &bases, const std::vector<uint32_t> &types) {
    ASSERT_EQ(staged_alloc((uint32_t)bases.size()), 0u);
    for (uint32_t s = 0; s < bases.size(); s++) {
      vcmG.current_section = (uint16_t)s;
      vcmG.section_base = bases[s];
      vcmG.compression = types[s];
      comp_target_layout.sector_count = 100 + s;
      comp_source_layout.sector_count = 200 + s;
      staged_save(s);
    }
    staged_sort();
  }
};

TEST_F(StagedTest, OutOfOrderSectionsAreAppliedBySectionNumber) {
  first_stage({0x30000, 0x10000, 0x20000}, {1, 3, 0});
  // Sorted by base: the kept states are now sections 1, 2, 0.
  EXPECT_EQ(comp_staged.cores[0].current_section, 1);
  EXPECT_EQ(comp_staged.cores[1].current_section, 2);
  EXPECT_EQ(comp_staged.cores[2].current_section, 0);
  EXPECT_EQ(comp_staged.layouts[0].sector_count, 101u);
  EXPECT_EQ(comp_staged.layouts[1].other, &comp_staged.layouts[0]);
  EXPECT_EQ(staged_find(0), 2);
  EXPECT_EQ(staged_find(7), -1);
  EXPECT_EQ(staged_second_stage(100, 0x55, record_pass), 0u);
  // Section 2 is uncompressed: only 0 and 1 run the update pass, in order.
  EXPECT_EQ(g_applied, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(g_bases, (std::vector<uint32_t>{0x30000, 0x10000}));
  // Done sections are kept again, marked as wholly new.
  EXPECT_EQ(comp_staged.cores[2].resume_position, 0x7FFFFFFFu);
  EXPECT_EQ(comp_staged.cores[0].resume_position, 0x7FFFFFFFu);
  EXPECT_EQ(comp_staged.cores[0].user, 0x55u);
}

TEST_F(StagedTest, OneSectionUsesTheLiveRecords) {
  first_stage({0x1000}, {1});
  EXPECT_EQ(comp_staged.cores, nullptr);
  EXPECT_EQ(staged_find(0), 0);
  EXPECT_EQ(staged_second_stage(100, 0, record_pass), 0u);
  EXPECT_EQ(g_applied, (std::vector<uint32_t>{0}));
  EXPECT_EQ(comp_staged.source_table[0], &comp_source_layout);
}

TEST_F(StagedTest, AFailedPassEndsTheStageAndKeepsTheStates) {
  first_stage({0x2000, 0x1000, 0x3000}, {1, 1, 1});
  g_fail_at = 1;
  EXPECT_EQ(staged_second_stage(100, 0, record_pass), KV_ERR_CORRUPT);
  EXPECT_EQ(g_applied, (std::vector<uint32_t>{0, 1}));
  // Section 2 was never reached: its kept state is unchanged.
  EXPECT_EQ(comp_staged.cores[staged_find(2)].resume_position, 0u);
}

TEST_F(StagedTest, NoSectionsReturnsTheStoredStatus) {
  ASSERT_EQ(staged_alloc(0), 0u);
  vcmG.status = 0x80000123u;
  EXPECT_EQ(staged_second_stage(100, 0, record_pass), 0x80000123u);
}

}  // namespace
