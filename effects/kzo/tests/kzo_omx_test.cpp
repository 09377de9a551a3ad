// How libkzowrapper drives the OpenMAX component: the call sequences of
// set-up, re-size and release, the configuration per mode and device, the
// single owner, the completion wait and the component's faults.
#include <string.h>

#include <chrono>
#include <thread>

#include "kzo_fixture.h"

namespace effects_test {
namespace {

// Drives the effect library through its public calls and compares the journal of calls that
// reached the OpenMAX component with the expected order. Most tests create a ready effect, clear
// the journal or arm a fault, process a block and then check the return code, the audio, the log
// and the context fields. Audio reaches the component only after a device has been set, so tests
// of the exchange call set_device first. An effect that was not enabled still delivers its audio
// but returns -61 from process.
const std::vector<std::string> kInitSequence = {
    "Construct OMX.zorv.audio.kzo20",
    "SendCommand StateSet Idle",
    "SetParameter 0x7F000001 16 1200",
    "AllocateBuffer port0 4800",
    "AllocateBuffer port0 4800",
    "AllocateBuffer port1 4800",
    "AllocateBuffer port1 4800",
    "StateReached Idle",
    "SendCommand StateSet Executing",
    "StateReached Executing",
};

// Shared by release and re-size. Two empty buffers carrying the end-of-stream flag 0x1 drain the
// component before it goes to Idle. The buffers are freed between the Loaded command and its
// completion, because OpenMAX finishes that transition only when the ports hold no more buffers.
std::vector<std::string> teardown_sequence() {
    return {
        "EmptyThisBuffer len=0 flags=0x1", "FillThisBuffer", "EmptyThisBuffer len=0 flags=0x1", "FillThisBuffer",
        "SendCommand StateSet Idle",       "StateReached Idle", "SendCommand StateSet Loaded",
        "FreeBuffer port0",                "FreeBuffer port0", "FreeBuffer port1", "FreeBuffer port1",
        "StateReached Loaded",
    };
}

// Makes interleaved stereo, so 2 * frames samples with values from -10000 to 9999. The subtraction
// wraps in size_t and the cast to 16 bits restores the sign: i = 0 gives -10000. 37 and 20000
// share no factor, so no value repeats within the block lengths used here and a shifted or swapped
// chunk shows up.
std::vector<int16_t> ramp(uint32_t frames) {
    std::vector<int16_t> s(2 * size_t(frames));
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t((i * 37) % 20000 - 10000);
    return s;
}

TEST_F(KzoTest, InitAndReleaseSequences) {
    Effect e = create_ready();
    // The 4800-byte buffers follow from 1200 frames * 2 channels * 2 bytes. They are allocated
    // after the Idle command because the component reports Idle only once its ports are populated.
    EXPECT_EQ(omx_.journal(), kInitSequence);
    EXPECT_EQ(ctx(e)->state, 1u);
    EXPECT_EQ(ctx(e)->componentFlag, 1);
    EXPECT_EQ(omx_.instances(), 1);
    omx_.reset();
    release(e);
    std::vector<std::string> want = teardown_sequence();
    // Only release ends with ComponentDeInit; a re-size runs the same teardown but keeps the
    // component.
    want.push_back("ComponentDeInit");
    EXPECT_EQ(omx_.journal(), want);
    EXPECT_EQ(omx_.instances(), 0);
}

TEST_F(KzoTest, ResizeSequence) {
    Effect e = create_ready();
    int32_t reply;
    // Without a device the audio would bypass the component and no re-size would happen.
    ASSERT_EQ(e.set_device(0x4, &reply), 0);
    omx_.reset();
    std::vector<int16_t> in = ramp(1024), out(in.size());
    EXPECT_EQ(e.process(in, out), -61);
    // 1024 frames do not fit the 1200-sample buffers, so the library tears down, sets 512 samples
    // per buffer and sends two chunks of 512 * 4 = 2048 bytes.
    std::vector<std::string> want = teardown_sequence();
    const std::vector<std::string> rest = {
        "SetParameter 0x7F000001 16 512",  "SendCommand StateSet Idle",  "AllocateBuffer port0 2048",
        "AllocateBuffer port0 2048",       "AllocateBuffer port1 2048",  "AllocateBuffer port1 2048",
        "StateReached Idle",               "SendCommand StateSet Executing", "StateReached Executing",
        "EmptyThisBuffer len=2048 flags=0x0", "FillThisBuffer", "EmptyThisBuffer len=2048 flags=0x0",
        "FillThisBuffer",
    };
    want.insert(want.end(), rest.begin(), rest.end());
    EXPECT_EQ(omx_.journal(), want);
    EXPECT_TRUE(log_.contains(2, "In sample = 1024, lib sample = 512"));
    // Holds because out starts as zeros: the default configuration adds to the output buffer.
    EXPECT_EQ(out, in) << "the Off mode passes the audio through";
}

TEST_F(KzoTest, FrameCountsAndBufferSizes) {
    Effect e = create_ready();
    int32_t reply;
    ASSERT_EQ(e.set_device(0x2, &reply), 0);
    omx_.reset();
    // 2400 frames split into two chunks of 1200, the size chosen at set-up.
    std::vector<int16_t> in = ramp(2400), out(in.size());
    EXPECT_EQ(e.process(in, out), -61);
    EXPECT_EQ(lines_matching(omx_.journal(), "EmptyThisBuffer"),
              (std::vector<std::string>{"EmptyThisBuffer len=4800 flags=0x0", "EmptyThisBuffer len=4800 flags=0x0"}));
    EXPECT_TRUE(lines_matching(omx_.journal(), "SetParameter").empty()) << "2400 keeps 1200-sample buffers";

    // 2000 samples are 1000 stereo frames, a count refused once a device is set.
    std::vector<int16_t> odd(2000), odd_out(2000, 5);
    EXPECT_EQ(e.process(odd, odd_out), -22);
    EXPECT_TRUE(log_.contains(6, "Invalid sample count 1000"));
    // The text has to match the library's log message letter for letter, spelling included.
    EXPECT_TRUE(log_.contains(6, "Smaple count(1000) is invalid for KZO"));

    // Back from 512 to 1200 samples per buffer.
    std::vector<int16_t> small = ramp(512), small_out(small.size());
    EXPECT_EQ(e.process(small, small_out), -61);
    EXPECT_EQ(ctx(e)->omxParam.samplesPerBuffer, 512u);
    // A new zeroed buffer is needed because out already holds the first result, and accumulating
    // would add the ramp to it again.
    std::vector<int16_t> fresh(in.size(), 0);
    EXPECT_EQ(e.process(in, fresh), -61);
    EXPECT_EQ(ctx(e)->omxParam.samplesPerBuffer, 1200u);
    EXPECT_EQ(fresh, in) << "accumulated onto silence";
}

TEST_F(KzoTest, PassThroughBeforeAnyDevice) {
    Effect e = create_ready();
    omx_.reset();
    std::vector<int16_t> in = ramp(1000), out(in.size(), 0);  // any frame count passes
    EXPECT_EQ(e.process(in, out), -61);
    std::vector<int16_t> sum(in.size());
    for (size_t i = 0; i < in.size(); ++i) sum[i] = in[i];
    EXPECT_EQ(out, sum) << "accumulating onto silence";
    // 30000 + 10000 = 40000 exceeds 16 bits, so the sum has to saturate at 32767 instead of
    // wrapping.
    std::vector<int16_t> loud(in.size(), 30000), base(in.size(), 10000);
    EXPECT_EQ(e.process(loud, base), -61);
    EXPECT_EQ(base, std::vector<int16_t>(in.size(), 32767)) << "the default configuration accumulates";
    int32_t reply;
    ASSERT_EQ(e.configure(make_config(44100, EFFECT_BUFFER_ACCESS_WRITE), &reply), 0);
    ASSERT_EQ(e.enable(), 0);
    // The 7s must disappear: write access replaces the output, where accumulate would leave in +
    // 7. After enable the same call returns 0 instead of -61.
    std::vector<int16_t> w(in.size(), 7);
    EXPECT_EQ(e.process(in, w), 0);
    EXPECT_EQ(w, in);
    EXPECT_TRUE(lines_matching(omx_.journal(), "EmptyThisBuffer").empty()) << "the component is not called";
}

TEST_F(KzoTest, ConfigurationPerModeAndDevice) {
    Effect e = create_ready();
    omx_.reset();
    // Presets 1 to 4 map to component modes 0 to 3, and preset 0 selects the Off mode, 4, which
    // has its own gains and flag.
    for (uint16_t preset = 1; preset <= 4; ++preset) {
        ASSERT_EQ(set_preset(e, preset), 0);
    }
    ASSERT_EQ(set_preset(e, 0), 0);
    EXPECT_EQ(lines_matching(omx_.journal(), "SetConfig"),
              (std::vector<std::string>{
                  "SetConfig rate=44100 gainA=14636 gainB=32767 flag=0 mode=0",
                  "SetConfig rate=44100 gainA=14636 gainB=32767 flag=0 mode=1",
                  "SetConfig rate=44100 gainA=14636 gainB=32767 flag=0 mode=2",
                  "SetConfig rate=44100 gainA=14636 gainB=32767 flag=0 mode=3",
                  "SetConfig rate=44100 gainA=32767 gainB=2906 flag=2 mode=4",
              }));
    omx_.reset();
    int32_t reply = -1;
    // Device 0x1 forces the Off mode and sets the lock. A preset chosen under the lock is only
    // stored, and the switch to device 0x4 then sends it. That is why three calls leave just two
    // SetConfig lines, mode 4 and then mode 1.
    ASSERT_EQ(e.set_device(0x1, &reply), 0);
    EXPECT_EQ(reply, 0);
    EXPECT_TRUE(log_.contains(2, "KZO OFF applies to this device forcibly."));
    EXPECT_EQ(ctx(e)->offModeLock, 1u);
    ASSERT_EQ(set_preset(e, 2), 0);
    EXPECT_TRUE(log_.contains(2, "Kzo_setParameter only store new mode because of offModeLock"));
    EXPECT_EQ(ctx(e)->preset, 2u);
    ASSERT_EQ(e.set_device(0x4, &reply), 0);
    EXPECT_TRUE(log_.contains(2, "Selected KZO mode applies to this device."));
    EXPECT_EQ(lines_matching(omx_.journal(), "SetConfig"),
              (std::vector<std::string>{
                  "SetConfig rate=44100 gainA=32767 gainB=2906 flag=2 mode=4",
                  "SetConfig rate=44100 gainA=14636 gainB=32767 flag=0 mode=1",
              }));
    // The component's processing follows the mode: Mode2 is mode 1.
    std::vector<int16_t> in(2400, 8000), out(2400, 0);
    int32_t r;
    ASSERT_EQ(e.configure(make_config(44100, EFFECT_BUFFER_ACCESS_WRITE), &r), 0);
    EXPECT_EQ(e.process(in, out), -61);
    // The input is constant, so any index would do. Write access is set above, so the sample is
    // the component's output alone: 8000 times a Q15 gain.
    EXPECT_EQ(out[100], int16_t((8000 * omx_.gain(1)) >> 15));
}

TEST_F(KzoTest, SecondInstanceHasNoComponent) {
    Effect first = create_ready();
    Effect second = create();
    int32_t reply = -1;
    omx_.reset();
    // Set-up reports success although the first effect owns the component. The lack shows only in
    // componentFlag and in the refused process call.
    ASSERT_EQ(second.init(&reply), 0);
    EXPECT_EQ(reply, 0);
    EXPECT_EQ(ctx(second)->state, 1u);
    EXPECT_EQ(ctx(second)->componentFlag, 0);
    EXPECT_TRUE(omx_.journal().empty());
    std::vector<int16_t> in(2400), out(2400);
    EXPECT_EQ(second.process(in, out), -22);
    EXPECT_EQ(first.process(in, out), -61);
    // Once the owner is gone a new instance takes the component.
    release(first);
    // The second effect still exists here, so it is the owner's release that frees the component,
    // not the removal of the other instances.
    Effect third = create_ready();
    EXPECT_EQ(ctx(third)->componentFlag, 1);
}

TEST_F(KzoTest, ErrorEventWakesTheWaitingProcess) {
    Effect e = create_ready();
    int32_t reply;
    ASSERT_EQ(e.set_device(0x4, &reply), 0);
    ASSERT_EQ(e.configure(make_config(44100, EFFECT_BUFFER_ACCESS_WRITE), &reply), 0);
    // The fault hits one exchange: the first process call gets an error event in place of a reply,
    // and the second works again.
    omx_.fault(KZO20_FAULT_ERROR_EVENTS, 1);
    // The 9s prove that the silent chunk is written as zeros and not just left alone.
    std::vector<int16_t> in = ramp(1200), out(in.size(), 9);
    EXPECT_EQ(e.process(in, out), -61);
    EXPECT_TRUE(log_.contains(6, "Kzo_cb_EventHandler receive error event"));
    EXPECT_TRUE(log_.contains(6, "Stream corrupt is found"));
    EXPECT_EQ(out, std::vector<int16_t>(in.size(), 0)) << "no reply: the chunk stays silent";
    EXPECT_EQ(e.process(in, out), -61);
    EXPECT_EQ(out, in);
}

TEST_F(KzoTest, StaleEventDoesNotSatisfyTheNextWait) {
    // An unrelated event right after reaching Executing leaves a signal
    // that nobody waits for; the next exchange must still wait for its reply.
    omx_.fault(KZO20_FAULT_EXTRA_EVENTS, 1);
    // The fault is armed before creation because the stray event follows the set-up's own change
    // to Executing.
    Effect e = create_ready();
    // Go on only once the stray event has been delivered: a loaded machine can
    // hold the component thread back for longer than any fixed pause.
    for (int i = 0; i < 5000 && !log_.contains(5, "Other event 3"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(log_.contains(5, "Other event 3")) << log_.dump();
    omx_.fault(KZO20_FAULT_DELAY_US, 5000);  // a slow reply shows an early wake-up
    int32_t reply;
    ASSERT_EQ(e.set_device(0x4, &reply), 0);
    ASSERT_EQ(e.configure(make_config(44100, EFFECT_BUFFER_ACCESS_WRITE), &reply), 0);
    std::vector<int16_t> in = ramp(2400), out(in.size(), 0);
    EXPECT_EQ(e.process(in, out), -61);
    // A wait ended by the old signal would copy the output before the slow reply had filled it.
    EXPECT_EQ(out, in);
    EXPECT_TRUE(log_.contains(5, "Other event 3")) << log_.dump();
}

TEST_F(KzoTest, ShortEmptyAndOversizedReplies) {
    Effect e = create_ready();
    int32_t reply;
    ASSERT_EQ(e.set_device(0x4, &reply), 0);
    ASSERT_EQ(e.configure(make_config(44100, EFFECT_BUFFER_ACCESS_WRITE), &reply), 0);
    std::vector<int16_t> in = ramp(2400), out(in.size());
    struct Case {
        // In bytes: 400 bytes hold 200 samples.
        int32_t length;
        size_t samples_kept;  // per chunk of 1200 frames
    };
    // No data, a short reply, an exactly full buffer, and a length beyond the buffer, which has to
    // be cut to 4800 bytes or 2400 samples.
    const Case cases[] = {{0, 0}, {400, 200}, {4800, 2400}, {100000, 2400}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        omx_.fault(KZO20_FAULT_OUTPUT_LENGTH, c.length);
        // A non-zero fill tells a zeroed remainder from one that was not written.
        std::fill(out.begin(), out.end(), 1234);
        EXPECT_EQ(e.process(in, out), -61);
        for (size_t chunk = 0; chunk < 2; ++chunk) {
            for (size_t i = 0; i < 2400; ++i) {
                // Both chunks are shortened, so in the 400-byte case samples 0 to 199 and 2400 to
                // 2599 survive and the rest is zero.
                size_t k = chunk * 2400 + i;
                ASSERT_EQ(out[k], i < c.samples_kept ? in[k] : 0) << k;
            }
        }
    }
}

TEST_F(KzoTest, EmptyReplyIsLogged) {
    Effect e = create_ready();
    int32_t reply;
    ASSERT_EQ(e.set_device(0x4, &reply), 0);
    omx_.fault(KZO20_FAULT_OUTPUT_LENGTH, 0);
    std::vector<int16_t> in = ramp(1200), out(in.size());
    EXPECT_EQ(e.process(in, out), -61);
    EXPECT_TRUE(log_.contains(2, "FillBuffer is no data"));
}

TEST_F(KzoTest, RefusedStateChangeFailsSetUp) {
    omx_.fault(KZO20_FAULT_REFUSE_STATE, OMX_StateIdle);
    Effect e = create();
    int32_t reply = 0;
    // init returns 0 because the command was handled; the set-up failure is in the reply.
    ASSERT_EQ(e.init(&reply), 0);
    EXPECT_EQ(reply, -19);
    EXPECT_TRUE(log_.contains(6, "Incorrect state transition"));
    EXPECT_EQ(ctx(e)->componentFlag, 0);
    EXPECT_EQ(omx_.instances(), 0) << "the half-built component is freed";
    std::vector<int16_t> in(2400), out(2400);
    EXPECT_EQ(e.process(in, out), -22);
    omx_.reset();
    // The same handle is set up again, so a failed attempt must leave the context reusable.
    ASSERT_EQ(e.init(&reply), 0);
    EXPECT_EQ(reply, 0) << "a later set-up succeeds";
}

TEST_F(KzoTest, FailedAllocationFailsSetUpAndFreesTheRest) {
    // The two input buffers are allocated first, so the third allocation is the first output
    // buffer. Only the two port0 buffers exist by then and only they may be freed.
    omx_.fault(KZO20_FAULT_FAIL_ALLOCATION, 3);
    Effect e = create();
    int32_t reply = 0;
    ASSERT_EQ(e.init(&reply), 0);
    EXPECT_EQ(reply, -19);
    EXPECT_TRUE(log_.contains(6, "Allocate out buffer1 failed"));
    EXPECT_TRUE(log_.contains(6, "KZO insufficient resources"));
    std::vector<std::string> j = omx_.journal();
    EXPECT_EQ(lines_matching(j, "FreeBuffer"), (std::vector<std::string>{"FreeBuffer port0", "FreeBuffer port0"}));
    EXPECT_EQ(j.back(), "ComponentDeInit");
    EXPECT_EQ(omx_.instances(), 0);
    // The freed buffer's pointer has to be cleared so that nothing uses it afterwards.
    EXPECT_EQ(ctx(e)->inBuffer[0], nullptr);
}

TEST_F(KzoTest, FailedResizeLeavesProcessRefusing) {
    Effect e = create_ready();
    int32_t reply;
    ASSERT_EQ(e.set_device(0x4, &reply), 0);
    // Armed after set-up, so the count covers the re-size to 512 samples: its second allocation
    // fails.
    omx_.fault(KZO20_FAULT_FAIL_ALLOCATION, 2);
    std::vector<int16_t> in = ramp(512), out(in.size());
    EXPECT_EQ(e.process(in, out), -22);
    EXPECT_TRUE(log_.contains(5, "AllocateBuffer failed"));
    // The failure lasts: the next call is refused too instead of using buffers that are gone.
    EXPECT_EQ(e.process(in, out), -22);
    EXPECT_EQ(ctx(e)->inBuffer[0], nullptr);
}

TEST_F(KzoTest, ManyCreateProcessReleaseCycles) {
    std::vector<int16_t> in = ramp(2400), out(in.size());
    for (int cycle = 0; cycle < 200; ++cycle) {
        effect_handle_t h = nullptr;
        ASSERT_EQ(lib_->info()->create_effect(&kKzoUuid, cycle, 0, &h), 0);
        Effect e(h);
        int32_t reply = -1;
        ASSERT_EQ(e.init(&reply), 0);
        ASSERT_EQ(reply, 0) << cycle;
        // Odd cycles use device 0x2 and even ones 0x1, while every third cycle adds a re-size to
        // 512 samples, so releases follow different histories.
        ASSERT_EQ(e.set_device(cycle % 2 ? 0x2 : 0x1, &reply), 0);
        ASSERT_EQ(e.process(in, out), -61);
        if (cycle % 3 == 0) {
            std::vector<int16_t> small = ramp(1024), small_out(small.size());
            ASSERT_EQ(e.process(small, small_out), -61);
        }
        ASSERT_EQ(lib_->info()->release_effect(h), 0) << cycle;
        omx_.reset();
    }
    EXPECT_EQ(omx_.instances(), 0);
}

}  // namespace
}  // namespace effects_test
