// The fade-out, pause and fade-in that hide a mode change while enabled.
#include "kzo_fixture.h"

namespace effects_test {
namespace {

constexpr int32_t kStep = 223696;
constexpr int16_t kLevel = 8192;

// Sample after the fade gain (Q28 accumulator taken as Q12).
int16_t faded(int32_t accumulator) { return int16_t((int32_t(kLevel) * (accumulator >> 16)) >> 12); }

class KzoFadeTest : public KzoTest {
protected:
    // Runs frames of constant input in chunks of the given size after a
    // preset change while enabled; returns the left channel.
    std::vector<int16_t> run(uint32_t chunk, uint32_t total, Effect &e) {
        std::vector<int16_t> left;
        for (uint32_t done = 0; done < total; done += chunk) {
            std::vector<int16_t> in(2 * size_t(chunk), kLevel), out(in.size(), 0);
            EXPECT_EQ(e.process(in, out), 0);
            EXPECT_EQ(in, std::vector<int16_t>(in.size(), kLevel)) << "the fade leaves the caller's input alone";
            for (uint32_t i = 0; i < chunk; ++i) {
                EXPECT_EQ(out[2 * i], out[2 * i + 1]);
                left.push_back(out[2 * i]);
            }
        }
        return left;
    }
    Effect start(uint32_t chunk) {
        Effect e = create_ready();
        int32_t reply;
        EXPECT_EQ(e.set_device(0x4, &reply), 0);
        EXPECT_EQ(e.configure(make_config(44100, EFFECT_BUFFER_ACCESS_WRITE), &reply), 0);
        EXPECT_EQ(e.enable(), 0);
        // Settle the buffer size first so the fade is all that follows.
        std::vector<int16_t> in(2 * size_t(chunk), kLevel), out(in.size());
        EXPECT_EQ(e.process(in, out), 0);
        EXPECT_EQ(out, in) << "mode Off passes through";
        omx_.reset();
        EXPECT_EQ(set_preset(e, 1), 0);  // "Mode1": component mode 0
        EXPECT_EQ(ctx(e)->fadeFlags, 0x11u);
        EXPECT_TRUE(lines_matching(omx_.journal(), "SetConfig").empty()) << "the mode waits for the fade-out";
        return e;
    }
    int16_t after_mode0(int16_t s) const { return int16_t((int32_t(s) * omx_.gain(0)) >> 15); }
};

TEST_F(KzoFadeTest, ChunksOf1200) {
    Effect e = start(1200);
    std::vector<int16_t> out = run(1200, 1200 * 5, e);
    for (uint32_t i = 0; i < 1200; ++i) ASSERT_EQ(out[i], faded(0x10000000 - int32_t(i) * kStep)) << i;
    for (uint32_t i = 1200; i < 2400; ++i) ASSERT_EQ(out[i], 0) << i;
    for (uint32_t i = 2400; i < 3600; ++i) ASSERT_EQ(out[i], after_mode0(faded(int32_t(i - 2400) * kStep))) << i;
    for (uint32_t i = 3600; i < 6000; ++i) ASSERT_EQ(out[i], after_mode0(kLevel)) << i;
    EXPECT_EQ(ctx(e)->fadeFlags, 0u);
    EXPECT_EQ(ctx(e)->omxConfig.mode, 0u);
    std::vector<std::string> j = omx_.journal();
    EXPECT_EQ(lines_matching(j, "SetConfig"),
              (std::vector<std::string>{"SetConfig rate=44100 gainA=14636 gainB=32767 flag=0 mode=0"}));
    // The switch comes after the first chunk (the fade-out) went through.
    size_t first_input = 0, config = 0;
    for (size_t i = 0; i < j.size(); ++i) {
        if (j[i].rfind("EmptyThisBuffer", 0) == 0 && first_input == 0) first_input = i + 1;
        if (j[i].rfind("SetConfig", 0) == 0) config = i + 1;
    }
    EXPECT_GT(config, first_input);
    EXPECT_TRUE(log_.contains(2, "Change mode to 0"));
    EXPECT_TRUE(log_.contains(2, "Fade done 0x1"));
}

TEST_F(KzoFadeTest, ChunksOf512) {
    Effect e = start(512);
    std::vector<int16_t> out = run(512, 512 * 12, e);
    // Fade-out: 512, 512 and 176 frames of ramp, the rest of the third chunk held.
    for (uint32_t i = 0; i < 1200; ++i) ASSERT_EQ(out[i], faded(0x10000000 - int32_t(i) * kStep)) << i;
    for (uint32_t i = 1200; i < 1536; ++i) ASSERT_EQ(out[i], faded(0x10000000 - 1200 * kStep)) << i;
    // Silence for three chunks, then the fade-in over three chunks.
    for (uint32_t i = 1536; i < 3072; ++i) ASSERT_EQ(out[i], 0) << i;
    for (uint32_t i = 3072; i < 4272; ++i) ASSERT_EQ(out[i], after_mode0(faded(int32_t(i - 3072) * kStep))) << i;
    for (uint32_t i = 4272; i < 4608; ++i) ASSERT_EQ(out[i], after_mode0(faded(1200 * kStep))) << i;
    for (uint32_t i = 4608; i < 6144; ++i) ASSERT_EQ(out[i], after_mode0(kLevel)) << i;
    EXPECT_TRUE(log_.contains(2, "Keep vol value for next frame"));
    EXPECT_EQ(ctx(e)->fadeFlags, 0u);
}

TEST_F(KzoFadeTest, DisabledInstanceSwitchesAtOnce) {
    Effect e = create_ready();
    int32_t reply;
    ASSERT_EQ(e.set_device(0x4, &reply), 0);
    omx_.reset();
    ASSERT_EQ(set_preset(e, 4), 0);
    EXPECT_EQ(ctx(e)->fadeFlags, 0u);
    EXPECT_EQ(lines_matching(omx_.journal(), "SetConfig"),
              (std::vector<std::string>{"SetConfig rate=44100 gainA=14636 gainB=32767 flag=0 mode=3"}));
}

}  // namespace
}  // namespace effects_test
