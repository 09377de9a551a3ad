// The exported record, descriptor, entry functions, command sizes and
// parameters of libkzowrapper.
#include <stdio.h>
#include <string.h>

#include "kzo_fixture.h"

namespace effects_test {
namespace {

// Checks the library's outer contract: what it exports, how it describes itself, and which
// commands, configurations and parameters it accepts or refuses. Each test drives a handle from
// the fixture, or the library record directly, and compares return codes, reply bytes, captured
// log lines and the component's journal. Refusals take two forms: a malformed command fails by its
// return code, while a well-formed configuration with bad contents returns 0 and puts the error in
// the reply.
TEST_F(KzoTest, LibraryRecordDescriptorAndName) {
    const audio_effect_library_t *info = lib_->info();
    EXPECT_EQ(info->tag, 0x41454C54u);
    EXPECT_EQ(info->version, 0x20000u);
    EXPECT_STREQ(info->name, "Effect kzowrapper Library");
    EXPECT_STREQ(info->implementor, "ZORV");
    // The record must point at the very functions exported by name, so both ways of finding them
    // reach the same code.
    EXPECT_EQ((void *)info->create_effect, lib_->symbol("EffectCreate"));
    EXPECT_EQ((void *)info->query_num_effects, lib_->symbol("EffectQueryNumberEffects"));
    EXPECT_EQ((void *)info->query_effect, lib_->symbol("EffectQueryEffect"));
    EXPECT_EQ((void *)info->release_effect, lib_->symbol("EffectRelease"));
    EXPECT_EQ((void *)info->get_descriptor, lib_->symbol("EffectGetDescriptor"));

    // Zeroed first, so the unused tail of each text field must be zero in the descriptor too.
    uint8_t want[172] = {0};
    const uint8_t head[44] = {0xec, 0x78, 0x71, 0xec, 0xe1, 0xe5, 0x32, 0x44, 0xf4, 0xa3, 0x46,
                              0x57, 0xe6, 0x79, 0x52, 0x10, 0x40, 0x2a, 0x89, 0x7c, 0xed, 0xa1,
                              0xe0, 0x11, 0x78, 0xb5, 0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b, 0x00,
                              0x00, 0x02, 0x00, 0x48, 0x02, 0x00, 0x00, 113,  0,    25,   0};
    memcpy(want, head, sizeof(head));
    // The copies leave out the NUL, which the zeroed array supplies. The two text fields start 64
    // bytes apart, at 44 and 108.
    memcpy(want + 44, "KZO2.0", 6);
    memcpy(want + 108, "ZORV", 4);
    effect_descriptor_t d;
    // A byte the query leaves unwritten stays 0xCC and fails the comparison with want.
    memset(&d, 0xCC, sizeof(d));
    ASSERT_EQ(info->query_effect(0, &d), 0);
    EXPECT_EQ(0, memcmp(&d, want, 172));
    // Filled again so that the second lookup cannot pass on the first one's result.
    memset(&d, 0xCC, sizeof(d));
    ASSERT_EQ(info->get_descriptor(&kKzoUuid, &d), 0);
    EXPECT_EQ(0, memcmp(&d, want, 172));
    EXPECT_EQ(info->query_effect(1, &d), -2);
    // The index is as bad as in the call before, yet the result is -22 and not -2: a null
    // descriptor takes precedence over an unknown index.
    EXPECT_EQ(info->query_effect(1, nullptr), -22);
    effect_uuid_t other = kKzoUuid;
    // One flipped bit is enough to make the UUID unknown, so a match on the remaining fields does
    // not count.
    other.timeLow ^= 1;
    effect_handle_t h;
    EXPECT_EQ(info->create_effect(&other, 0, 0, &h), -22);
    EXPECT_EQ(info->get_descriptor(&other, &d), -22);
    EXPECT_EQ(info->release_effect(nullptr), -22);

    // Reads the name from the file's dynamic section, so readelf must be on the path of the
    // machine that runs the test.
    std::string cmd = std::string("readelf -d ") + KZO_LIBRARY_PATH;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof(buf), p)) out += buf;
    pclose(p);
    EXPECT_NE(out.find("Library soname: [/system/lib/soundfx/libkzowrapper.so]"), std::string::npos) << out;
}

