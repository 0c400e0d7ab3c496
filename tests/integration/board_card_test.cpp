// Card open, model and close against the simulated card through the build's own backend.
#include <cstring>

#include "board_sim_fixture.h"

#if defined(VEXA_SIMULATOR)

using namespace vexa::test;

namespace {

// Takes a card through open, query, reset and close with the library's own calls, checking what
// they return against what the simulator counted: reset requests and open device handles. Open
// counts are compared with opensBefore_; some reset counts are absolute, so they need a simulator
// that starts the test at zero.
class BoardCard : public SimCardTest {};

TEST_F(BoardCard, OpenReadsFirmwareAndModelAndCloseResets) {
    struct Case {
        uint16_t word;
        int32_t model;
    };
    for (Case c : {Case{0, 0}, Case{1, 1}}) {
        SCOPED_TRACE(c.word);
        VexaSimSetFirmwareWord(c.word);
        unsigned resets = VexaSimRequestCount(IOCTL_RESET_BOARD);
        // The 7 does not choose the slot: the open returns 0, the first free one, and the calls
        // below use that number.
        ASSERT_EQ(VexaOpen(7, nullptr), 0);
        EXPECT_EQ(VexaSimRequestCount(IOCTL_RESET_BOARD), resets + 1);
        EXPECT_EQ(VexaSimDeviceOpenCount(), opensBefore_ + 1);
        uint16_t word = 0xFFFF;
        int32_t model = -1;
        EXPECT_EQ(VexaGetFPGAVersion(0, &word), 1);
        EXPECT_EQ(word, c.word);
        EXPECT_EQ(VexaGetCardModel(0, &model), 1);
        EXPECT_EQ(model, c.model);
        EXPECT_EQ(VexaResetBoard(0), 1);
        EXPECT_EQ(VexaClose(0), 1);
        // One reset each from the open, VexaResetBoard and the close.
        EXPECT_EQ(VexaSimRequestCount(IOCTL_RESET_BOARD), resets + 3);
        EXPECT_EQ(VexaClose(0), 0);
        EXPECT_EQ(VexaSimDeviceOpenCount(), opensBefore_);
    }
}

TEST_F(BoardCard, AbsentDriverRefusesTheOpen) {
    VexaSimSetPresent(0);
    EXPECT_EQ(VexaOpen(0, nullptr), -1);
    EXPECT_EQ(VexaSimRequestCount(IOCTL_RESET_BOARD), 0u);
    int32_t model = -1;
    EXPECT_EQ(VexaGetCardModel(0, &model), 0);
    VexaSimSetPresent(1);
    // Slot 0 again: the refused open used up no slot.
    EXPECT_EQ(VexaOpen(0, nullptr), 0);
}

TEST_F(BoardCard, FirmwareOfNoKnownModelIsRefused) {
    VexaSimSetFirmwareWord(2);
    EXPECT_EQ(VexaOpen(0, nullptr), -1);
    EXPECT_EQ(VexaSimDeviceOpenCount(), opensBefore_);
    // Reset by the open, and once more by the close that empties the slot.
    EXPECT_EQ(VexaSimRequestCount(IOCTL_RESET_BOARD), 2u);
    EXPECT_EQ(VexaResetBoard(0), 0);
}

TEST_F(BoardCard, FiveSlotsShareTheDeviceAndTheSixthOpenFails) {
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(VexaOpen(i, nullptr), i);
    EXPECT_EQ(VexaSimDeviceOpenCount(), opensBefore_ + 5);
    // With no slot free the open fails and leaves no further device handle behind.
    EXPECT_EQ(VexaOpen(5, nullptr), -1);
    EXPECT_EQ(VexaSimDeviceOpenCount(), opensBefore_ + 5);
    EXPECT_EQ(VexaClose(2), 1);
    EXPECT_EQ(VexaOpen(9, nullptr), 2);
}

TEST_F(BoardCard, FailedResetEmptiesTheSlot) {
    // Lets 0 resets pass, then fails 1, so the second open below succeeds.
    VexaSimFailRequest(IOCTL_RESET_BOARD, 0, 1);
    EXPECT_EQ(VexaOpen(0, nullptr), -1);
    EXPECT_EQ(VexaSimDeviceOpenCount(), opensBefore_);
    EXPECT_EQ(VexaOpen(0, nullptr), 0);
}

}  // namespace

#endif  // VEXA_SIMULATOR
