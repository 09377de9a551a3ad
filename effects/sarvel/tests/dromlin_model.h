// An independent, sample-by-sample model of the DSP core's gain, level
// control, output and cross-mix stages (equaliser off), used as the oracle
// for bit-exact tests.
#pragma once

#include <stdint.h>

#include <deque>
#include <utility>
#include <vector>

namespace dromlin_test {

struct ModelSettings {
    uint32_t rate = 44100;
    int32_t input_gain = 13044;
    int32_t output_level = 2047;
    int32_t output_shift = 3;
    int32_t delay = 20;
    uint32_t attack = 0x6B231A90;
    uint32_t release = 0x7FFF67D3;
    int32_t limiter_threshold = 0;
    int32_t expander_threshold = 0;
    bool level_control = false;
    int32_t cross_mix_db = 0;  // 0 = off, else -83..-20
};

class DromlinModel {
public:
    explicit DromlinModel(const ModelSettings &s);
    // Processes interleaved-free planar frames; count is a multiple of 8.
    void process(std::vector<int16_t> &left, std::vector<int16_t> &right);

    static int32_t log_level(int32_t level);
    static int32_t exp_gain(int32_t e);

private:
    ModelSettings s_;
    int64_t b0_, b1_, a1_;
    int64_t envelope_ = 0;
    int64_t target_prev_ = 0;
    int64_t gain_prev_ = 0;
    std::deque<std::pair<int64_t, int64_t>> fifo_;
    int32_t mix_ = 0;
};

}  // namespace dromlin_test
