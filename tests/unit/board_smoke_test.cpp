/*
 * Opens a card through the public calls on a scripted host, reads its model and closes it twice,
 * expecting no handle or lock left over.
 */
#include <gtest/gtest.h>

#include "support/scripted_host.h"
#include "vexa.h"

using namespace vexa::test;

TEST(BoardSmoke, OpenCloseOnScriptedHost) {
    ScriptedHost h;
    HostInstall use(h);
    VexaDllInit();
    h.answerFirmwareWord(1);
    ASSERT_EQ(VexaOpen(7, nullptr), 0);
    int32_t model = -1;
    EXPECT_EQ(VexaGetCardModel(0, &model), 1);
    EXPECT_EQ(model, 1);
    EXPECT_EQ(VexaClose(0), 1);
    EXPECT_EQ(VexaClose(0), 0);
    EXPECT_EQ(h.openHandles(), 0);
    EXPECT_EQ(h.lockDepth(), 0);
}
