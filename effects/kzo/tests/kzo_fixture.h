// Loads libkzowrapper like the framework, and reaches the stand-in
// component's journal and fault knobs.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "effect_host.h"
#include "kzo20_test_control.h"
#include "kzo_context.h"
#include "log_capture.h"

namespace effects_test {

// Loads the effect library under test and the component behind it, and gives tests handles to
// drive the one and controls to observe the other. The controls find the component's test
// functions by symbol name, and the fixture resets them before and after each test. Handles from
// create are recorded, so TearDown can release what a test left open and then check that no
// component instance is still alive.
inline const effect_uuid_t kKzoUuid = {0x7c892a40, 0xa1ed, 0x11e0, 0xb578, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b}};

enum { KZO_RARAM_CUR_PRESET = 0, KZO_RARAM_GET_NUM_OF_PRESET = 1, KZO_RARAM_GET_PRESET_NAME = 2 };

class Kzo20Control {
public:
    Kzo20Control() {
        handle_ = dlopen(KZO20_COMPONENT_PATH, RTLD_NOW | RTLD_GLOBAL);
        if (!handle_) return;
        reset_ = reinterpret_cast<kzo20_reset_fn>(dlsym(handle_, "kzo20_test_reset"));
        fault_ = reinterpret_cast<kzo20_set_fault_fn>(dlsym(handle_, "kzo20_test_set_fault"));
        journal_ = reinterpret_cast<kzo20_journal_fn>(dlsym(handle_, "kzo20_test_journal"));
        instances_ = reinterpret_cast<kzo20_instances_fn>(dlsym(handle_, "kzo20_test_instances"));
        gains_ = static_cast<const int32_t *>(dlsym(handle_, "kzo20_mode_gain"));
    }
    // A failed dlopen or a missing symbol leaves a null pointer here. The other methods call
    // through these pointers unchecked, so this must hold before they are used.
    bool ok() const { return reset_ && fault_ && journal_ && instances_ && gains_; }
    void reset() { reset_(); }
    void fault(int which, int32_t value) { fault_(which, value); }
    int instances() { return instances_(); }
    int32_t gain(uint32_t mode) const { return gains_[mode]; }
    std::vector<std::string> journal() {
        // The first call passes no buffer and only learns the length. The second needs one byte
        // more for the NUL, which the resize then drops.
        size_t n = journal_(nullptr, 0);
        std::string text(n + 1, '\0');
        journal_(&text[0], text.size());
        text.resize(n);
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    void *handle_ = nullptr;
    kzo20_reset_fn reset_ = nullptr;
    kzo20_set_fault_fn fault_ = nullptr;
    kzo20_journal_fn journal_ = nullptr;
    kzo20_instances_fn instances_ = nullptr;
    const int32_t *gains_ = nullptr;
};

class KzoTest : public ::testing::Test {
protected:
    void SetUp() override {
        lib_ = std::make_unique<EffectLibrary>(KZO_LIBRARY_PATH);
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
        ASSERT_TRUE(omx_.ok()) << "component controls not found";
        omx_.reset();
        // Clearing last keeps messages logged while loading out of the test's own checks.
        log_.clear();
    }
    void TearDown() override {
        omx_.reset();
        // Releases the newest handle first, while lib_ is still loaded.
        for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) EXPECT_EQ(lib_->info()->release_effect(*it), 0);
        EXPECT_EQ(omx_.instances(), 0);
    }
    Effect create() {
        effect_handle_t h = nullptr;
        EXPECT_EQ(lib_->info()->create_effect(&kKzoUuid, 3, 4, &h), 0);
        handles_.push_back(h);
        return Effect(h);
    }
    // Creates and initialises an instance that owns the component.
    Effect create_ready() {
        Effect e = create();
        // Starts at -1 so that a reply the command never wrote fails the check below.
        int32_t reply = -1;
        EXPECT_EQ(e.init(&reply), 0);
        EXPECT_EQ(reply, 0);
        return e;
    }
    void release(Effect e) {
        for (size_t i = 0; i < handles_.size(); ++i)
            if (handles_[i] == e.handle()) {
                // Taken off the list first, or TearDown would release the same handle again.
                handles_.erase(handles_.begin() + long(i));
                break;
            }
        EXPECT_EQ(lib_->info()->release_effect(e.handle()), 0);
    }
    // Works because the handle points at the start of the context, whose interface pointer comes
    // first.
    static KzoContext *ctx(const Effect &e) { return reinterpret_cast<KzoContext *>(e.handle()); }
    int32_t set_preset(const Effect &e, uint16_t preset) {
        // The parameter is one 32-bit word and the value a 16-bit preset, hence the size 2.
        return e.set_param({KZO_RARAM_CUR_PRESET}, &preset, 2);
    }

    LogCapture log_;
    Kzo20Control omx_;
    std::unique_ptr<EffectLibrary> lib_;
    std::vector<effect_handle_t> handles_;
};

inline std::vector<std::string> lines_matching(const std::vector<std::string> &all, const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &l : all)
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
}

}  // namespace effects_test
