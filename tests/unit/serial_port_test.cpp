// Port record set-up on the scripted line: what the open writes into the caller's record and at
// which offsets, the order of its steps, the line settings, refusal and failure paths, close,
// purge, and that no handle the library made is leaked or closed twice.
#include <climits>

#include "serial_fixture.h"

using namespace vexa::test;
using Lines = std::vector<std::string>;

namespace {

// GoogleTest builds a new fixture object for each test, so the scripted host and the
// pattern-filled record start fresh, and changes to the host's settings need no undoing.
class Port : public SerialTest {};

// Every byte of the record outside [from, to) still holds the pattern.
::testing::AssertionResult UntouchedOutside(const PortRecord &r, std::vector<std::pair<std::size_t, std::size_t>> written) {
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&r);
    for (std::size_t i = 0; i < sizeof r; ++i) {
        bool inside = false;
        // Ranges are half-open byte offsets and may touch: one ending at 0x8B0 leaves byte 0x8B0
        // to the next.
        for (auto [from, to] : written) inside = inside || (i >= from && i < to);
        // A write shows only where its value differs from the pattern. The scan stops at the first
        // stray byte and reports its offset in hex.
        if (!inside && bytes[i] != kPattern) return ::testing::AssertionFailure() << "byte 0x" << std::hex << i << " written";
    }
    return ::testing::AssertionSuccess();
}

TEST_F(Port, OpenRunsEveryStepInOrder) {
    EXPECT_EQ(VexaOpenPort(&record, 9600, 3), 1);
    EXPECT_EQ(Trace(), (Lines{"CreateFile COM3", "SetCommMask 1", "SetupComm 4096 4096", "PurgeComm 15", "SetCommTimeouts",
                              "CreateEvent", "CreateEvent", "GetCommState", "SetCommState 9600",
                              "EscapeCommFunction 5", "PurgeComm 15"}));
    const vexa::host::CommTimeouts t = host.timeouts();
    EXPECT_EQ(t.ReadIntervalTimeout, 0xFFFFFFFFu);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 1000u);
    EXPECT_TRUE(host.dtr());
}

// The record's offsets as a 32-bit process has them (the offsets the header gives). A 64-bit
// Windows process has every field after the 8-byte handle 4 bytes further on, except the
// overlapped blocks, which are larger there: they are taken from the record itself (the
// header's layout checks hold both layouts).
#if defined(_WIN64)
constexpr std::size_t kShift = 4;
#else
constexpr std::size_t kShift = 0;
#endif
constexpr std::size_t O(std::size_t offset32) { return offset32 == 0 ? 0 : offset32 + kShift; }
constexpr std::size_t kOverlappedBlocks[] = {offsetof(PortRecord, writeOverlapped), offsetof(PortRecord, readOverlapped)};

