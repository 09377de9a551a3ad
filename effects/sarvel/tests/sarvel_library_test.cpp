// The exported record, descriptors, entry functions, command size rules and
// instance states of libsarvelwrapper.
#include <string.h>

#include "sarvel_fixture.h"
#include "sarvel_wrapper.h"

namespace effects_test {
namespace {

// Checks the library's contract from the caller's side: the exported record, the descriptor byte
// by byte, the arguments and sizes that are refused, and how commands change an instance. Where
// return codes do not tell enough, tests look into the instance through ctx(). Refusals show up in
// two places: a malformed call fails through its return value, while a well-formed configuration
// that cannot be used returns 0 and puts the error in the reply.
std::vector<uint8_t> expected_descriptor() {
    std::vector<uint8_t> d(172, 0);
    const uint8_t type[16] = {0x00, 0x43, 0xed, 0x0b, 0xd6, 0xdd, 0xdb, 0x11,
                              0x34, 0x8f, 0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b};
    // The first four fields of a UUID are numbers held little-endian, so 0xc3f00260 becomes 60 02
    // f0 c3 and 0x8eb3 becomes b3 8e; the six node bytes keep their order.
    const uint8_t uuid[16] = {0x60, 0x02, 0xf0, 0xc3, 0x94, 0xe1, 0xdf, 0x11,
                              0xb3, 0x8e, 0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b};
    memcpy(&d[0], type, 16);
    memcpy(&d[16], uuid, 16);
    const uint8_t tail[12] = {0x00, 0x00, 0x02, 0x00, 0x40, 0x02, 0x00, 0x00, 113, 0, 22, 0};
    memcpy(&d[32], tail, 12);
    // The name starts at 32 + 12 = 44 and has 64 bytes, so the implementor starts at 108 and ends
    // at 172. The zero fill stands for the unused rest of both, which the library must therefore
    // clear as well.
    memcpy(&d[44], "Sarvel", 6);
    memcpy(&d[108], "ZORV", 4);
    return d;
}

TEST_F(SarvelTest, LibraryRecordAndExportedEntries) {
    const audio_effect_library_t *info = lib_->info();
    EXPECT_EQ(info->tag, 0x41454C54u);
    EXPECT_EQ(info->version, 0x20000u);
    EXPECT_STREQ(info->name, "Effect sarvelwrapper Library");
    EXPECT_STREQ(info->implementor, "ZORV");
    EXPECT_EQ((void *)info->query_num_effects, lib_->symbol("EffectQueryNumberEffects"));
    EXPECT_EQ((void *)info->query_effect, lib_->symbol("EffectQueryEffect"));
    EXPECT_EQ((void *)info->create_effect, lib_->symbol("EffectCreate"));
    EXPECT_EQ((void *)info->release_effect, lib_->symbol("EffectRelease"));
    EXPECT_EQ((void *)info->get_descriptor, lib_->symbol("EffectGetDescriptor"));
}

TEST_F(SarvelTest, DescriptorBytesFromEveryPath) {
    std::vector<uint8_t> want = expected_descriptor();
    effect_descriptor_t d;
    // This fill differs from the expected bytes and so exposes a field the library fails to write;
    // it is repeated before each successful query so that an earlier answer cannot pass for a new
    // one.
    memset(&d, 0xCC, sizeof(d));
    ASSERT_EQ(lib_->info()->query_effect(0, &d), 0);
    EXPECT_EQ(0, memcmp(&d, want.data(), 172));
    memset(&d, 0xCC, sizeof(d));
    ASSERT_EQ(lib_->info()->get_descriptor(&kSarvelUuid, &d), 0);
    EXPECT_EQ(0, memcmp(&d, want.data(), 172));
    Effect e = create();
    memset(&d, 0xCC, sizeof(d));
    ASSERT_EQ((*e.handle())->get_descriptor(e.handle(), &d), 0);
    EXPECT_EQ(0, memcmp(&d, want.data(), 172));
    EXPECT_EQ((*e.handle())->get_descriptor(e.handle(), nullptr), -22);
    EXPECT_EQ((*e.handle())->get_descriptor(nullptr, &d), -22);
    EXPECT_EQ((*e.handle())->process_reverse, nullptr);
}

TEST_F(SarvelTest, EntryFunctionArguments) {
    const audio_effect_library_t *info = lib_->info();
    uint32_t n = 0;
    EXPECT_EQ(info->query_num_effects(&n), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(info->query_num_effects(nullptr), -22);
    effect_descriptor_t d;
    EXPECT_EQ(info->query_effect(1, &d), -2);
    // With both the index and the pointer wrong, the result is -22 and not the -2 of a bad index,
    // so the null check takes precedence.
    EXPECT_EQ(info->query_effect(1, nullptr), -22);
    EXPECT_EQ(info->query_effect(0, nullptr), -22);

    effect_uuid_t other = kSarvelUuid;
    other.node[5] ^= 1;
    effect_handle_t h = nullptr;
    EXPECT_EQ(info->create_effect(nullptr, 0, 0, &h), -22);
    EXPECT_EQ(info->create_effect(&kSarvelUuid, 0, 0, nullptr), -22);
    EXPECT_EQ(info->create_effect(&other, 0, 0, &h), -22);
    EXPECT_EQ(info->get_descriptor(&other, &d), -22);
    EXPECT_EQ(info->get_descriptor(nullptr, &d), -22);
    EXPECT_EQ(info->get_descriptor(&kSarvelUuid, nullptr), -22);
    EXPECT_EQ(info->release_effect(nullptr), -22);

    // This instance is made without create(), so TearDown does not know it and the test releases
    // it below.
    ASSERT_EQ(info->create_effect(&kSarvelUuid, 7, 9, &h), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(*h, ctx(Effect(h))->itfe);
    EXPECT_EQ(ctx(Effect(h))->state, 1);
    EXPECT_EQ(info->release_effect(h), 0);
}

// One command call and its wanted return code. The sizes are kept apart from the null flags so
// that a correct size can be paired with a missing buffer.
struct SizeCase {
    const char *name;
    uint32_t code;
    uint32_t cmd_size;
    bool cmd_null;
    uint32_t reply_size;
    bool reply_null;
    int32_t expected;
};

TEST_F(SarvelTest, CommandSizeTable) {
    const SizeCase cases[] = {
        {"init ok", EFFECT_CMD_INIT, 0, true, 4, false, 0},
        {"init reply 8", EFFECT_CMD_INIT, 0, true, 8, false, -22},
        {"init reply null", EFFECT_CMD_INIT, 0, true, 4, true, -22},
        {"configure 63", EFFECT_CMD_CONFIGURE, 63, false, 4, false, -22},
        {"configure 65", EFFECT_CMD_CONFIGURE, 65, false, 4, false, -22},
        {"configure null", EFFECT_CMD_CONFIGURE, 64, true, 4, false, -22},
        {"configure reply 2", EFFECT_CMD_CONFIGURE, 64, false, 2, false, -22},
        {"configure ok", EFFECT_CMD_CONFIGURE, 64, false, 4, false, 0},
        {"reset", EFFECT_CMD_RESET, 0, true, 0, true, 0},
        {"enable reply 0", EFFECT_CMD_ENABLE, 0, true, 0, false, -22},
        {"disable reply null", EFFECT_CMD_DISABLE, 0, true, 4, true, -22},
        {"set param 15", EFFECT_CMD_SET_PARAM, 15, false, 4, false, -22},
        {"set param null", EFFECT_CMD_SET_PARAM, 16, true, 4, false, -22},
        {"get param 15", EFFECT_CMD_GET_PARAM, 15, false, 64, false, -22},
        {"get param reply 15", EFFECT_CMD_GET_PARAM, 16, false, 15, false, -22},
        {"device 3", EFFECT_CMD_SET_DEVICE, 3, false, 4, false, -22},
        {"device 5", EFFECT_CMD_SET_DEVICE, 5, false, 4, false, -22},
        {"device reply null", EFFECT_CMD_SET_DEVICE, 4, false, 4, true, -22},
        {"volume reply 4", EFFECT_CMD_SET_VOLUME, 8, false, 4, false, -22},
        {"volume 4", EFFECT_CMD_SET_VOLUME, 4, false, 8, false, -22},
        {"volume ok", EFFECT_CMD_SET_VOLUME, 8, false, 8, false, 0},
        {"audio mode", 11, 123, false, 0, true, 0},
        {"deferred", 6, 16, false, 4, false, -22},
        {"commit", 7, 0, true, 4, false, -22},
        {"code 12", 12, 0, true, 4, false, -22},
    };
    // The rows go to one instance in table order. Sizes must match exactly where both sides are
    // tried, as configure shows with 63, 64 and 65.
    Effect e = create();
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> cmd(80, 0);
        effect_config_t config = make_config(44100);
        // Valid contents leave the size, the null pointer or the code as the reason for a refusal.
        memcpy(cmd.data(), &config, sizeof(config));
        effect_param_t p = {0, 4, 2};
        if (c.code == EFFECT_CMD_SET_PARAM || c.code == EFFECT_CMD_GET_PARAM) memcpy(cmd.data(), &p, 12);
        if (c.code == EFFECT_CMD_SET_DEVICE) cmd[0] = 2;
        std::vector<uint8_t> reply(80, 0xAB);
        // The whole 80 bytes are compared later, so a stray write beyond the stated reply size
        // shows up too.
        std::vector<uint8_t> before = reply;
        uint32_t reply_size = c.reply_size;
        int32_t rc = e.command(c.code, c.cmd_size, c.cmd_null ? nullptr : cmd.data(), &reply_size,
                               c.reply_null ? nullptr : reply.data());
        EXPECT_EQ(rc, c.expected);
        if (rc == -22) {
            EXPECT_EQ(reply, before) << "a refused command leaves the reply untouched";
        }
    }
    EXPECT_TRUE(log_.contains(5, "Sarvel_command invalid command 6"));
    EXPECT_TRUE(log_.contains(5, "Sarvel_command invalid command 7"));
    EXPECT_TRUE(log_.contains(5, "Sarvel_command invalid command 12"));
}

TEST_F(SarvelTest, EnableDisableStates) {
    Effect e = create();
    int32_t reply = -1;
    EXPECT_EQ(e.disable(), -38);
    // Sent raw so that the return code and the reply are checked separately.
    EXPECT_EQ(e.command_i32(EFFECT_CMD_ENABLE, 0, nullptr, &reply), 0);
    EXPECT_EQ(reply, 0);
    EXPECT_EQ(ctx(e)->state, 2);
    // Enabling twice is refused with -38, and so is disabling an instance that is not enabled;
    // state 2 is enabled and 1 is idle.
    EXPECT_EQ(e.enable(), -38);
    EXPECT_EQ(e.disable(), 0);
    EXPECT_EQ(ctx(e)->state, 1);
    EXPECT_EQ(e.disable(), -38);
}

TEST_F(SarvelTest, ProcessWritesOutputAndReportsIdleWhileDisabled) {
    Effect e = create();
    std::vector<int16_t> in(2 * 512, 1000), out(2 * 512, 0);
    // While disabled, process returns -61, the Linux code for no data, yet still fills the output.
    // A caller must not take this result as a sign that the buffer is untouched.
    EXPECT_EQ(e.process(in, out), -61);
    bool written = false;
    for (int16_t s : out) written = written || s != 0;
    EXPECT_TRUE(written);
    ASSERT_EQ(e.enable(), 0);
    EXPECT_EQ(e.process(in, out), 0);

    std::vector<int16_t> shorter(2 * 256);
    EXPECT_EQ(e.process(in, shorter), -22);
    audio_buffer_t ib = {512, {in.data()}}, ob = {512, {nullptr}};
    EXPECT_EQ((*e.handle())->process(e.handle(), &ib, &ob), -22);
    EXPECT_EQ((*e.handle())->process(e.handle(), nullptr, &ob), -22);
    // Both buffers are valid here, leaving the null handle as the one fault.
    EXPECT_EQ((*e.handle())->process(nullptr, &ib, &ib), -22);
}

TEST_F(SarvelTest, InitRepeatsTheWholeSetUp) {
    Effect e = create();
    int32_t reply;
    int16_t level = 500;
    // Three settings are moved away from their defaults first, since the checks below could
    // otherwise pass even if init did nothing.
    ASSERT_EQ(e.set_param({EQ_PARAM_BAND_LEVEL, 2}, &level, 2), 0);
    ASSERT_EQ(e.set_device(4, &reply), 0);
    ASSERT_EQ(e.set_volume(0x1000000, 0x1000000), 0);
    ASSERT_EQ(e.init(&reply), 0);
    EXPECT_EQ(reply, 0);
    SarvelContext *c = ctx(e);
    EXPECT_EQ(c->device_flag, 0);
    EXPECT_EQ(c->volume, 0);
    EXPECT_EQ(c->preset, -1);
    EXPECT_EQ(c->user_levels[2], 0);
    EXPECT_EQ(c->active_levels[0], 0x7FFF);
    EXPECT_EQ(c->output_level, 2047);
    EXPECT_EQ(c->level_mode, 0x80000001u);
    EXPECT_EQ(c->block_size, 2048u);
}

TEST_F(SarvelTest, ConfigurationChecks) {
    Effect e = create();
    struct Case {
        const char *name;
        void (*edit)(effect_config_t &);
        int32_t expected;
    };
    // Each row edits a fresh valid configuration. Mono and 8-bit change both sides alike, so a
    // mere comparison of input with output would not catch them; the value itself has to be
    // refused.
    const Case cases[] = {
        {"valid write", [](effect_config_t &) {}, 0},
        {"valid accumulate", [](effect_config_t &c) { c.outputCfg.accessMode = 2; }, 0},
        {"rates differ", [](effect_config_t &c) { c.outputCfg.samplingRate = 48000; }, -22},
        {"channels differ", [](effect_config_t &c) { c.outputCfg.channels = 1; }, -22},
        {"mono", [](effect_config_t &c) { c.inputCfg.channels = c.outputCfg.channels = 1; }, -22},
        {"formats differ", [](effect_config_t &c) { c.outputCfg.format = 3; }, -22},
        {"8-bit", [](effect_config_t &c) { c.inputCfg.format = c.outputCfg.format = 3; }, -22},
        {"access read", [](effect_config_t &c) { c.outputCfg.accessMode = 1; }, -22},
        {"access 3", [](effect_config_t &c) { c.outputCfg.accessMode = 3; }, -22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        effect_config_t config = make_config(44100);
        c.edit(config);
        // Starting at 1, a value no row expects, catches a reply that is never written.
        int32_t reply = 1;
        EXPECT_EQ(e.configure(config, &reply), 0);
        EXPECT_EQ(reply, c.expected);
    }
}

TEST_F(SarvelTest, UnknownRateKeepsThePreviousCoefficients) {
    Effect e = create();
    int32_t reply;
    ASSERT_EQ(e.configure(make_config(48000), &reply), 0);
    ASSERT_EQ(reply, 0);
    EXPECT_EQ(ctx(e)->sampling_rate, 48000u);
    EXPECT_EQ(ctx(e)->attack, 0x67D2EC9Bu);
    // An unlisted rate is not an error: the reply is 0 and config records 96000, but sampling_rate
    // and the attack stay as they were for 48000, so the two stored rates differ from here on.
    ASSERT_EQ(e.configure(make_config(96000), &reply), 0);
    EXPECT_EQ(reply, 0);
    EXPECT_EQ(ctx(e)->config.inputCfg.samplingRate, 96000u);
    EXPECT_EQ(ctx(e)->sampling_rate, 48000u);
    EXPECT_EQ(ctx(e)->attack, 0x67D2EC9Bu);
    EXPECT_EQ(ctx(e)->release, 0x7FFF7430u);
    // A listed rate afterwards loads its own pair, so the older values do not stick.
    ASSERT_EQ(e.configure(make_config(8000), &reply), 0);
    EXPECT_EQ(ctx(e)->attack, 0x7FFE8328u);
    EXPECT_EQ(ctx(e)->release, 0x7FFCB92Eu);
}

}  // namespace
}  // namespace effects_test
