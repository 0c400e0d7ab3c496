// A host for unit tests: answers every system call as the test says, records what the library
// asked for, and advances a virtual clock instead of sleeping.
//
// Device requests are answered by a responder per control code (default: success, output left
// as the library filled it, nothing returned), after the failures scheduled with failRequest.
// Mutexes are real re-entrant locks inside the process, so tests may use several threads.
// Serial calls fail unless a subclass overrides them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"

namespace vexa::test {

struct Event {
    enum Kind { OpenDevice, Request, CloseHandle, CreateMutex, LockTake, LockRelease, Pause, Other };
    Kind kind = Other;
    std::uint32_t code = 0;           // control code of a Request; milliseconds of a Pause
    std::vector<std::uint8_t> input;  // input bytes of a Request
    std::string name;                 // name of a CreateMutex / OpenDevice
    std::uint32_t handle = 0;
};

class ScriptedHost : public host::Host {
public:
    // Answers one request: fill out (outSize bytes), set *returned, return nonzero for success.
    using Responder = std::function<int(const std::uint8_t *in, std::uint32_t inSize, std::uint8_t *out,
                                        std::uint32_t outSize, std::uint32_t *returned)>;

    ScriptedHost();
    ~ScriptedHost() override;

    // --- What the test sets up ---
    bool devicePresent = true;
    bool mutexCreationFails = false;
    void respond(std::uint32_t code, Responder responder);
    // After `after` more requests with this code, the next `times` fail.
    void failRequest(std::uint32_t code, unsigned after, unsigned times = 1);
    // Convenience responders.
    void answerFirmwareWord(std::uint16_t word);
    void answerStatusWord16(std::uint32_t value);      // IOCTL_GET_STATUS, word at offset 16
    void answerDataAvailable(std::uint32_t bytes);     // IOCTL_DATA_AVAILABLE
    void answerWord(std::uint16_t value);              // IOCTL_READ_WORD

    // --- What the test reads back ---
    std::vector<Event> events() const;
    std::vector<Event> requests() const;               // Request events only
    std::vector<std::uint32_t> requestCodes() const;
    unsigned count(Event::Kind kind) const;
    unsigned requestCount(std::uint32_t code) const;
    std::uint64_t nowMs() const;                       // virtual clock
    std::vector<std::uint32_t> pauses() const;
    int openHandles() const;                           // handles returned and not closed
    int lockDepth() const;                             // holds of all mutexes right now
    void clearEvents();

    // --- host::Host ---
    host::Handle openDevice(const char *path) override;
    int deviceIoControl(host::Handle device, std::uint32_t code, void *in, std::uint32_t inSize, void *out,
                        std::uint32_t outSize, std::uint32_t *returned) override;
    int closeHandle(host::Handle h) override;
    host::Handle createMutex(const char *name) override;
    std::uint32_t waitForever(host::Handle mutex) override;
    int releaseMutex(host::Handle mutex) override;
    void sleep(std::uint32_t ms) override;
    void pauseForThreads(std::uint32_t ms) override { sleep(ms); }  // no other thread to wait for: virtual
    host::Handle openComm(const char *name) override;
    int setCommMask(host::Handle, std::uint32_t) override { return 0; }
    int setupComm(host::Handle, std::uint32_t, std::uint32_t) override { return 0; }
    int purgeComm(host::Handle, std::uint32_t) override { return 0; }
    int setCommTimeouts(host::Handle, const host::CommTimeouts &) override { return 0; }
    int getCommState(host::Handle, VexaDCB *) override { return 0; }
    int setCommState(host::Handle, const VexaDCB *) override { return 0; }
    int escapeCommFunction(host::Handle, std::uint32_t) override { return 0; }
    int clearCommError(host::Handle, std::uint32_t *, host::CommStatus *) override { return 0; }
    int readFile(host::Handle, void *, std::uint32_t, std::uint32_t *, VexaOverlapped *) override { return 0; }
    int writeFile(host::Handle, const void *, std::uint32_t, std::uint32_t *, VexaOverlapped *) override {
        return 0;
    }
    int getOverlappedResult(host::Handle, VexaOverlapped *, std::uint32_t *, int) override { return 0; }
    int cancelIo(host::Handle) override { return 0; }
    host::Handle createEvent() override;
    std::uint32_t getLastError() override { return lastError; }

    std::uint32_t lastError = 0;

protected:
    // Hands out a new handle number and counts it open.
    host::Handle newHandle();
    void record(Event e);

    mutable std::mutex m_;

private:
    struct Fault {
        unsigned after;
        unsigned times;
    };
    struct Mutex {
        std::string name;
        std::thread::id owner;
        int depth = 0;
        int refs = 0;
    };
    std::vector<Event> events_;
    std::map<std::uint32_t, Responder> responders_;
    std::map<std::uint32_t, Fault> faults_;
    std::map<std::string, std::uint32_t> mutexByName_;
    std::map<std::uint32_t, Mutex> mutexes_;      // keyed by mutex id
    std::map<std::uint32_t, std::uint32_t> mutexOfHandle_;
    std::map<std::uint32_t, bool> open_;
    std::condition_variable cv_;
    std::uint32_t nextHandle_ = 0x100;
    std::uint64_t now_ = 0;
};

// Installs a host for the life of a test and restores the build's backend afterwards.
class HostInstall {
public:
    explicit HostInstall(host::Host &h) { host::Install(&h); }
    ~HostInstall() { host::Install(nullptr); }
};

}  // namespace vexa::test
