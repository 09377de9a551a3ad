/*
 * Shared plumbing for effect libraries: it checks audio formats, writes processed samples out, and
 * reads or builds the framework's parameter records. A set request is checked once by
 * param_set_view, after which the typed readers work on the view with bounds of their own. A get
 * request runs in three steps: param_get_begin checks both buffers and prepares the reply, the
 * caller fills the value and its size, and param_get_end completes the header. The functions keep
 * no state, and size sums that could wrap are made in 64 bits.
 */
#include "effect_common.h"

#include <string.h>

namespace effects {

bool uuid_equal(const effect_uuid_t *a, const effect_uuid_t *b) {
    return memcmp(a, b, sizeof(effect_uuid_t)) == 0;
}

int16_t saturating_add16(int16_t a, int16_t b) {
    // Summed in 32 bits so that the overflow can be seen: 30000 + 10000 gives 40000, which is
    // returned as 32767.
    int32_t sum = int32_t(a) + int32_t(b);
    if (sum > 32767) return 32767;
    if (sum < -32768) return -32768;
    return int16_t(sum);
}

void write_output(int16_t *out, const int16_t *processed, uint32_t samples, uint8_t access_mode) {
    if (access_mode == EFFECT_BUFFER_ACCESS_ACCUMULATE) {
        for (uint32_t i = 0; i < samples; ++i) out[i] = saturating_add16(out[i], processed[i]);
    } else if (samples != 0) {
        // memmove, because out and processed may overlap.
        memmove(out, processed, size_t(samples) * sizeof(int16_t));
    }
}

bool config_is_acceptable(const effect_config_t *config) {
    const buffer_config_t &in = config->inputCfg;
    const buffer_config_t &out = config->outputCfg;
    if (in.samplingRate != out.samplingRate) return false;
    if (in.channels != out.channels) return false;
    if (in.format != out.format) return false;
    if (in.channels != AUDIO_CHANNEL_OUT_STEREO) return false;
    if (out.accessMode != EFFECT_BUFFER_ACCESS_WRITE &&
        out.accessMode != EFFECT_BUFFER_ACCESS_ACCUMULATE)
        return false;
    // Checking the input side is enough, since both formats were found equal above.
    if (in.format != AUDIO_FORMAT_PCM_16_BIT) return false;
    return true;
}

void default_config(effect_config_t *config) {
    memset(config, 0, sizeof(*config));
    config->inputCfg.samplingRate = 44100;
    config->inputCfg.channels = AUDIO_CHANNEL_OUT_STEREO;
    config->inputCfg.format = AUDIO_FORMAT_PCM_16_BIT;
    config->inputCfg.accessMode = EFFECT_BUFFER_ACCESS_READ;
    config->inputCfg.mask = EFFECT_CONFIG_ALL;
    config->outputCfg.samplingRate = 44100;
    config->outputCfg.channels = AUDIO_CHANNEL_OUT_STEREO;
    config->outputCfg.format = AUDIO_FORMAT_PCM_16_BIT;
    config->outputCfg.accessMode = EFFECT_BUFFER_ACCESS_ACCUMULATE;
    config->outputCfg.mask = EFFECT_CONFIG_ALL;
}

// Widened before adding 3 so the sum cannot wrap; 5 becomes 8, and 8 stays 8.
static uint32_t round_up4(uint32_t v) { return uint32_t((uint64_t(v) + 3) & ~uint64_t(3)); }

bool param_set_view(uint32_t cmd_size, const void *cmd, ParamSet *view) {
    if (cmd == nullptr || cmd_size < sizeof(effect_param_t) + 4) return false;
    effect_param_t header;
    // Copied out rather than cast, so cmd needs no particular alignment.
    memcpy(&header, cmd, sizeof(header));
    // Both sizes come from the caller; a 32-bit sum could wrap to a small number and pass the
    // check below.
    uint64_t need = uint64_t(sizeof(effect_param_t)) + header.psize + header.vsize;
    if (need > cmd_size) return false;
    const uint8_t *bytes = static_cast<const uint8_t *>(cmd);
    view->psize = header.psize;
    view->vsize = header.vsize;
    view->param = bytes + sizeof(effect_param_t);
    view->value = view->param + header.psize;
    return true;
}

bool param_get_begin(uint32_t cmd_size, const void *cmd, const uint32_t *reply_size,
                     void *reply, ParamGet *view) {
    if (cmd == nullptr || reply == nullptr || reply_size == nullptr) return false;
    if (cmd_size < sizeof(effect_param_t) + 4 || *reply_size < sizeof(effect_param_t) + 4)
        return false;
    effect_param_t header;
    memcpy(&header, cmd, sizeof(header));
    if (uint64_t(sizeof(effect_param_t)) + header.psize > cmd_size) return false;
    // The value starts at the next multiple of 4 after the parameter: with a 12-byte header and
    // psize 5 it lies at offset 12 + 8 = 20.
    uint64_t value_offset = uint64_t(sizeof(effect_param_t)) + ((uint64_t(header.psize) + 3) & ~uint64_t(3));
    if (value_offset + header.vsize > *reply_size) return false;
    uint8_t *out = static_cast<uint8_t *>(reply);
    // memmove allows the command and the reply to be the same buffer.
    memmove(out, cmd, sizeof(effect_param_t) + header.psize);
    view->psize = header.psize;
    view->param = out + sizeof(effect_param_t);
    view->value = out + value_offset;
    view->vcap = header.vsize;
    // Stays 0 unless the handler produces a value, so a failed get replies with an empty one.
    view->vsize = 0;
    return true;
}

void param_get_end(const ParamGet *view, int32_t status, uint32_t *reply_size, void *reply) {
    effect_param_t header;
    // The header is read back from the reply, where param_get_begin put it, so psize survives. The
    // size counts the padding too: psize 8 with a 6-byte value gives 12 + 8 + 6 = 26.
    memcpy(&header, reply, sizeof(header));
    header.status = status;
    header.vsize = view->vsize;
    memcpy(reply, &header, sizeof(header));
    *reply_size = uint32_t(sizeof(effect_param_t)) + round_up4(view->psize) + view->vsize;
}

bool param_i32(const uint8_t *param, uint32_t psize, uint32_t index, int32_t *out) {
    // Tests the end of the element, in 64 bits so a large index cannot wrap: with psize 8, index 1
    // ends at 8 and passes, index 2 ends at 12 and fails.
    if ((uint64_t(index) + 1) * 4 > psize) return false;
    memcpy(out, param + size_t(index) * 4, 4);
    return true;
}

bool value_i16(const uint8_t *value, uint32_t vsize, uint32_t index, int16_t *out) {
    if ((uint64_t(index) + 1) * 2 > vsize) return false;
    memcpy(out, value + size_t(index) * 2, 2);
    return true;
}

bool value_u16(const uint8_t *value, uint32_t vsize, uint32_t index, uint16_t *out) {
    if ((uint64_t(index) + 1) * 2 > vsize) return false;
    memcpy(out, value + size_t(index) * 2, 2);
    return true;
}

}  // namespace effects
