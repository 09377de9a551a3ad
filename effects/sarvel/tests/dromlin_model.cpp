/*
 * Works out the expected output in plain 64-bit arithmetic, in groups of eight frames. The
 * constructor picks the smoothing coefficients, fills the delay queue with silence and converts
 * the cross-mix level. With level control on, process() takes the group's peak over both channels
 * and turns it through the envelope, log_level() and exp_gain() into a target gain; it then
 * smooths the target and applies it to the samples. Envelope, gain history and queue persist
 * between calls, so consecutive calls continue one stream.
 */
#include "dromlin_model.h"

#include <math.h>

#include <algorithm>

namespace dromlin_test {
namespace {

int64_t floor_div_pow2(int64_t v, int bits) {
    // Division rounding towards minus infinity, written without shifts.
    int64_t d = int64_t(1) << bits;
    // Integer division truncates towards zero, so -5 / 4 gives -1 with a remainder and is lowered
    // to -2.
    int64_t q = v / d;
    if ((v % d) != 0 && v < 0) --q;
    return q;
}

int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return std::max(lo, std::min(hi, v)); }

}  // namespace

DromlinModel::DromlinModel(const ModelSettings &s) : s_(s) {
    static const uint32_t rates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    static const int64_t smoothers[3][6] = {
        {0x2589644, 0x2589644, 0x7B4ED376, 0x22D43536, 0x22D43536, 0x3A5795A8},
        {0x12F11FB, 0x12F11FB, 0x7DA1DC07, 0x14249C81, 0x14249C81, 0x57B6C6FB},
        {0x983D38, 0x983D38, 0x7ECF858D, 0xAEDFB86, 0xAEDFB86, 0x6A2408F2},
    };
    int idx = 0;
    for (int i = 0; i < 9; ++i)
        if (rates[i] == s.rate) idx = i;
    const int64_t *row = smoothers[idx / 3];
    int off = s.level_control ? 3 : 0;
    b0_ = row[off];
    b1_ = row[off + 1];
    a1_ = row[off + 2];
    // Each frame is pushed before one is popped, so this many silent pairs give a delay of exactly
    // s.delay frames, and an empty queue gives none.
    for (int i = 0; i < s.delay; ++i) fifo_.push_back({0, 0});
    if (s.cross_mix_db != 0) mix_ = int32_t(lrint(32768.0 * pow(10.0, s.cross_mix_db / 20.0)));
}

int32_t DromlinModel::log_level(int32_t v) {
    int doublings;
    if (v <= 0) {
        doublings = 11;
    } else {
        int top = 31 - __builtin_clz(uint32_t(v));  // index of the highest set bit
        doublings = std::min(11, std::max(0, 14 - top));
    }
    int32_t norm = doublings == 11 ? 0x7FFF : v * (1 << doublings);
    int64_t x = norm - 32768;
    int64_t x2 = floor_div_pow2(x * x, 15);
    int64_t x3 = floor_div_pow2(x2 * x, 15);
    // This is ln(1 + x) as x - x^2/2 + x^3/3; the shift by 18 goes from 30 fraction bits to units
    // of 1/4096.
    int64_t ln = floor_div_pow2(32767 * x - 16384 * x2 + 10922 * x3, 18);
    static const int32_t offsets[12] = {0,      -2840,  -5679,  -8518,  -11357, -14196,
                                        -17035, -19874, -22714, -25553, -28392, -31231};
    return int32_t(ln) + offsets[doublings];
}

