// libsarvelwrapper: instance context, commands, equaliser parameters, presets,
// output-device gating and volume-driven level control around the Dromlin
// DSP core. Everything runs on the caller's thread.
#include "sarvel_wrapper.h"

#include <android/log.h>
#include <stdlib.h>
#include <string.h>

#include "dromlin.h"
#include "effect_common.h"
#include "sarvel_context.h"

// Presents the Dromlin core as an Android audio effect. EffectCreate allocates a context and
// Sarvel_init fills it; commands then edit its settings, and apply_dsp_settings hands the whole
// set to the core. Sarvel_process cuts the caller's frames into blocks, splits the channels, runs
// the core and writes the result out. Two level arrays tie this together: user_levels holds what
// the client asked for, active_levels what the core is given, and device_flag decides whether the
// first is copied into the second.
#define EXPORT __attribute__((visibility("default")))
#define LOG(prio, ...) __android_log_print(prio, "Sarvel", __VA_ARGS__)

using namespace effects;

namespace {

constexpr uint32_t kWorkBytes = DROMLIN_WORK_SIZE;
constexpr uint32_t kDefaultBlock = 2048;
// Four bytes per frame, two channels of int16_t: 2048 * 4 = 8192.
constexpr uint32_t kBufferBytes = kDefaultBlock * 4;
constexpr int kBands = 6;
constexpr int kPresets = 9;
// A millibel is a hundredth of a dB, so the range is -10 to +10 dB, the span of the coefficient
// tables.
constexpr int32_t kLevelMin = -1000;  // millibel
constexpr int32_t kLevelMax = 1000;
// Largest first: BlockSize takes the first entry that divides the frame count, so this order gives
// the fewest core calls.
constexpr uint32_t kDspBlockSizes[] = {2048, 1200, 1152, 1024, 576, 512, 320};
// The first value lies far above the 10 dB limit on band levels, so no set of client levels can be
// mistaken for the marker.
const int16_t kFlatMarker[kBands] = {DROMLIN_FLAT_MARKER, 0, 0, 0, 0, 0};


const effect_descriptor_t kDescriptor = [] {
    effect_descriptor_t d;
    // Zeroing first, with the strncpy calls stopping one byte short, keeps both strings
    // terminated.
    memset(&d, 0, sizeof(d));
    d.type = {0x0bed4300, 0xddd6, 0x11db, 0x8f34, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b}};
    d.uuid = {0xc3f00260, 0xe194, 0x11df, 0x8eb3, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b}};
    d.apiVersion = EFFECT_CONTROL_API_VERSION;
    // The last two flags ask the framework for volume and device commands, which drive set_volume
    // and set_device.
    d.flags = EFFECT_FLAG_TYPE_INSERT | EFFECT_FLAG_VOLUME_CTRL | EFFECT_FLAG_DEVICE_IND;
    d.cpuLoad = 113;
    d.memoryUsage = 22;
    strncpy(d.name, "Sarvel", sizeof(d.name) - 1);
    strncpy(d.implementor, "ZORV", sizeof(d.implementor) - 1);
    return d;
}();

// Smoothing factors for the level control in Q31, chosen by sampling rate in Sarvel_configure.
struct RateRow {
    uint32_t rate;
    uint32_t attack;
    uint32_t release;
};
// Lists the same nine rates as Dromlin_g_Rates. The 44100 row repeats the attack and release that
// Sarvel_init starts from, so change both together.
const RateRow kRateTable[] = {
    {8000, 0x7FFE8328, 0x7FFCB92E},  {11025, 0x7FE8DFA8, 0x7FFD9F53},
    {12000, 0x7FD64C5F, 0x7FFDD0C7}, {16000, 0x7F233600, 0x7FFE5C94},
    {22050, 0x7C997B16, 0x7FFECFA8}, {24000, 0x7B6F08DA, 0x7FFEE862},
    {32000, 0x757E3D1F, 0x7FFF2E49}, {44100, 0x6B231A90, 0x7FFF67D3},
    {48000, 0x67D2EC9B, 0x7FFF7430},
};

// Level-control settings for volumes up to and including threshold, and above the threshold of the
// row before.
struct VolumeRow {
    uint16_t threshold;  // Q12 volume
    int16_t limiter_threshold;
    int32_t level_mode;
    int16_t output_level;
    int16_t output_shift;
    // Highest band level in dB that limitEqCoefs lets through to the core at this volume.
    int16_t band_limit;
    int16_t zero;
};
static_assert(sizeof(VolumeRow) == 16, "volume rows are 16 bytes");
// Thresholds must rise, because GetVolumeTable stops at the first row that is not below the
// volume. Full volume is 4096, which is 1.0 in Q12. The output level follows the volume at about
// seven times the threshold (4095 / 578, 28996 / 4096), while the limiter threshold stays 0 up to
// 578 and falls from there.
const VolumeRow kVolumeTable[16] = {
    {0, 0, -1, 0, 3, 10, 0},          {18, 0, -1, 129, 3, 10, 0},
    {27, 0, -1, 193, 3, 10, 0},       {40, 0, -1, 289, 3, 10, 0},
    {57, 0, -1, 409, 3, 10, 0},       {86, 0, -1, 612, 3, 10, 0},
    {129, 0, -1, 916, 3, 10, 0},      {182, 0, -1, 1295, 3, 10, 0},
    {273, 0, -1, 1937, 3, 10, 0},     {409, 0, -1, 2899, 3, 10, 0},
    {578, 0, -1, 4095, 3, 10, 0},     {865, -1650, -1, 6128, 3, 10, 0},
    {1295, -3300, -1, 9169, 3, 10, 0}, {1829, -4715, -1, 12952, 3, 10, 0},
    {2737, -6366, -1, 19379, 3, 10, 0}, {4096, -8016, -1, 28996, 3, 10, 0},
};