TEST_F(Port, OpenWritesTheRecordAtItsOffsetsAndNothingElse) {
    ASSERT_EQ(VexaOpenPort(&record, 9600, 3), 1);
    EXPECT_NE(record.portHandle, VEXA_INVALID_HANDLE_VALUE);
    EXPECT_EQ(At<uint8_t>(record, O(0x020)), 1);
    EXPECT_EQ(At<int32_t>(record, O(0x7F4)), 1);
    EXPECT_EQ(At<uint32_t>(record, O(0x7F8)), 0u);
    EXPECT_EQ(At<uint32_t>(record, O(0x7FC)), 0u);
    EXPECT_EQ(At<uint32_t>(record, O(0x804)), 1u);
    EXPECT_EQ(At<uint32_t>(record, O(0x808)), 1u);
    EXPECT_EQ(At<int32_t>(record, O(0x80C)), 1);
    EXPECT_EQ(At<uint8_t>(record, O(0x810)), 8);
    EXPECT_EQ(At<uint8_t>(record, O(0x811)), 4);
    EXPECT_EQ(At<uint8_t>(record, O(0x812)), 0);
    EXPECT_EQ(At<uint8_t>(record, O(0x813)), 0);
    EXPECT_EQ(At<uint32_t>(record, O(0x814)), 9600u);
    EXPECT_EQ(At<uint16_t>(record, O(0x818)), 0);
    EXPECT_EQ(At<uint32_t>(record, O(0x81C)), 0u);
    EXPECT_EQ(At<uint32_t>(record, O(0x85C)), 0u);
    for (std::size_t o = 0x860; o < 0x880; o += 4) EXPECT_EQ(At<uint32_t>(record, O(o)), 0u) << std::hex << o;
    // OVERLAPPED blocks: Offset, OffsetHigh 0 and the events; Internal and InternalHigh are the system's.
    for (std::size_t block : kOverlappedBlocks) {
        EXPECT_EQ(At<uint32_t>(record, block + offsetof(VexaOverlapped, Offset)), 0u);
        EXPECT_EQ(At<uint32_t>(record, block + offsetof(VexaOverlapped, OffsetHigh)), 0u);
        EXPECT_NE(At<VexaHandle>(record, block + offsetof(VexaOverlapped, hEvent)), VexaHandle{});
    }
    EXPECT_NE(record.readOverlapped.hEvent, record.writeOverlapped.hEvent);
    const std::size_t system = offsetof(VexaOverlapped, Offset);  // Internal, InternalHigh
    EXPECT_TRUE(UntouchedOutside(record, {{0x000, O(0x021)}, {O(0x7F4), O(0x800)}, {O(0x804), O(0x81A)},
                                          {O(0x81C), O(0x820)}, {O(0x85C), O(0x880)},
                                          {kOverlappedBlocks[0] + system, kOverlappedBlocks[1]},
                                          {kOverlappedBlocks[1] + system, sizeof(PortRecord)}}));
}

TEST_F(Port, ReadEventIsCreatedFirst) {
    ASSERT_EQ(VexaOpenPort(&record, 9600, 3), 1);
    // The trace shows both creations as the same text, so the order is read from the handle
    // values. This relies on the host handing out rising values.
    EXPECT_LT(vexa::host::HandleValue(record.readOverlapped.hEvent), vexa::host::HandleValue(record.writeOverlapped.hEvent));
}

TEST_F(Port, LineSettingsChangeExactlyTheirMembers) {
    ASSERT_EQ(VexaOpenPort(&record, 115200, 3), 1);
    const VexaDCB d = host.appliedDcb();
    const VexaDCB &was = host.reportedDcb;
    EXPECT_EQ(std::memcmp(&d, &record.commState, sizeof d), 0) << "commState holds what was applied";
    EXPECT_EQ(d.BaudRate, 115200u);
    // The record's own field stays at 9600 although 115200 was asked for; the applied rate is
    // found in commState.
    EXPECT_EQ(record.baudRate, 9600u);
    EXPECT_EQ(d.fBinary, 1u);
    EXPECT_EQ(d.fOutxCtsFlow, 0u);
    EXPECT_EQ(d.fOutxDsrFlow, 0u);
    EXPECT_EQ(d.fDtrControl, 0u);
    EXPECT_EQ(d.fDsrSensitivity, 0u);
    EXPECT_EQ(d.fTXContinueOnXoff, 0u);
    EXPECT_EQ(d.fOutX, 0u);
    EXPECT_EQ(d.fInX, 0u);
    EXPECT_EQ(d.fErrorChar, 0u);
    EXPECT_EQ(d.fNull, 0u);
    EXPECT_EQ(d.fRtsControl, 0u);
    EXPECT_EQ(d.fAbortOnError, 0u);
    EXPECT_EQ(d.XonLim, 10);
    EXPECT_EQ(d.XoffLim, 10);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, 0);
    EXPECT_EQ(d.StopBits, 0);
    EXPECT_EQ(d.XonChar, 0x11);
    EXPECT_EQ(d.XoffChar, 0x13);
    // Everything else as the port reported it.
    EXPECT_EQ(d.DCBlength, was.DCBlength);
    // Compared with 1 and not with the reported value, so the scripted port has to report this bit
    // as set. Only then does the check show that the open leaves it alone.
    EXPECT_EQ(d.fParity, 1u);
    EXPECT_EQ(d.fDummy2, was.fDummy2);
    EXPECT_EQ(d.wReserved, was.wReserved);
    EXPECT_EQ(d.ErrorChar, was.ErrorChar);
    EXPECT_EQ(d.EofChar, was.EofChar);
    EXPECT_EQ(d.EvtChar, was.EvtChar);
    EXPECT_EQ(d.wReserved1, was.wReserved1);
}

