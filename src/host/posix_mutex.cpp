#include "host/posix_mutex.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "host/posix_handles.h"

#if defined(__SANITIZE_THREAD__)
#define VEXA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEXA_THREAD_SANITIZER 1
#endif
#endif

namespace vexa::host::posix {

namespace {

constexpr std::uint32_t kReady = 0x56584D31;  // "VXM1": the mutex in the object is initialised
constexpr std::size_t kMaxShmName = 240;      // below NAME_MAX, with room for the prefix
constexpr std::size_t kMaxNamespace = 64;     // of the prefix's namespace part

struct Shared {
    std::atomic<std::uint32_t> magic;
    pthread_mutex_t mutex;
    std::atomic<std::int32_t> ownerProcess;  // the process whose thread took the mutex last
};

// How long a close waits for a process that ended holding the mutex to finish ending.
constexpr int kEndingOwnerWaitMs = 2000;
constexpr unsigned long kTaskExiting = 0x4;  // PF_EXITING in the flags of /proc/<pid>/stat

// Reads what a /proc file holds, up to size - 1 bytes, NUL-terminated: the length, or -1 when
// it cannot be opened or read. Plain reads, never a stream that throws: a task of an ending
// process vanishes from /proc at any moment, also between the open and the read (ESRCH).
ssize_t ReadProcFile(const char *path, char *buffer, std::size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t length = 0;
    while (length + 1 < size) {
        const ssize_t n = read(fd, buffer + length, size - 1 - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return -1;
        }
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
    }
    close(fd);
    buffer[length] = '\0';
    return static_cast<ssize_t>(length);
}

// True when every thread of process pid has begun to end, or is gone: then its files, and with
// them its locks on the object, go away within moments. False while any thread lives on. A
// thread whose stat vanished, or reads short, is gone. Allocates nothing: it runs as the last
// handle of a mutex is closed, where nothing may throw.
bool ProcessIsEnding(pid_t pid) {
    char tasks[64];
    std::snprintf(tasks, sizeof tasks, "/proc/%d/task", static_cast<int>(pid));
    DIR *dir = opendir(tasks);
    if (dir == nullptr) return errno == ENOENT || errno == ESRCH;
    bool ending = true;
    // One line: pid, the name in parentheses (at most 64 bytes), then numbers; the fields read
    // here come early in it.
    char text[1024];
    char path[sizeof tasks + sizeof(dirent::d_name) + 8];
    // readdir is unsafe only on a stream shared between threads; this one is the call's own.
    while (const dirent *e = readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
        if (e->d_name[0] == '.') continue;
        std::snprintf(path, sizeof path, "%s/%s/stat", tasks, e->d_name);
        if (ReadProcFile(path, text, sizeof text) <= 0) continue;
        // After the name in parentheses: state, ppid, pgrp, session, tty, tpgid, flags.
        const char *nameEnd = std::strrchr(text, ')');
        if (nameEnd == nullptr) continue;
        char state = 0;
        unsigned long flags = 0;
        if (std::sscanf(nameEnd + 1, " %c %*d %*d %*d %*d %*d %lu", &state, &flags) != 2) continue;
        if (state != 'Z' && state != 'X' && (flags & kTaskExiting) == 0) {
            ending = false;
            break;
        }
    }
    closedir(dir);
    return ending;
}

// Waits, for kEndingOwnerWaitMs at most, until a process that has begun to end is gone (its
// files closed). False when it is not ending or does not end in time.
bool AwaitEnd(pid_t pid) {
    if (pid <= 0 || pid == getpid() || !ProcessIsEnding(pid)) return false;
#if defined(SYS_pidfd_open)
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return errno == ESRCH;  // gone and reaped already
    // Readable once the process has ended, its files closed.
    pollfd p{pidfd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, kEndingOwnerWaitMs);
    } while (ready < 0 && errno == EINTR);
    close(pidfd);
    return ready > 0;
#else
    return false;
#endif
}

bool InitMutex(pthread_mutex_t *m, bool processShared) {
    pthread_mutexattr_t a;
    if (pthread_mutexattr_init(&a) != 0) return false;
    bool ok = pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_setpshared(&a, processShared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE) ==
                  0 &&
              pthread_mutex_init(m, &a) == 0;
    pthread_mutexattr_destroy(&a);
    return ok;
}

// A one-byte open-file-description lock; waits when `wait`, else fails at once when taken.
bool ByteLock(int fd, short type, off_t byte, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

constexpr off_t kSetupByte = 0;
constexpr off_t kHandleByte = 1;

std::uint32_t ErrorOfErrno(int e) {
    switch (e) {
    case EACCES: case EPERM: return kErrorAccessDenied;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case ENOMEM: case ENOSPC: case EMFILE: case ENFILE: return kErrorNotEnoughMemory;
    default: return kErrorGenFailure;
    }
}

// One process's view of one mutex, shared by all of its handles to the name, so that a hold
// taken through one handle and given back through another is counted once.
class Mapping {
public:
    Shared *shared = nullptr;
    // The thread of this process that owns the mutex, if any, and its holds (touched by the
    // owner only). While a thread owns it the mapping is never unmapped: the owning thread's
    // list of robust mutexes points into it.
    std::atomic<std::thread::id> owner{};
    int depth = 0;
    // The other process whose thread ended holding the mutex, as found when it was taken over:
    // it may still be ending, its handle not yet gone, when this process closes the last handle.
    std::atomic<pid_t> endedOwner{0};

    bool held() const { return owner.load() != std::thread::id(); }

    static std::shared_ptr<Mapping> Unnamed() {
        auto m = std::make_shared<Mapping>();
        m->shared = new Shared{};
        if (!InitMutex(&m->shared->mutex, false)) {
            delete m->shared;
            m->shared = nullptr;
            SetLastError(kErrorNotEnoughMemory);
            return nullptr;
        }
        return m;
    }

    static std::shared_ptr<Mapping> Named(const std::string &shmName);

    bool named() const { return fd_ >= 0; }
    const std::string &shmName() const { return shmName_; }

    ~Mapping() {
        if (shared == nullptr || held()) return;  // left mapped while a thread owns it
        if (fd_ < 0) {
            pthread_mutex_destroy(&shared->mutex);
            delete shared;
            return;
        }
        // The last handle anywhere takes the name away, as the system does with a named mutex.
        // A process whose thread ended holding the mutex passes it on before its files close,
        // so its handle may outlast the wait that took the mutex over: once it has ended, this
        // may be the last handle after all.
        ByteLock(fd_, F_WRLCK, kSetupByte, true);
        bool last = ByteLock(fd_, F_WRLCK, kHandleByte, false);
        if (!last && AwaitEnd(endedOwner.load())) last = ByteLock(fd_, F_WRLCK, kHandleByte, false);
        if (last) shm_unlink(shmName_.c_str());
        munmap(shared, sizeof(Shared));
        close(fd_);  // drops this description's locks
    }

private:
    int fd_ = -1;
    std::string shmName_;
};

std::shared_ptr<Mapping> Mapping::Named(const std::string &shmName) {
    // A few rounds at most: a round is repeated only when the object found was taken away
    // by its last user between opening and locking it.
    for (int round = 0; round < 1000; ++round) {
        int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            SetLastError(ErrorOfErrno(errno));
            return nullptr;
        }
        struct stat st {};
        if (!ByteLock(fd, F_WRLCK, kSetupByte, true) || fstat(fd, &st) != 0) {
            SetLastError(ErrorOfErrno(errno));
            close(fd);
            return nullptr;
        }
        if (st.st_nlink == 0) {  // unlinked meanwhile: open the name again
            close(fd);
            continue;
        }
        void *p = MAP_FAILED;
        if ((st.st_size >= static_cast<off_t>(sizeof(Shared)) || ftruncate(fd, sizeof(Shared)) == 0))
            p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            SetLastError(ErrorOfErrno(errno));
            close(fd);
            return nullptr;
        }
        auto *s = static_cast<Shared *>(p);
        // With no other handle alive anywhere the mutex starts afresh: whatever a process that
        // ended without closing left in it is gone, as the system's mutex would be.
        bool alone = ByteLock(fd, F_WRLCK, kHandleByte, false);
        if (alone || s->magic.load(std::memory_order_acquire) != kReady) {
            if (!InitMutex(&s->mutex, true)) {
                munmap(p, sizeof(Shared));
                close(fd);
                SetLastError(kErrorNotEnoughMemory);
                return nullptr;
            }
            s->ownerProcess.store(0);
            s->magic.store(kReady, std::memory_order_release);
        }
        ByteLock(fd, F_RDLCK, kHandleByte, false);  // this process now holds a handle
        ByteLock(fd, F_UNLCK, kSetupByte, false);
        auto m = std::make_shared<Mapping>();
        m->shared = s;
        m->fd_ = fd;
        m->shmName_ = shmName;
        return m;
    }
    SetLastError(kErrorGenFailure);
    return nullptr;
}

