#include "files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "file_system.h"

namespace vexa::scan {

namespace fs = std::filesystem;
using os::Moved;

namespace {

// Tries of fresh names before giving up: only a folder full of planted names exhausts them.
constexpr int kNameTries = 64;
// Names tried beside a target that appeared during a run (NAME-1.EXT to NAME-999.EXT).
constexpr int kBesideTries = 999;
// The buffer an output is written through, handed to the system in whole records.
constexpr std::size_t kBufferBytes = 1 << 16;

// Six characters of a name no one can guess ahead: a random seed, the process and a counter
// mixed (splitmix64). Exclusive creation keeps the files safe whatever the name; unguessable
// names keep a planted one from making every try fail.
std::string FreshSuffix() {
    static const std::uint64_t seed = [] {
        std::random_device device;
        auto process = static_cast<std::uint64_t>(os::ProcessId());
        return (std::uint64_t{device()} << 32 ^ device()) ^ process << 17 ^
               static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(6, 'x');
    for (char &c : s) {
        c = kAlphabet[z % 62];
        z /= 62;
    }
    return s;
}

std::string FreshName(const std::string &target) { return target + "." + FreshSuffix() + ".part"; }

// NAME-n.EXT beside NAME.EXT (NAME-n for a name without an extension).
std::string BesideName(const std::string &target, int n) {
    fs::path p(target);
    std::string stem = p.stem().string(), ext = p.extension().string();
    if (stem.empty()) {
        stem = ext;
        ext.clear();
    }
    return (p.parent_path() / (stem + "-" + std::to_string(n) + ext)).string();
}

// --- The fault seam -----------------------------------------------------------------------------

std::atomic<std::uint64_t> gFaultAt{0}, gOperations{0};
std::atomic<int> gFaultError{0}, gFaultOp{0};
std::atomic<bool> gFaultFired{false};
std::string gFaultOnly;  // set while no fault is armed

// True when this operation (on the output of target) is the one to fail (errno then set).
bool Injected(faults::Op op, const std::string &target) {
    if (gFaultAt.load() == 0) return false;
    if (!gFaultOnly.empty() && (target.size() < gFaultOnly.size() ||
                                target.compare(target.size() - gFaultOnly.size(), gFaultOnly.size(), gFaultOnly) != 0))
        return false;
    if (++gOperations != gFaultAt.load() || gFaultFired.exchange(true)) return false;
    gFaultOp = static_cast<int>(op);
    errno = gFaultError.load();
    return true;
}

// --- The temporary files a second signal finishes -----------------------------------------------

constexpr std::size_t kSlots = 16, kPathRoom = 4096;
enum : int { kFree, kFilling, kLive };

// A slot holds what a signal handler needs: names as plain characters, the descriptor, and the
// length of the whole records known to be in a kStream file.
struct Slot {
    std::atomic<int> state{kFree};
    std::atomic<int> fd{-1};
    std::atomic<std::uint64_t> whole{0};
    bool stream = false;
    char temp[kPathRoom] = {}, target[kPathRoom] = {}, beside[kPathRoom] = {};
};
Slot gSlots[kSlots];

int Register(int fd, const std::string &temp, const std::string &target, bool stream) {
    const std::string beside = BesideName(target, 1);
    if (temp.size() >= kPathRoom || beside.size() >= kPathRoom) return -1;
    for (std::size_t i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!gSlots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        Slot &s = gSlots[i];
        std::memcpy(s.temp, temp.c_str(), temp.size() + 1);
        std::memcpy(s.target, target.c_str(), target.size() + 1);
        std::memcpy(s.beside, beside.c_str(), beside.size() + 1);
        s.stream = stream;
        s.whole = 0;
        s.fd = fd;
        s.state = kLive;
        return static_cast<int>(i);
    }
    return -1;
}

// The reason of the last failed system call, in the system's words.
std::string Reason() { return std::generic_category().message(errno); }

// Moves from over target, or, with noReplace or where a file stands at the target and must stay,
// beside it: `at` is where it went.
Moved PutInPlace(const std::string &from, const std::string &target, bool noReplace, std::string &at,
                 std::string &why) {
    Moved m = Injected(faults::Op::kRename, target) ? Moved::kFailed : os::Move(from.c_str(), target.c_str(), noReplace);
    for (int n = 1; m == Moved::kTaken && n <= kBesideTries; ++n) {
        at = BesideName(target, n);
        m = os::Move(from.c_str(), at.c_str(), true);
    }
    if (m == Moved::kOk) {
        if (at.empty()) at = target;
        return m;
    }
    why = "cannot rename '" + from + "' to '" + target + "': " +
          (m == Moved::kTaken ? "every name tried beside it was taken" : Reason());
    at.clear();
    return m;
}

}  // namespace

const char *OutputFate::name() const {
    switch (kind) {
    case kWritten: return "written";
    case kBeside: return "beside";
    case kCut: return "cut";
    case kFailed: break;
    }
    return "failed";
}

bool Exists(const std::string &path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(fs::path(path), ec));
}

std::FILE *CreateNew(const std::string &path, bool &taken) {
    int fd = -1;
    os::Made made = os::CreateExclusive(path.c_str(), fd);
    taken = made == os::Made::kTaken;
    if (made != os::Made::kOk) return nullptr;
    std::FILE *file = os::OpenStream(fd);
    if (file == nullptr) os::Remove(path.c_str());
    return file;
}

// --- OutputFile -----------------------------------------------------------------------------------

bool OutputFile::open(const std::string &target, std::string &error, Kind kind, bool noReplace) {
    discard();
    target_ = target;
    kind_ = kind;
    noReplace_ = noReplace;
    failure_.clear();
    size_ = whole_ = wholeRecords_ = 0;
    for (int i = 0; i < kNameTries; ++i) {
        std::string name = FreshName(target);
        os::Made made = os::CreateExclusive(name.c_str(), fd_);
        if (made == os::Made::kTaken) continue;
        if (made == os::Made::kOk) {
            temp_ = name;
            buffer_.resize(kBufferBytes);
            used_ = 0;
            slot_ = Register(fd_, temp_, target_, kind_ == kStream);
            return true;
        }
        error = "cannot write '" + name + "' (the temporary file beside '" + target + "'): " + Reason();
        return false;
    }
    error = "cannot write beside '" + target + "': every temporary name tried was taken";
    return false;
}

bool OutputFile::failWith(const char *call) {
    if (failure_.empty()) failure_ = std::string("cannot ") + call + " '" + temp_ + "': " + Reason();
    return false;
}

void OutputFile::fail(const std::string &why) {
    if (failure_.empty()) failure_ = why;
}

char *OutputFile::reserve(std::size_t room) {
    if (fd_ < 0 || failed() || room > kBufferBytes) return nullptr;
    if (kBufferBytes - used_ < room && !flushBuffer()) return nullptr;
    return buffer_.data() + used_;
}

bool OutputFile::endRecord(const char *end) {
    const std::size_t size = static_cast<std::size_t>(end - (buffer_.data() + used_));
    if (Injected(faults::Op::kWrite, target_)) {
        // As a full disk refuses a record: what was buffered goes, and half of this record.
        int e = errno;
        std::size_t done = 0;
        if (os::PutAll(fd_, buffer_.data(), used_, done)) {
            whole_ += used_;
            wholeRecords_ += ends_.size();
            os::PutAll(fd_, buffer_.data() + used_, size / 2, done);
        }
        used_ = 0;
        ends_.clear();
        errno = e;
        return failWith("write");
    }
    used_ += size;
    if (kind_ == kStream) ends_.push_back(static_cast<std::uint32_t>(used_));
    size_ += size;
    return true;
}

bool OutputFile::write(const void *data, std::size_t size) {
    if (size < kBufferBytes) {
        char *at = reserve(size);
        if (at == nullptr) return false;
        if (size != 0) std::memcpy(at, data, size);
        return endRecord(at + size);
    }
    // A record larger than the buffer (a picture) goes to the system at once, after what the
    // buffer holds.
    if (fd_ < 0 || failed()) return false;
    if (Injected(faults::Op::kWrite, target_)) return failWith("write");
    if (!flushBuffer()) return false;
    std::size_t done = 0;
    if (!os::PutAll(fd_, static_cast<const char *>(data), size, done)) return failWith("write");
    whole_ += size;
    ++wholeRecords_;
    size_ += size;
    return true;
}

bool OutputFile::flushBuffer() {
    if (used_ == 0) return true;
    std::size_t done = 0;
    bool ok;
    if (Injected(faults::Op::kFlush, target_)) {
        int e = errno;
        os::PutAll(fd_, buffer_.data(), used_ / 2, done);
        errno = e;
        ok = false;
    } else {
        ok = os::PutAll(fd_, buffer_.data(), used_, done);
    }
    if (ok) {
        whole_ += used_;
        wholeRecords_ += ends_.size();
    } else {
        // The records that went whole before the system refused the rest.
        std::uint32_t end = 0, n = 0;
        for (std::uint32_t e : ends_)
            if (e <= done) {
                end = e;
                ++n;
            }
        int e = errno;
        whole_ += end;
        wholeRecords_ += n;
        errno = e;
    }
    if (slot_ >= 0) gSlots[slot_].whole = whole_;
    used_ = 0;
    ends_.clear();
    return ok || failWith("write");
}

bool OutputFile::flush() { return fd_ >= 0 && !failed() && flushBuffer(); }

bool OutputFile::writeAt(long long at, const void *data, std::size_t size) {
    if (fd_ < 0 || failed() || !flushBuffer()) return false;
    if (Injected(faults::Op::kWrite, target_) || !os::PutAt(fd_, at, data, size)) return failWith("write");
    return true;
}

// Everything to the disk and checked: the bytes counted, the bytes the system holds.
bool OutputFile::finish(long long expectedSize) {
    if (failed() || !flushBuffer()) return false;
    if (expectedSize >= 0 && size_ != static_cast<std::uint64_t>(expectedSize)) {
        fail("'" + temp_ + "' holds " + std::to_string(size_) + " bytes where its counts give " +
             std::to_string(expectedSize));
        return false;
    }
    long long held = os::Size(fd_);
    if (held < 0 || static_cast<std::uint64_t>(held) != size_) {
        fail("'" + temp_ + "' holds " + std::to_string(held) + " bytes of the " + std::to_string(size_) + " written");
        return false;
    }
    if (Injected(faults::Op::kSync, target_) || !os::Sync(fd_)) return failWith("flush to the disk");
    return true;
}

void OutputFile::release() {
    if (slot_ >= 0) gSlots[slot_].state = kFree;
    slot_ = -1;
}

// The file stays in the registry until it is in place or removed, so that a second signal in
// between finds it; its descriptor leaves the registry before it is closed (a number the system
// may give again).
OutputFate OutputFile::commit(long long expectedSize, std::uint64_t headerRecords) {
    OutputFate fate = place(expectedSize, headerRecords);
    release();
    return fate;
}

OutputFate OutputFile::place(long long expectedSize, std::uint64_t headerRecords) {
    OutputFate fate;
    fate.target = target_;
    if (fd_ < 0) {
        fate.why = failure_.empty() ? "'" + target_ + "' was not written" : failure_;
        fate.earlier = Exists(target_);
        return fate;
    }
    bool ok = finish(expectedSize);
    if (slot_ >= 0) gSlots[slot_].fd = -1;
    const int fd = fd_;
    fd_ = -1;
    if (!ok) {
        if (kind_ == kStream) return cut(fate, fd, headerRecords);
        os::Close(fd);
        return dropped(fate);
    }
    const bool closed = os::Close(fd);
    if (Injected(faults::Op::kClose, target_) || !closed) {
        failWith("close");
        return kind_ == kStream ? cut(fate, -1, headerRecords) : dropped(fate);
    }
    fate.replaced = Exists(target_);
    std::string why;
    if (PutInPlace(temp_, target_, noReplace_, fate.path, why) == Moved::kOk) {
        fate.kind = fate.path == target_ ? OutputFate::kWritten : OutputFate::kBeside;
        fate.replaced = fate.replaced && fate.kind == OutputFate::kWritten;
        temp_.clear();
        return fate;
    }
    fate.replaced = false;
    fail(why);
    if (kind_ == kWhole) return dropped(fate);
    // Complete, but it stays under its temporary name: the user's data is never removed.
    fate.kind = OutputFate::kCut;
    fate.path = temp_;
    fate.why = failure_;
    fate.records = wholeRecords_ > headerRecords ? wholeRecords_ - headerRecords : 0;
    temp_.clear();
    return fate;
}

// Not committed: the temporary file goes, the target stays as it was.
OutputFate OutputFile::dropped(OutputFate fate) {
    fate.kind = OutputFate::kFailed;
    fate.why = failure_;
    fate.earlier = Exists(target_);
    os::Remove(temp_.c_str());
    temp_.clear();
    return fate;
}

// What reached the file whole is kept: cut at its last whole record, flushed, and put at the
// target when nothing stands there, else beside it (a cut file never replaces an earlier one).
OutputFate OutputFile::cut(OutputFate fate, int fd, std::uint64_t headerRecords) {
    if (wholeRecords_ < headerRecords) {
        // Not even the header: nothing of the data is in it.
        if (fd >= 0) os::Close(fd);
        return dropped(fate);
    }
    fate.why = failure_;
    if (fd >= 0) {
        os::Truncate(fd, whole_);
        os::Sync(fd);
        os::Close(fd);
    } else {
        os::TruncateName(temp_.c_str(), whole_);
    }
    fate.kind = OutputFate::kCut;
    fate.records = wholeRecords_ - headerRecords;
    std::string why;
    if (PutInPlace(temp_, target_, true, fate.path, why) != Moved::kOk) {
        fate.path = temp_;
        fate.why += "; " + why;
    }
    temp_.clear();
    return fate;
}

void OutputFile::discard() {
    if (slot_ >= 0) gSlots[slot_].fd = -1;
    if (fd_ >= 0) os::Close(fd_);
    fd_ = -1;
    if (!temp_.empty()) os::Remove(temp_.c_str());
    release();
    temp_.clear();
    buffer_.clear();
    used_ = 0;
    ends_.clear();
}

void FinishTemporariesAtOnce() {
    for (Slot &s : gSlots) {
        int expected = kLive;
        if (!s.state.compare_exchange_strong(expected, kFree)) continue;
        const int fd = s.fd;
        if (s.stream && s.whole > 0) {
            // As a cut file: at the target when nothing stands there, else beside it.
            if (fd >= 0) {
                os::Truncate(fd, s.whole);
                os::Close(fd);
            } else {
                os::TruncateName(s.temp, s.whole);
            }
            if (os::Move(s.temp, s.target, true) == Moved::kTaken) os::Move(s.temp, s.beside, true);
        } else {
            if (fd >= 0) os::Close(fd);
            os::Remove(s.temp);
        }
    }
}

// --- WriteByName ----------------------------------------------------------------------------------

bool WriteByName(const std::string &target, const std::function<bool(const std::string &path)> &writer, bool &replaced,
                 std::string &error) {
    std::string folder;
    for (int i = 0; i < kNameTries && folder.empty(); ++i) {
        std::string name = FreshName(target);
        os::Made made = os::CreateFolder(name.c_str());
        if (made == os::Made::kOk) folder = name;
        if (made == os::Made::kFailed) break;
    }
    if (folder.empty()) {
        error = "cannot write '" + target + "': check that its folder exists and is writable";
        return false;
    }
    std::string file = (fs::path(folder) / fs::path(target).filename()).string();
    bool ok = writer(file) && os::SyncByName(file.c_str());
    if (!ok) error = "cannot write '" + target + "' (through its temporary file '" + file + "'): check the disk";
    if (ok) {
        replaced = Exists(target);
        ok = os::Move(file.c_str(), target.c_str(), false) == Moved::kOk;
        if (!ok) error = "cannot rename '" + file + "' to '" + target + "': " + Reason();
    }
    std::error_code ec;
    fs::remove_all(fs::path(folder), ec);
    return ok;
}

// --- CheckTargets ---------------------------------------------------------------------------------

namespace {

// The same name once made absolute and normal.
bool SameName(const std::string &a, const std::string &b) {
    std::error_code ea, eb;
    fs::path pa = fs::absolute(fs::path(a), ea).lexically_normal(),
             pb = fs::absolute(fs::path(b), eb).lexically_normal();
    return !ea && !eb && pa == pb;
}

// Two targets are one file when their names are, or name one file (through a linked folder, a
// hard link). A symbolic link at a target is a name of its own: the output replaces the link,
// never what it points to, so two links to one file are two outputs.
bool SameTarget(const std::string &a, const std::string &b) {
    if (SameName(a, b)) return true;
    os::Identity ia = os::IdentityOf(a.c_str(), false), ib = os::IdentityOf(b.c_str(), false);
    return ia.known && ib.known && ia == ib;
}

// A target is an input when it is the very file the program reads: the input's links followed.
bool TargetIsInput(const std::string &target, const std::string &input) {
    if (SameName(target, input)) return true;
    os::Identity it = os::IdentityOf(target.c_str(), false), ii = os::IdentityOf(input.c_str(), true);
    return it.known && ii.known && it == ii;
}

bool CheckTarget(const std::string &t, bool noOverwrite, std::string &error) {
    switch (os::TypeOf(t.c_str())) {
    case os::Type::kFolder: error = "'" + t + "' is a folder: choose another --out"; return false;
    case os::Type::kOther:
        error = "'" + t +
                "' is a device, FIFO or socket (or a link to one), not a regular file: outputs are regular files, "
                "choose another name";
        return false;
    case os::Type::kNone:
    case os::Type::kRegular: break;
    }
    if (noOverwrite && Exists(t)) {
        error = "'" + t + "' exists and --no-overwrite was given: move it away or leave out --no-overwrite";
        return false;
    }
    OutputFile probe;
    if (!probe.open(t, error)) {
        error += ": check that the folder exists and is writable";
        return false;
    }
    return true;
}

}  // namespace

bool CheckTargets(const std::vector<std::string> &targets, const std::vector<std::string> &inputs, bool noOverwrite,
                  std::string &error) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string &t = targets[i];
        for (std::size_t j = 0; j < i; ++j)
            if (SameTarget(t, targets[j])) {
                error = "'" + t + "' is named for two outputs";
                return false;
            }
        for (const std::string &in : inputs)
            if (!in.empty() && TargetIsInput(t, in)) {
                error = "the output '" + t + "' is also an input ('" + in +
                        "'): choose another --out, --raw or --summary-json";
                return false;
            }
        if (!CheckTarget(t, noOverwrite, error)) return false;
    }
    return true;
}

// --- The seam's controls --------------------------------------------------------------------------

namespace faults {

const char *Name(Op op) {
    switch (op) {
    case Op::kWrite: return "write";
    case Op::kFlush: return "flush";
    case Op::kSync: return "fsync";
    case Op::kClose: return "close";
    case Op::kRename: return "rename";
    }
    return "?";
}

void Arm(std::uint64_t k, int error, const std::string &only) {
    gFaultAt = 0;
    gFaultOnly = only;
    gOperations = 0;
    gFaultFired = false;
    gFaultError = error;
    gFaultAt = k;
}

void Disarm() { gFaultAt = 0; }

Report Read() {
    Report r;
    r.operations = gOperations;
    r.fired = gFaultFired;
    r.op = static_cast<Op>(gFaultOp.load());
    return r;
}

}  // namespace faults

}  // namespace vexa::scan
