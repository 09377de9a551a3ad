// Measured behaviour of the DSP core: band levels at their centres, preset
// responses, and the level control's threshold, time constants, look-ahead
// and headroom.
#include <gtest/gtest.h>

#include <random>

#include "dromlin_test_util.h"

namespace dromlin_test {
namespace {

// Entry b is the frequency at which level b is judged, so the order has to match that of
// Settings::levels.
const double kCentres[6] = {60, 400, 1000, 2500, 6300, 16000};

uint32_t rate_index(uint32_t rate) {
    for (uint32_t i = 0; i < DROMLIN_RATE_COUNT; ++i)
        if (Dromlin_g_Rates[i] == rate) return i;
    return 0;
}

// Amplitude of a tone after the equaliser with the given levels (level
// control off), measured over the second half of one second.
double measure(uint32_t rate, const std::vector<int16_t> &levels, double freq) {
    Core core;
    EXPECT_EQ(core.init(), 0);
    Settings s;
    s.rate = rate;
    s.block = 320;
    s.levels = levels;
    EXPECT_EQ(core.set(s), 0);
    // Going past one second keeps whole blocks of 320 and leaves room for the window: at 44100 Hz
    // this gives 138 x 320 = 44160 frames. The half-second window holds a whole number of cycles
    // because the frequencies used are even.
    size_t frames = (rate / 320 + 1) * 320;
    std::vector<int16_t> l = sine(frames, freq, 6000, rate), r = l;
    EXPECT_EQ(core.run(l, r, 0, frames), 0);
    return tone_amplitude(l, rate / 2, rate / 2, freq, rate);
}

TEST(DromlinResponse, LoneBandGivesItsLevelAtItsCentre) {
    const std::vector<int16_t> flat = {0x7FFF, 0, 0, 0, 0, 0};
    for (uint32_t rate : {8000u, 16000u, 22050u, 32000u, 44100u, 48000u}) {
        for (int band = 0; band < 6; ++band) {
            // Centres close to half the sample rate are left out: at 8000 Hz the limit is 3600, so
            // 6300 and 16000 are skipped.
            if (kCentres[band] >= 0.45 * rate) continue;
            // Dividing by the same tone measured with the equaliser off removes the core's fixed
            // gain, so what remains is the effect of the band.
            double reference = measure(rate, flat, kCentres[band]);
            for (int level : {10, -10, 5, -3, 1}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, band " << band << ", " << level << " dB");
                std::vector<int16_t> levels(6, 0);
                levels[band] = int16_t(level);
                double got = db(measure(rate, levels, kCentres[band]) / reference);
                EXPECT_NEAR(got, level, 0.5);
                int16_t lv[6];
                std::copy(levels.begin(), levels.end(), lv);
                // This check is tighter than the one before because its reference is computed from
                // the coefficient table and so includes the table's own deviation from the nominal
                // level.
                EXPECT_NEAR(got, db(table_response(rate_index(rate), lv, kCentres[band], rate)), 0.1);
            }
        }
    }
}

TEST(DromlinResponse, PresetsFollowTheirTable) {
    const int16_t presets[9][6] = {{3, 0, -3, 3, 3, 0}, {0, 3, 3, 0, 0, -3}, {3, 0, 0, -3, 0, 3},
                                   {6, 0, 3, 0, -3, 6}, {3, 0, 0, 6, 0, 0},  {3, -3, 0, 3, 0, 6},
                                   {6, 0, 0, 0, 0, 0},  {0, 0, 0, 0, 3, 10}, {0, 0, 0, 0, 0, 0}};
    const double probes[] = {60, 150, 400, 650, 1000, 1600, 2500, 4000, 6300, 10000, 16000};
    const std::vector<int16_t> flat = {0x7FFF, 0, 0, 0, 0, 0};
    for (uint32_t rate : {16000u, 48000u}) {
        for (double f : probes) {
            if (f >= 0.45 * rate) continue;
            double reference = measure(rate, flat, f);
            for (int p = 0; p < 9; ++p) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, preset " << p << ", probe " << f);
                std::vector<int16_t> levels(presets[p], presets[p] + 6);
                double got = db(measure(rate, levels, f) / reference);
                EXPECT_NEAR(got, db(table_response(rate_index(rate), presets[p], f, rate)), 0.15);
                // At a band's own centre the preset's level dominates.
                for (int b = 0; b < 6; ++b) {
                    // Neighbouring bands overlap, so a band is checked only where the bands beside
                    // it are 0. Preset 4 qualifies at 60 Hz and 2500 Hz; preset 7, with 3 next to
                    // 10, does not. Comparing f exactly works because the probes repeat the same
                    // literals as kCentres.
                    if (f == kCentres[b] && presets[p][b] != 0 && (b == 0 || presets[p][b - 1] == 0) &&
                        (b == 5 || presets[p][b + 1] == 0)) {
                        EXPECT_NEAR(got, presets[p][b], 1.0);
                    }
                }
            }
        }
    }
}

// Runs a constant-level tone through the level control and returns the
// output amplitude over the last half second.
double limited_amplitude(double amplitude, int16_t threshold, int16_t level, uint32_t alc) {
    Core core;
    EXPECT_EQ(core.init(), 0);
    Settings s;
    s.block = 2048;
    s.alc = alc;
    s.limiter_threshold = threshold;
    s.output_level = level;
    EXPECT_EQ(core.set(s), 0);
    // 44 blocks are 90112 frames, about two seconds, so the gain has time to settle before the
    // last 22050 frames, which hold 500 cycles of the tone.
    size_t frames = 2048 * 44;
    std::vector<int16_t> l = sine(frames, 1000, amplitude, 44100), r = l;
    EXPECT_EQ(core.run(l, r, 0, frames), 0);
    return tone_amplitude(l, frames - 22050, 22050, 1000, 44100);
}

TEST(DromlinLevelControl, LoudTonesSettleAtTheThreshold) {
    // The threshold is a level of e^(T/4096) of full scale on the working
    // signal; the output level scales it: out = 8 x level x e^(T/4096).
    const int16_t threshold = -8016;
    const int16_t level = 14498;
    // Full scale on the working signal is 2^30; a settled gain of level x 65536 / 2^32 and an
    // output shift of 11 turn that into 8 x level. With e^(-8016/4096) = 0.1413 the result is
    // about 16386.
    double expected = 8.0 * level * exp(threshold / 4096.0);
    // The input gain of 13044 turns 16000 into a level of 6369 and 32000 into 12738, both above
    // the threshold level of about 4629. The later 1500 becomes 597 and stays below it.
    double a = limited_amplitude(16000, threshold, level, DROMLIN_ALC_ON);
    double b = limited_amplitude(32000, threshold, level, DROMLIN_ALC_ON);
    EXPECT_NEAR(a, expected, expected * 0.08);
    EXPECT_NEAR(b, expected, expected * 0.08);
    EXPECT_NEAR(a / b, 1.0, 0.05) << "doubling a loud tone leaves the output where it was";
    // A tone below the threshold passes as without level control.
    double quiet = limited_amplitude(1500, threshold, level, DROMLIN_ALC_ON);
    double plain = limited_amplitude(1500, threshold, level, DROMLIN_OFF);
    EXPECT_NEAR(quiet / plain, 1.0, 0.01);
}

TEST(DromlinLevelControl, EnvelopeFollowsAttackAndRelease) {
    for (uint32_t rate : {8000u, 44100u}) {
        SCOPED_TRACE(rate);
        Core core;
        ASSERT_EQ(core.init(), 0);
        Settings s;
        s.rate = rate;
        s.alc = DROMLIN_ALC_ON;
        s.attack = 0x40000000;  // slower than the table's, so the curve spans many groups
        s.release = rate == 8000 ? 0x7FFCB92E : 0x7FFF67D3;
        ASSERT_EQ(core.set(s), 0);
        std::vector<int16_t> l(2048, 20000), r(2048, -20000);
        ASSERT_EQ(core.run(l, r, 0, 2048), 0);
        // This repeats the core's level measurement: 20000 x 13044 >> 15 = 7961, scaled back up by
        // 32768. With attack at one half, the first two groups reach about 3980 and 5971.
        double m = double((int64_t(20000) * 13044) >> 15) * 32768.0;
        double a = s.attack / 2147483648.0;
        double env = 0;
        for (int g = 0; g < 256; ++g) {
            env += a * (m - env);
            ASSERT_NEAR(core.work()->group_level[g], env / 32768.0, 2.0 + env / 32768.0 * 1e-4) << g;
        }
        std::vector<int16_t> zl(2048, 0), zr(2048, 0);
        // A second run with silence needs the envelope to carry over from the first, then decay by
        // one release factor per group; 2048 frames make 256 groups of 8.
        ASSERT_EQ(core.run(zl, zr, 0, 2048), 0);
        double rel = s.release / 2147483648.0;
        for (int g = 0; g < 256; ++g) {
            env *= rel;
            ASSERT_NEAR(core.work()->group_level[g], env / 32768.0, 2.0 + env / 32768.0 * 1e-4) << g;
        }
    }
}

TEST(DromlinLevelControl, LookAheadAttenuatesTheOnsetFromItsFirstSample) {
    auto run = [](int16_t delay, uint32_t alc) {
        Core core;
        EXPECT_EQ(core.init(), 0);
        Settings s;
        s.alc = alc;
        s.delay = delay;
        s.limiter_threshold = -12000;
        s.output_level = 4096;
        EXPECT_EQ(core.set(s), 0);
        std::vector<int16_t> l(8192, 0);
        for (size_t i = 4096; i < l.size(); ++i) l[i] = 30000;
        std::vector<int16_t> r = l;
        EXPECT_EQ(core.run(l, r, 0, l.size()), 0);
        return l;
    };
    std::vector<int16_t> plain = run(20, DROMLIN_OFF);
    // In silence the gain stands at its full value and can fall only once the onset has been
    // measured. A delay of 20 gives it two whole groups before the onset comes out at 4116, while
    // a delay of 0 gives none.
    std::vector<int16_t> ahead = run(20, DROMLIN_ALC_ON);
    std::vector<int16_t> none = run(0, DROMLIN_ALC_ON);
    ASSERT_EQ(ahead[4115], 0) << "the audio is delayed by 20 samples";
    ASSERT_NE(ahead[4116], 0);
    // Without level control the audio is not delayed, so the onset is read at 4096 here and 20
    // samples later in the delayed run.
    double full = plain[4096];
    double first_ahead = ahead[4116] / full;
    double first_none = none[4096] / full;
    EXPECT_LT(first_ahead, 0.75);
    EXPECT_LT(first_ahead, first_none);
    // The onset never overshoots what the level control settles at.
    double settled = ahead[8000];
    for (size_t i = 4116; i < 4200; ++i) EXPECT_LE(ahead[i], std::max(settled, double(ahead[4116]))) << i;
}

TEST(DromlinHeadroom, FullScaleWithEveryBandAtMaximumDoesNotWrap) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> noise(-32768, 32767);
    for (uint32_t rate : {8000u, 44100u, 48000u}) {
        for (uint32_t alc : {DROMLIN_OFF, DROMLIN_ALC_ON}) {
            SCOPED_TRACE(testing::Message() << rate << " alc " << alc);
            Core core;
            ASSERT_EQ(core.init(), 0);
            Settings s;
            s.rate = rate;
            s.alc = alc;
            s.output_level = 28996;
            s.limiter_threshold = -8016;
            s.levels = {10, 10, 10, 10, 10, 10};
            ASSERT_EQ(core.set(s), 0);
            size_t frames = 2048 * 8;
            // The noise on the right also feeds the level detection shared by both channels, but
            // the checks below read only the left.
            std::vector<int16_t> l = sine(frames, 200, 32767, rate), r(frames);
            for (size_t i = 0; i < frames; ++i) r[i] = int16_t(noise(rng));
            std::vector<int16_t> in_l = l;
            ASSERT_EQ(core.run(l, r, 0, frames), 0);
            // The comparison starts after the first 4096 frames, when the core is past its
            // start-up. A wrapped sample would jump by about 65535, beyond the limit of 60000.
            for (size_t i = 4096; i < frames; ++i) {
                // The clipped tone's steepest legitimate step is below 46000.
                ASSERT_LT(abs(l[i] - l[i - 1]), 60000) << "a wrapped sample at " << i;
            }
            // The clipped tone keeps the sign of the input (delayed by the
            // look-ahead when the level control is on).
            size_t lag = alc == DROMLIN_ALC_ON ? 20 : 0;
            size_t agree = 0, checked = 0;
            for (size_t i = 4096; i < frames; ++i) {
                // Inputs beyond 30000 lie near the tone's peaks. Close to the zero crossings, the
                // phase shift of the filters could flip the sign without any wrapping.
                if (abs(in_l[i - lag]) > 30000) {
                    ++checked;
                    agree += (in_l[i - lag] > 0) == (l[i] > 0);
                }
            }
            EXPECT_GT(double(agree) / double(checked), 0.9);
        }
    }
}

}  // namespace
}  // namespace dromlin_test