// This process's mappings by shared-memory name: those its handles use, and those whose last
// handle was closed while a thread of this process still held the mutex. A parked mapping is
// taken up again when the name is opened anew, so that the holder can still give the mutex
// back and the last close still takes the name away.
std::mutex cacheMutex;
std::map<std::string, std::weak_ptr<Mapping>> cache;
std::map<std::string, std::shared_ptr<Mapping>> parked;

class MutexObject : public Object {
public:
    explicit MutexObject(std::shared_ptr<Mapping> m) : mapping(std::move(m)) {}
    ~MutexObject() override {
        if (!mapping->named() || !mapping->held()) return;
        // Nothing may leave a destructor: without the memory to park it, the mapping is left
        // mapped (it never is unmapped while held), as if its holder had never given it back.
        try {
            std::lock_guard<std::mutex> g(cacheMutex);
            if (mapping.use_count() == 1) parked[mapping->shmName()] = mapping;
        } catch (...) {  // NOLINT(bugprone-empty-catch)
        }
    }
    std::shared_ptr<Mapping> mapping;
};

std::shared_ptr<Mapping> OpenNamed(const std::string &shmName) {
    std::lock_guard<std::mutex> g(cacheMutex);
    std::weak_ptr<Mapping> &slot = cache[shmName];
    std::shared_ptr<Mapping> m = slot.lock();  // a parked mapping is still in the cache
    parked.erase(shmName);                     // and held by the new handle from now on
    if (m) return m;
    m = Mapping::Named(shmName);
    if (m) {
        slot = m;
    } else {
        cache.erase(shmName);
    }
    return m;
}

}  // namespace

