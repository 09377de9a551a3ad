// Dromlin DSP core: input gain, six-band equaliser, automatic level control
// with look-ahead, smoothed output gain and left/right cross-mix, all in
// fixed point on one block of planar stereo.
#include "dromlin.h"

#include <string.h>

namespace {

// Processes stereo audio in place, one block per call, keeping its settings and history in a work
// record the caller passes in. dromlin_init clears the record, and dromlin_set must then succeed
// before dromlin_proc accepts audio. dromlin_core_asm multiplies the 16-bit input into 32-bit
// working buffers, which the equaliser and level control rework before output_gain narrows them
// back into the caller's arrays. Level control hands over one gain per group of eight samples.
// Filter states, envelope, delay lines and smoothed gain carry over between blocks.
const int16_t kBlockSizes[] = {320, 512, 576, 1024, 1152, 1200, 2048};

// ln(1 + x) ~ x - x^2/2 + x^3/3 in Q15, and -k ln 2 in Q12 for k doublings.
const int32_t kLogPoly[3] = {32767, -16384, 10922};
// Rounded down: three doublings are 3 * 4096 * 0.6931 = 8517.4, stored as -8518.
const int32_t kLogOffset[12] = {0,      -2840,  -5679,  -8518,  -11357, -14196,
                                -17035, -19874, -22714, -25553, -28392, -31231};
// e^x ~ 1 + x + x^2/2 + x^3/6 in nested form, coefficients 1/12, 1/4, 1/2 in
// Q15, and e^-n in Q15.
const int32_t kExpPoly[3] = {2730, 8192, 16384};
const int32_t kExpFactor[8] = {32767, 12054, 4434, 1631, 600, 220, 81, 29};

// This limit and the next are the last indexes of kLogOffset and kExpFactor, so raising one needs
// a longer table.
constexpr int kMaxDoublings = 11;
constexpr int kMaxExpSteps = 7;
// Each size in kBlockSizes is a multiple of 8, so no sample is left outside a group; 1200 samples
// give 150 groups.
constexpr int kGroup = 8;

inline int32_t saturate32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

inline int16_t saturate16(int64_t v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return int16_t(v);
}

// floor(v * q / 2^shift) on 64 bits; the right shift of a negative value
// rounds towards minus infinity.
inline int64_t mul_shift(int64_t v, int64_t q, int shift) { return (v * q) >> shift; }

dromlin_work *as_work(void *ptr) { return static_cast<dromlin_work *>(ptr); }

// Three neighbouring rates share one row of smoothing coefficients: indexes 0 to 2 use row 0, 3 to
// 5 row 1.
int rate_group(uint32_t rate_index) { return int(rate_index / 3); }

void load_smoothers(dromlin_work *w) {
    // Each row holds two sets of three coefficients: the first for a fixed output level, the
    // second for gains from the level control.
    const int32_t *row = Dromlin_g_RearAmpIir_Table[rate_group(w->rate_index)];
    for (int i = 0; i < 3; ++i) {
        w->level_smoother[i] = row[i];
        w->gain_smoother[i] = row[3 + i];
    }
}

// Look-ahead: delays one working buffer by d samples across blocks. The
// first half of the delay line holds the previous block's tail, the second
// half stages this block's tail.
void delay_buffer(int32_t *buffer, uint32_t n, int32_t *line, uint32_t d) {
    // Needs d <= DROMLIN_MAX_DELAY and d <= n. The tail is staged first because the move
    // overwrites it, and the saved samples of the previous block must be used before the new tail
    // replaces them.
    int32_t *saved = line;
    int32_t *staging = line + DROMLIN_MAX_DELAY;
    memcpy(staging, buffer + (n - d), d * sizeof(int32_t));
    memmove(buffer + d, buffer, (n - d) * sizeof(int32_t));
    memcpy(buffer, saved, d * sizeof(int32_t));
    memcpy(saved, staging, d * sizeof(int32_t));
}

// Turns the block into one Q15 gain per group in peak_gain and delays the audio. It has to run
// before output_gain, which reads those gains.
void level_control(dromlin_work *w, uint32_t n) {
    int16_t *peaks = w->peak_gain;
    // a. Peaks of both channels in Q15 of the working scale, saturated so
    // that the loudest signals stay the loudest levels.
    for (uint32_t i = 0; i < n; ++i) {
        // 64 bits, because negating the lowest 32-bit value would overflow.
        int64_t l = w->left_work[i];
        int64_t r = w->right_work[i];
        if (l < 0) l = -l;
        if (r < 0) r = -r;
        int64_t p = (l > r ? l : r) >> 15;
        peaks[i] = int16_t(p > 0x7FFF ? 0x7FFF : p);
    }
    // b. Peak follower once per group of 8.
    uint32_t groups = n / kGroup;
    for (uint32_t g = 0; g < groups; ++g) {
        int32_t max_peak = 0;
        for (int j = 0; j < kGroup; ++j) {
            int32_t p = peaks[g * kGroup + j];
            if (p > max_peak) max_peak = p;
        }
        // Brings the peak back to the scale of the working samples, which the envelope uses.
        int64_t m = int64_t(max_peak) << 15;
        int64_t env = w->envelope;
        if (m > env) {
            // Moves towards the peak by attack / 2^31 of the distance: 0x40000000 covers half of
            // it per group. The release branch scales the envelope by release / 2^31 and does not
            // look at the peak.
            env += 2 * ((int64_t(w->attack) * (m - env)) >> 32);
        } else {
            env = 2 * ((int64_t(w->release) * env) >> 32);
        }
        w->envelope = saturate32(env);
        w->group_level[g] = int16_t(w->envelope >> 15);
    }
    // c, d. Log level and gain of each group; gains overwrite the peaks.
    for (uint32_t g = 0; g < groups; ++g) {
        int32_t ln = dromlin_log_level(w->group_level[g]);
        int32_t gain;
        if (ln > w->limiter_threshold) {
            // With the slope of -32768 set by dromlin_init, e is minus the excess over the
            // threshold. Level 0x7FFF has log -1; with a threshold of -4096 that gives e = -4095
            // and a gain of 12056, about 0.37.
            int32_t e = int32_t((int64_t(ln - w->limiter_threshold) * w->limiter_slope) >> 15);
            gain = dromlin_exp_gain(e);
        } else if (ln < w->expander_threshold) {
            int32_t e = int32_t((int64_t(w->expander_threshold - ln) * w->expander_slope) >> 15);
            gain = dromlin_exp_gain(e);
        } else {
            // Between the two thresholds the gain stays at full scale.
            gain = 0x7FFF;
        }
        // Reusing the array is possible because the peaks were already reduced to group_level by
        // the loop above.
        peaks[g] = int16_t(gain);
    }
    // e. Delay the audio so the gains act ahead of what they measured.
    uint32_t d = uint32_t(w->delay);
    if (d != 0) {
        delay_buffer(w->left_work, n, w->left_delay, d);
        delay_buffer(w->right_work, n, w->right_delay, d);
    }
}

void output_gain(dromlin_work *w, int16_t *left, int16_t *right, uint32_t n, bool with_alc) {
    const int32_t *coef = with_alc ? w->gain_smoother : w->level_smoother;
    // The gain and the input gain are both Q15, so 32 + 14 bits undo them and the 16 extra bits of
    // g. Each step of output_shift doubles the output until the shift reaches 0.
    int shift = 14 - w->output_shift;
    if (shift < 0) shift = 0;
    if (shift > 31) shift = 31;
    // The cast restores the sign of a target stored as unsigned.
    int32_t t_prev = int16_t(w->prev_target);
    int32_t g = w->smoothed_gain;
    uint32_t groups = n / kGroup;
    for (uint32_t grp = 0; grp < groups; ++grp) {
        int32_t t = with_alc ? int32_t((int32_t(w->peak_gain[grp]) * w->output_level) >> 15)
                             : int32_t(w->output_level);
        // First-order smoothing over the new target, the last target and the last gain. Targets
        // are shifted by 16 and g by 32, so g runs on a scale 65536 times that of the targets.
        int64_t sum = mul_shift(coef[0], t, 16) + mul_shift(coef[1], t_prev, 16) +
                      mul_shift(coef[2], g, 32);
        // One gain serves eight samples. After dromlin_init it starts from 0, so the sound fades
        // in.
        g = saturate32(2 * sum);
        t_prev = t;
        for (int j = 0; j < kGroup; ++j) {
            uint32_t i = grp * kGroup + j;
            left[i] = saturate16(mul_shift(g, w->left_work[i], 32) >> shift);
            right[i] = saturate16(mul_shift(g, w->right_work[i], 32) >> shift);
        }
    }
    w->prev_target = uint16_t(t_prev);
    w->smoothed_gain = g;
}

void cross_mix(const dromlin_work *w, int16_t *left, int16_t *right, uint32_t n) {
    int32_t m = w->crossmix_coef;
    // The two weights add up to 1.0 in Q15. With m = 3277, l = 10000 and r = 0 become 9000 and
    // 1000.
    int32_t d = 0x8000 - m;
    for (uint32_t i = 0; i < n; ++i) {
        // Both inputs are read before either output is written, since the mix works in place.
        int32_t l = left[i];
        int32_t r = right[i];
        int32_t nl = ((d * l + 0x4000) >> 15) + ((m * r + 0x4000) >> 15);
        int32_t nr = ((m * l + 0x4000) >> 15) + ((d * r + 0x4000) >> 15);
        // Kept as 16 bits: with d + m = 1.0 the sum stays within one step of
        // full scale.
        left[i] = int16_t(uint16_t(nl));
        right[i] = int16_t(uint16_t(nr));
    }
}

// Runs one channel through seven filters in series, two for band 0 and one for each other band.
// Each filter has its own state row, so left and right need separate state arrays.
void equalise(dromlin_work *w, int32_t *buffer, uint32_t n, int32_t (*state)[4]) {
    dromlin_iir2geq_asm(buffer, n, &w->band0_a, state[0]);
    dromlin_iir2geq_asm(buffer, n, &w->band0_b, state[1]);
    for (int b = 0; b < 5; ++b) dromlin_iir2s_asm(buffer, n, w->bands[b].c, state[2 + b]);
}

}  // namespace

