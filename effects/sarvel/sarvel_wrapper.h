// libsarvelwrapper: the "Sarvel" equaliser effect of the audio-effect
// framework, computed in process by the Dromlin DSP core.
#pragma once

#include <stdint.h>

#include "audio_effect.h"

extern "C" {
extern audio_effect_library_t AELI;
int32_t EffectQueryNumberEffects(uint32_t *pNumEffects);
int32_t EffectQueryEffect(uint32_t index, effect_descriptor_t *pDescriptor);
int32_t EffectCreate(const effect_uuid_t *uuid, int32_t sessionId, int32_t ioId,
                     effect_handle_t *pHandle);
int32_t EffectRelease(effect_handle_t handle);
int32_t EffectGetDescriptor(const effect_uuid_t *uuid, effect_descriptor_t *pDescriptor);
}

// Equaliser parameter ids.
enum {
    EQ_PARAM_NUM_BANDS = 0,
    EQ_PARAM_LEVEL_RANGE = 1,
    EQ_PARAM_BAND_LEVEL = 2,
    EQ_PARAM_CENTER_FREQ = 3,
    EQ_PARAM_BAND_FREQ_RANGE = 4,
    EQ_PARAM_GET_BAND = 5,
    EQ_PARAM_CUR_PRESET = 6,
    EQ_PARAM_GET_NUM_OF_PRESETS = 7,
    EQ_PARAM_GET_PRESET_NAME = 8,
    EQ_PARAM_PROPERTIES = 9,
    EQ_PARAM_DSP_VERSION = 10,
};
