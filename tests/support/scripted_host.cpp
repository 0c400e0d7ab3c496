/*
 * Keeps an event log, a virtual clock and tables of handles, mutexes and prepared answers, guarded
 * by the one mutex m_. A device request is logged, then held against the fault scheduled for its
 * code, and then passed to the responder for that code once m_ has been let go. A named mutex is a
 * depth and an owning thread, and its waiters share one condition variable. m_ is not re-entrant,
 * so newHandle and record rely on the caller holding it, and the filtering readers work on the
 * copy that events() returns.
 */
#include "support/scripted_host.h"

#include <cstring>

namespace vexa::test {

ScriptedHost::ScriptedHost() = default;
ScriptedHost::~ScriptedHost() = default;

void ScriptedHost::respond(std::uint32_t code, Responder responder) {
    std::lock_guard<std::mutex> g(m_);
    responders_[code] = std::move(responder);
}

// A second call for the same code replaces whatever is left of the first. With after 2 and times
// 1, the first two requests go through, the third fails and the fourth goes through again.
void ScriptedHost::failRequest(std::uint32_t code, unsigned after, unsigned times) {
    std::lock_guard<std::mutex> g(m_);
    faults_[code] = Fault{after, times};
}

void ScriptedHost::answerFirmwareWord(std::uint16_t word) {
    respond(IOCTL_GET_FPGA_VERSION, [word](const std::uint8_t *, std::uint32_t, std::uint8_t *out,
                                           std::uint32_t outSize, std::uint32_t *returned) {
        // The word goes out low byte first. A buffer of fewer than two bytes still gets success,
        // but with a count of zero.
        if (outSize >= 2) {
            out[0] = static_cast<std::uint8_t>(word);
            out[1] = static_cast<std::uint8_t>(word >> 8);
            *returned = 2;
        }
        return 1;
    });
}

namespace {
ScriptedHost::Responder Word32At(std::uint32_t offset, std::uint32_t value) {
    return [offset, value](const std::uint8_t *, std::uint32_t, std::uint8_t *out, std::uint32_t outSize,
                           std::uint32_t *returned) {
        // The whole word must fit: at offset 16 the buffer needs 20 bytes. Only the word's four
        // bytes are written, yet the count returned is all of outSize, so the other bytes keep
        // what the caller had in them.
        if (outSize >= offset + 4) {
            for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
            *returned = outSize;
        }
        return 1;
    };
}
}  // namespace

void ScriptedHost::answerStatusWord16(std::uint32_t value) { respond(IOCTL_GET_STATUS, Word32At(16, value)); }
void ScriptedHost::answerDataAvailable(std::uint32_t bytes) { respond(IOCTL_DATA_AVAILABLE, Word32At(0, bytes)); }
void ScriptedHost::answerWord(std::uint16_t value) {
    respond(IOCTL_READ_WORD, [value](const std::uint8_t *, std::uint32_t, std::uint8_t *out, std::uint32_t outSize,
                                     std::uint32_t *returned) {
        if (outSize >= 2) {
            out[0] = static_cast<std::uint8_t>(value);
            out[1] = static_cast<std::uint8_t>(value >> 8);
            *returned = 2;
        }
        return 1;
    });
}

// The copy lets callers walk the list without m_ while other threads go on recording.
std::vector<Event> ScriptedHost::events() const {
    std::lock_guard<std::mutex> g(m_);
    return events_;
}

std::vector<Event> ScriptedHost::requests() const {
    std::vector<Event> out;
    for (const Event &e : events())
        if (e.kind == Event::Request) out.push_back(e);
    return out;
}

std::vector<std::uint32_t> ScriptedHost::requestCodes() const {
    std::vector<std::uint32_t> out;
    for (const Event &e : requests()) out.push_back(e.code);
    return out;
}

unsigned ScriptedHost::count(Event::Kind kind) const {
    unsigned n = 0;
    for (const Event &e : events()) n += e.kind == kind ? 1 : 0;
    return n;
}

unsigned ScriptedHost::requestCount(std::uint32_t code) const {
    unsigned n = 0;
    for (const Event &e : requests()) n += e.code == code ? 1 : 0;
    return n;
}

std::uint64_t ScriptedHost::nowMs() const {
    std::lock_guard<std::mutex> g(m_);
    return now_;
}

std::vector<std::uint32_t> ScriptedHost::pauses() const {
    std::vector<std::uint32_t> out;
    for (const Event &e : events())
        if (e.kind == Event::Pause) out.push_back(e.code);
    return out;
}

int ScriptedHost::openHandles() const {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    // Closed handles stay in the map as false, so they have to be filtered out here.
    for (const auto &[h, isOpen] : open_) n += isOpen ? 1 : 0;
    return n;
}

int ScriptedHost::lockDepth() const {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    // Nested holds add up: one thread that took the same mutex twice counts as 2.
    for (const auto &[id, mx] : mutexes_) n += mx.depth;
    return n;
}

void ScriptedHost::clearEvents() {
    std::lock_guard<std::mutex> g(m_);
    // Only the log is emptied. The clock, open handles, held locks, responders and remaining
    // faults carry on.
    events_.clear();
}

// Caller holds m_. A closed handle's number is not handed out again: the next one is always four
// higher.
host::Handle ScriptedHost::newHandle() {
    std::uint32_t h = nextHandle_;
    nextHandle_ += 4;
    open_[h] = true;
    return host::MakeHandle(h);
}

void ScriptedHost::record(Event e) { events_.push_back(std::move(e)); }

host::Handle ScriptedHost::openDevice(const char *path) {
    std::lock_guard<std::mutex> g(m_);
    Event e;
    e.kind = Event::OpenDevice;
    e.name = path;
    if (!devicePresent) {
        record(e);
        return host::kInvalidHandle;
    }
    host::Handle h = newHandle();
    e.handle = host::HandleValue(h);
    record(e);
    return h;
}

int ScriptedHost::deviceIoControl(host::Handle, std::uint32_t code, void *in, std::uint32_t inSize, void *out,
                                  std::uint32_t outSize, std::uint32_t *returned) {
    Responder responder;
    bool fail = false;
    {
        std::lock_guard<std::mutex> g(m_);
        Event e;
    e.kind = Event::Request;
        e.code = code;
        // The input is copied before any answer is written, because a caller may pass one buffer
        // as both in and out, as BytesWaiting does.
        if (in != nullptr && inSize > 0) {
            const auto *p = static_cast<const std::uint8_t *>(in);
            e.input.assign(p, p + inSize);
        }
        record(std::move(e));
        auto f = faults_.find(code);
        if (f != faults_.end()) {
            if (f->second.after > 0) {
                --f->second.after;
            } else if (f->second.times > 0) {
                --f->second.times;
                fail = true;
            }
        }
        auto r = responders_.find(code);
        // Copied so that it can run after m_ is released. A responder may then call back into this
        // host, for instance nowMs or respond, without deadlocking.
        if (r != responders_.end()) responder = r->second;
    }
    if (returned != nullptr) *returned = 0;
    // A scheduled failure wins over the responder, which is not called, but the request is already
    // in the log and counts in requestCount.
    if (fail) return 0;
    if (!responder) return 1;
    // The responder gets a valid place for its count even when the caller passed a null returned.
    std::uint32_t count = 0;
    int ok = responder(static_cast<const std::uint8_t *>(in), inSize, static_cast<std::uint8_t *>(out), outSize, &count);
    if (returned != nullptr) *returned = count;
    return ok;
}

int ScriptedHost::closeHandle(host::Handle h) {
    std::lock_guard<std::mutex> g(m_);
    std::uint32_t id = host::HandleValue(h);
    Event e;
    e.kind = Event::CloseHandle;
    e.handle = id;
    record(e);
    auto it = open_.find(id);
    // An unknown or already closed handle fails here, though the attempt has been logged.
    if (it == open_.end() || !it->second) return 0;
    it->second = false;
    auto mx = mutexOfHandle_.find(id);
    if (mx != mutexOfHandle_.end()) {
        Mutex &m = mutexes_[mx->second];
        // The mutex goes away with its last handle unless it is still held. A held one keeps its
        // name, so a later createMutex of that name finds it with its owner and depth.
        if (--m.refs == 0 && m.depth == 0) {
            mutexByName_.erase(m.name);
            mutexes_.erase(mx->second);
        }
        mutexOfHandle_.erase(mx);
    }
    return 1;
}

host::Handle ScriptedHost::createMutex(const char *name) {
    std::lock_guard<std::mutex> g(m_);
    Event e;
    e.kind = Event::CreateMutex;
    e.name = name;
    if (mutexCreationFails) {
        record(e);
        return 0;
    }
    std::uint32_t id;
    auto it = mutexByName_.find(name);
    if (it == mutexByName_.end()) {
        // newHandle below takes this same number, so a new mutex's id equals its first handle:
        // 0x100 for both if nothing was opened before. Further handles to the name get numbers of
        // their own and map to this id.
        id = nextHandle_;  // ids share the handle numbering; unique enough
        mutexByName_[name] = id;
        mutexes_[id].name = name;
    } else {
        id = it->second;
    }
    host::Handle h = newHandle();
    std::uint32_t hid = host::HandleValue(h);
    mutexOfHandle_[hid] = id;
    ++mutexes_[id].refs;
    e.handle = hid;
    record(e);
    return h;
}

std::uint32_t ScriptedHost::waitForever(host::Handle mutex) {
    std::unique_lock<std::mutex> g(m_);
    std::uint32_t hid = host::HandleValue(mutex);
    Event e;
    e.kind = Event::LockTake;
    e.handle = hid;
    // Logged before the wait, so the event marks when the lock was asked for, not when it was
    // obtained.
    record(e);
    auto it = mutexOfHandle_.find(hid);
    if (it == mutexOfHandle_.end()) return host::kWaitFailed;
    std::uint32_t id = it->second;
    const auto self = std::this_thread::get_id();
    // Waiting lets go of m_, so the owner can get into releaseMutex. The owner itself passes at
    // once and goes one level deeper. The mutex is looked up anew at each check because the table
    // can change in the meantime.
    cv_.wait(g, [&] { return mutexes_[id].depth == 0 || mutexes_[id].owner == self; });
    Mutex &m = mutexes_[id];
    m.owner = self;
    ++m.depth;
    return host::kWaitObject0;
}

int ScriptedHost::releaseMutex(host::Handle mutex) {
    std::lock_guard<std::mutex> g(m_);
    std::uint32_t hid = host::HandleValue(mutex);
    Event e;
    e.kind = Event::LockRelease;
    e.handle = hid;
    record(e);
    auto it = mutexOfHandle_.find(hid);
    if (it == mutexOfHandle_.end()) return 0;
    Mutex &m = mutexes_[it->second];
    // Only the owning thread can release, once for each take; the mutex becomes free when the
    // depth is back at 0.
    if (m.depth == 0 || m.owner != std::this_thread::get_id()) return 0;
    if (--m.depth == 0) {
        m.owner = std::thread::id();
        // Waiters for all mutexes share cv_, so waking just one might pick a thread that waits for
        // a different mutex.
        cv_.notify_all();
    }
    return 1;
}

void ScriptedHost::sleep(std::uint32_t ms) {
    std::lock_guard<std::mutex> g(m_);
    Event e;
    e.kind = Event::Pause;
    e.code = ms;
    record(e);
    now_ += ms;
}

host::Handle ScriptedHost::openComm(const char *) { return host::kInvalidHandle; }

host::Handle ScriptedHost::createEvent() {
    std::lock_guard<std::mutex> g(m_);
    return newHandle();
}

}  // namespace vexa::test