TEST_F(Port, FlowControlWrittenBeforeTheOpenHasNoEffect) {
    for (uint8_t flow : {0, 1}) {
        record.flowControl = flow;
        ASSERT_EQ(VexaOpenPort(&record, 9600, 3), 1);
        const VexaDCB d = host.appliedDcb();
        EXPECT_EQ(record.flowControl, 4);
        // None of the four members can be negative, so a sum of 0 means that all are 0.
        EXPECT_EQ(d.fOutxCtsFlow + d.fOutxDsrFlow + d.fOutX + d.fInX, 0u) << int(flow);
        // The port must be free again before the next round, because an open COM3 refuses another
        // open.
        VexaClosePort(&record);
    }
}

TEST_F(Port, NameIsComAndTheNumberWhateverItsLength) {
    struct Case {
        int32_t number;
        const char *name;
    };
    // INT_MIN gives the longest name, 14 characters plus the terminator, and is also the one value
    // whose sign cannot be flipped in 32 bits.
    for (const Case &c : {Case{3, "COM3"}, Case{0, "COM0"}, Case{-7, "COM-7"}, Case{INT_MAX, "COM2147483647"},
                          Case{INT_MIN, "COM-2147483648"}}) {
        host.clearEvents();
        // Only a listed port can be opened, so the list is replaced by the name expected in this
        // round.
        host.presentPorts = {c.name};
        EXPECT_EQ(VexaOpenPort(&record, 9600, c.number), 1) << c.name;
        EXPECT_EQ(Trace().front(), std::string("CreateFile ") + c.name);
        VexaClosePort(&record);
    }
}

TEST_F(Port, MissingPortLeavesOnlyTheInvalidHandle) {
    EXPECT_EQ(VexaOpenPort(&record, 9600, 4), 0);
    EXPECT_EQ(record.portHandle, VEXA_INVALID_HANDLE_VALUE);
    EXPECT_EQ(Trace(), (Lines{"CreateFile COM4"}));
    EXPECT_TRUE(UntouchedOutside(record, {{0, sizeof record.portHandle}}));
}

TEST_F(Port, RefusedSettingsCloseThePort) {
    host.commStateResult = 0;
    EXPECT_EQ(VexaOpenPort(&record, 12345, 3), 0);
    EXPECT_EQ(record.connected, 0);
    EXPECT_FALSE(host.dtr());
    EXPECT_EQ(Trace().back(), "close");
    EXPECT_EQ(host.openHandles(), 2) << "the two events stay until the record is closed or opened again";
    EXPECT_EQ(VexaClosePort(&record), 1);
    EXPECT_EQ(host.openHandles(), 0);
    // The count runs over the whole test: one close of the port inside the failed open, then the
    // two events in VexaClosePort.
    EXPECT_EQ(host.count(Event::CloseHandle), 3u) << "the port is not closed a second time";
}

TEST_F(Port, OpenReturnsTheSuccessValueOfSetCommState) {
    host.commStateResult = 7;
    // The value is handed through and not turned into 1, so callers should test for non-zero, as
    // OpenPort does.
    EXPECT_EQ(VexaOpenPort(&record, 9600, 3), 7);
    EXPECT_EQ(record.connected, 1);
}

TEST_F(Port, EventThatCannotBeCreatedFailsTheOpenWithoutLeaks) {
    for (unsigned made : {0u, 1u}) {  // the read event fails; the write event fails
        // The number of events the host grants before it refuses. With 1, the read event already
        // exists when the write event fails, and the open has to close it again.
        host.eventsBeforeFailure = made;
        host.clearEvents();
        EXPECT_EQ(VexaOpenPort(&record, 9600, 3), 0) << made;
        EXPECT_EQ(host.calls("GetCommState"), 0u) << "nothing is applied without the events";
        EXPECT_EQ(record.connected, 0);
        EXPECT_EQ(vexa::host::HandleValue(record.readOverlapped.hEvent), 0u);
        EXPECT_EQ(vexa::host::HandleValue(record.writeOverlapped.hEvent), 0u);
        EXPECT_EQ(host.openHandles(), 0) << made;
    }
}