std::string NamespacePrefix(const char *space) {
    std::string out = "/vexa-";
    if (space == nullptr || *space == '\0') return out + "mutex-";
    if (std::strlen(space) > kMaxNamespace) return std::string();
    for (const char *p = space; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) return std::string();
        out += static_cast<char>(c);
    }
    return out + "-mutex-";
}

std::string SharedMemoryName(const char *name) {
    static const char kHex[] = "0123456789ABCDEF";
    // Read once: every handle of the process lives in the same namespace. The library never
    // changes the environment, so the read races with nothing of its own.
    static const std::string prefix =
        NamespacePrefix(std::getenv("VEXA_OBJECT_NAMESPACE"));  // NOLINT(concurrency-mt-unsafe)
    if (prefix.empty()) return std::string();
    std::string out = prefix;
    for (const char *p = name; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        if (out.size() > kMaxShmName) return std::string();
    }
    return out;
}

Handle CreateMutex(const char *name) {
    std::shared_ptr<Mapping> m;
    if (name == nullptr || *name == '\0') {
        m = Mapping::Unnamed();
    } else {
        std::string shmName = SharedMemoryName(name);
        if (shmName.empty()) {
            SetLastError(kErrorFilenameExcedRange);
            return 0;
        }
        m = OpenNamed(shmName);
    }
    if (!m) return 0;
    Handle h = AddObject(std::make_shared<MutexObject>(std::move(m)));
    if (h == 0) SetLastError(kErrorNotEnoughMemory);
    return h;
}

