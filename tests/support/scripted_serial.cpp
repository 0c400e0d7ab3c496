/*
 * Stands in for a serial driver by moving bytes between queues under the base host's m_. Arrivals
 * move into the input queue one per successful ClearCommError, and reads take bytes from the front
 * of that queue. Reads and writes first use up the next script, if there is one; a pending
 * operation is remembered with its overlapped block and finished by getOverlappedResult. Each call
 * is logged through note before its handle is checked, so refused calls appear in the trace too.
 * The base class locks the same non-re-entrant mutex, so its locking methods must not be called
 * while m_ is held.
 */
#include "support/scripted_serial.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vexa::test {

namespace {

constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorOperationAborted = 995;

// Keeps each logged write on a single line: the six bytes of S1000 and a line feed become seven
// characters. Other bytes pass through unchanged.
std::string Printable(const std::uint8_t *data, std::uint32_t size) {
    std::string s;
    for (std::uint32_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            s += "\\n";
        else if (data[i] == '\r')
            s += "\\r";
        else
            s += static_cast<char>(data[i]);
    }
    return s;
}

}  // namespace

ScriptedSerial::ScriptedSerial() {
    // A port as a driver might report it: 9600 8N1 with every flag that the open must change set
    // the other way, and parity checking and the reserved bits set, which the open must keep.
    reportedDcb.DCBlength = sizeof(VexaDCB);
    reportedDcb.BaudRate = 9600;
    reportedDcb.fBinary = 0;
    reportedDcb.fParity = 1;
    reportedDcb.fOutxCtsFlow = 1;
    reportedDcb.fOutxDsrFlow = 1;
    reportedDcb.fDtrControl = 2;
    reportedDcb.fDsrSensitivity = 1;
    reportedDcb.fTXContinueOnXoff = 1;
    reportedDcb.fOutX = 1;
    reportedDcb.fInX = 1;
    reportedDcb.fErrorChar = 1;
    reportedDcb.fNull = 1;
    reportedDcb.fRtsControl = 3;
    reportedDcb.fAbortOnError = 1;
    // The value needs 17 bits; a copy that kept only 16 of them would show up as 0xABCD.
    reportedDcb.fDummy2 = 0x1ABCD;
    reportedDcb.wReserved = 0x1234;
    reportedDcb.XonLim = 2048;
    reportedDcb.XoffLim = 512;
    reportedDcb.ByteSize = 7;
    reportedDcb.Parity = 2;
    reportedDcb.StopBits = 2;
    reportedDcb.XonChar = 1;
    reportedDcb.XoffChar = 2;
    reportedDcb.ErrorChar = 0x3F;
    reportedDcb.EofChar = 0x1A;
    reportedDcb.EvtChar = 0x7E;
    reportedDcb.wReserved1 = 0x5678;
}

// These bytes can be read straight away, with no ClearCommError needed first.
void ScriptedSerial::queueInput(const std::string &bytes) {
    std::lock_guard<std::mutex> g(m_);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
}

// One call makes one batch, however long the string. Until a ClearCommError moves it to the input
// queue, readFile cannot see it and input() does not show it.
void ScriptedSerial::arrive(const std::string &bytes) {
    std::lock_guard<std::mutex> g(m_);
    arrivals_.push_back(bytes);
}

void ScriptedSerial::arriveEach(const std::vector<std::string> &pieces) {
    for (const std::string &p : pieces) arrive(p);
}

// Scripts are used in the order given, one for each read on an open port. Once they run out, reads
// are served from the queue.
void ScriptedSerial::scriptRead(ReadScript r) {
    std::lock_guard<std::mutex> g(m_);
    readScripts_.push_back(r);
}

void ScriptedSerial::scriptWrite(WriteScript w) {
    std::lock_guard<std::mutex> g(m_);
    writeScripts_.push_back(w);
}

std::string ScriptedSerial::input() const {
    std::lock_guard<std::mutex> g(m_);
    return std::string(input_.begin(), input_.end());
}

std::string ScriptedSerial::sent() const {
    std::lock_guard<std::mutex> g(m_);
    std::string all;
    for (const std::string &w : writes_) all += w;
    return all;
}

std::vector<std::string> ScriptedSerial::writes() const {
    std::lock_guard<std::mutex> g(m_);
    return writes_;
}

