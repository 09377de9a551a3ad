// Read-only tables of the DSP core.
#include "dromlin.h"

extern "C" {

const uint32_t Dromlin_g_Rates[DROMLIN_RATE_COUNT] = {8000,  11025, 12000, 16000, 22050,
                                                      24000, 32000, 44100, 48000};

// Per rate: band 0 sections A and B, then bands 1 to 5; entry 10 - L holds
// the coefficients of level L dB.
const dromlin_rate_coefs Dromlin_g_EqBandCoef_Table[DROMLIN_RATE_COUNT] = {
#include "dromlin_eq_table.inc"
};

// Per rate group (8000-12000, 16000-24000, 32000-48000 Hz): level smoother
// b0, b1, a1 (no level control), then gain smoother b0, b1, a1.
const int32_t Dromlin_g_RearAmpIir_Table[3][6] = {
    {0x2589644, 0x2589644, 0x7B4ED376, 0x22D43536, 0x22D43536, 0x3A5795A8},
    {0x12F11FB, 0x12F11FB, 0x7DA1DC07, 0x14249C81, 0x14249C81, 0x57B6C6FB},
    {0x983D38, 0x983D38, 0x7ECF858D, 0xAEDFB86, 0xAEDFB86, 0x6A2408F2},
};

// Cross-mix gains 10^(d/20) in Q15 for d = -20 dB down to -83 dB.
const int16_t Dromlin_g_NimbrelCoef_Table[64] = {
    3277, 2920, 2603, 2320, 2068, 1843, 1642, 1464, 1305, 1163, 1036, 924, 823, 734, 654, 583,
    519,  463,  413,  368,  328,  292,  260,  232,  207,  184,  164,  146, 130, 116, 104, 92,
    82,   73,   65,   58,   52,   46,   41,   37,   33,   29,   26,   23,  21,  18,  16,  15,
    13,   12,   10,   9,    8,    7,    7,    6,    5,    5,    4,    4,   3,   3,   3,   2,
};

}  // extern "C"