extern "C" {

uint32_t dromlin_get_version(void) { return DROMLIN_VERSION; }

int32_t dromlin_init(void *dromlin_work_ptr) {
    if (dromlin_work_ptr == nullptr) return DROMLIN_ERR_WORK_PTR;
    dromlin_work *w = as_work(dromlin_work_ptr);
    w->state = DROMLIN_STATE_INITIALISING;
    memset(w, 0, sizeof(*w));
    // Repeated because the memset cleared it.
    w->state = DROMLIN_STATE_INITIALISING;
    w->limiter_slope = int16_t(-32768);
    w->expander_slope = 0;
    // The equaliser runs when eq_switch is 0, so the cleared record has to be set to off
    // explicitly.
    w->eq_switch = DROMLIN_OFF;
    w->alc_mode = DROMLIN_OFF;
    w->crossmix_mode = DROMLIN_OFF;
    w->state = DROMLIN_STATE_INITIALISED;
    return DROMLIN_OK;
}

// Changes only the settings whose arguments differ from the "unchanged" markers; alc_mode has no
// such marker and must be passed each time. Values are stored as they are checked, so an error
// return keeps the earlier ones and leaves the state as it was.
int32_t dromlin_set(void *dromlin_work_ptr, uint32_t block_size, uint32_t fs, int16_t input_gain,
                    int16_t output_level, int16_t output_shift, int16_t alc_delay,
                    uint32_t attack, uint32_t release, int16_t limiter_threshold,
                    int16_t expander_threshold, int32_t chsep, const int16_t *eq_levels,
                    uint32_t alc_mode) {
    if (dromlin_work_ptr == nullptr) return DROMLIN_ERR_WORK_PTR;
    dromlin_work *w = as_work(dromlin_work_ptr);
    if (w->state != DROMLIN_STATE_INITIALISED && w->state != DROMLIN_STATE_SET &&
        w->state != DROMLIN_STATE_PROCESSED)
        return DROMLIN_ERR_NOT_INITIALISED;

    if (block_size != DROMLIN_UNCHANGED) {
        bool known = false;
        for (int16_t size : kBlockSizes) known = known || block_size == uint32_t(size);
        if (!known) return DROMLIN_ERR_BLOCK_SIZE;
        w->block_size = block_size;
    }
    if (fs != DROMLIN_UNCHANGED) {
        int index = -1;
        for (int i = 0; i < DROMLIN_RATE_COUNT; ++i)
            if (Dromlin_g_Rates[i] == fs) index = i;
        if (index < 0) return DROMLIN_ERR_FS;
        // Must be stored before the equaliser part below, which picks its coefficient table by
        // this index. Band coefficients are loaded only when eq_levels is given.
        w->rate_index = uint32_t(index);
        load_smoothers(w);
    }
    if (input_gain != DROMLIN_UNCHANGED16) w->input_gain = input_gain;
    if (output_level != DROMLIN_UNCHANGED16) w->output_level = output_level;
    if (output_shift != DROMLIN_UNCHANGED16) w->output_shift = output_shift;
    if (alc_delay != DROMLIN_UNCHANGED16) {
        if (alc_delay < 0) return DROMLIN_ERR_ALC_DELAY;
        // A delay that is too long is cut to the delay line's size, while a negative one is an
        // error.
        w->delay = alc_delay > DROMLIN_MAX_DELAY ? int16_t(DROMLIN_MAX_DELAY) : alc_delay;
    }
    if (attack != DROMLIN_UNCHANGED) w->attack = attack;
    if (release != DROMLIN_UNCHANGED) w->release = release;
    if (limiter_threshold != DROMLIN_UNCHANGED16) w->limiter_threshold = limiter_threshold;
    if (expander_threshold != DROMLIN_UNCHANGED16) w->expander_threshold = expander_threshold;
    if (chsep != int32_t(DROMLIN_UNCHANGED)) {
        if (uint32_t(chsep) == DROMLIN_OFF) {
            w->crossmix_mode = DROMLIN_OFF;
        } else {
            if (chsep < -83 || chsep > -20) return DROMLIN_ERR_CHSEP_COEF;
            w->crossmix_mode = uint32_t(chsep);
            // Maps -20 to entry 0 and -83 to entry 63.
            w->crossmix_coef = Dromlin_g_NimbrelCoef_Table[-chsep - 20];
        }
    }
    if (eq_levels != nullptr) {
        // Off needs the marker in band 0 and zeros in the other bands.
        bool flat = eq_levels[0] == DROMLIN_FLAT_MARKER;
        for (int b = 1; b < DROMLIN_BANDS; ++b) flat = flat && eq_levels[b] == 0;
        if (flat) {
            w->eq_switch = DROMLIN_OFF;
        } else {
            w->eq_switch = 0;
            const dromlin_rate_coefs &table = Dromlin_g_EqBandCoef_Table[w->rate_index];
            for (int b = 0; b < DROMLIN_BANDS; ++b) {
                int level = eq_levels[b];
                if (level < -10 || level > 10) return DROMLIN_ERR_EQ_COEFS;
                // Tables run from the highest level down: 10 is entry 0, 0 is entry 10 and -10 is
                // entry 20.
                int entry = 10 - level;
                if (b == 0) {
                    w->band0_a = table.band0_a[entry];
                    w->band0_b = table.band0_b[entry];
                } else {
                    w->bands[b - 1] = table.bands[b - 1][entry];
                }
            }
        }
    }
    if (alc_mode != DROMLIN_OFF && alc_mode != DROMLIN_ALC_ON) return DROMLIN_ERR_ALC_COEFS;
    w->alc_mode = alc_mode;
    w->state = DROMLIN_STATE_SET;
    return DROMLIN_OK;
}

int32_t dromlin_proc(void *dromlin_work_ptr, int16_t *left, int16_t *right) {
    if (dromlin_work_ptr == nullptr) return DROMLIN_ERR_WORK_PTR;
    dromlin_work *w = as_work(dromlin_work_ptr);
    // Audio is refused until dromlin_set has succeeded, as block size and coefficients come from
    // there.
    if (w->state != DROMLIN_STATE_SET && w->state != DROMLIN_STATE_PROCESSED)
        return DROMLIN_ERR_NOT_INITIALISED;
    if (left == nullptr || right == nullptr) return DROMLIN_ERR_WORK_PTR;
    dromlin_core_asm(w, left, right);
    w->state = DROMLIN_STATE_PROCESSED;
    return DROMLIN_OK;
}

// Second-order filter with Q14 coefficients: the shift by 16 and the factor 4 make 16384 a gain of
// 1.0. Feedback terms are added, so a1 and a2 carry their sign in the table.
void dromlin_iir2s_asm(int32_t *x, uint32_t count, const int16_t coef[5], int32_t state[4]) {
    int64_t x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3];
    const int64_t b0 = coef[0], b1 = coef[1], b2 = coef[2], a1 = coef[3], a2 = coef[4];
    for (uint32_t i = 0; i < count; ++i) {
        int64_t in = x[i];
        int64_t sum = mul_shift(in, b0, 16) + mul_shift(x1, b1, 16) + mul_shift(x2, b2, 16) +
                      mul_shift(y1, a1, 16) + mul_shift(y2, a2, 16);
        // The saturated value is also what feeds back, so the state fits 32 bits.
        int32_t y = saturate32(4 * sum);
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
        x[i] = y;
    }
    state[0] = int32_t(x1);
    state[1] = int32_t(x2);
    state[2] = int32_t(y1);
    state[3] = int32_t(y2);
}