struct Preset {
    const char *name;
    int16_t levels[kBands];
};
// The index is the preset number clients use. Levels are whole dB, the unit of user_levels, so
// setPreset copies them unchanged.
const Preset kPresetTable[kPresets] = {
    {"Rock", {3, 0, -3, 3, 3, 0}},        {"Pop", {0, 3, 3, 0, 0, -3}},
    {"Jazz", {3, 0, 0, -3, 0, 3}},        {"Unique", {6, 0, 3, 0, -3, 6}},
    {"Soul", {3, 0, 0, 6, 0, 0}},         {"Easy Listening", {3, -3, 0, 3, 0, 6}},
    {"Bass Boost", {6, 0, 0, 0, 0, 0}},   {"Treble Boost", {0, 0, 0, 0, 3, 10}},
    {"Off", {0, 0, 0, 0, 0, 0}},
};
// Name reported for preset -1, the value kept when bands were set one by one. It takes 7 bytes
// with its terminator, the size quoted in the get_preset_name message.
const char kCustomName[] = "Custom";

struct Band {
    int32_t min, centre, max;  // millihertz
};
// The ranges do not meet everywhere: 91001 to 261999 millihertz, for one, belongs to no band, and
// get_band refuses such a frequency.
const Band kBandTable[kBands] = {
    {0, 60000, 91000},           {262000, 400000, 700000},     {701000, 1000000, 1750000},
    {1751000, 2500000, 4400000}, {4401000, 6300000, 11150000}, {11151000, 16000000, 20000000},
};

}  // namespace




