// Block planning, the output rule, device gating and the volume rows of
// libsarvelwrapper.
#include <math.h>
#include <string.h>

#include "effect_common.h"
#include "sarvel_fixture.h"
#include "sarvel_wrapper.h"

namespace effects_test {
namespace {

// Builds interleaved stereo with the right channel as the exact negative of the left, so a mix-up
// of channels or signs shows in the samples. The cast to int16_t does not saturate, so the
// amplitude has to stay within 32767.
std::vector<int16_t> tone(uint32_t frames, double freq, double amplitude, uint32_t rate = 44100) {
    std::vector<int16_t> s(2 * size_t(frames));
    for (uint32_t i = 0; i < frames; ++i) {
        int16_t v = int16_t(lrint(amplitude * sin(2 * M_PI * freq * i / rate)));
        s[2 * i] = v;
        s[2 * i + 1] = int16_t(-v);
    }
    return s;
}

// One instance takes all the frame counts in turn, so each call has to replace the plan left by
// the one before. In each case the frame count is a whole multiple of the expected block: 960 is 3
// blocks of 320, 3600 is 3 of 1200, and 1152 is a single block.
TEST_F(SarvelTest, BlockChoiceForFrameCounts) {
    struct Case {
        uint32_t frames;
        uint32_t block;
    };
    const Case cases[] = {{960, 320}, {2400, 1200}, {4096, 2048}, {1152, 1152}, {576, 576},
                          {1536, 512}, {320, 320}, {3600, 1200}};
    Effect e = create();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frames);
        std::vector<int16_t> in = tone(c.frames, 1000, 8000), out(in.size());
        // -61 is -ENODATA on Linux. This instance was not enabled, yet the call still plans its
        // blocks, which is why the context can be checked after it.
        EXPECT_EQ(e.process(in, out), -61);
        EXPECT_EQ(ctx(e)->block_size, c.block);
        EXPECT_EQ(ctx(e)->last_frames, c.frames);
    }
    // 200 samples are 100 stereo frames. The output is filled with 7 beforehand so that any write
    // by the refused call would show.
    std::vector<int16_t> in(200), out(200, 7);
    EXPECT_EQ(e.process(in, out), -22);
    // Priority 6 is ANDROID_LOG_ERROR. The text must equal the whole log line, as contains() does
    // no substring search.
    EXPECT_TRUE(log_.contains(6, "Incorrect frame count 100"));
    EXPECT_EQ(out[0], 7) << "a refused frame count writes nothing";
}

// Two instances with the same settings get the same 7680 frames: one as 4 calls of 1920, the other
// as 320 + 640 + 960 + 1280 + 4480. The outputs must match sample for sample, so whatever the
// effect carries from call to call must not depend on where the calls end.
TEST_F(SarvelTest, OutputDoesNotDependOnTheCallSize) {
    // The same audio in calls of 2048 frames and of 960 + 1088... frames that
    // force re-planning gives the same samples as long as the blocks line up.
    Effect a = create();
    Effect b = create();
    uint16_t preset = 0;
    int32_t reply;
    for (Effect *e : {&a, &b}) {
        ASSERT_EQ(e->set_param({EQ_PARAM_CUR_PRESET}, &preset, 2), 0);
        ASSERT_EQ(e->set_device(2, &reply), 0);
        ASSERT_EQ(e->set_volume(0x800000, 0x800000), 0);
        ASSERT_EQ(e->enable(), 0);
    }
    std::vector<int16_t> all = tone(7680, 300, 12000);
    std::vector<int16_t> out_a(all.size()), out_b(all.size());
    // f counts frames, and each frame is two samples, hence the factor 2 in the offsets.
    for (size_t f = 0; f < 7680; f += 1920) {
        std::vector<int16_t> in(all.begin() + 2 * f, all.begin() + 2 * (f + 1920)), out(in.size());
        ASSERT_EQ(a.process(in, out), 0);
        std::copy(out.begin(), out.end(), out_a.begin() + 2 * f);
    }
    const uint32_t sizes[] = {320, 640, 960, 1280, 4480};
    size_t f = 0;
    for (uint32_t n : sizes) {
        std::vector<int16_t> in(all.begin() + 2 * f, all.begin() + 2 * (f + n)), out(in.size());
        ASSERT_EQ(b.process(in, out), 0);
        std::copy(out.begin(), out.end(), out_b.begin() + 2 * f);
        f += n;
    }
    // Guards the size table: if the sizes did not add up to 7680, the tail of out_b would stay
    // zero and the comparison below would fail for the wrong reason.
    ASSERT_EQ(f, 7680u);
    EXPECT_EQ(out_a, out_b);
}