bool ScriptedSerial::dtr() const {
    std::lock_guard<std::mutex> g(m_);
    return dtr_;
}

bool ScriptedSerial::readPending() const {
    std::lock_guard<std::mutex> g(m_);
    return havePendingRead_;
}

unsigned ScriptedSerial::overlappedReuse() const {
    std::lock_guard<std::mutex> g(m_);
    return overlappedReuse_;
}

VexaDCB ScriptedSerial::appliedDcb() const {
    std::lock_guard<std::mutex> g(m_);
    return applied_;
}

host::CommTimeouts ScriptedSerial::timeouts() const {
    std::lock_guard<std::mutex> g(m_);
    return timeouts_;
}

// Takes no lock itself, since events() does.
unsigned ScriptedSerial::calls(const std::string &name) const {
    unsigned n = 0;
    for (const Event &e : events()) {
        if (e.kind != Event::Other) continue;
        // The name must match the whole line or be followed by a space, as in "ReadFile 4". So
        // "SetComm" does not count "SetCommMask 0".
        if (e.name == name || e.name.rfind(name + " ", 0) == 0) ++n;
    }
    return n;
}

std::vector<std::uint32_t> ScriptedSerial::readSizes() const {
    std::lock_guard<std::mutex> g(m_);
    return readSizes_;
}

bool ScriptedSerial::isPort(host::Handle h) const {
    if (openPorts_.count(host::HandleValue(h)) != 0) return true;
    // The cast lets this const check leave an error code behind, as the calls that rely on it must
    // when they return 0.
    const_cast<ScriptedSerial *>(this)->lastError = kErrorInvalidHandle;
    return false;
}

void ScriptedSerial::note(const std::string &line) {
    Event e;
    e.kind = Event::Other;
    e.name = line;
    record(std::move(e));
}

host::Handle ScriptedSerial::openComm(const char *name) {
    std::lock_guard<std::mutex> g(m_);
    // An attempt to open is logged under the name CreateFile, which is what calls() has to be
    // asked for.
    note(std::string("CreateFile ") + name);
    if (presentPorts.count(name) == 0) {
        lastError = 2;
        return host::kInvalidHandle;
    }
    // A port that is already open refuses a second open until closeHandle removes its entry.
    for (const auto &[h, open] : openPorts_) {
        if (open == name) {
            lastError = kErrorAccessDenied;
            return host::kInvalidHandle;
        }
    }
    host::Handle h = newHandle();
    openPorts_[host::HandleValue(h)] = name;
    return h;
}

int ScriptedSerial::closeHandle(host::Handle h) {
    {
        // The lock is confined to this block because the base closeHandle takes m_ again. Erasing
        // does nothing for a handle that is not a port, such as an event or a mutex.
        std::lock_guard<std::mutex> g(m_);
        openPorts_.erase(host::HandleValue(h));
    }
    return ScriptedHost::closeHandle(h);
}

int ScriptedSerial::setCommMask(host::Handle port, std::uint32_t mask) {
    std::lock_guard<std::mutex> g(m_);
    note("SetCommMask " + std::to_string(mask));
    return isPort(port) ? 1 : 0;
}

int ScriptedSerial::setupComm(host::Handle port, std::uint32_t inQueue, std::uint32_t outQueue) {
    std::lock_guard<std::mutex> g(m_);
    note("SetupComm " + std::to_string(inQueue) + " " + std::to_string(outQueue));
    return isPort(port) ? 1 : 0;
}

int ScriptedSerial::purgeComm(host::Handle port, std::uint32_t flags) {
    std::lock_guard<std::mutex> g(m_);
    note("PurgeComm " + std::to_string(flags));
    if (!isPort(port)) return 0;
    // Only bytes already queued are dropped; arrivals still to come are kept and join at later
    // polls.
    if (flags & VEXA_PURGE_RXCLEAR) input_.clear();
    return 1;
}

int ScriptedSerial::setCommTimeouts(host::Handle port, const host::CommTimeouts &t) {
    std::lock_guard<std::mutex> g(m_);
    note("SetCommTimeouts");
    if (!isPort(port)) return 0;
    timeouts_ = t;
    return 1;
}

int ScriptedSerial::getCommState(host::Handle port, VexaDCB *dcb) {
    std::lock_guard<std::mutex> g(m_);
    note("GetCommState");
    if (!isPort(port)) return 0;
    *dcb = reportedDcb;
    return 1;
}

