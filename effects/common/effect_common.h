// Helpers shared by the two effect libraries: identifier compare, the
// write-or-accumulate output rule, and bounds-checked views of parameter
// records.
#pragma once

#include <stdint.h>

#include "audio_effect.h"

namespace effects {

constexpr int32_t kErrInvalid = -22;     // bad argument, size, state or value
constexpr int32_t kErrNoEntry = -2;      // effect index other than 0
constexpr int32_t kErrNoSys = -38;       // enable/disable in the wrong state
constexpr int32_t kErrNoDevice = -19;    // set-up failed
constexpr int32_t kErrNoData = -61;      // process while disabled

bool uuid_equal(const effect_uuid_t *a, const effect_uuid_t *b);

// Adds b to a with 16-bit saturation.
int16_t saturating_add16(int16_t a, int16_t b);

// Writes samples (2 x frames) to out: a plain copy for access mode 0, a
// saturating sum onto what out holds for access mode 2.
void write_output(int16_t *out, const int16_t *processed, uint32_t samples, uint8_t access_mode);

// True when the configuration passes the common checks: equal rates, channel
// masks and formats on both sides, stereo, 16-bit PCM, output written or
// accumulated.
bool config_is_acceptable(const effect_config_t *config);

// Fills the default configuration written at set-up.
void default_config(effect_config_t *config);

// A parameter record of EFFECT_CMD_SET_PARAM whose header, parameter and
// value all lie inside the command data.
struct ParamSet {
    uint32_t psize;
    uint32_t vsize;
    const uint8_t *param;
    const uint8_t *value;
};

// Checks a set record (size at least 16, header + parameter + value inside
// cmd_size). Returns false for a short or overflowing record.
bool param_set_view(uint32_t cmd_size, const void *cmd, ParamSet *view);

// A get request: the reply's header and parameter already copied from the
// request; the value is written at value, which has vcap bytes of room.
struct ParamGet {
    uint32_t psize;
    const uint8_t *param;
    uint8_t *value;
    uint32_t vcap;
    uint32_t vsize;  // written by the handler: bytes of value produced
};

// Checks a get request and its reply room (command at least 16 bytes and
// holding its parameter, reply at least 16 bytes and holding header, rounded
// parameter and the requested value size), then copies the request's header
// and parameter into the reply. Returns false when a size does not fit.
bool param_get_begin(uint32_t cmd_size, const void *cmd, const uint32_t *reply_size,
                     void *reply, ParamGet *view);

// Writes the status and value size into the reply and sets the reply size.
void param_get_end(const ParamGet *view, int32_t status, uint32_t *reply_size, void *reply);

// Reads the index-th i32 of the parameter bytes; false when it lies outside.
bool param_i32(const uint8_t *param, uint32_t psize, uint32_t index, int32_t *out);

// Reads typed values of at least the given size from a value area.
bool value_i16(const uint8_t *value, uint32_t vsize, uint32_t index, int16_t *out);
bool value_u16(const uint8_t *value, uint32_t vsize, uint32_t index, uint16_t *out);

}  // namespace effects
