// The polling readers. The open's time-outs make every ReadFile complete at once with what has
// arrived, so the readers never wait inside a read: they poll the driver's receive queue
// (ClearCommError) and pause 10 ms after every poll that finds it empty. A reader gives up
// with VEXA_READ_TIMEOUT after too many empty polls, and also at once when the port cannot be
// polled at all (a record whose port is not open): a poll that yields no queued count would
// otherwise repeat without end.
#include <algorithm>

#include "api/boundary.h"
#include "serial/port.h"

namespace vexa::serial {

namespace {

constexpr std::uint32_t kPollPauseMs = 10;
constexpr std::uint32_t kPendingPauseMs = 200;
// VexaReadPort gives up at an empty poll when more than this many came in a row before it.
constexpr std::uint32_t kBlockReadLimit = 600;
constexpr std::int32_t kGaveUp = VEXA_READ_TIMEOUT;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kCarriageReturn = 0x0D;

// One poll: the bytes waiting in the receive queue, or false when the port cannot be polled.
bool Poll(host::Host &h, PortRecord &record, std::uint32_t &queued) {
    std::uint32_t errors = 0;
    host::CommStatus status{};
    if (h.clearCommError(record.portHandle, &errors, &status) == 0) return false;
    queued = status.cbInQue;  // the flags are dropped; the call has cleared them in the port
    return true;
}

// The time-out of the byte-wise readers: the 10 ms pauses of the empty polls in a row, compared
// (signed) with the caller's time-out. Counted in 64 bits: no overflow however long the time-out.
class EmptyPollWait {
public:
    explicit EmptyPollWait(std::int32_t timeoutMs) : timeoutMs_(timeoutMs) {}
    // After an empty poll: pauses, and tells whether the reader now gives up.
    bool pauseAndExpire(host::Host &h) {
        h.sleep(kPollPauseMs);
        waitedMs_ += kPollPauseMs;
        return waitedMs_ > timeoutMs_;
    }
    // A poll found data: the count starts afresh.
    void restart() { waitedMs_ = 0; }

private:
    std::int64_t timeoutMs_;
    std::int64_t waitedMs_ = 0;
};

struct ReadOutcome {
    bool completed;       // false: the read failed, and the port's error flags were cleared
    std::uint32_t bytes;  // bytes delivered into the buffer (never more than asked)
};

// One ReadFile of size bytes with readOverlapped.
//
// A read that goes pending (ERROR_IO_PENDING) may still be delivering into the caller's
// buffer. After the 200 ms pause it is cancelled, and then waited for until it has ended, so
// that readOverlapped is free for the next read and nothing is written into the buffer after
// the reader returns. Whatever it delivered before it ended counts as the bytes of a completed
// read: the bytes have left the driver's queue, and dropping them would lose them. (Under the
// open's time-outs a read that went pending normally ends with nothing, and then it adds
// nothing to the bytes stored.)
ReadOutcome ReadOnce(host::Host &h, PortRecord &record, std::uint8_t *dst, std::uint32_t size) {
    std::uint32_t done = 0;
    if (h.readFile(record.portHandle, dst, size, &done, &record.readOverlapped) != 0)
        return {true, std::min(done, size)};
    if (h.getLastError() != host::kErrorIoPending) {
        ClearPortErrors(record);
        return {false, 0};
    }
    h.sleep(kPendingPauseMs);  // does not count toward any time-out
    h.cancelIo(record.portHandle);
    done = 0;
    while (h.getOverlappedResult(record.portHandle, &record.readOverlapped, &done, 1) == 0 &&
           h.getLastError() == host::kErrorIoIncomplete) {
        done = 0;
    }
    return {true, std::min(done, size)};
}

std::int32_t ReadBlock(PortRecord &record, std::uint8_t *buffer, std::uint32_t count, bool wait) {
    if (count == 0) return 0;
    host::Host &h = host::Active();
    std::uint32_t stored = 0;
    std::uint32_t target = count;  // without the wait flag: what the last poll found, at most count
    std::uint32_t chunk = 0;
    std::uint32_t emptyPolls = 0;  // in a row
    while (stored < target) {
        std::uint32_t queued = 0;
        if (!Poll(h, record, queued)) return kGaveUp;
        chunk = std::min(queued, target - stored);
        if (chunk == 0) {
            h.sleep(kPollPauseMs);
            if (emptyPolls > kBlockReadLimit) return kGaveUp;
            ++emptyPolls;
        } else {
            emptyPolls = 0;
        }
        if (!wait) target = chunk;
        if (chunk == 0) continue;
        // stored + chunk never passes target, and target never grows: every read lands inside
        // the caller's count bytes.
        const ReadOutcome read = ReadOnce(h, record, buffer + stored, chunk);
        if (!read.completed) {
            chunk = 0;
            continue;
        }
        stored += read.bytes;
        if (stored == target) return static_cast<std::int32_t>(chunk);
    }
    return static_cast<std::int32_t>(chunk);
}

std::int32_t ReadLine(PortRecord &record, std::uint8_t *buffer, std::uint32_t length, bool stripCr,
                      std::int32_t timeoutMs) {
    if (length == 0) return 0;
    host::Host &h = host::Active();
    std::uint32_t stored = 0;
    std::uint32_t lineLength = 0;  // without removed carriage returns
    std::uint32_t lastPoll = 0;    // the smaller of length and what the last poll found
    EmptyPollWait wait(timeoutMs);
    while (stored < length) {
        std::uint32_t queued = 0;
        if (!Poll(h, record, queued)) return kGaveUp;
        lastPoll = std::min(length, queued);
        if (lastPoll == 0) {
            if (wait.pauseAndExpire(h)) return kGaveUp;
            continue;
        }
        wait.restart();
        const ReadOutcome read = ReadOnce(h, record, buffer + stored, 1);
        if (!read.completed) {
            lastPoll = 0;
            continue;
        }
        if (read.bytes == 0) continue;
        ++stored;
        ++lineLength;
        std::uint8_t &byte = buffer[stored - 1];
        if (byte == kLineFeed) {
            byte = 0;
            return static_cast<std::int32_t>(lineLength - 1);
        }
        if (stripCr && byte == kCarriageReturn) {
            byte = 0;  // stays in the buffer: the next byte lands after it
            --lineLength;
        }
    }
    // The buffer is full without a line feed: no terminator, the rest stays queued.
    return static_cast<std::int32_t>(lastPoll);
}

std::int32_t ReadBytes(PortRecord &record, std::uint8_t *buffer, std::uint32_t count, std::int32_t timeoutMs) {
    if (count == 0) return 0;
    host::Host &h = host::Active();
    std::uint32_t stored = 0;
    EmptyPollWait wait(timeoutMs);
    while (stored < count) {
        std::uint32_t queued = 0;
        if (!Poll(h, record, queued)) return kGaveUp;
        if (queued == 0) {
            if (wait.pauseAndExpire(h)) return kGaveUp;
            continue;
        }
        wait.restart();
        const ReadOutcome read = ReadOnce(h, record, buffer + stored, 1);
        if (!read.completed) continue;
        stored += read.bytes;
    }
    return static_cast<std::int32_t>(count);
}

}  // namespace
}  // namespace vexa::serial