TEST_F(Port, CloseLowersDtrPurgesAndReleasesEverything) {
    OpenPort();
    const auto port = record.portHandle;
    EXPECT_EQ(VexaClosePort(&record), 1);
    // Lowering DTR and purging need a live handle, so they come before the closes. The three
    // closes are the port and its two events.
    EXPECT_EQ(Trace(), (Lines{"SetCommMask 0", "EscapeCommFunction 6", "PurgeComm 15", "close", "close", "close"}));
    EXPECT_EQ(record.connected, 0);
    EXPECT_FALSE(host.dtr());
    // Since the value survives the close, a plausible portHandle does not prove that the port is
    // open.
    EXPECT_EQ(record.portHandle, port) << "the closed handle's value stays";
    EXPECT_EQ(vexa::host::HandleValue(record.readOverlapped.hEvent), 0u);
    EXPECT_EQ(vexa::host::HandleValue(record.writeOverlapped.hEvent), 0u);
    EXPECT_EQ(host.openHandles(), 0);
}

TEST_F(Port, CloseInAnyStateReturnsOneAndClosesNothingTwice) {
    // The handles still hold the pattern while connected claims an open port, so this flag alone
    // must not lead to a close.
    record.connected = 1;
    EXPECT_EQ(VexaClosePort(&record), 1) << "fresh record";
    EXPECT_EQ(record.connected, 0);
    EXPECT_EQ(VexaOpenPort(&record, 9600, 4), 0);
    EXPECT_EQ(VexaClosePort(&record), 1) << "open failed";
    OpenPort();
    EXPECT_EQ(VexaClosePort(&record), 1);
    host.clearEvents();
    EXPECT_EQ(VexaClosePort(&record), 1) << "closed already";
    EXPECT_EQ(host.count(Event::CloseHandle), 0u);
    EXPECT_EQ(host.calls("EscapeCommFunction"), 0u) << "DTR is not touched through a stale handle";
}

TEST_F(Port, ReopeningReplacesTheEventsWithoutLeaks) {
    host.commStateResult = 0;
    ASSERT_EQ(VexaOpenPort(&record, 9600, 3), 0);
    host.commStateResult = 1;
    ASSERT_EQ(VexaOpenPort(&record, 9600, 3), 1);
    // The failed open left two events behind; had they been kept, the count would be 5.
    EXPECT_EQ(host.openHandles(), 3) << "the port and the new events only";
    VexaClosePort(&record);
    ASSERT_EQ(VexaOpenPort(&record, 9600, 3), 1) << "a closed record opens again";
    VexaClosePort(&record);
    EXPECT_EQ(host.openHandles(), 0);
}

TEST_F(Port, SecondRecordOnAnOpenPortIsRefused) {
    OpenPort();
    PortRecord other{};
    EXPECT_EQ(VexaOpenPort(&other, 9600, 3), 0);
    EXPECT_EQ(other.portHandle, VEXA_INVALID_HANDLE_VALUE);
    VexaClosePort(&record);
    // The refusal must leave the second record usable: it opens as soon as the first one releases
    // the port.
    EXPECT_EQ(VexaOpenPort(&other, 9600, 3), 1);
    VexaClosePort(&other);
}

TEST_F(Port, PurgePassesTheFlagsAndReturnsTheResult) {
    OpenPort();
    host.queueInput("stale");
    // This flag reaches the host as 8 and drops the queued input, which the empty string below
    // confirms.
    EXPECT_EQ(VexaPurgePort(&record, VEXA_PURGE_RXCLEAR), 1);
    EXPECT_EQ(Trace(), (Lines{"PurgeComm 8"}));
    EXPECT_EQ(host.input(), "");
    VexaClosePort(&record);
    EXPECT_EQ(VexaPurgePort(&record, 15), 0) << "the closed port";
}

TEST_F(Port, NullRecordIsRefused) {
    EXPECT_EQ(VexaOpenPort(nullptr, 9600, 3), 0);
    EXPECT_EQ(VexaClosePort(nullptr), 0);
    EXPECT_EQ(VexaPurgePort(nullptr, 15), 0);
    // The refusal comes before any host call. A null record is also the one case here where
    // VexaClosePort returns 0.
    EXPECT_TRUE(Trace().empty());
}

}  // namespace