namespace {

// Only logs; callers choose their own return code. The numbers are the DROMLIN_ERR values of
// dromlin.h.
void PrintDromlinErrorCode(int32_t code) {
    switch (code) {
    case -1: LOG(ANDROID_LOG_ERROR, "dromlin library Non-initialization"); break;
    case -2: LOG(ANDROID_LOG_ERROR, "Incorrect address(dromlin_work_ptr)"); break;
    case -3: LOG(ANDROID_LOG_ERROR, "Incorrect block_size"); break;
    case -4: LOG(ANDROID_LOG_ERROR, "Incorrect fs"); break;
    case -5: LOG(ANDROID_LOG_ERROR, "dromlin_buff_allocate() Failure"); break;
    case -6: LOG(ANDROID_LOG_ERROR, "dromlin_buff_free() Failure"); break;
    case -7: LOG(ANDROID_LOG_ERROR, "Incorrect alc_delay"); break;
    case -8: LOG(ANDROID_LOG_ERROR, "Incorrect eq_coefs"); break;
    case -9: LOG(ANDROID_LOG_ERROR, "Incorrect alc_coefs"); break;
    case -10: LOG(ANDROID_LOG_ERROR, "Incorrect chsep_coef"); break;
    default: LOG(ANDROID_LOG_ERROR, "ErrorCode %d(%08x)", code, uint32_t(code)); break;
    }
}

// Clearing the pointers makes a second call harmless. That happens when Sarvel_init fails: it
// frees the buffers itself, then EffectCreate frees them again.
void free_buffers(SarvelContext *ctx) {
    free(ctx->work);
    free(ctx->planar);
    free(ctx->output);
    free(ctx->user_levels);
    free(ctx->active_levels);
    ctx->work = nullptr;
    ctx->planar = nullptr;
    ctx->output = nullptr;
    ctx->user_levels = nullptr;
    ctx->active_levels = nullptr;
}

// Picks the row for a Q12 volume. A volume of 100 passes the rows for 0 to 86 and gets the 129
// row; 0 gets the first row.
const VolumeRow &GetVolumeTable(int32_t volume) {
    if (volume > 4096) return kVolumeTable[15];
    for (const VolumeRow &row : kVolumeTable)
        if (int32_t(row.threshold) >= volume) return row;
    return kVolumeTable[15];
}

bool levels_are_flat(const int16_t *levels) { return memcmp(levels, kFlatMarker, sizeof(kFlatMarker)) == 0; }

// Cuts only active_levels, so user_levels keeps what the client asked for.
void limitEqCoefs(SarvelContext *ctx) {
    // The marker must pass untouched: clamping its 0x7FFF to 10 would turn "equaliser off" into a
    // 10 dB boost of the lowest band.
    if (levels_are_flat(ctx->active_levels)) return;
    int16_t limit = GetVolumeTable(ctx->volume).band_limit;
    for (int b = 0; b < kBands; ++b)
        if (ctx->active_levels[b] > limit) ctx->active_levels[b] = limit;
}

// The single route to dromlin_set, used by Sarvel_configure and replan. It sends every setting
// each time, so callers just change the context first. Whatever code the core returns is logged
// and becomes kErrInvalid.
int32_t apply_dsp_settings(SarvelContext *ctx) {
    limitEqCoefs(ctx);
    int32_t rc = dromlin_set(ctx->work, ctx->block_size, ctx->sampling_rate, ctx->input_gain,
                             ctx->output_level, ctx->output_shift, ctx->delay, ctx->attack,
                             ctx->release, ctx->limiter_threshold, ctx->expander_threshold,
                             int32_t(ctx->cross_mix), ctx->active_levels, ctx->level_mode);
    if (rc != 0) {
        PrintDromlinErrorCode(rc);
        return kErrInvalid;
    }
    return 0;
}

// Stores the configuration, picks the smoothing factors for its rate and sends all settings to the
// core. Callers that only changed other settings pass the context's own config to have them
// applied.
int32_t Sarvel_configure(SarvelContext *ctx, const effect_config_t *config) {
    if (ctx == nullptr || config == nullptr) return kErrInvalid;
    if (!config_is_acceptable(config)) return kErrInvalid;
    if (ctx->work == nullptr) return kErrInvalid;
    // Internal callers pass &ctx->config itself, and memcpy must not be given overlapping memory.
    if (&ctx->config != config) memcpy(&ctx->config, config, sizeof(*config));
    // A rate without a row here leaves sampling_rate, attack and release as they were.
    for (const RateRow &row : kRateTable) {
        if (row.rate == config->inputCfg.samplingRate) {
            ctx->sampling_rate = row.rate;
            ctx->attack = row.attack;
            ctx->release = row.release;
        }
    }
    return apply_dsp_settings(ctx);
}

// Sets defaults, allocates the buffers and prepares the core. It serves both EffectCreate and
// EFFECT_CMD_INIT. On failure it leaves all five buffer pointers null, so the caller must not keep
// the instance in use.
int32_t Sarvel_init(SarvelContext *ctx) {
    // On a repeated EFFECT_CMD_INIT the old buffers still exist and would leak; on first use the
    // pointers are null from calloc.
    free_buffers(ctx);
    default_config(&ctx->config);
    ctx->block_size = kDefaultBlock;
    ctx->sampling_rate = 44100;
    ctx->input_gain = 13044;
    ctx->output_level = 2047;
    ctx->output_shift = 3;
    ctx->delay = 20;
    ctx->attack = 0x6B231A90;
    ctx->release = 0x7FFF67D3;
    ctx->limiter_threshold = 0;
    ctx->expander_threshold = 0;
    ctx->cross_mix = DROMLIN_OFF;
    ctx->level_mode = DROMLIN_OFF;
    ctx->preset = -1;
    ctx->volume = 0;
    // The equaliser starts off: active_levels gets the marker below, and set_device swaps in the
    // client's levels once a supported output is named.
    ctx->device_flag = 0;
    // No non-empty buffer has zero frames, so the first one after this always goes through replan.
    ctx->last_frames = 0;

    ctx->work = malloc(kWorkBytes);
    ctx->planar = static_cast<int16_t *>(malloc(kBufferBytes));
    ctx->output = static_cast<int16_t *>(malloc(kBufferBytes));
    // calloc starts the client's levels at 0 dB in all bands.
    ctx->user_levels = static_cast<int16_t *>(calloc(kBands, sizeof(int16_t)));
    ctx->active_levels = static_cast<int16_t *>(malloc(sizeof(kFlatMarker)));
    if (ctx->work == nullptr || ctx->planar == nullptr || ctx->output == nullptr ||
        ctx->user_levels == nullptr || ctx->active_levels == nullptr) {
        PrintDromlinErrorCode(DROMLIN_ERR_BUFF_ALLOCATE);
        free_buffers(ctx);
        return kErrNoDevice;
    }
    memcpy(ctx->active_levels, kFlatMarker, sizeof(kFlatMarker));

    // Must come before Sarvel_configure, which calls dromlin_set on this work area; malloc leaves
    // its contents undefined.
    int32_t rc = dromlin_init(ctx->work);
    if (rc != 0) {
        PrintDromlinErrorCode(rc);
        free_buffers(ctx);
        return kErrNoDevice;
    }
    rc = Sarvel_configure(ctx, &ctx->config);
    if (rc < 0) {
        LOG(ANDROID_LOG_WARN, "Sarvel_configure() failed");
        free_buffers(ctx);
        return rc;
    }
    return 0;
}

// Brings a change of user_levels to the core. With the device flag off it does nothing and reports
// success; the levels wait in user_levels until set_device copies them.
int32_t updateContext(SarvelContext *ctx) {
    if (!ctx->device_flag) return 0;
    memcpy(ctx->active_levels, ctx->user_levels, kBands * sizeof(int16_t));
    return Sarvel_configure(ctx, &ctx->config);
}

// The preset must already be within 0 to 8, because it indexes the table directly;
// Sarvel_setParameter checks this.
void setPreset(SarvelContext *ctx, int32_t preset) {
    memcpy(ctx->user_levels, kPresetTable[preset].levels, kBands * sizeof(int16_t));
    ctx->preset = preset;
    ctx->cross_mix = DROMLIN_OFF;
}

void setBandLevel(SarvelContext *ctx, int32_t band, int32_t millibel) {
    // Rounds to the nearest dB with halves away from zero, as integer division truncates. 149
    // gives 199 / 100 = 1, 150 gives 200 / 100 = 2 and -150 gives -200 / 100 = -2.
    int32_t db = millibel > 0 ? (millibel + 50) / 100 : (millibel - 50) / 100;
    ctx->user_levels[band] = int16_t(db);
    // One changed band makes the set custom, even if its levels happen to equal a preset.
    ctx->preset = -1;
    ctx->cross_mix = DROMLIN_OFF;
}

// Returns the rounded level in millibel, so a band set to 150 reads back as 200.
int32_t getBandLevel(const SarvelContext *ctx, int32_t band) { return ctx->user_levels[band] * 100; }

bool band_valid(int32_t band) { return band >= 0 && band < kBands; }

// Word 0 of the parameter is the id; a band level also needs the band in word 1. Each case checks
// its input before it touches the context, then lets updateContext apply the change.
int32_t Sarvel_setParameter(SarvelContext *ctx, const ParamSet &p) {
    int32_t id;
    if (!param_i32(p.param, p.psize, 0, &id)) return kErrInvalid;
    switch (id) {
    case EQ_PARAM_BAND_LEVEL: {
        int32_t band;
        int16_t level;
        if (!param_i32(p.param, p.psize, 1, &band) || !value_i16(p.value, p.vsize, 0, &level))
            return kErrInvalid;
        if (!band_valid(band) || level < kLevelMin || level > kLevelMax) {
            LOG(ANDROID_LOG_ERROR, "EQ_PARAM_BAND_LEVEL invalid param band %d, level %d", band,
                level);
            return kErrInvalid;
        }
        setBandLevel(ctx, band, level);
        return updateContext(ctx);
    }
    case EQ_PARAM_CUR_PRESET: {
        uint16_t preset;
        if (!value_u16(p.value, p.vsize, 0, &preset)) return kErrInvalid;
        if (preset >= kPresets) return kErrInvalid;
        setPreset(ctx, preset);
        return updateContext(ctx);
    }
    case EQ_PARAM_PROPERTIES: {
        // Layout in int16_t units: preset, band count, then six levels, 16 bytes in all.
        // get_properties writes the same layout.
        int16_t v[2 + kBands];
        if (p.vsize < sizeof(v)) return kErrInvalid;
        memcpy(v, p.value, sizeof(v));
        int32_t preset = v[0];
        if (preset > kPresets - 1) return kErrInvalid;
        if (preset >= 0) {
            setPreset(ctx, preset);
        } else if (preset == -1) {
            if (v[1] != kBands) {
                LOG(ANDROID_LOG_ERROR, "Wrong input param NumBands = %d", v[1]);
                return kErrInvalid;
            }
            // All levels are checked before the first is stored, so a bad one leaves the old set
            // whole.
            for (int b = 0; b < kBands; ++b) {
                if (v[2 + b] < kLevelMin || v[2 + b] > kLevelMax) {
                    LOG(ANDROID_LOG_ERROR, "Band Gain out of range Band[%d] = %d", b, v[2 + b]);
                    return kErrInvalid;
                }
            }
            for (int b = 0; b < kBands; ++b) setBandLevel(ctx, b, v[2 + b]);
        }
        return updateContext(ctx);
    }
    default:
        LOG(ANDROID_LOG_ERROR, "Sarvel_setParameter() no cmd found %d", id);
        return kErrInvalid;
    }
}

// Writes the value at an index counted in units of T. memcpy is used because the reply bytes need
// not be aligned for T. No room is checked here: the min_size of the row in kGetRows must cover
// it.
template <typename T>
void put(ParamGet &p, uint32_t index, T value) {
    memcpy(p.value + index * sizeof(T), &value, sizeof(T));
}

// The request's second parameter word, where it holds one.
struct SecondParam {
    bool present;
    int32_t value;
};

int32_t get_num_bands(SarvelContext *, ParamGet &p, SecondParam) {
    put<uint16_t>(p, 0, kBands);
    p.vsize = 2;
    return 0;
}

int32_t get_level_range(SarvelContext *, ParamGet &p, SecondParam) {
    put<int16_t>(p, 0, kLevelMin);
    put<int16_t>(p, 1, kLevelMax);
    p.vsize = 4;
    return 0;
}

// Whether a get names a valid band as its second parameter; if not, logs
// `message` (a format taking the band) for the get's refusal.
bool band_named(SecondParam band, const char *message) {
    if (band.present && band_valid(band.value)) return true;
    LOG(ANDROID_LOG_ERROR, message, band.value);
    return false;
}

int32_t get_band_level(SarvelContext *ctx, ParamGet &p, SecondParam band) {
    if (!band_named(band, "Sarvel_getParameter invalid param2 %d")) return kErrInvalid;
    // Levels stay within -1000 to 1000 millibel, so the cast loses nothing.
    put<int16_t>(p, 0, int16_t(getBandLevel(ctx, band.value)));
    p.vsize = 2;
    return 0;
}

int32_t get_center_freq(SarvelContext *, ParamGet &p, SecondParam band) {
    if (!band_named(band, "Sarvel_getParameter() invalid param2 %d")) return kErrInvalid;
    put<int32_t>(p, 0, kBandTable[band.value].centre);
    p.vsize = 4;
    return 0;
}

int32_t get_band_freq_range(SarvelContext *, ParamGet &p, SecondParam band) {
    if (!band_named(band, "EQ_PARAM_BAND_FREQ_RANGE invalid param2 %d")) return kErrInvalid;
    put<int32_t>(p, 0, kBandTable[band.value].min);
    put<int32_t>(p, 1, kBandTable[band.value].max);
    p.vsize = 8;
    return 0;
}

// Maps a frequency in millihertz to the band whose range holds it, both ends included. 60000 gives
// band 0 and 1000000 gives band 2, while 100000 falls in the gap after band 0 and is refused.
int32_t get_band(SarvelContext *, ParamGet &p, SecondParam freq) {
    if (!freq.present || freq.value >= 20000000) {
        LOG(ANDROID_LOG_ERROR, "EQ_PARAM_GET_BAND invalid param2 %d", freq.value);
        return kErrInvalid;
    }
    for (int b = 0; b < kBands; ++b) {
        if (kBandTable[b].min <= freq.value && freq.value <= kBandTable[b].max) {
            put<uint16_t>(p, 0, uint16_t(b));
            p.vsize = 2;
            return 0;
        }
    }
    LOG(ANDROID_LOG_ERROR, "EQ_PARAM_GET_BAND no band found for freq %d", freq.value);
    return kErrInvalid;
}

int32_t get_cur_preset(SarvelContext *ctx, ParamGet &p, SecondParam) {
    put<int16_t>(p, 0, int16_t(ctx->preset));
    p.vsize = 2;
    return 0;
}

int32_t get_num_of_presets(SarvelContext *, ParamGet &p, SecondParam) {
    put<uint16_t>(p, 0, kPresets);
    p.vsize = 2;
    return 0;
}

// Accepts -1 for the custom set as well as 0 to 8.
int32_t get_preset_name(SarvelContext *, ParamGet &p, SecondParam preset) {
    const int32_t param2 = preset.value;
    if (!preset.present || param2 < -1 || param2 >= kPresets) {
        LOG(ANDROID_LOG_ERROR, "EQ_PARAM_GET_PRESET_NAME invalid param2 %d", param2);
        return kErrInvalid;
    }
    const char *name = param2 < 0 ? kCustomName : kPresetTable[param2].name;
    // Includes the terminator: "Rock" needs 5 bytes, and vsize reports 5.
    uint32_t need = uint32_t(strlen(name)) + 1;
    if (p.vcap < need) {
        if (param2 < 0)
            LOG(ANDROID_LOG_ERROR, "EQ_PARAM_GET_PRESET_NAME invalid size %d, preset %d, need size 7", p.vcap, param2);
        else
            LOG(ANDROID_LOG_ERROR, "EQ_PARAM_GET_PRESET_NAME invalid size %d, preset %d, need size %d", p.vcap, param2,
                need);
        return kErrInvalid;
    }
    uint32_t len = need - 1;
    if (len > p.vcap - 1) len = p.vcap - 1;
    memcpy(p.value, name, len);
    p.value[len] = '\0';
    p.vsize = len + 1;
    return 0;
}

int32_t get_properties(SarvelContext *ctx, ParamGet &p, SecondParam) {
    put<int16_t>(p, 0, int16_t(ctx->preset));
    put<int16_t>(p, 1, kBands);
    for (int b = 0; b < kBands; ++b) put<int16_t>(p, 2 + b, int16_t(getBandLevel(ctx, b)));
    p.vsize = 16;
    return 0;
}

int32_t get_dsp_version(SarvelContext *, ParamGet &p, SecondParam) {
    put<uint32_t>(p, 0, dromlin_get_version());
    p.vsize = 4;
    return 0;
}

// One row per parameter id, in id order: the value room a get needs at
// least and what fills the value.
struct GetRow {
    int32_t id;
    // Must be at least what the getter writes. The preset name has no fixed length, so its row
    // asks for 1 and the getter checks the rest itself.
    uint32_t min_size;
    int32_t (*get)(SarvelContext *ctx, ParamGet &p, SecondParam param2);
};

constexpr GetRow kGetRows[] = {
    {EQ_PARAM_NUM_BANDS, 2, get_num_bands},
    {EQ_PARAM_LEVEL_RANGE, 4, get_level_range},
    {EQ_PARAM_BAND_LEVEL, 2, get_band_level},
    {EQ_PARAM_CENTER_FREQ, 4, get_center_freq},
    {EQ_PARAM_BAND_FREQ_RANGE, 8, get_band_freq_range},
    {EQ_PARAM_GET_BAND, 2, get_band},
    {EQ_PARAM_CUR_PRESET, 2, get_cur_preset},
    {EQ_PARAM_GET_NUM_OF_PRESETS, 2, get_num_of_presets},
    {EQ_PARAM_GET_PRESET_NAME, 1, get_preset_name},
    {EQ_PARAM_PROPERTIES, 16, get_properties},
    {EQ_PARAM_DSP_VERSION, 4, get_dsp_version},
};
constexpr int32_t kGetRowCount = int32_t(sizeof kGetRows / sizeof kGetRows[0]);

// Evaluated at compile time by the assert below, so a row out of place stops the build instead of
// answering the wrong id.
constexpr bool rows_in_id_order() {
    for (int32_t i = 0; i < kGetRowCount; ++i)
        if (kGetRows[i].id != i) return false;
    return true;
}
static_assert(rows_in_id_order(), "the row of id i is row i");

// Checks the id and the value room, then lets the table row fill the value and set vsize.
int32_t Sarvel_getParameter(SarvelContext *ctx, ParamGet &p) {
    int32_t id;
    if (!param_i32(p.param, p.psize, 0, &id)) return kErrInvalid;
    // Must precede the table access, since the id from the client is used as the index.
    if (id < 0 || id >= kGetRowCount) {
        LOG(ANDROID_LOG_ERROR, "Sarvel_getParameter() no cmd found %d", id);
        return kErrInvalid;
    }
    const GetRow &row = kGetRows[id];
    if (p.vcap < row.min_size) {
        LOG(ANDROID_LOG_ERROR, "Sarvel_getParameter() invalid param %d", id);
        return kErrInvalid;
    }
    SecondParam param2 = {false, 0};
    // Many parameters have no second word. Its absence is no error here; the getters that need one
    // test present themselves.
    param2.present = param_i32(p.param, p.psize, 1, &param2.value);
    return row.get(ctx, p, param2);
}

// Compares for equality, so a mask naming two outputs at once matches none of these.
bool device_takes_effect(uint32_t device) {
    return device == AUDIO_DEVICE_OUT_SPEAKER || device == AUDIO_DEVICE_OUT_WIRED_HEADSET ||
           device == AUDIO_DEVICE_OUT_WIRED_HEADPHONE || device == AUDIO_DEVICE_OUT_BLUETOOTH_A2DP;
}

// Acts only when the output moves between supported and unsupported devices; a repeat of the same
// kind returns 0 without touching the core.
int32_t set_device(SarvelContext *ctx, uint32_t device) {
    if (device_takes_effect(device)) {
        if (ctx->device_flag) return 0;
        memcpy(ctx->active_levels, ctx->user_levels, kBands * sizeof(int16_t));
        int32_t rc = Sarvel_configure(ctx, &ctx->config);
        ctx->device_flag = 1;
        return rc;
    }
    if (!ctx->device_flag) return 0;
    // Only the equaliser is switched off: Sarvel_process still runs the core, with the level
    // settings of the current volume.
    memcpy(ctx->active_levels, kFlatMarker, sizeof(kFlatMarker));
    int32_t rc = Sarvel_configure(ctx, &ctx->config);
    ctx->device_flag = 0;
    return rc;
}

// Only the left volume counts. Unity, 0x1000000, becomes 4096 and takes the last row; half,
// 0x800000, becomes 2048 and takes the 2737 row with output level 19379 and limiter threshold
// -6366.
void set_volume(SarvelContext *ctx, uint32_t left) {
    // Q8.24 to Q12 with rounding, on 64 bits so that no volume can wrap.
    int32_t v = int32_t((uint64_t(left) + 0x800) >> 12);
    const VolumeRow &row = GetVolumeTable(v);
    ctx->volume = v;
    ctx->limiter_threshold = row.limiter_threshold;
    ctx->level_mode = uint32_t(row.level_mode);
    ctx->output_level = row.output_level;
    ctx->output_shift = row.output_shift;
    // Starts again from the client's levels, since active_levels may have been cut to the limit of
    // the previous volume. With the flag off the marker stays in place.
    if (ctx->device_flag) memcpy(ctx->active_levels, ctx->user_levels, kBands * sizeof(int16_t));
    (void)Sarvel_configure(ctx, &ctx->config);
}

// Finds the largest supported block that divides the frame count: 4096 gives 2048, 2400 gives 1200
// and 960 gives 320. A count such as 1000 fits none and gives -1.
int32_t BlockSize(uint32_t frames) {
    for (uint32_t size : kDspBlockSizes)
        if (frames % size == 0) return int32_t(size);
    return -1;
}

// Puts the left samples in the first half and the right ones directly after, at planar + frames;
// Sarvel_process relies on this when it passes planar + block to the core.
void InterleavePcmToSeparatePcm(const int16_t *in, int16_t *planar, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
        planar[i] = in[2 * i];
        planar[frames + i] = in[2 * i + 1];
    }
}

