// Dromlin: the equaliser's fixed-point DSP core. Free functions over a
// caller-owned work area; no allocation, no globals, no threads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Fixes the contract of a fixed-point equaliser and level-control core: its calls, their result
// codes, the layout of the work area and the shape of the coefficient tables. The caller supplies
// one block of DROMLIN_WORK_SIZE bytes, and settings, filter states, delay lines and scratch
// buffers live in it between calls. The calls go in the order dromlin_init, dromlin_set,
// dromlin_proc, with dromlin_set repeated when settings change. The asserts at the end pin sizes
// and offsets, so a field that moves them stops a C++ build.
#define DROMLIN_WORK_SIZE 22188u
#define DROMLIN_VERSION 512u

// Arguments equal to these leave the field unchanged in dromlin_set.
#define DROMLIN_UNCHANGED 0x8000u
// Same bit pattern as DROMLIN_UNCHANGED, 0x8000, read as int16_t for the 16-bit arguments.
#define DROMLIN_UNCHANGED16 ((int16_t)-32768)
// Switch-off value of the cross-mix, the level-control mode and the equaliser.
#define DROMLIN_OFF 0x80000001u
// The volume rows in the wrapper store this as -1, which turns into 0xFFFFFFFF when cast to
// uint32_t.
#define DROMLIN_ALC_ON 0xFFFFFFFFu
// Band levels meaning "equaliser off".
#define DROMLIN_FLAT_MARKER 0x7FFF

#define DROMLIN_BANDS 6
#define DROMLIN_MAX_DELAY 50
// Sets the length of the scratch arrays in dromlin_work, so raising it also changes
// DROMLIN_WORK_SIZE and some offsets asserted below.
#define DROMLIN_MAX_BLOCK 2048

// Zero is success and failures are negative. The wrapper's PrintDromlinErrorCode switches on the
// bare numbers, so renumber both together.
enum {
    DROMLIN_OK = 0,
    DROMLIN_ERR_NOT_INITIALISED = -1,
    DROMLIN_ERR_WORK_PTR = -2,
    DROMLIN_ERR_BLOCK_SIZE = -3,
    DROMLIN_ERR_FS = -4,
    DROMLIN_ERR_BUFF_ALLOCATE = -5,
    DROMLIN_ERR_BUFF_FREE = -6,
    DROMLIN_ERR_ALC_DELAY = -7,
    DROMLIN_ERR_EQ_COEFS = -8,
    DROMLIN_ERR_ALC_COEFS = -9,
    DROMLIN_ERR_CHSEP_COEF = -10,
};

// Counting starts at 1, so a zero-filled work area matches none of these states.
enum {
    DROMLIN_STATE_INITIALISING = 1,
    DROMLIN_STATE_INITIALISED = 2,
    DROMLIN_STATE_SET = 3,
    DROMLIN_STATE_PROCESSED = 4,
};

// Equaliser section of the lowest band.
typedef struct dromlin_geq_section {
    int16_t k;
    int16_t reserved;
    int32_t a1;
    int32_t a2;
} dromlin_geq_section;

// Second-order section of bands 1 to 5: b0, b1, b2, a1, a2 in Q14.
typedef struct dromlin_biquad {
    int16_t c[5];
} dromlin_biquad;

// Layout of the work area.
typedef struct dromlin_work {
    uint32_t state;
    uint32_t rate_index;
    uint32_t block_size;
    int16_t input_gain;
    int16_t output_level;
    int16_t output_shift;
    int16_t reserved0;
    int32_t level_smoother[3];  // b0, b1, a1 without level control
    int32_t gain_smoother[3];   // b0, b1, a1 with level control
    uint16_t prev_target;
    uint16_t reserved1;
    int32_t smoothed_gain;  // Q31
    int16_t delay;
    int16_t reserved2;
    uint32_t attack;   // Q31
    uint32_t release;  // Q31
    int16_t limiter_threshold;
    int16_t limiter_slope;
    int16_t expander_threshold;
    int16_t expander_slope;
    int32_t envelope;
    int16_t crossmix_coef;  // Q15
    int16_t reserved3;
    uint32_t eq_switch;
    uint32_t alc_mode;
    uint32_t crossmix_mode;
    dromlin_geq_section band0_a;
    dromlin_geq_section band0_b;
    dromlin_biquad bands[5];
    // The five 10-byte sections end at offset 0xA6; these two bytes bring the int32_t states to
    // 0xA8.
    int16_t reserved4;
    // One row of four words per filter section: band0_a, band0_b and the five in bands make seven.
    int32_t left_state[7][4];
    int32_t right_state[7][4];
    int32_t left_delay[2 * DROMLIN_MAX_DELAY];
    int32_t right_delay[2 * DROMLIN_MAX_DELAY];
    int32_t left_work[DROMLIN_MAX_BLOCK];
    int32_t right_work[DROMLIN_MAX_BLOCK];
    int16_t peak_gain[DROMLIN_MAX_BLOCK];
    // Room for one value per eight samples of the largest block: 2048 / 8 = 256.
    int16_t group_level[DROMLIN_MAX_BLOCK / 8];
    uint32_t reserved5;
} dromlin_work;