namespace {

// pthread_mutex_lock, as a series of waits of kLostWakeRetryNs each. When a process ends holding
// a robust mutex the kernel marks it abandoned and wakes one waiter; if that waiter is itself
// killed before it takes the mutex (a process killed while it waits, as happens when a program
// and its helpers are killed together), the wake-up is lost and every other waiter would sleep
// on a mutex that nobody holds. Each timed wait looks at the mutex again, so a lost wake-up
// costs one period at most; a mutex that is really held costs one wake-up per period.
constexpr long kLostWakeRetryNs = 100000000;  // 100 ms, below a second

int LockRobust(pthread_mutex_t *mutex) {
#if defined(VEXA_THREAD_SANITIZER)
    // ThreadSanitizer follows an abandoned mutex taken over by trylock but not by timedlock:
    // under it the wait polls with trylock instead.
    for (;;) {
        const int rc = pthread_mutex_trylock(mutex);
        if (rc != EBUSY) return rc;
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
#else
    for (;;) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_nsec += kLostWakeRetryNs;
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_nsec -= 1000000000;
            ++deadline.tv_sec;
        }
        const int rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
        if (rc != ETIMEDOUT) return rc;
    }
#endif
}

}  // namespace

std::uint32_t WaitForever(Handle mutex) {
    auto obj = Find<MutexObject>(mutex);
    if (!obj) {
        SetLastError(kErrorInvalidHandle);
        return kWaitFailed;
    }
    Mapping &m = *obj->mapping;
    const std::thread::id self = std::this_thread::get_id();
    int rc = LockRobust(&m.shared->mutex);
    if (rc == 0) {
        if (m.owner.load() == self) {
            ++m.depth;
        } else {
            m.owner.store(self);
            m.depth = 1;
            m.shared->ownerProcess.store(getpid());
        }
        return kWaitObject0;
    }
    if (rc == EOWNERDEAD) {
        // The owner ended holding it: the lock is ours now, with one hold, and usable again.
        pthread_mutex_consistent(&m.shared->mutex);
        const pid_t ended = m.shared->ownerProcess.exchange(getpid());
        if (ended != getpid()) m.endedOwner.store(ended);
        m.owner.store(self);
        m.depth = 1;
        return kWaitAbandoned;
    }
    SetLastError(rc == EAGAIN ? kErrorNotEnoughMemory : kErrorGenFailure);
    return kWaitFailed;
}

int ReleaseMutex(Handle mutex) {
    auto obj = Find<MutexObject>(mutex);
    if (!obj) {
        SetLastError(kErrorInvalidHandle);
        return 0;
    }
    Mapping &m = *obj->mapping;
    const std::thread::id self = std::this_thread::get_id();
    // Only the owner unlocks: an unlock by another thread is refused here, not left to the
    // pthread mutex.
    if (m.owner.load() != self) {
        SetLastError(kErrorNotOwner);
        return 0;
    }
    const bool last = --m.depth == 0;
    if (last) m.owner.store(std::thread::id());  // before the unlock: afterwards another may own it
    if (pthread_mutex_unlock(&m.shared->mutex) != 0) {
        m.owner.store(self);
        ++m.depth;
        SetLastError(kErrorNotOwner);
        return 0;
    }
    return 1;
}

}  // namespace vexa::host::posix
