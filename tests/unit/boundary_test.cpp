// No exception leaves an export: a host call that throws makes the export fail with its own
// failure result (0; -1 for VexaOpen; VEXA_READ_TIMEOUT for the readers; the sum for
// VexaSendBinary), with its locks given back and the card or port usable afterwards.
#include "api/boundary.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include "acquisition/transfer.h"
#include "board/board.h"
#include "support/card_operations.h"
#include "support/scripted_serial.h"
#include "vexa.h"

using namespace vexa;
using namespace vexa::test;

namespace {

// A scripted host whose armed calls throw, as a backend or a registered device may (out of
// memory, a lock that cannot be taken).
// Something thrown that is no std::exception, as a backend's or a device's own type may be.
struct NotStandard {
    int code;
};

class ThrowingHost : public ScriptedSerial {
public:
    std::set<std::string> armed;
    unsigned thrown = 0;
    // What the armed calls throw: the standard library's exceptions, or a type of their own.
    enum class Kind { kStandard, kOwnType, kInt } kind = Kind::kStandard;

    host::Handle openDevice(const char *path) override {
        Throw("openDevice");
        return ScriptedSerial::openDevice(path);
    }
    int deviceIoControl(host::Handle device, std::uint32_t code, void *in, std::uint32_t inSize, void *out,
                        std::uint32_t outSize, std::uint32_t *returned) override {
        Throw("deviceIoControl");
        return ScriptedSerial::deviceIoControl(device, code, in, inSize, out, outSize, returned);
    }
    host::Handle createMutex(const char *name) override {
        Throw("createMutex");
        return ScriptedSerial::createMutex(name);
    }
    std::uint32_t waitForever(host::Handle mutex) override {
        Throw("waitForever");
        return ScriptedSerial::waitForever(mutex);
    }
    void sleep(std::uint32_t ms) override {
        Throw("sleep");
        ScriptedSerial::sleep(ms);
    }
    host::Handle openComm(const char *name) override {
        Throw("openComm");
        return ScriptedSerial::openComm(name);
    }
    int setCommState(host::Handle port, const VexaDCB *dcb) override {
        Throw("setCommState");
        return ScriptedSerial::setCommState(port, dcb);
    }
    int purgeComm(host::Handle port, std::uint32_t flags) override {
        Throw("purgeComm");
        return ScriptedSerial::purgeComm(port, flags);
    }
    int clearCommError(host::Handle port, std::uint32_t *errors, host::CommStatus *status) override {
        Throw("clearCommError");
        return ScriptedSerial::clearCommError(port, errors, status);
    }
    int writeFile(host::Handle port, const void *data, std::uint32_t size, std::uint32_t *done,
                  VexaOverlapped *overlapped) override {
        Throw("writeFile");
        return ScriptedSerial::writeFile(port, data, size, done, overlapped);
    }

private:
    void Throw(const char *call) {
        if (armed.count(call) == 0) return;
        ++thrown;
        if (kind == Kind::kOwnType) throw NotStandard{5};
        if (kind == Kind::kInt) throw 5;
        if (std::string(call) == "waitForever")
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        throw std::bad_alloc();
    }
};

class Boundary : public ::testing::Test {
protected:
    void SetUp() override {
        VexaDllInit();
        host.answerFirmwareWord(1);
    }
    void TearDown() override {
        host.armed.clear();
        for (std::uint32_t i = 0; i < kBoardCount; ++i) VexaClose(i);
        VexaDllInit();
    }
    static bool SlotEmpty(std::uint32_t i) {
        const BoardSlot &s = Boards().slots[i];
        return Load(s.inUse) == 0 && Load(s.device) == 0;
    }