void dromlin_iir2geq_asm(int32_t *x, uint32_t count, const dromlin_geq_section *section,
                         int32_t state[4]) {
    // State: w and y of the last odd and the last even sample; count is even,
    // so parity carries over from block to block.
    int64_t w_odd = state[0], w_even = state[1], y_odd = state[2], y_even = state[3];
    const int64_t k = section->k, a1 = section->a1, a2 = section->a2;
    for (uint32_t i = 0; i + 1 < count; i += 2) {
        int64_t in0 = x[i];
        int64_t w0 = mul_shift(in0, k, 16);
        // The feedback products are added at full width and shifted once, with a1 and a2 in Q30
        // after the factor 4.
        int64_t fb0 = (a1 * y_odd + a2 * y_even) >> 32;
        // w_even is the scaled input from two samples ago, so the section filters a difference of
        // inputs. Its result is added to the input, which passes unchanged when k and the state
        // are zero.
        int32_t y0 = saturate32(4 * (w0 - w_even + fb0));
        x[i] = saturate32(in0 + y0);
        w_even = w0;
        y_even = y0;

        int64_t in1 = x[i + 1];
        int64_t w1 = mul_shift(in1, k, 16);
        int64_t fb1 = (a1 * y_even + a2 * y_odd) >> 32;
        int32_t y1 = saturate32(4 * (w1 - w_odd + fb1));
        x[i + 1] = saturate32(in1 + y1);
        w_odd = w1;
        y_odd = y1;
    }
    state[0] = int32_t(w_odd);
    state[1] = int32_t(w_even);
    state[2] = int32_t(y_odd);
    state[3] = int32_t(y_even);
}

