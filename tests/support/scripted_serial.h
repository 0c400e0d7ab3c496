// A scripted host with one serial line behind it, for the serial unit tests.
//
// Every named port (presentPorts) leads to the same line; a port is opened exclusively, and a
// handle that is not an open port fails every serial call with ERROR_INVALID_HANDLE (6), as a
// closed port does. Input is scripted per ClearCommError call: before each one, the next of the
// arrivals (if any) joins the input queue, so "4 bytes come, then 6" is two arrivals. A read
// without a scripted fault takes what is queued (at most what it asks); a write without a
// script completes at once. Faults: reads that fail or go pending, writes that fail at once or
// go pending, ClearCommError failing, events that cannot be created, SetCommState refusing.
//
// Every serial call is recorded in the event list (kind Other) as one line of text, between
// the pauses, lock takes and requests of the base host; SerialTrace renders the list.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "support/scripted_host.h"

namespace vexa::test {

struct ReadScript {
    enum Kind { Fail, Pending };
    Kind kind = Fail;
    std::uint32_t error = 31;       // Fail: the error ReadFile leaves
    std::uint32_t bytesAtEnd = 0;   // Pending: bytes taken from the queue into the buffer when it ends
    bool endsOk = false;            // Pending: the end reports success (else ERROR_OPERATION_ABORTED)
};

struct WriteScript {
    enum Kind { Complete, Fail, Pending };
    Kind kind = Complete;
    std::uint32_t error = 31;    // Fail: WriteFile's error; Pending: the end's error, 0 for success
    unsigned incomplete = 0;     // Pending: ERROR_IO_INCOMPLETE answers before the end
};

class ScriptedSerial : public ScriptedHost {
public:
    ScriptedSerial();

    // --- What the test sets up ---
    std::set<std::string> presentPorts{"COM3"};
    int commStateResult = 1;              // SetCommState's answer; 0 refuses
    VexaDCB reportedDcb{};                // what GetCommState fills in
    unsigned eventsBeforeFailure = ~0u;   // CreateEvent succeeds this many more times
    int pollsBeforeFailure = -1;          // ClearCommError succeeds this many more times; -1: always
    void queueInput(const std::string &bytes);     // queued now
    void arrive(const std::string &bytes);         // joins the queue before the next ClearCommError
    void arriveEach(const std::vector<std::string> &pieces);
    void scriptRead(ReadScript r);
    void scriptWrite(WriteScript w);

    // --- What the test reads back ---
    std::string input() const;                     // still queued
    std::string sent() const;                      // every byte handed to WriteFile, in order
    std::vector<std::string> writes() const;       // one entry per WriteFile
    bool dtr() const;
    bool readPending() const;                      // a pending read not yet ended
    unsigned overlappedReuse() const;              // reads started while one was pending
    VexaDCB appliedDcb() const;
    host::CommTimeouts timeouts() const;
    unsigned calls(const std::string &name) const; // serial calls of that name ("ReadFile", ...)
    std::vector<std::uint32_t> readSizes() const;

    // --- host::Host ---
    host::Handle openComm(const char *name) override;
    int closeHandle(host::Handle h) override;
    int setCommMask(host::Handle port, std::uint32_t mask) override;
    int setupComm(host::Handle port, std::uint32_t inQueue, std::uint32_t outQueue) override;
    int purgeComm(host::Handle port, std::uint32_t flags) override;
    int setCommTimeouts(host::Handle port, const host::CommTimeouts &timeouts) override;
    int getCommState(host::Handle port, VexaDCB *dcb) override;
    int setCommState(host::Handle port, const VexaDCB *dcb) override;
    int escapeCommFunction(host::Handle port, std::uint32_t function) override;
    int clearCommError(host::Handle port, std::uint32_t *errors, host::CommStatus *status) override;
    int readFile(host::Handle port, void *buffer, std::uint32_t size, std::uint32_t *done,
                 VexaOverlapped *overlapped) override;
    int writeFile(host::Handle port, const void *data, std::uint32_t size, std::uint32_t *done,
                  VexaOverlapped *overlapped) override;
    int getOverlappedResult(host::Handle port, VexaOverlapped *overlapped, std::uint32_t *done, int wait) override;
    int cancelIo(host::Handle port) override;
    host::Handle createEvent() override;

private:
    bool isPort(host::Handle h) const;  // caller holds m_; sets lastError when not
    void note(const std::string &line);  // caller holds m_

    struct PendingRead {
        VexaOverlapped *overlapped = nullptr;
        std::uint8_t *buffer = nullptr;
        std::uint32_t size = 0;
        ReadScript script;
    };
    struct PendingWrite {
        VexaOverlapped *overlapped = nullptr;
        std::uint32_t size = 0;
        WriteScript script;
    };

    std::map<std::uint32_t, std::string> openPorts_;  // handle -> name
    std::deque<std::uint8_t> input_;
    std::deque<std::string> arrivals_;
    std::deque<ReadScript> readScripts_;
    std::deque<WriteScript> writeScripts_;
    std::vector<std::string> writes_;
    std::vector<std::uint32_t> readSizes_;
    bool dtr_ = false;
    bool havePendingRead_ = false;
    PendingRead pendingRead_;
    bool havePendingWrite_ = false;
    PendingWrite pendingWrite_;
    unsigned overlappedReuse_ = 0;
    VexaDCB applied_{};
    host::CommTimeouts timeouts_{};
};

// The events of a host as lines: serial calls as recorded ("ReadFile 4", "WriteFile S1000\n"
// with the line end written \n), "pause 200", "take", "release", "request <code in hex>",
// "close". With skipPolls, ClearCommError lines are left out.
std::vector<std::string> SerialTrace(const ScriptedHost &host, bool skipPolls = false);

}  // namespace vexa::test