// Checks the output rule alone, without an instance. 10000 + 30000 = 40000 clamps to 32767 and its
// mirror to -32768; the next pair steps just past each limit; 100 - 200 = -100 and 0 + 5 = 5 stay
// plain sums.
TEST(SarvelOutputRule, SaturatingAccumulate) {
    int16_t out[6] = {10000, -10000, 32767, -32768, 100, 0};
    const int16_t add[6] = {30000, -30000, 1, -1, -200, 5};
    effects::write_output(out, add, 6, EFFECT_BUFFER_ACCESS_ACCUMULATE);
    const int16_t want[6] = {32767, -32768, 32767, -32768, -100, 5};
    EXPECT_EQ(0, memcmp(out, want, sizeof(want)));
    // The buffer still holds the accumulated values, so a match with add proves that write mode
    // replaces them.
    effects::write_output(out, add, 6, EFFECT_BUFFER_ACCESS_WRITE);
    EXPECT_EQ(0, memcmp(out, add, sizeof(add)));
}

// The write-mode instance supplies the processed samples, and the expected mix is built from them
// by hand. Both instances need the same volume and input for this to hold.
TEST_F(SarvelTest, AccumulateModeAddsToTheOutput) {
    Effect write = create();
    Effect acc = create();
    int32_t reply;
    ASSERT_EQ(acc.configure(make_config(44100, EFFECT_BUFFER_ACCESS_ACCUMULATE), &reply), 0);
    ASSERT_EQ(reply, 0);
    for (Effect *e : {&write, &acc}) ASSERT_EQ(e->set_volume(0x1000000, 0x1000000), 0);
    std::vector<int16_t> in = tone(1024, 440, 30000);
    std::vector<int16_t> processed(in.size(), 0);
    ASSERT_EQ(write.process(in, processed), -61);
    std::vector<int16_t> out(in.size());
    // The starting level has the same sign pattern as the positive half of the tone, left up and
    // right down, so loud samples are pushed past the 16-bit limits.
    for (size_t i = 0; i < out.size(); ++i) out[i] = int16_t(i % 2 ? -20000 : 20000);
    std::vector<int16_t> expected(out.size());
    for (size_t i = 0; i < out.size(); ++i) expected[i] = effects::saturating_add16(out[i], processed[i]);
    ASSERT_EQ(acc.process(in, out), -61);
    EXPECT_EQ(out, expected);
    // Without a clipped sample the comparison would also pass for a plain addition, so the test
    // insists that saturation took place.
    bool clipped = false;
    for (int16_t s : out) clipped = clipped || s == 32767 || s == -32768;
    EXPECT_TRUE(clipped);
}

// Volumes are 8.24 fixed point, where 0x1000000 is 1.0, and the context keeps them with 12
// fraction bits: 0x800000 becomes 2048. 0xFFFFFFFF giving 0x100000 rules out truncation, and
// 0x12001 giving 18 rules out rounding up. The pairs 18/19 and 578/579 sit on either side of a
// change of row, and volumes above 1.0 keep the levels of 1.0.
TEST_F(SarvelTest, VolumeRows) {
    struct Case {
        uint32_t volume;
        int32_t q12;
        int16_t limiter;
        int16_t output;
    };
    const Case cases[] = {
        {0x1000000, 4096, -8016, 28996}, {0x800000, 2048, -6366, 19379}, {0, 0, 0, 0},
        {0x12000, 18, 0, 129},           {0x12001, 18, 0, 129},          {0x13000, 19, 0, 193},
        {0xFFFFFFFF, 0x100000, -8016, 28996}, {0x2000000, 8192, -8016, 28996},
        {0x242000, 578, 0, 4095},        {0x243000, 579, -1650, 6128},
    };
    Effect e = create();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.volume);
        // The right volume stays 0, so the expected row has to follow from the left value and not
        // from an average.
        uint32_t volumes[2] = {c.volume, 0};
        uint32_t reply[2] = {0, 0};
        uint32_t size = 8;
        ASSERT_EQ(e.command(EFFECT_CMD_SET_VOLUME, 8, volumes, &size, reply), 0);
        // A reply of 1.0 for both channels tells the caller that no volume is left for it to
        // apply.
        EXPECT_EQ(reply[0], 0x1000000u);
        EXPECT_EQ(reply[1], 0x1000000u);
        EXPECT_EQ(ctx(e)->volume, c.q12);
        EXPECT_EQ(ctx(e)->limiter_threshold, c.limiter);
        EXPECT_EQ(ctx(e)->output_level, c.output);
        EXPECT_EQ(ctx(e)->output_shift, 3);
        EXPECT_EQ(ctx(e)->level_mode, 0xFFFFFFFFu);
    }
}