int32_t dromlin_log_level(int32_t v) {
    // Normalise to bit 14 with at most 11 doublings. A level that needed all
    // 11 (below 16) is taken as the floor 0x7FFF with the offset of 11
    // doublings: this keeps the log level monotone and within 16 bits.
    if (v > 0x7FFF) v = 0x7FFF;
    if (v < 0) v = 0;
    int n = 0;
    // Level 0x2000 needs one doubling; the polynomial gives -2731 for 0x4000 and the offset adds
    // -2840, so the result is -5571.
    while ((v & 0x4000) == 0 && n < kMaxDoublings) {
        v <<= 1;
        ++n;
    }
    if (n == kMaxDoublings) v = 0x7FFF;
    // x is v / 32768 - 1 in Q15, between -16384 and -1, so the products below fit 32 bits.
    int32_t x = v - 0x8000;
    int32_t x2 = (x * x) >> 15;
    int32_t x3 = (x2 * x) >> 15;
    int32_t ln = (x * kLogPoly[0] + x2 * kLogPoly[1] + x3 * kLogPoly[2]) >> 18;
    return ln + kLogOffset[n];
}

int32_t dromlin_exp_gain(int32_t e) {
    int n = 0;
    // Each step adds 1.0 in Q12 and moves to the next power of 1/e, bringing a negative e into the
    // polynomial's range: -4096 becomes 0 with n = 1, a gain of 12054.
    while ((e > 0x800 || e < -0x800) && n < kMaxExpSteps) {
        e += 0x1000;
        ++n;
    }
    // Q12 to Q15. For e = -2048, x is -16384, f becomes -12970 and the gain 19797, close to e^-0.5
    // = 0.607.
    int64_t x = int64_t(e) * 8;
    int64_t t = kExpPoly[1] + ((x * kExpPoly[0]) >> 15);
    int64_t u = kExpPoly[2] + ((x * t) >> 15);
    int64_t f = (x * u) >> 14;
    int64_t gain = kExpFactor[n] + ((f * kExpFactor[n]) >> 15);
    // An e still far below the range after seven steps can push the polynomial negative.
    if (gain < 0) gain = 0;
    if (gain > 0x7FFF) gain = 0x7FFF;
    return int32_t(gain);
}

void dromlin_core_asm(dromlin_work *w, int16_t *left, int16_t *right) {
    uint32_t n = w->block_size;
    // Keeps the loops within the working buffers.
    if (n > DROMLIN_MAX_BLOCK) n = DROMLIN_MAX_BLOCK;
    // 1. Input gain.
    for (uint32_t i = 0; i < n; ++i) {
        // The product of two 16-bit values is at most 2^30 in size, so it fits 32 bits with room
        // for the equaliser to boost.
        w->left_work[i] = int32_t(left[i]) * w->input_gain;
        w->right_work[i] = int32_t(right[i]) * w->input_gain;
    }
    // 2. Equaliser.
    if (w->eq_switch == 0) {
        equalise(w, w->left_work, n, w->left_state);
        equalise(w, w->right_work, n, w->right_state);
    }
    // 3. Level control.
    bool with_alc = w->alc_mode == DROMLIN_ALC_ON;
    if (with_alc) level_control(w, n);
    // 4. Output gain.
    output_gain(w, left, right, n, with_alc);
    // 5. Cross-mix.
    if (w->crossmix_mode != DROMLIN_OFF) cross_mix(w, left, right, n);
}

}  // extern "C"