TEST_F(KzoTest, CreateLeavesSetUpToInit) {
    Effect e = create();
    KzoContext *c = ctx(e);
    EXPECT_EQ(c->itfe, *e.handle());
    EXPECT_EQ(c->state, 0u);
    EXPECT_EQ(c->componentFlag, 0);
    EXPECT_EQ(c->inBuffer[0], nullptr);
    EXPECT_TRUE(log_.contains(2, "EffectCreate start session 3"));
    EXPECT_TRUE(log_.contains(2, "EffectCreate end"));
    EXPECT_EQ(omx_.instances(), 0) << "no component before EFFECT_CMD_INIT";
    // Until EFFECT_CMD_INIT has run, audio is refused with -22 and enabling with -38.
    std::vector<int16_t> in(2400), out(2400);
    EXPECT_EQ(e.process(in, out), -22);
    EXPECT_EQ(e.enable(), -38);
}

TEST_F(KzoTest, CommandSizes) {
    Effect e = create_ready();
    struct Case {
        uint32_t code, cmd_size;
        bool cmd_null;
        uint32_t reply_size;
        bool reply_null;
        int32_t expected;
    };
    // The rows run in order on one instance. None of them may enable it, since the checks after
    // the loop expect the first enable to succeed.
    const Case cases[] = {
        {EFFECT_CMD_INIT, 0, true, 2, false, -22},         {EFFECT_CMD_CONFIGURE, 63, false, 4, false, -22},
        {EFFECT_CMD_CONFIGURE, 65, false, 4, false, -22},  {EFFECT_CMD_CONFIGURE, 64, false, 4, false, 0},
        {EFFECT_CMD_RESET, 0, true, 0, true, 0},           {EFFECT_CMD_ENABLE, 0, true, 4, true, -22},
        {EFFECT_CMD_SET_PARAM, 15, false, 4, false, -22},  {EFFECT_CMD_GET_PARAM, 16, false, 12, false, -22},
        {EFFECT_CMD_SET_DEVICE, 2, false, 4, false, -22},  {EFFECT_CMD_SET_VOLUME, 8, false, 4, false, -22},
        {EFFECT_CMD_SET_VOLUME, 8, false, 8, false, 0},    {EFFECT_CMD_SET_VOLUME, 8, true, 8, false, -22},
        {11, 3, false, 0, true, 0},                        {6, 16, false, 4, false, -22},
        {7, 0, true, 4, false, -22},                       {13, 0, true, 4, false, -22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " size " << c.cmd_size);
        // Larger than the biggest cmd_size in the table, 65, so wrong sizes stay inside the
        // buffer. It begins with a valid configuration, which leaves the size as the only thing
        // wrong in the 63 and 65 byte rows.
        std::vector<uint8_t> cmd(80, 0);
        effect_config_t config = make_config(44100);
        memcpy(cmd.data(), &config, sizeof(config));
        // The 0xAB pattern and its copy show whether a refused command wrote anything to the
        // reply.
        std::vector<uint8_t> reply(80, 0xAB), before = reply;
        uint32_t reply_size = c.reply_size;
        EXPECT_EQ(e.command(c.code, c.cmd_size, c.cmd_null ? nullptr : cmd.data(), &reply_size,
                            c.reply_null ? nullptr : reply.data()),
                  c.expected);
        if (c.expected == -22) {
            EXPECT_EQ(reply, before);
        }
        if (c.code == EFFECT_CMD_SET_VOLUME && c.expected == 0) {
            uint32_t words[2];
            // The volumes sent are just the first eight bytes of the configuration, yet both words
            // of the reply must be 0x1000000.
            memcpy(words, reply.data(), 8);
            EXPECT_EQ(words[0], 0x1000000u);
            EXPECT_EQ(words[1], 0x1000000u);
        }
    }
    EXPECT_TRUE(log_.contains(5, "Kzo_command invalid command 6"));
    EXPECT_TRUE(log_.contains(5, "Kzo_command invalid command 13"));
    EXPECT_TRUE(log_.contains(2, "Kzo_command command 10 cmdSize 8"));
    EXPECT_EQ(e.enable(), 0);
    // Enabling twice or disabling twice is an error with -38, not a silent success.
    EXPECT_EQ(e.enable(), -38);
    EXPECT_EQ(e.disable(), 0);
    EXPECT_EQ(e.disable(), -38);
}