int32_t dromlin_init(void *dromlin_work_ptr);
int32_t dromlin_set(void *dromlin_work_ptr, uint32_t block_size, uint32_t fs, int16_t input_gain,
                    int16_t output_level, int16_t output_shift, int16_t alc_delay,
                    uint32_t attack, uint32_t release, int16_t limiter_threshold,
                    int16_t expander_threshold, int32_t chsep, const int16_t *eq_levels,
                    uint32_t alc_mode);
// Works in place: the wrapper passes both halves of its planar buffer and reads the result back
// from them.
int32_t dromlin_proc(void *dromlin_work_ptr, int16_t *left, int16_t *right);
uint32_t dromlin_get_version(void);

// Building blocks, exposed for tests.
void dromlin_iir2s_asm(int32_t *samples, uint32_t count, const int16_t coef[5], int32_t state[4]);
void dromlin_iir2geq_asm(int32_t *samples, uint32_t count, const dromlin_geq_section *section,
                         int32_t state[4]);
void dromlin_core_asm(dromlin_work *work, int16_t *left, int16_t *right);
// Q12 natural log of a 16-bit group level (0 = full scale).
int32_t dromlin_log_level(int32_t level);
// Q15 gain e^(e / 4096) for a Q12 exponent e.
int32_t dromlin_exp_gain(int32_t e);

// Read-only tables.
#define DROMLIN_RATE_COUNT 9
// One entry per whole dB from +10 down to -10. Level L sits at index 10 - L, so +10 dB is entry 0,
// 0 dB entry 10 and -10 dB entry 20.
#define DROMLIN_LEVEL_ENTRIES 21
typedef struct dromlin_rate_coefs {
    dromlin_geq_section band0_a[DROMLIN_LEVEL_ENTRIES];
    dromlin_geq_section band0_b[DROMLIN_LEVEL_ENTRIES];
    dromlin_biquad bands[5][DROMLIN_LEVEL_ENTRIES];
    // The sections take 21 * (12 + 12 + 5 * 10) = 1554 bytes; these two round a rate up to a
    // multiple of four.
    int16_t padding;
} dromlin_rate_coefs;

extern const uint32_t Dromlin_g_Rates[DROMLIN_RATE_COUNT];
extern const dromlin_rate_coefs Dromlin_g_EqBandCoef_Table[DROMLIN_RATE_COUNT];
extern const int32_t Dromlin_g_RearAmpIir_Table[3][6];
// Entry i is the gain for -(20 + i) dB: entry 0 is 3277 / 32768, about 0.1, or -20 dB.
extern const int16_t Dromlin_g_NimbrelCoef_Table[64];

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(dromlin_geq_section) == 12, "band-0 section is 12 bytes");
static_assert(sizeof(dromlin_biquad) == 10, "band section is 10 bytes");
static_assert(sizeof(dromlin_rate_coefs) == 1556, "one rate of coefficients is 1556 bytes");
static_assert(sizeof(Dromlin_g_EqBandCoef_Table) == 14004, "coefficient table is 14004 bytes");
// The wrapper allocates exactly DROMLIN_WORK_SIZE bytes, so a larger struct would reach past the
// block.
static_assert(sizeof(dromlin_work) == DROMLIN_WORK_SIZE, "work area is 22188 bytes");
static_assert(offsetof(dromlin_work, level_smoother) == 0x14, "work area layout");
static_assert(offsetof(dromlin_work, gain_smoother) == 0x20, "work area layout");
static_assert(offsetof(dromlin_work, prev_target) == 0x2C, "work area layout");
static_assert(offsetof(dromlin_work, smoothed_gain) == 0x30, "work area layout");
static_assert(offsetof(dromlin_work, delay) == 0x34, "work area layout");
static_assert(offsetof(dromlin_work, attack) == 0x38, "work area layout");
static_assert(offsetof(dromlin_work, limiter_threshold) == 0x40, "work area layout");
static_assert(offsetof(dromlin_work, envelope) == 0x48, "work area layout");
static_assert(offsetof(dromlin_work, crossmix_coef) == 0x4C, "work area layout");
static_assert(offsetof(dromlin_work, eq_switch) == 0x50, "work area layout");
static_assert(offsetof(dromlin_work, crossmix_mode) == 0x58, "work area layout");
static_assert(offsetof(dromlin_work, band0_a) == 0x5C, "work area layout");
static_assert(offsetof(dromlin_work, band0_b) == 0x68, "work area layout");
static_assert(offsetof(dromlin_work, bands) == 0x74, "work area layout");
static_assert(offsetof(dromlin_work, left_state) == 0xA8, "work area layout");
static_assert(offsetof(dromlin_work, right_state) == 0x118, "work area layout");
static_assert(offsetof(dromlin_work, left_delay) == 0x188, "work area layout");
static_assert(offsetof(dromlin_work, right_delay) == 0x318, "work area layout");
static_assert(offsetof(dromlin_work, left_work) == 0x4A8, "work area layout");
static_assert(offsetof(dromlin_work, right_work) == 0x24A8, "work area layout");
static_assert(offsetof(dromlin_work, peak_gain) == 0x44A8, "work area layout");
static_assert(offsetof(dromlin_work, group_level) == 0x54A8, "work area layout");
#endif
