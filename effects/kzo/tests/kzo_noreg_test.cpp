// Set-up when the OpenMAX core knows no component.
#include <stdio.h>

#include "effect_host.h"
#include "kzo_context.h"
#include "log_capture.h"
#include <gtest/gtest.h>

namespace effects_test {
namespace {

// Takes one effect through creation, set-up, processing and release while the component registry
// is an empty file. The missing component has to show up in the set-up reply, the log and the
// later process call, while creation and release still succeed.
const effect_uuid_t kKzoUuid = {0x7c892a40, 0xa1ed, 0x11e0, 0xb578, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b}};

TEST(KzoNoComponent, EmptyRegistryFailsSetUp) {
    // The core needs the registry file to exist, even empty.
    FILE *f = fopen(KZO_EMPTY_REGISTRY, "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    LogCapture log;
    EffectLibrary lib(KZO_LIBRARY_PATH);
    ASSERT_TRUE(lib.loaded()) << lib.error();
    effect_handle_t h = nullptr;
    ASSERT_EQ(lib.info()->create_effect(&kKzoUuid, 0, 0, &h), 0);
    Effect e(h);
    int32_t reply = 0;
    // The command itself returns 0; the failure travels only in the reply.
    ASSERT_EQ(e.init(&reply), 0);
    EXPECT_EQ(reply, -19);
    EXPECT_TRUE(log.contains(6, "OMX_GetHandle failed")) << log.dump();
    EXPECT_TRUE(log.contains(6, "Component is not found")) << log.dump();
    EXPECT_EQ(reinterpret_cast<KzoContext *>(h)->componentFlag, 0);
    std::vector<int16_t> in(2400), out(2400);
    // 2400 samples are 1200 stereo frames.
    EXPECT_EQ(e.process(in, out), -22);
    EXPECT_EQ(lib.info()->release_effect(h), 0);
}

}  // namespace
}  // namespace effects_test
