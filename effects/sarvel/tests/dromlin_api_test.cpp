// Set-up, settings, errors and the numeric building blocks of the DSP core.
#include <gtest/gtest.h>

#include "dromlin_model.h"
#include "dromlin_test_util.h"

namespace dromlin_test {
namespace {

// The state word drives the order of calls: init leaves it at 2, a successful set moves it to 3, a
// successful proc to 4, and a new set brings it back to 3. Set before init and proc before set
// return -1, while null pointers give -2.
TEST(DromlinApi, InitAndStates) {
    Core core;
    EXPECT_EQ(dromlin_init(nullptr), -2);
    EXPECT_EQ(dromlin_proc(nullptr, nullptr, nullptr), -2);
    EXPECT_EQ(dromlin_get_version(), 512u);
    // Filling the work area with 0xA5 gives set no valid state to find, and makes the zero checks
    // after init prove that init wrote those fields.
    memset(core.ptr(), 0xA5, DROMLIN_WORK_SIZE);
    Settings s;
    EXPECT_EQ(core.set(s), -1) << "set before init";
    ASSERT_EQ(core.init(), 0);
    dromlin_work *w = core.work();
    EXPECT_EQ(w->state, 2u);
    EXPECT_EQ(w->limiter_slope, int16_t(-32768));
    EXPECT_EQ(w->expander_slope, 0);
    EXPECT_EQ(w->eq_switch, DROMLIN_OFF);
    EXPECT_EQ(w->alc_mode, DROMLIN_OFF);
    EXPECT_EQ(w->crossmix_mode, DROMLIN_OFF);
    EXPECT_EQ(w->envelope, 0);
    EXPECT_EQ(w->left_delay[7], 0);
    EXPECT_EQ(w->right_work[2047], 0);
    std::vector<int16_t> l(2048), r(2048);
    EXPECT_EQ(dromlin_proc(core.ptr(), l.data(), r.data()), -1) << "proc before any set";
    ASSERT_EQ(core.set(s), 0);
    EXPECT_EQ(w->state, 3u);
    EXPECT_EQ(dromlin_proc(core.ptr(), l.data(), r.data()), 0);
    EXPECT_EQ(w->state, 4u);
    EXPECT_EQ(core.set(s), 0);
    EXPECT_EQ(w->state, 3u);
}

// Each kind of rejected argument has its own error code, and set stores arguments in sequence.
// After a negative result the old settings may therefore be partly replaced.
TEST(DromlinApi, SettingErrorsAndPartialApplication) {
    Core core;
    ASSERT_EQ(core.init(), 0);
    dromlin_work *w = core.work();
    Settings s;
    struct Case {
        const char *name;
        void (*edit)(Settings &);
        int32_t expected;
    };
    const Case cases[] = {
        {"block 256", [](Settings &x) { x.block = 256; }, -3},
        {"block 4096", [](Settings &x) { x.block = 4096; }, -3},
        {"rate 96000", [](Settings &x) { x.rate = 96000; }, -4},
        {"delay -1", [](Settings &x) { x.delay = -1; }, -7},
        {"cross-mix -19", [](Settings &x) { x.cross_mix = -19; }, -10},
        {"cross-mix -84", [](Settings &x) { x.cross_mix = -84; }, -10},
        {"band 0 +11", [](Settings &x) { x.levels = {11, 0, 0, 0, 0, 0}; }, -8},
        {"marker with band 1", [](Settings &x) { x.levels = {0x7FFF, 1, 0, 0, 0, 0}; }, -8},
        {"band 5 -11", [](Settings &x) { x.levels = {0, 0, 0, 0, 0, -11}; }, -8},
        {"alc 0", [](Settings &x) { x.alc = 0; }, -9},
        {"alc 1", [](Settings &x) { x.alc = 1; }, -9},
    };
    // The edit works on a fresh copy of valid settings, so one bad field decides the code. The
    // core is shared and keeps what earlier cases managed to store.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Settings t = s;
        c.edit(t);
        EXPECT_EQ(core.set(t), c.expected);
    }
    // A failing step keeps what came before it: the gains before the delay.
    Settings t = s;
    t.input_gain = 1234;
    t.output_level = 99;
    t.delay = -1;
    t.attack = 77;
    ASSERT_EQ(core.set(t), -7);
    EXPECT_EQ(w->input_gain, 1234);
    EXPECT_EQ(w->output_level, 99);
    EXPECT_NE(w->attack, 77u);
    // {0x7FFF, 1, ...} switches the equaliser on before band 0 fails.
    t = s;
    // In eq_switch, 0 means on and DROMLIN_OFF means off. The marker 0x7FFF turns the equaliser
    // off when the other bands are 0; with band 1 at 1 it is taken as an ordinary level and is out
    // of range.
    t.levels = {0x7FFF, 1, 0, 0, 0, 0};
    ASSERT_EQ(core.set(t), -8);
    EXPECT_EQ(w->eq_switch, 0u);
    t.levels = {0x7FFF, 0, 0, 0, 0, 0};
    ASSERT_EQ(core.set(t), 0);
    EXPECT_EQ(w->eq_switch, DROMLIN_OFF);
}

TEST(DromlinApi, StoredValuesAndUnchangedArguments) {
    Core core;
    ASSERT_EQ(core.init(), 0);
    dromlin_work *w = core.work();
    Settings s;
    s.block = 320;
    s.rate = 16000;
    s.delay = 80;
    s.cross_mix = -20;
    s.levels = {-10, 10, 0, 3, -3, 1};
    s.alc = DROMLIN_ALC_ON;
    ASSERT_EQ(core.set(s), 0);
    EXPECT_EQ(w->delay, 50) << "a delay above 50 is held at 50";
    EXPECT_EQ(w->block_size, 320u);
    EXPECT_EQ(w->rate_index, 3u);
    EXPECT_EQ(w->level_smoother[0], 0x12F11FB);
    EXPECT_EQ(w->gain_smoother[2], 0x57B6C6FB);
    EXPECT_EQ(w->crossmix_coef, 3277);
    EXPECT_EQ(w->crossmix_mode, uint32_t(-20));
    EXPECT_EQ(w->eq_switch, 0u);
    // A level selects table entry 10 - level: -10 dB reads entry 20, +10 dB entry 0 and +1 dB
    // entry 9. Band 0 is stored apart, so bands[0] belongs to the second level and bands[4] to the
    // sixth.
    EXPECT_EQ(0, memcmp(&w->band0_a, &Dromlin_g_EqBandCoef_Table[3].band0_a[20], sizeof(w->band0_a)));
    EXPECT_EQ(0, memcmp(&w->bands[0], &Dromlin_g_EqBandCoef_Table[3].bands[0][0], sizeof(w->bands[0])));
    EXPECT_EQ(0, memcmp(&w->bands[4], &Dromlin_g_EqBandCoef_Table[3].bands[4][9], sizeof(w->bands[4])));
    EXPECT_EQ(w->alc_mode, DROMLIN_ALC_ON);

    // set_block changes the block size and the level control mode; the settings read back below
    // must be as the full set left them.
    ASSERT_EQ(core.set_block(2048, DROMLIN_OFF), 0);
    EXPECT_EQ(w->block_size, 2048u);
    EXPECT_EQ(w->rate_index, 3u);
    EXPECT_EQ(w->input_gain, 13044);
    EXPECT_EQ(w->delay, 50);
    EXPECT_EQ(w->attack, 0x6B231A90u);
    EXPECT_EQ(w->crossmix_mode, uint32_t(-20));
    EXPECT_EQ(w->eq_switch, 0u);
    EXPECT_EQ(w->alc_mode, DROMLIN_OFF);
    s.cross_mix = int32_t(DROMLIN_OFF);
    ASSERT_EQ(core.set(s), 0);
    EXPECT_EQ(w->crossmix_mode, DROMLIN_OFF);
    s.cross_mix = -83;
    ASSERT_EQ(core.set(s), 0);
    // The coefficient index is -20 minus the decibel value, so -20 picks entry 0 and -83 entry 63.
    EXPECT_EQ(w->crossmix_coef, Dromlin_g_NimbrelCoef_Table[63]);
}

TEST(DromlinApi, TablesHoldTheirDocumentedValues) {
    EXPECT_EQ(Dromlin_g_NimbrelCoef_Table[0], 3277);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(Dromlin_g_NimbrelCoef_Table[i], 32768.0 * pow(10.0, -(20 + i) / 20.0), 0.5) << i;
    EXPECT_EQ(Dromlin_g_RearAmpIir_Table[2][2], 0x7ECF858D);
    // 0 dB entries are pass-through sections.
    for (int r = 0; r < DROMLIN_RATE_COUNT; ++r) {
        // Index 10 is level 0. With k at 0 the low-band section gets no drive, so from a cleared
        // state it adds nothing to its input.
        EXPECT_EQ(Dromlin_g_EqBandCoef_Table[r].band0_a[10].k, 0);
        EXPECT_EQ(Dromlin_g_EqBandCoef_Table[r].band0_b[10].k, 0);
        for (int b = 0; b < 5; ++b) {
            const int16_t *c = Dromlin_g_EqBandCoef_Table[r].bands[b][10].c;
            // 16384 x v / 65536 is a quarter of v, which the section's final factor of 4 restores,
            // apart from the two lowest bits lost to rounding down.
            EXPECT_EQ(c[0], 16384);
            EXPECT_EQ(c[1] | c[2] | c[3] | c[4], 0);
        }
    }
}

TEST(DromlinMath, ExponentOfTheLimiter) {
    // A level 0x1000 above the threshold with slope -1.0: e = -4096, one
    // range step, gain e^-1.
    EXPECT_EQ(dromlin_exp_gain(-4096), 12054);
    EXPECT_EQ(dromlin_exp_gain(0), 32767);
    EXPECT_EQ(dromlin_exp_gain(-8192), 4434);
    for (int32_t e = -40000; e <= 0; e += 37) {
        SCOPED_TRACE(e);
        int32_t g = dromlin_exp_gain(e);
        EXPECT_EQ(g, DromlinModel::exp_gain(e));
        // The range reduction takes at most seven steps of 4096, so from there down the result is
        // compared with the model alone.
        if (e > -7 * 4096) {
            EXPECT_NEAR(g, 32768.0 * exp(e / 4096.0), 32768.0 * exp(e / 4096.0) * 0.01 + 3);
        }
    }
}

TEST(DromlinMath, LogOfTheGroupLevel) {
    for (int32_t v = 0; v <= 0x7FFF; ++v) {
        int32_t ln = dromlin_log_level(v);
        ASSERT_EQ(ln, DromlinModel::log_level(v)) << v;
        ASSERT_GE(ln, -32768);
        ASSERT_LE(ln, 0);
        if (v > 0) {
            ASSERT_GE(ln, dromlin_log_level(v - 1)) << "monotone at " << v;
        }
        // The cubic series is weakest when the scaled level is near one half. At 16 the model
        // gives -31123 against a true -31230, an error of 107 where about 122 is allowed.
        if (v >= 16) {
            ASSERT_NEAR(ln, 4096.0 * log(v / 32768.0), 4096.0 * 0.03) << v;
        }
    }
    EXPECT_EQ(dromlin_log_level(0), -31232) << "levels below 16 sit at the floor";
    EXPECT_EQ(dromlin_log_level(15), -31232);
    EXPECT_GE(dromlin_log_level(0x7FFF), -1);
    EXPECT_EQ(dromlin_log_level(0x10000), dromlin_log_level(0x7FFF)) << "over-range levels saturate";
}

// The reference floors the five products separately, adds them, multiplies by 4 and then
// saturates; flooring the sum once would change the low bits. The state holds x1, x2, y1, y2 in
// that order.
TEST(DromlinMath, SecondOrderSectionArithmetic) {
    const int16_t coef[5] = {16384, -8000, 3000, 12000, -5000};
    int32_t state[4] = {100, -200, 300, -400};
    std::vector<int32_t> x = {4000000, -123456789, 7, -1, 2000000000, -2000000000, 0, 55, 1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<int32_t> y = x;
    dromlin_iir2s_asm(y.data(), uint32_t(y.size()), coef, state);
    int64_t x1 = 100, x2 = -200, y1 = 300, y2 = -400;
    // Double is exact here: a 16-bit coefficient times a 32-bit sample stays below 2^53, and
    // dividing by 65536 alters just the exponent.
    auto p = [](int64_t q, int64_t v) { return int64_t(floor(double(v) * double(q) / 65536.0)); };
    for (size_t i = 0; i < x.size(); ++i) {
        int64_t out = 4 * (p(coef[0], x[i]) + p(coef[1], x1) + p(coef[2], x2) + p(coef[3], y1) + p(coef[4], y2));
        out = std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, out));
        EXPECT_EQ(y[i], out) << i;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = out;
    }
    EXPECT_EQ(state[0], int32_t(x1));
    EXPECT_EQ(state[3], int32_t(y2));
}