TEST_F(KzoTest, ConfigurationMessages) {
    Effect e = create_ready();
    struct Case {
        void (*edit)(effect_config_t &);
        const char *message;
    };
    // Rows that target a fixed requirement on channels or format change input and output together.
    // Changing one side alone would trip the equality check and log that message instead.
    const Case cases[] = {
        {[](effect_config_t &c) { c.outputCfg.samplingRate = 8000; },
         "Invalid argument: pConfig->inputCfg.samplingRate == pConfig->outputCfg.samplingRate"},
        {[](effect_config_t &c) { c.outputCfg.channels = 1; },
         "Invalid argument: pConfig->inputCfg.channels == pConfig->outputCfg.channels"},
        {[](effect_config_t &c) { c.outputCfg.format = 2; },
         "Invalid argument: pConfig->inputCfg.format == pConfig->outputCfg.format"},
        {[](effect_config_t &c) { c.inputCfg.channels = c.outputCfg.channels = 1; },
         "Invalid argument: pConfig->inputCfg.channels == AUDIO_CHANNEL_OUT_STEREO"},
        {[](effect_config_t &c) { c.outputCfg.accessMode = 1; },
         "Invalid argument: pConfig->outputCfg.accessMode == EFFECT_BUFFER_ACCESS_WRITE || "
         "pConfig->outputCfg.accessMode == EFFECT_BUFFER_ACCESS_ACCUMULATE"},
        {[](effect_config_t &c) { c.inputCfg.format = c.outputCfg.format = 3; },
         "Invalid argument: pConfig->inputCfg.format == AUDIO_FORMAT_PCM_16_BIT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // Built anew for each case, so exactly one edit is in force at a time.
        effect_config_t config = make_config(48000);
        c.edit(config);
        int32_t reply = 0;
        // Cleared so that a message from an earlier case cannot satisfy this one.
        log_.clear();
        // The command itself succeeds; the refusal arrives in the reply, which starts at 0 so that
        // -22 has to be written.
        ASSERT_EQ(e.configure(config, &reply), 0);
        EXPECT_EQ(reply, -22);
        EXPECT_TRUE(log_.contains(6, c.message)) << log_.dump();
    }
    omx_.reset();
    int32_t reply = -1;
    ASSERT_EQ(e.configure(make_config(48000), &reply), 0);
    EXPECT_EQ(reply, 0);
    EXPECT_EQ(ctx(e)->config.inputCfg.samplingRate, 48000u);
    std::vector<std::string> j = omx_.journal();
    // A valid configuration must reach the component as a single call, with nothing else in the
    // journal since the reset.
    ASSERT_EQ(j.size(), 1u);
    // The preset is still 0, "Off", which the component knows as mode 4. The numbering is shifted:
    // preset 1 is mode 0 and preset 4 is mode 3.
    EXPECT_EQ(j[0], "SetConfig rate=48000 gainA=32767 gainB=2906 flag=2 mode=4");
}

TEST_F(KzoTest, Parameters) {
    Effect e = create_ready();
    std::vector<uint8_t> v;
    ASSERT_EQ(e.get_param({KZO_RARAM_GET_NUM_OF_PRESET}, 2, &v), 0);
    ASSERT_EQ(v.size(), 2u);
    // Joins the two reply bytes, low byte first: 5 and 0 give 5.
    EXPECT_EQ(v[0] | (v[1] << 8), 5);
    ASSERT_EQ(e.get_param({KZO_RARAM_CUR_PRESET}, 2, &v), 0);
    EXPECT_EQ(v[0] | (v[1] << 8), 0);
    const char *names[5] = {"Off", "Mode1", "Mode2", "Mode3", "Mode4"};
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(e.get_param({KZO_RARAM_GET_PRESET_NAME, i}, 16, &v), 0);
        // The returned size is that of the name with its NUL, not the 16 bytes offered: 4 for
        // "Off" and 6 for "Mode1".
        EXPECT_EQ(v.size(), strlen(names[i]) + 1);
        EXPECT_STREQ(reinterpret_cast<const char *>(v.data()), names[i]);
    }
    ASSERT_EQ(e.get_param({KZO_RARAM_GET_PRESET_NAME, 0}, 4, &v), 0) << "exactly the name and its NUL";
    struct Bad {
        std::vector<int32_t> params;
        uint32_t vcap;
        const char *message;
    };
    // Each row is refused for its value capacity, its preset index or an unknown parameter. The
    // "Mode1" row offers 5 bytes where 6 are needed, one short of the exact fit accepted above for
    // "Off".
    const Bad bad[] = {
        {{KZO_RARAM_CUR_PRESET}, 1, "Kzo_getParameter() invalid param 0"},
        {{KZO_RARAM_GET_NUM_OF_PRESET}, 1, "Kzo_getParameter() invalid param 1"},
        {{KZO_RARAM_GET_PRESET_NAME, 5}, 16, "KZO_RARAM_GET_PRESET_NAME invalid param2 5"},
        {{KZO_RARAM_GET_PRESET_NAME, -1}, 16, "KZO_RARAM_GET_PRESET_NAME invalid param2 -1"},
        {{KZO_RARAM_GET_PRESET_NAME, 1}, 5, "KZO_RARAM_GET_PRESET_NAME invalid size 5, preset 1, need size 6"},
        {{3}, 4, "Kzo_getParameter() no cmd found 3"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.message);
        // The log is not cleared between rows, which works because every row expects a different
        // message.
        EXPECT_EQ(e.get_param(b.params, b.vcap, nullptr), -22);
        EXPECT_TRUE(log_.contains(6, b.message)) << log_.dump();
    }
    EXPECT_EQ(set_preset(e, 5), -22);
    EXPECT_TRUE(log_.contains(6, "Kzo_setParameter() invalid preset 5"));
    EXPECT_EQ(set_preset(e, 0xFFFF), -22) << "a negative mode index is refused";
    uint16_t p = 1;
    // Parameter 1, the number of presets, can be read but not set.
    EXPECT_EQ(e.set_param({1}, &p, 2), -22);
    EXPECT_TRUE(log_.contains(6, "Kzo_setParameter() no cmd found 1"));
    EXPECT_EQ(e.set_param({KZO_RARAM_CUR_PRESET}, &p, 1), -22) << "a value too short for the preset";
    // None of the refused writes above may have changed the stored preset.
    EXPECT_EQ(ctx(e)->preset, 0u);
    EXPECT_EQ(set_preset(e, 3), 0);
    ASSERT_EQ(e.get_param({KZO_RARAM_CUR_PRESET}, 2, &v), 0);
    EXPECT_EQ(v[0], 3);

    // Records whose sizes do not hold what they claim are refused.
    std::vector<uint8_t> rec(16, 0);
    // The value size is chosen to wrap a 32-bit sum: 12 + 4 + 0xFFFFFFFF comes to 15, which would
    // seem to fit in the 16 bytes sent.
    effect_param_t h = {0, 4, 0xFFFFFFFFu};
    memcpy(rec.data(), &h, 12);
    int32_t reply = 0;
    uint32_t rs = 4;
    EXPECT_EQ(e.command(EFFECT_CMD_SET_PARAM, 16, rec.data(), &rs, &reply), -22);
    // Header and parameter alone claim 12 + 8 = 20 bytes, but the command holds 16. With the value
    // the record would need 36, more than the 32 bytes of reply space.
    h = {0, 8, 16};
    memcpy(rec.data(), &h, 12);
    std::vector<uint8_t> out(32);
    rs = 32;
    EXPECT_EQ(e.command(EFFECT_CMD_GET_PARAM, 16, rec.data(), &rs, out.data()), -22);
}

}  // namespace
}  // namespace effects_test