// Follows the stored levels and the applied ones separately: settings are kept at any time but
// reach active_levels only while an accepted device is set.
TEST_F(SarvelTest, DeviceGating) {
    Effect e = create();
    int32_t reply = 1;
    uint16_t preset = 7;  // Treble Boost
    int16_t level = -600;
    ASSERT_EQ(e.set_param({EQ_PARAM_CUR_PRESET}, &preset, 2), 0);
    ASSERT_EQ(e.set_param({EQ_PARAM_BAND_LEVEL, 0}, &level, 2), 0);
    // Band 0 is the -600 millibel set above, in whole decibels; the other bands come from the
    // preset. The preset is therefore set before the single band.
    const int16_t user[6] = {-6, 0, 0, 0, 3, 10};
    // Stored but not applied while no device takes the effect.
    EXPECT_EQ(ctx(e)->active_levels[0], 0x7FFF);
    ASSERT_EQ(e.set_device(0x1, &reply), 0);
    EXPECT_EQ(reply, 0);
    EXPECT_EQ(ctx(e)->device_flag, 0);
    ASSERT_EQ(e.set_volume(0x400000, 0x400000), 0);
    EXPECT_EQ(ctx(e)->active_levels[0], 0x7FFF) << "a volume change does not apply the levels";
    // Each accepted device is followed by 0x10, which switches the levels off again, so the next
    // device has to bring them back by itself.
    for (uint32_t device : {0x2u, 0x4u, 0x8u, 0x80u}) {
        SCOPED_TRACE(device);
        ASSERT_EQ(e.set_device(device, &reply), 0);
        EXPECT_EQ(reply, 0);
        EXPECT_EQ(ctx(e)->device_flag, 1);
        EXPECT_EQ(0, memcmp(ctx(e)->active_levels, user, sizeof(user)));
        ASSERT_EQ(e.set_device(0x10, &reply), 0);
        EXPECT_EQ(ctx(e)->device_flag, 0);
        EXPECT_EQ(ctx(e)->active_levels[0], 0x7FFF);
        EXPECT_EQ(ctx(e)->active_levels[5], 0);
    }
    // 0x6 and 0x82 combine bits that are accepted one at a time, so the device word is matched as
    // a whole and not tested bit by bit.
    for (uint32_t device : {0x0u, 0x1u, 0x6u, 0x82u, 0x100u}) {
        ASSERT_EQ(e.set_device(device, &reply), 0);
        EXPECT_EQ(ctx(e)->device_flag, 0) << device;
    }
    // While the device takes the effect, changes apply at once.
    ASSERT_EQ(e.set_device(0x4, &reply), 0);
    level = 300;
    ASSERT_EQ(e.set_param({EQ_PARAM_BAND_LEVEL, 1}, &level, 2), 0);
    EXPECT_EQ(ctx(e)->active_levels[1], 3);
}

