// Instance context of the equaliser effect; the effect handle points to it.
#pragma once

#include <stdint.h>

#include "audio_effect.h"

// Holds the state of one effect instance: the settings handed to the DSP core, the buffers it owns
// and its life-cycle state.
extern "C" const struct effect_interface_s gSarvelInterface;

struct SarvelContext {
    // Must stay the first field: the framework calls the effect through the pointer found where
    // the handle points.
    const struct effect_interface_s *itfe;
    effect_config_t config;
    void *work;
    int16_t *planar;
    int16_t *output;
    uint32_t block_size;
    uint32_t sampling_rate;
    int16_t input_gain;
    int16_t output_level;
    int16_t output_shift;
    int16_t delay;
    uint32_t attack;
    uint32_t release;
    int16_t limiter_threshold;
    int16_t expander_threshold;
    uint32_t cross_mix;
    int16_t *active_levels;
    uint32_t level_mode;
    int16_t *user_levels;
    int32_t preset;
    int32_t volume;
    int32_t state;
    uint8_t device_flag;
    uint32_t last_frames;
};