void SeparatePcmToInterleavePcm(const int16_t *planar, int16_t *out, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
        out[2 * i] = planar[i];
        out[2 * i + 1] = planar[frames + i];
    }
}

// Fits the buffers and the core to a new frame count.
int32_t replan(SarvelContext *ctx, uint32_t frames) {
    int32_t block = BlockSize(frames);
    if (block < 0) {
        LOG(ANDROID_LOG_ERROR, "Incorrect frame count %d", frames);
        return kErrInvalid;
    }
    // planar holds one block, output the whole request. For 4096 frames that is 8192 and 16384
    // bytes.
    int16_t *planar = static_cast<int16_t *>(malloc(size_t(block) * 4));
    int16_t *output = static_cast<int16_t *>(malloc(size_t(frames) * 4));
    if (planar == nullptr || output == nullptr) {
        free(planar);
        free(output);
        PrintDromlinErrorCode(DROMLIN_ERR_BUFF_ALLOCATE);
        return kErrInvalid;
    }
    // The old buffers go only once both new ones exist, so a failed allocation leaves the context
    // as it was.
    free(ctx->planar);
    free(ctx->output);
    ctx->planar = planar;
    ctx->output = output;
    ctx->block_size = uint32_t(block);
    ctx->last_frames = frames;
    return apply_dsp_settings(ctx);
}

}  // namespace

