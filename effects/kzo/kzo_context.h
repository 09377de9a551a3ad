// Instance context of the OpenMAX-driven effect; the effect handle points to it.
#pragma once

#include <OMX_Component.h>
#include <OMX_Core.h>
#include <pthread.h>
#include <stdint.h>

#include "audio_effect.h"

extern "C" const struct effect_interface_s gKzoInterface;

// Vendor configuration of the component (index 0x7F000000).
struct KzoOmxConfig {
    uint32_t samplingRate;
    uint16_t gainA;
    uint16_t gainB;
    uint16_t flag;
    uint16_t reserved;
    uint32_t mode;
};
static_assert(sizeof(KzoOmxConfig) == 16, "vendor configuration is 16 bytes");

// Vendor parameter of the component (index 0x7F000001).
struct KzoOmxParam {
    uint32_t bits;
    uint32_t samplesPerBuffer;
};
static_assert(sizeof(KzoOmxParam) == 8, "vendor parameter is 8 bytes");

// Fade flags.
enum : uint32_t {
    KZO_FADE_OUT = 0x01,
    KZO_FADE_SILENCE = 0x02,
    KZO_FADE_IN = 0x04,
    KZO_FADE_START = 0x10,
    KZO_FADE_DONE = 0x20,
    KZO_FADE_CONTINUE = 0x40,
};

struct KzoContext {
    const struct effect_interface_s *itfe;
    effect_config_t config;
    OMX_HANDLETYPE component;
    OMX_BUFFERHEADERTYPE *inBuffer[2];
    OMX_BUFFERHEADERTYPE *outBuffer[2];
    KzoOmxConfig omxConfig;
    KzoOmxParam omxParam;
    uint32_t preset;
    uint32_t state;
    uint8_t deviceFlag;
    uint8_t componentFlag;
    uint32_t fadeFlags;
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    uint32_t offModeLock;
    uint8_t syncReady;  // mutex and condition variable initialised
};

// Preset table: name and the component's mode.
struct KzoMode {
    const char *name;
    uint32_t mode;
};
extern "C" const KzoMode gKzoModes[5];