// The two feedback products are added before a single floor, unlike in the section above. The
// filtered part yn is saturated, kept as history and then added to the input, where the sum is
// saturated again.
TEST(DromlinMath, LowBandSectionArithmetic) {
    dromlin_geq_section s = {-700, 0, 2100000000, -1040000000};
    int32_t state[4] = {11, 22, 33, 44};  // w odd, w even, y odd, y even
    std::vector<int32_t> x(32);
    for (size_t i = 0; i < x.size(); ++i) x[i] = int32_t((i * 7919 % 2001) * 400000) - 400000000;
    std::vector<int32_t> y = x;
    dromlin_iir2geq_asm(y.data(), uint32_t(y.size()), &s, state);
    // Histories indexed by n + 2: n = -2 is the last even sample, n = -1 the last odd one.
    std::vector<int64_t> w = {22, 11}, yy = {44, 33};
    auto fl = [](long double v) { return int64_t(floorl(v)); };
    for (size_t i = 0; i < x.size(); ++i) {
        int64_t wn = fl((long double)x[i] * s.k / 65536.0L);
        // Entry i of the histories is sample i - 2, so w[i] lies two samples back and yy[i + 1]
        // one.
        int64_t w2 = w[i];
        int64_t y1 = yy[i + 1], y2 = yy[i];
        int64_t fb = fl(((long double)s.a1 * y1 + (long double)s.a2 * y2) / 4294967296.0L);
        int64_t yn = std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, 4 * (wn - w2 + fb)));
        w.push_back(wn);
        yy.push_back(yn);
        int64_t out = std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, int64_t(x[i]) + yn));
        EXPECT_EQ(y[i], out) << i;
    }
}

// The left output carries 29491/32768 of the signal and the right 3277/32768. Dividing by the sum
// of both amplitudes cancels the core's own gain.
TEST(DromlinMath, CrossMixMinusTwentyDecibels) {
    Core core;
    ASSERT_EQ(core.init(), 0);
    Settings s;
    s.block = 320;
    s.cross_mix = -20;
    ASSERT_EQ(core.set(s), 0);
    // A left-only signal: the right output carries 3277/32768 of it.
    std::vector<int16_t> l = sine(320 * 20, 1000, 20000, 44100), r(l.size(), 0);
    ASSERT_EQ(core.run(l, r, 0, l.size()), 0);
    // The first 3200 samples are left out for settling, and 3087 samples hold exactly 70 cycles of
    // 1000 Hz at 44100 Hz.
    double al = tone_amplitude(l, 3200, 3087, 1000, 44100);
    double ar = tone_amplitude(r, 3200, 3087, 1000, 44100);
    EXPECT_NEAR(ar / (al + ar), 3277.0 / 32768.0, 0.002);
}

}  // namespace
}  // namespace dromlin_test
