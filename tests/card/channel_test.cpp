// The device channel below the library's operations, through the build's own backend: the
// error codes of failed requests, the byte counts of answered ones, and the records of a
// transfer landing in the library's buffer while the rest of it keeps its fill.
#include <cstring>
#include <vector>

#include "board/requests.h"
#include "card/card_fixture.h"
#include "host/host.h"

namespace {

using vexa::test::CardTest;
using vexa::test::Device;
namespace host = vexa::host;

class Channel : public CardTest {
protected:
    void SetUp() override {
        CardTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        device = host::platform().openDevice("\\\\.\\QV7200");
        ASSERT_NE(device, host::kInvalidHandle);
    }
    void TearDown() override {
        if (device != host::kInvalidHandle) host::platform().closeHandle(device);
        CardTest::TearDown();
    }
    // One request; returns the error code (0 on success) and the byte count in *returned.
    std::uint32_t Send(std::uint32_t code, void *in, std::uint32_t inSize, void *out, std::uint32_t outSize,
                       std::uint32_t *returned) {
        *returned = 0;
        if (host::platform().deviceIoControl(device, code, in, inSize, out, outSize, returned) != 0) return 0;
        return host::platform().getLastError();
    }
    host::Handle device = host::kInvalidHandle;
};

TEST_F(Channel, FailedRequestsGiveTheDriversErrorCodesAndNoBytes) {
    struct Case {
        std::uint32_t code, inSize, outSize, error;
    };
    const Case cases[] = {
        {IOCTL_READ_WORD, 1, 2, 122},       {IOCTL_READ_WORD, 2, 1, 122},  {IOCTL_WRITE_WORD, 3, 0, 122},
        {IOCTL_GET_STATUS, 28, 27, 122},    {IOCTL_DATA_AVAILABLE, 4, 3, 122},
        {IOCTL_GET_FPGA_VERSION, 0, 1, 122}, {0x9C402888u, 0, 0, 1},  // a function the card lacks
    };
    std::uint8_t buffer[32] = {};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " in " << c.inSize << " out " << c.outSize);
        std::uint32_t returned = 99;
        EXPECT_EQ(Send(c.code, buffer, c.inSize, buffer, c.outSize, &returned), c.error);
        EXPECT_EQ(returned, 0u);
    }
    ASSERT_TRUE(Device().failRequest(IOCTL_GET_FPGA_VERSION, 0, 1));
    std::uint32_t returned = 99;
    EXPECT_EQ(Send(IOCTL_GET_FPGA_VERSION, nullptr, 0, buffer, 2, &returned), 31u);  // ERROR_GEN_FAILURE
    EXPECT_EQ(returned, 0u);
    // Every one reached the card and was logged, the failed ones too.
    EXPECT_EQ(NewRequests().size(), std::size(cases) + 1);
}

TEST_F(Channel, AnsweredRequestsReportTheBytesWritten) {
    std::uint8_t buffer[28] = {};
    std::uint32_t returned = 0;
    EXPECT_EQ(Send(IOCTL_GET_FPGA_VERSION, nullptr, 0, buffer, 2, &returned), 0u);
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(Send(IOCTL_GET_STATUS, buffer, 28, buffer, 28, &returned), 0u);
    EXPECT_EQ(returned, 28u);
    EXPECT_EQ(Send(IOCTL_RESET_BOARD, nullptr, 0, nullptr, 0, &returned), 0u);
    EXPECT_EQ(returned, 0u);
}

TEST_F(Channel, ATransferFillsOnlyWholeRecordsOfTheBuffer) {
    RawSample queued[2];
    std::memset(queued, 0x3C, sizeof queued);
    ASSERT_TRUE(Device().queueSamples(queued, 2));
    std::vector<std::uint8_t> buffer(3 * 16 + 8, 0xA5);  // room for three records and a half
    std::uint32_t returned = 0;
    EXPECT_EQ(Send(IOCTL_READ_SAMPLES, nullptr, 0, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &returned),
              0u);
    EXPECT_EQ(returned, 32u);
    EXPECT_EQ(std::memcmp(buffer.data(), queued, 32), 0);
    for (std::size_t i = 32; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << i;
    const std::vector<vexa::test::LoggedRequest> sent = NewRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].outputSize, 56u);
}

}  // namespace