    ThrowingHost host;
    HostInstall use{host};
};

// Every card operation on an open card, with each kind of host call it makes throwing: the
// operations that reached the throw fail with 0, give the lock back, write no out value, and
// leave the card as usable as before; only the close goes on to the end.
TEST_F(Boundary, EveryCardOperationFailsWithZeroWhenAHostCallThrows) {
    for (const ThrowingHost::Kind kind :
         {ThrowingHost::Kind::kStandard, ThrowingHost::Kind::kOwnType, ThrowingHost::Kind::kInt}) {
        host.kind = kind;
        for (const char *call : {"deviceIoControl", "sleep", "waitForever"}) {
            for (const CardOp &op : CardOperations()) {
                SCOPED_TRACE(std::string(call) + " in " + op.name + ", thrown kind " +
                             std::to_string(static_cast<int>(kind)));
                ASSERT_EQ(VexaOpen(0, nullptr), 0);
                Outs outs;
                host.thrown = 0;
                host.armed = {call};
                const std::int32_t result = op.call(0, outs);
                host.armed.clear();
                if (host.thrown == 0) {  // this operation makes no such call
                    VexaClose(0);
                    continue;
                }
                EXPECT_EQ(host.lockDepth(), 0);
                if (std::string(op.name) == "Close" && std::string(call) == "deviceIoControl") {
                    EXPECT_EQ(result, 1) << "the close goes on past its reset, whose outcome it never examines";
                    EXPECT_TRUE(SlotEmpty(0));
                    continue;
                }
                EXPECT_EQ(result, 0);
                if (std::string(op.name) != "GetBufferedSamples") {
                    EXPECT_TRUE(outs.Untouched());
                }
                EXPECT_EQ(VexaResetBoard(0), 1) << "the card is still open and its lock free";
                EXPECT_EQ(VexaClose(0), 1);
            }
        }
    }
    EXPECT_EQ(host.openHandles(), 0);
}

// The wrapper itself turns whatever is thrown into the failure result, of any type, and a step
// run Unexamined that throws lets its caller go on.
TEST(Guarded, AnythingThrownGivesTheFailureResult) {
    using vexa::api::Guarded;
    EXPECT_EQ(Guarded(7, [] { return 1; }), 1);
    EXPECT_EQ(Guarded(7, []() -> int { throw std::bad_alloc(); }), 7);
    EXPECT_EQ(Guarded(7, []() -> int { throw NotStandard{1}; }), 7);
    EXPECT_EQ(Guarded(7, []() -> int { throw 1; }), 7);
    EXPECT_EQ(Guarded(-1.5, []() -> double { throw "text"; }), -1.5);
    vexa::api::Unexamined([]() -> int { throw NotStandard{2}; });  // returns: nothing escapes
}

// An open that throws at any of its steps fails with -1 and leaves nothing behind: every slot
// empty, no handle open, no lock held; the next open succeeds.
TEST_F(Boundary, AnOpenThatThrowsFailsWithMinusOneAndLeavesEverySlotEmpty) {
    for (const char *call : {"openDevice", "createMutex", "deviceIoControl", "waitForever"}) {
        SCOPED_TRACE(call);
        host.armed = {call};
        EXPECT_EQ(VexaOpen(0, nullptr), -1);
        host.armed.clear();
        for (std::uint32_t i = 0; i < kBoardCount; ++i) EXPECT_TRUE(SlotEmpty(i)) << i;
        EXPECT_EQ(host.openHandles(), 0);
        EXPECT_EQ(host.lockDepth(), 0);
        EXPECT_EQ(VexaOpen(0, nullptr), 0);
        EXPECT_EQ(VexaClose(0), 1);
    }
}

// The port functions: the set-up and writes fail with 0, the readers give up with
// VEXA_READ_TIMEOUT (their 0 would read as "nothing queued" or an empty line), VexaSendBinary
// returns its sum as for any failed write, and the close goes on past a step that throws.
TEST_F(Boundary, EveryPortFunctionFailsWithItsOwnResultWhenAHostCallThrows) {
    PortRecord record{};
    char buffer[8] = {};
    struct Case {
        const char *name;
        const char *call;
        std::function<std::int32_t()> run;
        std::int32_t failure;
    };
    const Case cases[] = {
        {"OpenPort", "openComm", [&] { return VexaOpenPort(&record, 9600, 3); }, 0},
        {"OpenPort", "setCommState", [&] { return VexaOpenPort(&record, 9600, 3); }, 0},
        {"PurgePort", "purgeComm", [&] { return VexaPurgePort(&record, VEXA_PURGE_RXCLEAR); }, 0},
        {"ClosePort", "purgeComm", [&] { return VexaClosePort(&record); }, 1},  // closes all the same
        {"ReadPort", "clearCommError", [&] { return VexaReadPort(&record, buffer, 4, 0); }, VEXA_READ_TIMEOUT},
        {"AsciiRead", "clearCommError", [&] { return VexaAsciiRead(&record, buffer, 4); }, VEXA_READ_TIMEOUT},
        {"AsciiReadLine", "clearCommError", [&] { return VexaAsciiReadLine(&record, buffer, 4, 1, 100); },
         VEXA_READ_TIMEOUT},
        {"BinaryReadBytes", "clearCommError", [&] { return VexaBinaryReadBytes(&record, buffer, 4, 100); },
         VEXA_READ_TIMEOUT},
        {"WritePort", "writeFile", [&] { return VexaWritePort(&record, "ab", 2); }, 0},
        {"SendStr", "writeFile", [&] { return VexaSendStr(&record, "ab"); }, 0},
        {"SendBinary", "writeFile", [&] { return VexaSendBinary(&record, "\xFF\x01", 2); }, 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.call) + " in " + c.name);
        if (std::string(c.name) != "OpenPort") {
            ASSERT_NE(VexaOpenPort(&record, 9600, 3), 0);
        }
        host.thrown = 0;
        host.armed = {c.call};
        EXPECT_EQ(c.run(), c.failure);
        host.armed.clear();
        EXPECT_EQ(host.thrown, 1u);
        EXPECT_EQ(VexaClosePort(&record), 1);
        EXPECT_EQ(host.openHandles(), 0) << "the port and its events are given back by the close";
    }
}

// Memory exhausted by a large but valid transfer (std::bad_alloc from the allocator) fails the
// transfer with 0, as a null allocation does.
TEST_F(Boundary, ATransferWhoseBufferCannotBeAllocatedFailsWithZero) {
    static const TransferMemory kThrowing = {[](std::size_t) -> void * { throw std::bad_alloc(); }, [](void *) {}};
    ASSERT_EQ(VexaOpen(0, nullptr), 0);
    SetTransferMemory(&kThrowing);
    RawSample one{};
    std::int32_t count = -1;
    EXPECT_EQ(VexaGetBufferedSamples(0, &one, VEXA_MAX_TRANSFER_RECORDS, &count, 0), 0);
    EXPECT_EQ(VexaCalibrate(0), 0);
    SetTransferMemory(nullptr);
    EXPECT_EQ(host.lockDepth(), 0);
    EXPECT_EQ(VexaGetBufferedSamples(0, &one, 1, &count, 0), 1);
}

}  // namespace
