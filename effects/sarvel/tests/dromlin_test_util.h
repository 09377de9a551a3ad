// Helpers for the DSP core's tests: a work area, block runs, tones and
// single-frequency measurement.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <complex>
#include <vector>

#include "dromlin.h"

namespace dromlin_test {

// Drives the DSP core through its C calls and measures what comes out. A Core owns the work area
// and hands a Settings over to it with init() and then set(); run() takes the block size from that
// area and processes planar 16-bit signals block by block. sine() makes the input,
// tone_amplitude() reads one frequency back, and db() turns a ratio into a gain to hold against
// table_response().
struct Settings {
    uint32_t block = 2048;
    uint32_t rate = 44100;
    int16_t input_gain = 13044;
    int16_t output_level = 4096;
    int16_t output_shift = 3;
    int16_t delay = 20;
    uint32_t attack = 0x6B231A90;
    uint32_t release = 0x7FFF67D3;
    int16_t limiter_threshold = 0;
    int16_t expander_threshold = 0;
    int32_t cross_mix = int32_t(DROMLIN_OFF);
    std::vector<int16_t> levels = {DROMLIN_FLAT_MARKER, 0, 0, 0, 0, 0};
    uint32_t alc = DROMLIN_OFF;
};

class Core {
public:
    // Whole 32-bit words keep the area aligned to 4 bytes, and the extra word covers a size that
    // is no multiple of 4: 10 bytes would give 10 / 4 + 1 = 3 words.
    Core() : storage_(DROMLIN_WORK_SIZE / 4 + 1) {}
    void *ptr() { return storage_.data(); }
    dromlin_work *work() { return reinterpret_cast<dromlin_work *>(storage_.data()); }
    int32_t init() { return dromlin_init(ptr()); }
    int32_t set(const Settings &s) {
        return dromlin_set(ptr(), s.block, s.rate, s.input_gain, s.output_level, s.output_shift, s.delay,
                           s.attack, s.release, s.limiter_threshold, s.expander_threshold, s.cross_mix,
                           s.levels.data(), s.alc);
    }
    // Changes only the block size; every other setting stays.
    int32_t set_block(uint32_t block, uint32_t alc) {
        return dromlin_set(ptr(), block, DROMLIN_UNCHANGED, DROMLIN_UNCHANGED16, DROMLIN_UNCHANGED16,
                           DROMLIN_UNCHANGED16, DROMLIN_UNCHANGED16, DROMLIN_UNCHANGED, DROMLIN_UNCHANGED,
                           DROMLIN_UNCHANGED16, DROMLIN_UNCHANGED16, int32_t(DROMLIN_UNCHANGED), nullptr, alc);
    }
    // Runs whole blocks of the current size over the planar signal in place.
    int32_t run(std::vector<int16_t> &left, std::vector<int16_t> &right, size_t from, size_t frames) {
        uint32_t block = work()->block_size;
        // With 5000 frames and a block of 2048, the last 904 stay as they were. Both vectors must
        // reach from + frames, and the block size must not be zero because it advances f.
        for (size_t f = from; f + block <= from + frames; f += block) {
            int32_t rc = dromlin_proc(ptr(), left.data() + f, right.data() + f);
            if (rc != 0) return rc;
        }
        return 0;
    }

private:
    std::vector<uint32_t> storage_;
};

inline std::vector<int16_t> sine(size_t frames, double freq, double amplitude, uint32_t rate, double phase = 0) {
    std::vector<int16_t> s(frames);
    for (size_t i = 0; i < frames; ++i) s[i] = int16_t(lrint(amplitude * sin(2 * M_PI * freq * double(i) / rate + phase)));
    return s;
}

// Amplitude of one frequency over [from, from + count).
inline double tone_amplitude(const std::vector<int16_t> &s, size_t from, size_t count, double freq, uint32_t rate) {
    // Correlating with a complex tone makes the result independent of phase. The count should span
    // whole cycles, as 441 samples do for 1000 Hz at 44100, or other tones leak in.
    std::complex<double> acc = 0;
    for (size_t i = 0; i < count; ++i) {
        double w = 2 * M_PI * freq * double(from + i) / rate;
        acc += double(s[from + i]) * std::complex<double>(cos(w), -sin(w));
    }
    return 2.0 * std::abs(acc) / double(count);
}

inline double db(double ratio) { return 20.0 * log10(ratio); }

// Magnitude of the equaliser's cascade at freq, computed from the table's
// coefficients for the given levels.
inline double table_response(uint32_t rate_index, const int16_t levels[6], double freq, uint32_t rate) {
    const dromlin_rate_coefs &t = Dromlin_g_EqBandCoef_Table[rate_index];
    double w = 2 * M_PI * freq / rate;
    std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2 * w);
    std::complex<double> h = 1.0;
    // Rows run from the highest level down: level 10 picks row 0, level 0 row 10 and level -10 row
    // 20.
    int e0 = 10 - levels[0];
    for (const dromlin_geq_section *s : {&t.band0_a[e0], &t.band0_b[e0]}) {
        // Each section adds to the direct signal, and 1 - z2 is zero at 0 Hz, so the gain there is
        // 1.
        double k = s->k / 16384.0, a1 = s->a1 / 1073741824.0, a2 = s->a2 / 1073741824.0;
        h *= 1.0 + k * (1.0 - z2) / (1.0 - a1 * z1 - a2 * z2);
    }
    for (int b = 1; b < 6; ++b) {
        const int16_t *c = t.bands[b - 1][10 - levels[b]].c;
        h *= (double(c[0]) + double(c[1]) * z1 + double(c[2]) * z2) / (16384.0 - double(c[3]) * z1 - double(c[4]) * z2);
    }
    return std::abs(h);
}

}  // namespace dromlin_test