int32_t DromlinModel::exp_gain(int32_t e) {
    int n = 0;
    int64_t mag = e < 0 ? -int64_t(e) : e;
    // Up to seven steps of 4096 bring a negative e within half a unit of 0, where the cubic is
    // accurate. For example, -4096 takes one step, leaves 0 and returns factor[1] = 12054.
    if (mag > 0x800) n = int(std::min<int64_t>(7, (mag - 0x800 + 0xFFF) / 0x1000));
    if (e > 0) n = mag > 0x800 ? 7 : 0;  // adding steps only grows a positive exponent
    int64_t r = int64_t(e) + int64_t(n) * 0x1000;
    static const int64_t factor[8] = {32767, 12054, 4434, 1631, 600, 220, 81, 29};
    int64_t x = r * 8;
    int64_t t = 8192 + floor_div_pow2(x * 2730, 15);
    int64_t u = 16384 + floor_div_pow2(x * t, 15);
    int64_t f = floor_div_pow2(x * u, 14);
    return int32_t(clamp(factor[n] + floor_div_pow2(f * factor[n], 15), 0, 32767));
}

void DromlinModel::process(std::vector<int16_t> &left, std::vector<int16_t> &right) {
    size_t n = left.size();
    for (size_t g0 = 0; g0 < n; g0 += 8) {
        int64_t wl[8], wr[8];
        int64_t peak = 0;
        for (int j = 0; j < 8; ++j) {
            wl[j] = int64_t(left[g0 + j]) * s_.input_gain;
            wr[j] = int64_t(right[g0 + j]) * s_.input_gain;
            peak = std::max(peak, std::min<int64_t>(0x7FFF, std::max(llabs(wl[j]), llabs(wr[j])) / 32768));
        }
        int64_t target = s_.output_level;
        if (s_.level_control) {
            int64_t m = peak * 32768;
            if (m > envelope_)
                envelope_ += 2 * floor_div_pow2(int64_t(s_.attack) * (m - envelope_), 32);
            else
                envelope_ = 2 * floor_div_pow2(int64_t(s_.release) * envelope_, 32);
            int32_t ln = log_level(int32_t(envelope_ / 32768));
            int32_t gain = 0x7FFF;
            if (ln > s_.limiter_threshold)
                gain = exp_gain(int32_t(floor_div_pow2(int64_t(ln - s_.limiter_threshold) * -32768, 15)));
            else if (ln < s_.expander_threshold)
                gain = exp_gain(0);
            target = floor_div_pow2(int64_t(gain) * s_.output_level, 15);
            // The gain comes from the newest samples but is applied to those s_.delay frames
            // older, which lets it fall before an onset is heard.
            for (int j = 0; j < 8; ++j) {
                fifo_.push_back({wl[j], wr[j]});
                wl[j] = fifo_.front().first;
                wr[j] = fifo_.front().second;
                fifo_.pop_front();
            }
        }
        // A held target settles at g = target x 65536. With the default output level 2047, shift 3
        // and input gain 13044, a sample is scaled by about 0.199.
        int64_t g = 2 * (floor_div_pow2(b0_ * target, 16) + floor_div_pow2(b1_ * target_prev_, 16) +
                         floor_div_pow2(a1_ * gain_prev_, 32));
        g = clamp(g, INT32_MIN, INT32_MAX);
        target_prev_ = target;
        gain_prev_ = g;
        for (int j = 0; j < 8; ++j) {
            int shift = 14 - s_.output_shift;
            int64_t l = clamp(floor_div_pow2(floor_div_pow2(g * wl[j], 32), shift), -32768, 32767);
            int64_t r = clamp(floor_div_pow2(floor_div_pow2(g * wr[j], 32), shift), -32768, 32767);
            if (s_.cross_mix_db != 0) {
                int64_t d = 32768 - mix_;
                int64_t nl = floor_div_pow2(d * l + 0x4000, 15) + floor_div_pow2(mix_ * r + 0x4000, 15);
                int64_t nr = floor_div_pow2(mix_ * l + 0x4000, 15) + floor_div_pow2(d * r + 0x4000, 15);
                // The low 16 bits are kept without clamping; the weights d and mix_ add up to
                // 32768.
                l = int16_t(uint16_t(nl & 0xFFFF));
                r = int16_t(uint16_t(nr & 0xFFFF));
            }
            left[g0 + j] = int16_t(l);
            right[g0 + j] = int16_t(r);
        }
    }
}

}  // namespace dromlin_test