using namespace vexa;
using namespace vexa::serial;

extern "C" {

VEXA_API int32_t VEXA_CALL VexaReadPort(PortRecord *record, void *buffer, uint32_t count, int32_t wait) {
    return api::Guarded(api::kReadGaveUp, [&] {
        if (record == nullptr || (buffer == nullptr && count > 0)) return 0;
        return ReadBlock(*record, static_cast<std::uint8_t *>(buffer), count, wait != 0);
    });
}

VEXA_API int32_t VEXA_CALL VexaAsciiRead(PortRecord *record, void *buffer, uint32_t count) {
    return api::Guarded(api::kReadGaveUp, [&] { return VexaReadPort(record, buffer, count, 1); });
}

VEXA_API int32_t VEXA_CALL VexaAsciiReadLine(PortRecord *record, char *buffer, uint32_t length, int32_t stripCr,
                                             int32_t timeoutMs) {
    return api::Guarded(api::kReadGaveUp, [&] {
        if (record == nullptr || (buffer == nullptr && length > 0)) return 0;
        return ReadLine(*record, reinterpret_cast<std::uint8_t *>(buffer), length, stripCr != 0, timeoutMs);
    });
}

VEXA_API int32_t VEXA_CALL VexaBinaryReadBytes(PortRecord *record, void *buffer, uint32_t count, int32_t timeoutMs) {
    return api::Guarded(api::kReadGaveUp, [&] {
        if (record == nullptr || (buffer == nullptr && count > 0)) return 0;
        return ReadBytes(*record, static_cast<std::uint8_t *>(buffer), count, timeoutMs);
    });
}

}  // extern "C"