int ScriptedSerial::setCommState(host::Handle port, const VexaDCB *dcb) {
    std::lock_guard<std::mutex> g(m_);
    // The rate is read for the log before the handle is checked, so dcb must be valid even when
    // the call is going to fail.
    note("SetCommState " + std::to_string(dcb->BaudRate));
    if (!isPort(port)) return 0;
    // A refusal leaves applied_ as it was, so appliedDcb() still gives the last settings accepted.
    if (commStateResult == 0) {
        lastError = 87;
        return 0;
    }
    applied_ = *dcb;
    return commStateResult;
}

int ScriptedSerial::escapeCommFunction(host::Handle port, std::uint32_t function) {
    std::lock_guard<std::mutex> g(m_);
    note("EscapeCommFunction " + std::to_string(function));
    if (!isPort(port)) return 0;
    if (function == host::kSetDtr) dtr_ = true;
    if (function == host::kClrDtr) dtr_ = false;
    return 1;
}

int ScriptedSerial::clearCommError(host::Handle port, std::uint32_t *errors, host::CommStatus *status) {
    std::lock_guard<std::mutex> g(m_);
    note("ClearCommError");
    if (!isPort(port)) return 0;
    // At 0 this call and later ones fail, and they move no arrival. Starting from 2, two polls
    // succeed and the third fails; a negative count never runs down.
    if (pollsBeforeFailure == 0) {
        lastError = kErrorInvalidHandle;
        return 0;
    }
    if (pollsBeforeFailure > 0) --pollsBeforeFailure;
    // At most one arrival joins per poll, before the size is reported. With arrivals of 4 and then
    // 6 bytes and no read in between, the polls report 4 and then 10.
    if (!arrivals_.empty()) {
        input_.insert(input_.end(), arrivals_.front().begin(), arrivals_.front().end());
        arrivals_.pop_front();
    }
    if (errors != nullptr) *errors = 0;
    if (status != nullptr) *status = host::CommStatus{static_cast<std::uint32_t>(input_.size()), 0};
    return 1;
}

int ScriptedSerial::readFile(host::Handle port, void *buffer, std::uint32_t size, std::uint32_t *done,
                             VexaOverlapped *overlapped) {
    std::lock_guard<std::mutex> g(m_);
    note("ReadFile " + std::to_string(size));
    *done = 0;
    if (!isPort(port)) return 0;
    // Sizes are kept only for reads on an open port, while the log above also has the refused
    // ones.
    readSizes_.push_back(size);
    // Counts any read begun while another is pending, whichever overlapped block it uses and
    // however it turns out.
    if (havePendingRead_) ++overlappedReuse_;
    if (!readScripts_.empty()) {
        ReadScript r = readScripts_.front();
        readScripts_.pop_front();
        if (r.kind == ReadScript::Fail) {
            lastError = r.error;
            return 0;
        }
        havePendingRead_ = true;
        // Nothing is copied yet. The caller's buffer and overlapped block are kept by pointer, so
        // the buffer must stay alive until getOverlappedResult ends the read. Only one pending
        // read is remembered; a new one replaces it.
        pendingRead_ = PendingRead{overlapped, static_cast<std::uint8_t *>(buffer), size, r};
        lastError = host::kErrorIoPending;
        return 0;
    }
    // An unscripted read does not wait: with 3 bytes queued and 8 asked for it returns 3, and with
    // an empty queue it succeeds with 0. The timeouts that were set play no part.
    const std::uint32_t n = std::min<std::uint32_t>(size, static_cast<std::uint32_t>(input_.size()));
    auto *out = static_cast<std::uint8_t *>(buffer);
    for (std::uint32_t i = 0; i < n; ++i) {
        out[i] = input_.front();
        input_.pop_front();
    }
    *done = n;
    return 1;
}

