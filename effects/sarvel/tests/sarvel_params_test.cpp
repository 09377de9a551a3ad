// Equaliser parameters of libsarvelwrapper: values, sizes, messages, presets
// and the bounds of parameter records.
#include <string.h>

#include "sarvel_fixture.h"
#include "sarvel_wrapper.h"

namespace effects_test {
namespace {

// Checks the equaliser's parameters as a client sees them: each travels as a record with a 12-byte
// header, then the parameter words, then the value. Levels cross this border in hundredths of a
// decibel and are stored as whole decibels in the context, where the tests look them up. Many
// refusals share the code -22, so the log text tells which check fired. The at() reader copies its
// element out of the byte vector, counting in units of T, so index 1 of an int16_t starts at byte
// 2.
template <typename T>
T at(const std::vector<uint8_t> &v, size_t index) {
    T out;
    memcpy(&out, v.data() + index * sizeof(T), sizeof(T));
    return out;
}

TEST_F(SarvelTest, FixedParameters) {
    Effect e = create();
    std::vector<uint8_t> v;
    ASSERT_EQ(e.get_param({EQ_PARAM_NUM_BANDS}, 2, &v), 0);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(at<uint16_t>(v, 0), 6);
    ASSERT_EQ(e.get_param({EQ_PARAM_LEVEL_RANGE}, 4, &v), 0);
    // The limits are hundredths of a decibel, so a band goes from -10 to 10 dB.
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(at<int16_t>(v, 0), -1000);
    EXPECT_EQ(at<int16_t>(v, 1), 1000);
    ASSERT_EQ(e.get_param({EQ_PARAM_GET_NUM_OF_PRESETS}, 2, &v), 0);
    EXPECT_EQ(at<uint16_t>(v, 0), 9);
    ASSERT_EQ(e.get_param({EQ_PARAM_DSP_VERSION}, 4, &v), 0);
    EXPECT_EQ(at<uint32_t>(v, 0), 512u);
    ASSERT_EQ(e.get_param({EQ_PARAM_CUR_PRESET}, 2, &v), 0);
    EXPECT_EQ(at<int16_t>(v, 0), -1);
}

TEST_F(SarvelTest, BandTables) {
    Effect e = create();
    // Frequencies are in millihertz, so 60000 is 60 Hz. The ranges leave gaps, for example from
    // 91000 to 262000, and each centre lies inside its own range.
    const int32_t centre[6] = {60000, 400000, 1000000, 2500000, 6300000, 16000000};
    const int32_t lo[6] = {0, 262000, 701000, 1751000, 4401000, 11151000};
    const int32_t hi[6] = {91000, 700000, 1750000, 4400000, 11150000, 20000000};
    std::vector<uint8_t> v;
    for (int b = 0; b < 6; ++b) {
        ASSERT_EQ(e.get_param({EQ_PARAM_CENTER_FREQ, b}, 4, &v), 0);
        EXPECT_EQ(at<int32_t>(v, 0), centre[b]);
        ASSERT_EQ(e.get_param({EQ_PARAM_BAND_FREQ_RANGE, b}, 8, &v), 0);
        EXPECT_EQ(at<int32_t>(v, 0), lo[b]);
        EXPECT_EQ(at<int32_t>(v, 1), hi[b]);
        ASSERT_EQ(e.get_param({EQ_PARAM_GET_BAND, centre[b]}, 2, &v), 0);
        EXPECT_EQ(at<uint16_t>(v, 0), b);
    }
    ASSERT_EQ(e.get_param({EQ_PARAM_GET_BAND, 75000}, 2, &v), 0);
    EXPECT_EQ(at<uint16_t>(v, 0), 0);
    EXPECT_EQ(e.get_param({EQ_PARAM_GET_BAND, 150000}, 2, &v), -22);
    EXPECT_TRUE(log_.contains(6, "EQ_PARAM_GET_BAND no band found for freq 150000"));
    // The top of the last band is itself refused, with a different message from the one for a gap,
    // so this upper limit is exclusive.
    EXPECT_EQ(e.get_param({EQ_PARAM_GET_BAND, 20000000}, 2, &v), -22);
    EXPECT_TRUE(log_.contains(6, "EQ_PARAM_GET_BAND invalid param2 20000000"));
}

// One refused read: the words of the parameter, starting with its id, and the room offered for the
// value. The message matters because the return code is the same for every row.
struct InvalidCase {
    std::vector<int32_t> params;
    uint32_t vcap;
    const char *message;
};

TEST_F(SarvelTest, GetParameterRefusals) {
    Effect e = create();
    // The first five rows offer one byte less than the value needs. A preset name needs its
    // terminator too, so Easy Listening takes 14 + 1 = 15 bytes and is refused at 14.
    const InvalidCase cases[] = {
        {{EQ_PARAM_NUM_BANDS}, 1, "Sarvel_getParameter() invalid param 0"},
        {{EQ_PARAM_LEVEL_RANGE}, 3, "Sarvel_getParameter() invalid param 1"},
        {{EQ_PARAM_BAND_FREQ_RANGE, 0}, 7, "Sarvel_getParameter() invalid param 4"},
        {{EQ_PARAM_PROPERTIES}, 15, "Sarvel_getParameter() invalid param 9"},
        {{EQ_PARAM_DSP_VERSION}, 3, "Sarvel_getParameter() invalid param 10"},
        {{EQ_PARAM_BAND_LEVEL, 6}, 2, "Sarvel_getParameter invalid param2 6"},
        {{EQ_PARAM_BAND_LEVEL, -1}, 2, "Sarvel_getParameter invalid param2 -1"},
        {{EQ_PARAM_CENTER_FREQ, 6}, 4, "Sarvel_getParameter() invalid param2 6"},
        {{EQ_PARAM_CENTER_FREQ, -3}, 4, "Sarvel_getParameter() invalid param2 -3"},
        {{EQ_PARAM_BAND_FREQ_RANGE, 9}, 8, "EQ_PARAM_BAND_FREQ_RANGE invalid param2 9"},
        {{EQ_PARAM_GET_PRESET_NAME, 9}, 32, "EQ_PARAM_GET_PRESET_NAME invalid param2 9"},
        {{EQ_PARAM_GET_PRESET_NAME, -2}, 32, "EQ_PARAM_GET_PRESET_NAME invalid param2 -2"},
        {{EQ_PARAM_GET_PRESET_NAME, -1}, 6, "EQ_PARAM_GET_PRESET_NAME invalid size 6, preset -1, need size 7"},
        {{EQ_PARAM_GET_PRESET_NAME, 5}, 14, "EQ_PARAM_GET_PRESET_NAME invalid size 14, preset 5, need size 15"},
        {{11}, 4, "Sarvel_getParameter() no cmd found 11"},
    };
    for (const InvalidCase &c : cases) {
        SCOPED_TRACE(c.message);
        log_.clear();
        EXPECT_EQ(e.get_param(c.params, c.vcap, nullptr), -22);
        EXPECT_TRUE(log_.contains(6, c.message)) << log_.dump();
    }
}

TEST_F(SarvelTest, PresetNames) {
    Effect e = create();
    const char *names[] = {"Custom", "Rock", "Pop", "Jazz", "Unique", "Soul", "Easy Listening",
                           "Bass Boost", "Treble Boost", "Off"};
    for (int p = -1; p <= 8; ++p) {
        std::vector<uint8_t> v;
        // The first read gives exactly the room needed, the second gives 64 and must still report
        // the smaller size.
        uint32_t need = uint32_t(strlen(names[p + 1]) + 1);
        ASSERT_EQ(e.get_param({EQ_PARAM_GET_PRESET_NAME, p}, need, &v), 0) << p;
        ASSERT_EQ(v.size(), need);
        EXPECT_STREQ(reinterpret_cast<const char *>(v.data()), names[p + 1]);
        ASSERT_EQ(e.get_param({EQ_PARAM_GET_PRESET_NAME, p}, 64, &v), 0);
        EXPECT_EQ(v.size(), need) << "the value size is the name's length plus 1";
    }
}

TEST_F(SarvelTest, ReplyLayoutFollowsRoundedParameterSize) {
    Effect e = create();
    // 4-byte parameter: value at offset 16; 6-byte parameter: value at 20.
    for (uint32_t psize : {4u, 6u}) {
        std::vector<uint8_t> cmd(12 + psize, 0);
        effect_param_t h = {0, psize, 2};
        memcpy(cmd.data(), &h, 12);
        int32_t id = EQ_PARAM_NUM_BANDS;
        memcpy(cmd.data() + 12, &id, 4);
        std::vector<uint8_t> reply(32, 0xEE);
        uint32_t reply_size = 32;
        ASSERT_EQ(e.command(EFFECT_CMD_GET_PARAM, uint32_t(cmd.size()), cmd.data(), &reply_size, reply.data()), 0);
        // The value starts at 12 plus the parameter size rounded up to a multiple of 4: 6 becomes
        // 8, giving 20. The header still echoes the unrounded 6.
        uint32_t offset = psize == 4 ? 16 : 20;
        EXPECT_EQ(reply_size, offset + 2);
        EXPECT_EQ(at<uint16_t>(std::vector<uint8_t>(reply.begin() + offset, reply.end()), 0), 6);
        effect_param_t out;
        memcpy(&out, reply.data(), 12);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.psize, psize);
        EXPECT_EQ(out.vsize, 2u);
        EXPECT_EQ(0, memcmp(reply.data() + 12, &id, 4));
    }
}

TEST_F(SarvelTest, BandLevelsRoundToWholeDecibels) {
    Effect e = create();
    struct Case {
        int16_t set;
        int16_t stored;
    };
    // Halves round away from zero: 150 becomes 2 and -50 becomes -1, while 949 falls to 9. What is
    // read back is the rounded level, so 150 comes back as 200.
    const Case cases[] = {{150, 2}, {-150, -2}, {49, 0}, {-49, 0}, {50, 1}, {-50, -1},
                          {1000, 10}, {-1000, -10}, {949, 9}, {0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        ASSERT_EQ(e.set_param({EQ_PARAM_BAND_LEVEL, 3}, &c.set, 2), 0);
        EXPECT_EQ(ctx(e)->user_levels[3], c.stored);
        EXPECT_EQ(ctx(e)->preset, -1);
        std::vector<uint8_t> v;
        ASSERT_EQ(e.get_param({EQ_PARAM_BAND_LEVEL, 3}, 2, &v), 0);
        EXPECT_EQ(at<int16_t>(v, 0), c.stored * 100);
    }
    // One step past the limit is refused, although rounding alone would bring it back to 10.
    int16_t bad = 1001;
    EXPECT_EQ(e.set_param({EQ_PARAM_BAND_LEVEL, 3}, &bad, 2), -22);
    EXPECT_TRUE(log_.contains(6, "EQ_PARAM_BAND_LEVEL invalid param band 3, level 1001"));
    int16_t ok = 100;
    EXPECT_EQ(e.set_param({EQ_PARAM_BAND_LEVEL, 6}, &ok, 2), -22);
    EXPECT_TRUE(log_.contains(6, "EQ_PARAM_BAND_LEVEL invalid param band 6, level 100"));
    EXPECT_EQ(e.set_param({EQ_PARAM_BAND_LEVEL, -1}, &ok, 2), -22);
    EXPECT_EQ(e.set_param({12}, &ok, 2), -22);
    EXPECT_TRUE(log_.contains(6, "Sarvel_setParameter() no cmd found 12"));
}

TEST_F(SarvelTest, PresetsSetTheirLevels) {
    Effect e = create();
    const int16_t table[9][6] = {{3, 0, -3, 3, 3, 0}, {0, 3, 3, 0, 0, -3}, {3, 0, 0, -3, 0, 3},
                                 {6, 0, 3, 0, -3, 6}, {3, 0, 0, 6, 0, 0},  {3, -3, 0, 3, 0, 6},
                                 {6, 0, 0, 0, 0, 0},  {0, 0, 0, 0, 3, 10}, {0, 0, 0, 0, 0, 0}};
    for (uint16_t p = 0; p < 9; ++p) {
        SCOPED_TRACE(p);
        ASSERT_EQ(e.set_param({EQ_PARAM_CUR_PRESET}, &p, 2), 0);
        std::vector<uint8_t> v;
        ASSERT_EQ(e.get_param({EQ_PARAM_PROPERTIES}, 16, &v), 0);
        ASSERT_EQ(v.size(), 16u);
        // The 16 bytes are eight 16-bit words: preset, number of bands, then six levels from index
        // 2, in hundredths of a decibel.
        EXPECT_EQ(at<int16_t>(v, 0), p);
        EXPECT_EQ(at<int16_t>(v, 1), 6);
        for (int b = 0; b < 6; ++b) EXPECT_EQ(at<int16_t>(v, 2 + b), table[p][b] * 100);
        EXPECT_EQ(ctx(e)->cross_mix, 0x80000001u);
    }
    uint16_t nine = 9;
    EXPECT_EQ(e.set_param({EQ_PARAM_CUR_PRESET}, &nine, 2), -22);
}

TEST_F(SarvelTest, PropertiesSet) {
    Effect e = create();
    // With -1 in front the record carries its own levels, so the count must be 6 and each level is
    // rounded like a single band's.
    int16_t custom[8] = {-1, 6, 150, -150, 0, 1000, -1000, 49};
    ASSERT_EQ(e.set_param({EQ_PARAM_PROPERTIES}, custom, 16), 0);
    const int16_t want[6] = {2, -2, 0, 10, -10, 0};
    for (int b = 0; b < 6; ++b) EXPECT_EQ(ctx(e)->user_levels[b], want[b]);
    EXPECT_EQ(ctx(e)->preset, -1);

    // A valid preset number makes the rest irrelevant: the count here is 0 and still passes, and
    // band 3 gets 6 from the preset's own levels.
    int16_t preset[8] = {4, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(e.set_param({EQ_PARAM_PROPERTIES}, preset, 16), 0);
    EXPECT_EQ(ctx(e)->preset, 4);
    EXPECT_EQ(ctx(e)->user_levels[3], 6);

    int16_t wrong_count[8] = {-1, 5, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(e.set_param({EQ_PARAM_PROPERTIES}, wrong_count, 16), -22);
    EXPECT_TRUE(log_.contains(6, "Wrong input param NumBands = 5"));
    int16_t out_of_range[8] = {-1, 6, 0, 0, 0, 1001, 0, 0};
    EXPECT_EQ(e.set_param({EQ_PARAM_PROPERTIES}, out_of_range, 16), -22);
    EXPECT_TRUE(log_.contains(6, "Band Gain out of range Band[3] = 1001"));
    EXPECT_EQ(ctx(e)->preset, 4) << "a refused set changes nothing";

    // Below -1 the call succeeds but does nothing: 500 would be stored as 5, yet band 3 keeps the
    // 6 of preset 4. Above 8 it is refused.
    int16_t below[8] = {-2, 6, 500, 500, 500, 500, 500, 500};
    EXPECT_EQ(e.set_param({EQ_PARAM_PROPERTIES}, below, 16), 0);
    EXPECT_EQ(ctx(e)->preset, 4);
    EXPECT_EQ(ctx(e)->user_levels[3], 6);
    int16_t above[8] = {9, 6, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(e.set_param({EQ_PARAM_PROPERTIES}, above, 16), -22);
}

// Short, overflowing and oversized records are refused without reading or
// writing past them (the sanitizer build watches the exact-size buffers).
TEST_F(SarvelTest, ParameterRecordBounds) {
    Effect e = create();
    auto send = [&](uint32_t code, std::vector<uint8_t> cmd, uint32_t reply_room) {
        std::vector<uint8_t> reply(reply_room, 0xEE);
        uint32_t reply_size = reply_room;
        return e.command(code, uint32_t(cmd.size()), cmd.data(), &reply_size, reply.data());
    };
    // Sizes in the header are claims, independent of the bytes really handed over: psize 8 and
    // vsize 2 in a record of 20 claim 12 + 8 + 2 = 22. Words are cut off at total, which must be
    // at least 12.
    auto record = [](uint32_t psize, uint32_t vsize, std::vector<int32_t> words, size_t total) {
        std::vector<uint8_t> r(total, 0);
        effect_param_t h = {0, psize, vsize};
        memcpy(r.data(), &h, 12);
        memcpy(r.data() + 12, words.data(), std::min(words.size() * 4, total - 12));
        return r;
    };
    // Set: the value must lie inside the command.
    EXPECT_EQ(send(EFFECT_CMD_SET_PARAM, record(8, 2, {EQ_PARAM_BAND_LEVEL, 1}, 20), 4), -22);
    // In 32 bits, 12 + 0xFFFFFFF8 wraps to 4, which would place the value inside the header.
    EXPECT_EQ(send(EFFECT_CMD_SET_PARAM, record(0xFFFFFFF8u, 16, {EQ_PARAM_PROPERTIES}, 16), 4), -22);
    // Added in 32 bits, 12 + 4 + 0xFFFFFFFF wraps to 15, which would seem to fit in 18, so the
    // check must not rely on a wrapped sum.
    EXPECT_EQ(send(EFFECT_CMD_SET_PARAM, record(4, 0xFFFFFFFFu, {EQ_PARAM_CUR_PRESET}, 18), 4), -22);
    // Set: the parameter and value must be as large as the id needs.
    int32_t reply = 0;
    {
        // This record fits its command, 12 + 4 + 2 = 18, so the command itself returns 0 and the
        // refusal comes in the reply.
        std::vector<uint8_t> r = record(4, 2, {EQ_PARAM_BAND_LEVEL}, 18);
        uint32_t rs = 4;
        ASSERT_EQ(e.command(EFFECT_CMD_SET_PARAM, uint32_t(r.size()), r.data(), &rs, &reply), 0);
        EXPECT_EQ(reply, -22) << "band level without its band";
        r = record(4, 8, {EQ_PARAM_PROPERTIES, 0, 0}, 24);
        ASSERT_EQ(e.command(EFFECT_CMD_SET_PARAM, uint32_t(r.size()), r.data(), &rs, &reply), 0);
        EXPECT_EQ(reply, -22) << "properties need 16 bytes of value";
    }
    // Get: the parameter must lie inside the command, the value inside the reply.
    EXPECT_EQ(send(EFFECT_CMD_GET_PARAM, record(8, 2, {EQ_PARAM_BAND_LEVEL}, 16), 64), -22);
    // Here 12 + 0xFFFFFFFF wraps to 11, below the 16 bytes sent.
    EXPECT_EQ(send(EFFECT_CMD_GET_PARAM, record(0xFFFFFFFFu, 2, {0}, 16), 64), -22);
    // The reply needs 12 + 4 + 16 = 32 bytes: 31 is refused here and 32 passes below.
    EXPECT_EQ(send(EFFECT_CMD_GET_PARAM, record(4, 16, {EQ_PARAM_PROPERTIES}, 16), 31), -22);
    // In 32 bits, 16 + 0xFFFFFFF0 wraps to exactly 0.
    EXPECT_EQ(send(EFFECT_CMD_GET_PARAM, record(4, 0xFFFFFFF0u, {EQ_PARAM_PROPERTIES}, 16), 64), -22);
    EXPECT_EQ(send(EFFECT_CMD_GET_PARAM, record(4, 16, {EQ_PARAM_PROPERTIES}, 16), 32), 0);
    // Get of a second parameter that the request lacks.
    std::vector<uint8_t> v;
    EXPECT_EQ(e.get_param({EQ_PARAM_CENTER_FREQ}, 4, &v), -22);
}

}  // namespace
}  // namespace effects_test
