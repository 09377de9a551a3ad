// Loads libsarvelwrapper like the framework and creates instances.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "effect_host.h"
#include "log_capture.h"
#include "sarvel_context.h"

namespace effects_test {

// Gives each test its own library object, an emptied log and a way to make instances. create()
// records the handle it gets, and TearDown releases the recorded handles while lib_ still holds
// the library, so a test must not release them itself.
inline const effect_uuid_t kSarvelUuid = {0xc3f00260, 0xe194, 0x11df, 0x8eb3,
                                          {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b}};

class SarvelTest : public ::testing::Test {
protected:
    void SetUp() override {
        lib_ = std::make_unique<EffectLibrary>(SARVEL_LIBRARY_PATH);
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
        ASSERT_NE(lib_->info(), nullptr);
        // Drops what loading logged, so a test sees just its own messages.
        log_.clear();
    }
    void TearDown() override {
        for (effect_handle_t h : handles_) lib_->info()->release_effect(h);
    }
    Effect create() {
        effect_handle_t h = nullptr;
        EXPECT_EQ(lib_->info()->create_effect(&kSarvelUuid, 1, 2, &h), 0);
        handles_.push_back(h);
        return Effect(h);
    }
    static SarvelContext *ctx(const Effect &e) { return reinterpret_cast<SarvelContext *>(e.handle()); }

    LogCapture log_;
    std::unique_ptr<EffectLibrary> lib_;
    std::vector<effect_handle_t> handles_;
};

}  // namespace effects_test