extern "C" {

// Processes interleaved 16-bit stereo. An empty buffer skips the core but still returns the status
// for the current state.
static int32_t Sarvel_process(effect_handle_t self, audio_buffer_t *in, audio_buffer_t *out) {
    SarvelContext *ctx = reinterpret_cast<SarvelContext *>(self);
    if (ctx == nullptr || in == nullptr || out == nullptr || in->raw == nullptr ||
        out->raw == nullptr || in->frameCount != out->frameCount || ctx->state == STATE_UNINIT)
        return kErrInvalid;
    uint32_t frames = in->frameCount;
    if (frames != 0) {
        // The later tests make sure that whole blocks cover the request, as the loop below steps
        // by block_size and works on full blocks.
        if (frames < ctx->block_size || frames != ctx->last_frames || frames % ctx->block_size != 0) {
            int32_t rc = replan(ctx, frames);
            if (rc != 0) return rc;
        }
        memset(ctx->output, 0, size_t(frames) * 4);
        uint32_t block = ctx->block_size;
        for (uint32_t start = 0; start < frames; start += block) {
            InterleavePcmToSeparatePcm(in->s16 + size_t(start) * 2, ctx->planar, block);
            int32_t rc = dromlin_proc(ctx->work, ctx->planar, ctx->planar + block);
            // An error here leaves the caller's output untouched, because it is written only after
            // the last block.
            if (rc != 0) {
                PrintDromlinErrorCode(rc);
                return kErrInvalid;
            }
            SeparatePcmToInterleavePcm(ctx->planar, ctx->output + size_t(start) * 2, block);
        }
        // By now all input has been read, so in and out may be the same memory. The count is in
        // samples, two per frame.
        write_output(out->s16, ctx->output, frames * 2, ctx->config.outputCfg.accessMode);
    }
    // In STATE_INIT the audio has still been processed, but kErrNoData tells the caller that the
    // effect is not enabled.
    return ctx->state == STATE_INIT ? kErrNoData : 0;
}

// Malformed commands fail through the return value. For well-formed ones that carry a status, the
// result goes into the reply and the call itself returns 0.
static int32_t Sarvel_command(effect_handle_t self, uint32_t code, uint32_t cmd_size, void *cmd,
                              uint32_t *reply_size, void *reply) {
    SarvelContext *ctx = reinterpret_cast<SarvelContext *>(self);
    if (ctx == nullptr || ctx->state == STATE_UNINIT) return kErrInvalid;
    switch (code) {
    case EFFECT_CMD_INIT: {
        if (!reply_is(reply_size, reply, 4)) return kErrInvalid;
        int32_t rc = Sarvel_init(ctx);
        // A failed set-up has freed the buffers: the instance stays unusable.
        if (rc != 0) ctx->state = STATE_UNINIT;
        put_reply_i32(reply, rc);
        return 0;
    }
    case EFFECT_CMD_CONFIGURE: {
        effect_config_t config;
        if (!config_command(cmd_size, cmd, reply_size, reply, &config)) return kErrInvalid;
        put_reply_i32(reply, Sarvel_configure(ctx, &config));
        return 0;
    }
    // Sends the current settings to the core again; this command carries no reply, so the result
    // is dropped.
    case EFFECT_CMD_RESET:
        (void)Sarvel_configure(ctx, &ctx->config);
        return 0;
    case EFFECT_CMD_ENABLE:
    case EFFECT_CMD_DISABLE:
        return enable_command(code, &ctx->state, reply_size, reply);
    case EFFECT_CMD_SET_PARAM: {
        ParamSet p;
        if (!param_set_view(cmd_size, cmd, &p) || !reply_is(reply_size, reply, 4)) return kErrInvalid;
        put_reply_i32(reply, Sarvel_setParameter(ctx, p));
        return 0;
    }
    case EFFECT_CMD_GET_PARAM: {
        ParamGet p;
        if (!param_get_begin(cmd_size, cmd, reply_size, reply, &p)) return kErrInvalid;
        int32_t status = Sarvel_getParameter(ctx, p);
        param_get_end(&p, status, reply_size, reply);
        return 0;
    }
    case EFFECT_CMD_SET_DEVICE: {
        if (cmd == nullptr || cmd_size != 4 || !reply_is(reply_size, reply, 4)) return kErrInvalid;
        uint32_t device;
        memcpy(&device, cmd, 4);
        put_reply_i32(reply, set_device(ctx, device));
        return 0;
    }
    case EFFECT_CMD_SET_VOLUME: {
        // Copied before the reply is written, so the values hold even if reply and command share
        // memory.
        uint32_t volumes[2] = {0, 0};
        if (cmd != nullptr && cmd_size == 8) memcpy(volumes, cmd, sizeof(volumes));
        if (!unity_volume_reply(cmd_size, cmd, reply_size, reply)) return kErrInvalid;
        set_volume(ctx, volumes[0]);
        return 0;
    }
    // Accepted without any change, as no setting depends on the audio mode.
    case EFFECT_CMD_SET_AUDIO_MODE:
        return 0;
    default:
        LOG(ANDROID_LOG_WARN, "Sarvel_command invalid command %d", code);
        return kErrInvalid;
    }
}

static int32_t Sarvel_getdescriptor(effect_handle_t self, effect_descriptor_t *descriptor) {
    if (self == nullptr || descriptor == nullptr) return kErrInvalid;
    *descriptor = kDescriptor;
    return 0;
}

// The last entry, for a reverse stream, is null because the effect handles only one direction.
const struct effect_interface_s gSarvelInterface = {Sarvel_process, Sarvel_command,
                                                    Sarvel_getdescriptor, nullptr};

EXPORT int32_t EffectQueryNumberEffects(uint32_t *pNumEffects) { return query_number_effects(pNumEffects); }

EXPORT int32_t EffectQueryEffect(uint32_t index, effect_descriptor_t *pDescriptor) {
    return query_effect(index, kDescriptor, pDescriptor);
}

// Builds an instance for the one supported uuid. The handle is written only on success; on failure
// everything allocated is freed again.
EXPORT int32_t EffectCreate(const effect_uuid_t *uuid, int32_t sessionId, int32_t ioId,
                            effect_handle_t *pHandle) {
    (void)sessionId;
    (void)ioId;
    if (uuid == nullptr || pHandle == nullptr || !uuid_equal(uuid, &kDescriptor.uuid))
        return kErrInvalid;
    // Zeroed memory matters: Sarvel_init first frees the buffer pointers, which must be null at
    // that point.
    SarvelContext *ctx = static_cast<SarvelContext *>(calloc(1, sizeof(SarvelContext)));
    if (ctx == nullptr) return kErrNoDevice;
    ctx->itfe = &gSarvelInterface;
    ctx->state = STATE_UNINIT;
    int32_t rc = Sarvel_init(ctx);
    if (rc < 0) {
        LOG(ANDROID_LOG_WARN, "Sarvel_init() failed");
        free_buffers(ctx);
        free(ctx);
        return rc;
    }
    // Usable but not yet enabled; EFFECT_CMD_ENABLE comes later through enable_command.
    ctx->state = STATE_INIT;
    *pHandle = reinterpret_cast<effect_handle_t>(ctx);
    return 0;
}

EXPORT int32_t EffectRelease(effect_handle_t handle) {
    SarvelContext *ctx = reinterpret_cast<SarvelContext *>(handle);
    if (ctx == nullptr) return kErrInvalid;
    ctx->state = STATE_UNINIT;
    // The buffers go before the context, which holds the pointers to them.
    free_buffers(ctx);
    free(ctx);
    return 0;
}

EXPORT int32_t EffectGetDescriptor(const effect_uuid_t *uuid, effect_descriptor_t *pDescriptor) {
    if (uuid == nullptr || pDescriptor == nullptr || !uuid_equal(uuid, &kDescriptor.uuid))
        return kErrInvalid;
    *pDescriptor = kDescriptor;
    return 0;
}

// The framework looks this table up by the symbol name AELI, so the name, the C linkage and the
// default visibility must stay.
EXPORT audio_effect_library_t AELI = {
    AUDIO_EFFECT_LIBRARY_TAG,
    EFFECT_LIBRARY_API_VERSION,
    "Effect sarvelwrapper Library",
    "ZORV",
    EffectQueryNumberEffects,
    EffectQueryEffect,
    EffectCreate,
    EffectRelease,
    EffectGetDescriptor,
};

}  // extern "C"
