// Bit-exact comparison with the independent model, and independence of the
// output from the block size.
#include <gtest/gtest.h>

#include <random>

#include "dromlin_model.h"
#include "dromlin_test_util.h"

namespace dromlin_test {
namespace {

const uint32_t kRates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Music-like test signal: tones whose loudness jumps between quiet, loud
// and full scale, so the level control attacks, holds and releases.
void program(size_t frames, uint32_t rate, std::vector<int16_t> *l, std::vector<int16_t> *r, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    l->resize(frames);
    r->resize(frames);
    double amp = 1000, f1 = 220, f2 = 3100;
    for (size_t i = 0; i < frames; ++i) {
        // 1500 is not a multiple of 8, so loudness also jumps inside a group of eight frames: the
        // change at frame 1500 falls four frames into its group.
        if (i % 1500 == 0) {
            double pick = u(rng);
            amp = pick < 0.2 ? 40 : pick < 0.5 ? 3000 : pick < 0.8 ? 20000 : 32767;
            f1 = 50 + 900 * u(rng);
        }
        double t = double(i) / rate;
        double v = amp * (0.7 * sin(2 * M_PI * f1 * t) + 0.3 * sin(2 * M_PI * f2 * t)) + 200 * (u(rng) - 0.5);
        (*l)[i] = int16_t(std::max(-32768.0, std::min(32767.0, v)));
        (*r)[i] = int16_t(std::max(-32768.0, std::min(32767.0, -0.8 * v)));
    }
}

// A cross_mix_db of 0 stands for off, as in ModelSettings. The core expects DROMLIN_OFF for that,
// so the test translates it.
struct ExactCase {
    bool alc;
    int32_t cross_mix_db;
    int16_t delay;
    int16_t limiter;
    int16_t level;
};

TEST(DromlinExact, MatchesTheModelWithEqualiserOff) {
    const ExactCase cases[] = {
        {false, 0, 20, 0, 2047},    {true, 0, 20, -8016, 28996}, {true, 0, 0, -3300, 9169},
        {true, 0, 50, 0, 32767},    {true, -20, 20, -6366, 19379}, {false, -47, 20, 0, 28996},
        {true, -83, 7, -1650, 6128},
    };
    for (uint32_t rate : kRates) {
        for (const ExactCase &c : cases) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " alc " << c.alc << " mix " << c.cross_mix_db
                                            << " delay " << c.delay);
            Settings s;
            s.block = 576;
            s.rate = rate;
            s.alc = c.alc ? DROMLIN_ALC_ON : DROMLIN_OFF;
            s.delay = c.delay;
            s.limiter_threshold = c.limiter;
            s.output_level = c.level;
            s.cross_mix = c.cross_mix_db ? c.cross_mix_db : int32_t(DROMLIN_OFF);
            for (size_t i = 0; i < DROMLIN_RATE_COUNT; ++i)
                if (Dromlin_g_Rates[i] == rate) {
                    // Attack has one value per three rates, release one for the first three rates
                    // and another for the rest. 16000 Hz, at index 3, gets 0x7C997B16 and
                    // 0x7FFF67D3.
                    s.attack = i < 3 ? 0x7FE8DFA8 : i < 6 ? 0x7C997B16 : 0x6B231A90;
                    s.release = i < 3 ? 0x7FFD9F53 : 0x7FFF67D3;
                }
            // Input gain, output shift and expander threshold are not copied across, so the
            // defaults of Settings and ModelSettings must agree for the outputs to match.
            ModelSettings m;
            m.rate = rate;
            m.level_control = c.alc;
            m.delay = c.delay;
            m.limiter_threshold = c.limiter;
            m.output_level = c.level;
            m.cross_mix_db = c.cross_mix_db;
            m.attack = s.attack;
            m.release = s.release;
            Core core;
            ASSERT_EQ(core.init(), 0);
            ASSERT_EQ(core.set(s), 0);
            std::vector<int16_t> l, r;
            program(576 * 40, rate, &l, &r, rate + c.delay);
            // Core and model both overwrite their buffers, so the model's input is copied before
            // the core runs.
            std::vector<int16_t> ml = l, mr = r;
            ASSERT_EQ(core.run(l, r, 0, l.size()), 0);
            DromlinModel model(m);
            model.process(ml, mr);
            ASSERT_EQ(l, ml);
            ASSERT_EQ(r, mr);
        }
    }
}

