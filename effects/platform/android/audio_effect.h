// Stand-in declarations of the Android audio-effect framework's records, as
// the two effect libraries read and write them. The framework itself is not
// on this machine; the layouts below follow the 32-bit records the framework
// hands to an effect library (sizes and field orders asserted at the end).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 16-byte identifier: u32 time-low, u16 time-mid, u16 time-high-and-version,
// u16 clock sequence, then six node bytes; every word little-endian.
typedef struct effect_uuid_s {
    uint32_t timeLow;
    uint16_t timeMid;
    uint16_t timeHiAndVersion;
    uint16_t clockSeq;
    uint8_t node[6];
} effect_uuid_t;

#define EFFECT_STRING_LEN_MAX 64

// The 172-byte effect description record.
typedef struct effect_descriptor_s {
    effect_uuid_t type;
    effect_uuid_t uuid;
    uint32_t apiVersion;
    uint32_t flags;
    uint16_t cpuLoad;
    uint16_t memoryUsage;
    char name[EFFECT_STRING_LEN_MAX];
    char implementor[EFFECT_STRING_LEN_MAX];
} effect_descriptor_t;

// Audio buffer of the process operation: frame count and interleaved samples.
typedef struct audio_buffer_s {
    uint32_t frameCount;
    union {
        void *raw;
        int16_t *s16;
    };
} audio_buffer_t;

// One side (input or output) of the 64-byte configuration record. The buffer
// pointer and the buffer provider are carried as 32-bit words: the libraries
// never use them, so their width on the host does not matter.
typedef struct buffer_config_s {
    uint32_t frameCount;
    uint32_t bufferRaw;
    uint32_t samplingRate;
    uint32_t channels;
    uint32_t bufferProvider[3];
    uint8_t format;
    uint8_t accessMode;
    uint16_t mask;
} buffer_config_t;

typedef struct effect_config_s {
    buffer_config_t inputCfg;
    buffer_config_t outputCfg;
} effect_config_t;

// Parameter record of EFFECT_CMD_SET_PARAM / EFFECT_CMD_GET_PARAM: header,
// then psize parameter bytes, then the value.
typedef struct effect_param_s {
    int32_t status;
    uint32_t psize;
    uint32_t vsize;
    char data[];
} effect_param_t;

struct effect_interface_s;
typedef struct effect_interface_s **effect_handle_t;

typedef int32_t (*effect_process_fn)(effect_handle_t self, audio_buffer_t *inBuffer,
                                     audio_buffer_t *outBuffer);
typedef int32_t (*effect_command_fn)(effect_handle_t self, uint32_t cmdCode, uint32_t cmdSize,
                                     void *pCmdData, uint32_t *replySize, void *pReplyData);
typedef int32_t (*effect_get_descriptor_fn)(effect_handle_t self,
                                            effect_descriptor_t *pDescriptor);

// Interface table every effect instance points to with its first word.
struct effect_interface_s {
    effect_process_fn process;
    effect_command_fn command;
    effect_get_descriptor_fn get_descriptor;
    effect_process_fn process_reverse;
};

// Entry functions of an effect library.
typedef int32_t (*effect_query_number_fn)(uint32_t *pNumEffects);
typedef int32_t (*effect_query_effect_fn)(uint32_t index, effect_descriptor_t *pDescriptor);
typedef int32_t (*effect_create_fn)(const effect_uuid_t *uuid, int32_t sessionId, int32_t ioId,
                                    effect_handle_t *pHandle);
typedef int32_t (*effect_release_fn)(effect_handle_t handle);
typedef int32_t (*effect_lib_get_descriptor_fn)(const effect_uuid_t *uuid,
                                                effect_descriptor_t *pDescriptor);

// The exported library-information record, found by the symbol "AELI".
typedef struct audio_effect_library_s {
    uint32_t tag;
    uint32_t version;
    const char *name;
    const char *implementor;
    effect_query_number_fn query_num_effects;
    effect_query_effect_fn query_effect;
    effect_create_fn create_effect;
    effect_release_fn release_effect;
    effect_lib_get_descriptor_fn get_descriptor;
} audio_effect_library_t;