// A preset stored under a refused device must leave the samples identical to those of an untouched
// instance. The second half applies the same preset under device 0x4 and expects a difference,
// which shows that the preset can be heard in this tone at all.
TEST_F(SarvelTest, FlatDeviceOutputEqualsAFreshInstance) {
    Effect plain = create();
    Effect stored = create();
    int32_t reply;
    uint16_t preset = 3;
    ASSERT_EQ(stored.set_param({EQ_PARAM_CUR_PRESET}, &preset, 2), 0);
    ASSERT_EQ(stored.set_device(0x1, &reply), 0);
    std::vector<int16_t> in = tone(2048, 60, 16000);
    std::vector<int16_t> out_plain(in.size()), out_stored(in.size());
    plain.process(in, out_plain);
    stored.process(in, out_stored);
    EXPECT_EQ(out_plain, out_stored);

    Effect applied = create();
    ASSERT_EQ(applied.set_param({EQ_PARAM_CUR_PRESET}, &preset, 2), 0);
    ASSERT_EQ(applied.set_device(0x4, &reply), 0);
    std::vector<int16_t> out_applied(in.size());
    applied.process(in, out_applied);
    EXPECT_NE(out_plain, out_applied);
}

// Forces the state to 0 by hand and expects -22, which is -EINVAL on Linux, from commands and from
// process alike.
TEST_F(SarvelTest, StateZeroRefusesEveryCommand) {
    Effect e = create();
    ctx(e)->state = 0;  // as after a failed set-up
    int32_t reply;
    EXPECT_EQ(e.init(&reply), -22);
    EXPECT_EQ(e.command(EFFECT_CMD_RESET, 0, nullptr, nullptr, nullptr), -22);
    EXPECT_EQ(e.command(EFFECT_CMD_SET_AUDIO_MODE, 0, nullptr, nullptr, nullptr), -22);
    std::vector<int16_t> in(1024), out(1024);
    EXPECT_EQ(e.process(in, out), -22);
    ctx(e)->state = 1;
}

}  // namespace
}  // namespace effects_test

namespace effects_test {
namespace {

// Correlates the left channel with a cosine and a sine of the wanted frequency, so the phase of
// the tone does not matter. Scaling by 2 / frames gives the peak amplitude. The window should hold
// whole cycles: 24000 frames at 48000 Hz hold 1250 cycles of 2500 Hz.
double amplitude_at(const std::vector<int16_t> &s, size_t from_frame, size_t frames, double freq, uint32_t rate) {
    double re = 0, im = 0;
    for (size_t i = 0; i < frames; ++i) {
        double w = 2 * M_PI * freq * double(from_frame + i) / rate;
        re += s[2 * (from_frame + i)] * cos(w);
        im -= s[2 * (from_frame + i)] * sin(w);
    }
    return 2.0 * sqrt(re * re + im * im) / double(frames);
}

// Measures the tone with band 3 at 0, +10 and -6 dB and compares each with the flat run, so the
// volume gain common to all the runs cancels out.
TEST_F(SarvelTest, BandLevelReachesTheAudioThroughTheEffect) {
    // Volume row 10 (limiter threshold 0): the level control leaves the tone alone.
    auto run = [&](int16_t millibel) {
        Effect e = create();
        int32_t reply;
        EXPECT_EQ(e.configure(make_config(48000, EFFECT_BUFFER_ACCESS_WRITE), &reply), 0);
        EXPECT_EQ(e.set_param({EQ_PARAM_BAND_LEVEL, 3}, &millibel, 2), 0);
        EXPECT_EQ(e.set_device(0x8, &reply), 0);
        // VolumeRows expects a limiter threshold of 0 at 0x242000 but -1650 at 0x243000, so a
        // higher volume could bring the limiter into the result.
        EXPECT_EQ(e.set_volume(0x242000, 0x242000), 0);
        EXPECT_EQ(e.enable(), 0);
        std::vector<int16_t> in = tone(48000, 2500, 6000, 48000), out(in.size());
        EXPECT_EQ(e.process(in, out), 0);
        // Only the second half is measured, which leaves the first half second for the filters to
        // settle.
        return amplitude_at(out, 24000, 24000, 2500, 48000);
    };
    double flat = run(0);
    EXPECT_NEAR(20 * log10(run(1000) / flat), 10.0, 0.5);
    EXPECT_NEAR(20 * log10(run(-600) / flat), -6.0, 0.5);
}

}  // namespace
}  // namespace effects_test