TEST(DromlinExact, OutputDoesNotDependOnTheBlockSize) {
    const uint32_t frames = 30720;  // 96 x 320, 15 x 2048
    // Every block size, interleaved, adding up to the same frame count.
    std::vector<uint32_t> mixed;
    {
        // Sizes times counts give 10240 + 4800 + 3456 + 3072 + 2304 + 2048 + 4800 = 30720 frames.
        // A change to either list must keep that total, or the check on f fails.
        const uint32_t sizes[7] = {2048, 1200, 1152, 1024, 576, 512, 320};
        uint32_t counts[7] = {5, 4, 3, 3, 4, 4, 15};
        // Each pass adds one block of every size that has some left. The larger sizes are used up
        // after five passes, so the last ten blocks are 320 each.
        for (bool any = true; any;) {
            any = false;
            for (int i = 0; i < 7; ++i)
                if (counts[i]) {
                    mixed.push_back(sizes[i]);
                    --counts[i];
                    any = true;
                }
        }
    }
    for (uint32_t rate : kRates) {
        SCOPED_TRACE(rate);
        std::vector<int16_t> l, r;
        program(frames, rate, &l, &r, 7 * rate);
        Settings s;
        s.rate = rate;
        s.alc = DROMLIN_ALC_ON;
        s.limiter_threshold = -6366;
        s.output_level = 19379;
        s.levels = {3, -3, 0, 6, 0, 10};
        std::vector<std::vector<int16_t>> outs;
        for (int variant = 0; variant < 3; ++variant) {
            Core core;
            ASSERT_EQ(core.init(), 0);
            // Variant 0 runs in blocks of 320, variant 1 in blocks of 2048, and variant 2 takes
            // the mixed list, where set_block replaces this size before each run.
            s.block = variant == 0 ? 320 : 2048;
            ASSERT_EQ(core.set(s), 0);
            std::vector<int16_t> pl = l, pr = r;
            if (variant < 2) {
                ASSERT_EQ(core.run(pl, pr, 0, frames), 0);
            } else {
                size_t f = 0;
                for (uint32_t b : mixed) {
                    // Delay line, envelope, gain smoother and filter histories have to survive
                    // these calls, or the samples after a size change would differ from the other
                    // variants.
                    ASSERT_EQ(core.set_block(b, DROMLIN_ALC_ON), 0);
                    ASSERT_EQ(core.run(pl, pr, f, b), 0);
                    f += b;
                }
                ASSERT_EQ(f, frames);
            }
            // The right channel is appended to the left so that one comparison covers both.
            pl.insert(pl.end(), pr.begin(), pr.end());
            outs.push_back(pl);
        }
        EXPECT_EQ(outs[0], outs[1]);
        EXPECT_EQ(outs[0], outs[2]);
    }
}

// Six zeros keep the equaliser switched on with 0 dB sections, while the marker switches it off.
// The eq_switch check confirms that the two runs differ in this before their samples are required
// to be identical.
TEST(DromlinExact, AllZeroLevelsEqualTheEqualiserOff) {
    for (uint32_t rate : kRates) {
        SCOPED_TRACE(rate);
        std::vector<int16_t> l, r;
        program(2048 * 6, rate, &l, &r, rate);
        std::vector<int16_t> outs[2][2];
        for (int v = 0; v < 2; ++v) {
            Core core;
            ASSERT_EQ(core.init(), 0);
            Settings s;
            s.rate = rate;
            s.alc = DROMLIN_ALC_ON;
            s.levels = v == 0 ? std::vector<int16_t>{0x7FFF, 0, 0, 0, 0, 0} : std::vector<int16_t>{0, 0, 0, 0, 0, 0};
            ASSERT_EQ(core.set(s), 0);
            EXPECT_EQ(core.work()->eq_switch, v == 0 ? DROMLIN_OFF : 0u);
            outs[v][0] = l;
            outs[v][1] = r;
            ASSERT_EQ(core.run(outs[v][0], outs[v][1], 0, l.size()), 0);
        }
        EXPECT_EQ(outs[0][0], outs[1][0]);
        EXPECT_EQ(outs[0][1], outs[1][1]);
    }
}

}  // namespace
}  // namespace dromlin_test