int ScriptedSerial::writeFile(host::Handle port, const void *data, std::uint32_t size, std::uint32_t *done,
                              VexaOverlapped *overlapped) {
    std::lock_guard<std::mutex> g(m_);
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    note("WriteFile " + Printable(bytes, size));
    *done = 0;
    if (!isPort(port)) return 0;
    // Without a script the default kind, Complete, applies.
    WriteScript w;
    if (!writeScripts_.empty()) {
        w = writeScripts_.front();
        writeScripts_.pop_front();
    }
    if (w.kind == WriteScript::Fail) {
        lastError = w.error;
        return 0;
    }
    // Reached by writes that complete or go pending. A write refused above is missing from
    // writes() and sent(), while a pending one is there even if it later ends in an error.
    writes_.emplace_back(reinterpret_cast<const char *>(bytes), size);
    if (w.kind == WriteScript::Pending) {
        havePendingWrite_ = true;
        pendingWrite_ = PendingWrite{overlapped, size, w};
        lastError = host::kErrorIoPending;
        return 0;
    }
    *done = size;
    return 1;
}

int ScriptedSerial::getOverlappedResult(host::Handle port, VexaOverlapped *overlapped, std::uint32_t *done, int wait) {
    std::lock_guard<std::mutex> g(m_);
    note(std::string("GetOverlappedResult") + (wait ? " wait" : ""));
    *done = 0;
    if (!isPort(port)) return 0;
    // Operations are matched by the address of their overlapped block, the read before the write.
    // A pending read ends at the first query, whether or not the caller asked to wait.
    if (havePendingRead_ && overlapped == pendingRead_.overlapped) {
        // The smallest limit wins: with bytesAtEnd 6, a read of 4 and 10 bytes queued, 4 are
        // delivered and 6 stay queued.
        const std::uint32_t n = std::min({pendingRead_.script.bytesAtEnd, pendingRead_.size,
                                          static_cast<std::uint32_t>(input_.size())});
        for (std::uint32_t i = 0; i < n; ++i) {
            pendingRead_.buffer[i] = input_.front();
            input_.pop_front();
        }
        havePendingRead_ = false;
        *done = n;
        // The bytes are delivered and counted even when the read ends as aborted, so a caller can
        // meet a failure with a nonzero count.
        if (pendingRead_.script.endsOk) return 1;
        lastError = kErrorOperationAborted;
        return 0;
    }
    if (havePendingWrite_ && overlapped == pendingWrite_.overlapped) {
        // With incomplete at 2, two queries answer that the write is still running and the third
        // ends it. The wait flag changes only the logged line, so a waiting caller gets these
        // answers too.
        if (pendingWrite_.script.incomplete > 0) {
            --pendingWrite_.script.incomplete;
            lastError = host::kErrorIoIncomplete;
            return 0;
        }
        havePendingWrite_ = false;
        // A script's error starts at 31, so a pending write succeeds only if the test sets it to
        // 0.
        if (pendingWrite_.script.error == 0) {
            *done = pendingWrite_.size;
            return 1;
        }
        lastError = pendingWrite_.script.error;
        return 0;
    }
    return 1;  // nothing pending on this block: it has ended
}

int ScriptedSerial::cancelIo(host::Handle port) {
    std::lock_guard<std::mutex> g(m_);
    note("CancelIo");
    // Cancelling ends nothing by itself: a pending read stays pending, and readPending() stays
    // true, until getOverlappedResult is called for its block.
    return isPort(port) ? 1 : 0;
}

host::Handle ScriptedSerial::createEvent() {
    std::lock_guard<std::mutex> g(m_);
    note("CreateEvent");
    // The count stops at 0, so once creation has failed it goes on failing until the test raises
    // the count. With 1, the first event is created and the second is not.
    if (eventsBeforeFailure == 0) {
        lastError = 8;
        return 0;
    }
    --eventsBeforeFailure;
    return newHandle();
}

std::vector<std::string> SerialTrace(const ScriptedHost &host, bool skipPolls) {
    std::vector<std::string> out;
    for (const Event &e : host.events()) {
        switch (e.kind) {
        case Event::Other:
            // A poll is logged without arguments, so comparing the whole name is enough.
            if (!(skipPolls && e.name == "ClearCommError")) out.push_back(e.name);
            break;
        case Event::Pause: out.push_back("pause " + std::to_string(e.code)); break;
        case Event::LockTake: out.push_back("take"); break;
        case Event::LockRelease: out.push_back("release"); break;
        case Event::CloseHandle: out.push_back("close"); break;
        case Event::Request: {
            char code[16];
            std::snprintf(code, sizeof code, "%08x", e.code);
            out.push_back(std::string("request ") + code);
            break;
        }
        // Device opens and mutex creations leave no line in the trace.
        default: break;
        }
    }
    return out;
}

}  // namespace vexa::test