#define AUDIO_EFFECT_LIBRARY_TAG 0x41454C54u
#define EFFECT_LIBRARY_API_VERSION 0x20000u
#define EFFECT_CONTROL_API_VERSION 0x20000u
#define AUDIO_EFFECT_LIBRARY_INFO_SYM "AELI"

// Descriptor flags.
#define EFFECT_FLAG_TYPE_INSERT 0x0u
#define EFFECT_FLAG_INSERT_FIRST 0x8u
#define EFFECT_FLAG_VOLUME_CTRL 0x40u
#define EFFECT_FLAG_DEVICE_IND 0x200u

// Command codes.
enum {
    EFFECT_CMD_INIT = 0,
    EFFECT_CMD_CONFIGURE = 1,
    EFFECT_CMD_RESET = 2,
    EFFECT_CMD_ENABLE = 3,
    EFFECT_CMD_DISABLE = 4,
    EFFECT_CMD_SET_PARAM = 5,
    EFFECT_CMD_SET_PARAM_DEFERRED = 6,
    EFFECT_CMD_SET_PARAM_COMMIT = 7,
    EFFECT_CMD_GET_PARAM = 8,
    EFFECT_CMD_SET_DEVICE = 9,
    EFFECT_CMD_SET_VOLUME = 10,
    EFFECT_CMD_SET_AUDIO_MODE = 11,
};

// Buffer access modes, channel mask and sample format of the configuration.
#define EFFECT_BUFFER_ACCESS_WRITE 0
#define EFFECT_BUFFER_ACCESS_READ 1
#define EFFECT_BUFFER_ACCESS_ACCUMULATE 2
#define AUDIO_CHANNEL_OUT_STEREO 3u
#define AUDIO_FORMAT_PCM_16_BIT 1
#define EFFECT_CONFIG_ALL 0x3F

// Output devices that take the effects.
#define AUDIO_DEVICE_OUT_SPEAKER 0x2u
#define AUDIO_DEVICE_OUT_WIRED_HEADSET 0x4u
#define AUDIO_DEVICE_OUT_WIRED_HEADPHONE 0x8u
#define AUDIO_DEVICE_OUT_BLUETOOTH_A2DP 0x80u

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(effect_uuid_t) == 16, "uuid is 16 bytes");
static_assert(sizeof(effect_descriptor_t) == 172, "descriptor is 172 bytes");
static_assert(offsetof(effect_descriptor_t, apiVersion) == 32, "descriptor layout");
static_assert(offsetof(effect_descriptor_t, cpuLoad) == 40, "descriptor layout");
static_assert(offsetof(effect_descriptor_t, name) == 44, "descriptor layout");
static_assert(offsetof(effect_descriptor_t, implementor) == 108, "descriptor layout");
static_assert(sizeof(buffer_config_t) == 32, "buffer configuration is 32 bytes");
static_assert(sizeof(effect_config_t) == 64, "configuration record is 64 bytes");
static_assert(offsetof(effect_config_t, inputCfg.samplingRate) == 8, "configuration layout");
static_assert(offsetof(effect_config_t, inputCfg.channels) == 12, "configuration layout");
static_assert(offsetof(effect_config_t, inputCfg.format) == 28, "configuration layout");
static_assert(offsetof(effect_config_t, inputCfg.accessMode) == 29, "configuration layout");
static_assert(offsetof(effect_config_t, inputCfg.mask) == 30, "configuration layout");
static_assert(offsetof(effect_config_t, outputCfg.samplingRate) == 40, "configuration layout");
static_assert(offsetof(effect_config_t, outputCfg.accessMode) == 61, "configuration layout");
static_assert(sizeof(effect_param_t) == 12, "parameter header is 12 bytes");
// The library record holds two words, two text pointers and five entries:
// 36 bytes where pointers are 32-bit.
static_assert(sizeof(audio_effect_library_t) == 8 + 7 * sizeof(void *), "library record layout");
static_assert(sizeof(void *) != 4 || sizeof(audio_effect_library_t) == 36, "library record is 36 bytes");
static_assert(offsetof(audio_effect_library_t, name) == 8, "library record layout");
#endif
