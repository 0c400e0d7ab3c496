// The POSIX backend: its handle table, the simulated device behind it, and named mutexes.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "host/posix_handles.h"
#include "host/posix_mutex.h"
#include "vexa_sim.h"

using namespace vexa;
using namespace vexa::host;

namespace {

// Its destructor sets a flag owned by the test, which shows the exact moment the last shared
// pointer to the object goes. Only the flag's address is kept, so the flag must outlive the
// object.
struct Thing : posix::Object {
    explicit Thing(bool *gone) : gone_(gone) {}
    ~Thing() override { *gone_ = true; }
    bool *gone_;
};
// Differs from Thing only in its type, so looking a Thing up as Other exercises the type check
// alone.
struct Other : posix::Object {};

TEST(BoardPosixHandles, HandlesAreDistinctValidNumbersAndCloseReleasesTheObject) {
    bool gone[3] = {false, false, false};
    std::set<std::uint32_t> seen;
    Handle h[3];
    for (int i = 0; i < 3; ++i) {
        h[i] = posix::AddObject(std::make_shared<Thing>(&gone[i]));
        EXPECT_NE(HandleValue(h[i]), 0u);
        EXPECT_NE(h[i], kInvalidHandle);
        EXPECT_TRUE(seen.insert(HandleValue(h[i])).second);
    }
    EXPECT_TRUE(posix::Find<Thing>(h[1]));
    EXPECT_FALSE(posix::Find<Other>(h[1]));  // a handle of another kind
    // From here the object has two owners, the handle table and this pointer, so removing its
    // handle below must not destroy it.
    auto held = posix::Find<Thing>(h[2]);
    EXPECT_EQ(Platform().closeHandle(h[0]), 1);
    EXPECT_TRUE(gone[0]);
    // Nothing is added to the table between the two closes, so the number cannot have passed to a
    // new object and the second close must fail.
    EXPECT_EQ(Platform().closeHandle(h[0]), 0);
    EXPECT_EQ(Platform().getLastError(), posix::kErrorInvalidHandle);
    EXPECT_FALSE(posix::FindObject(h[0]));
    EXPECT_TRUE(posix::RemoveObject(h[2]));
    EXPECT_FALSE(gone[2]);  // still in use by this call
    held.reset();
    EXPECT_TRUE(gone[2]);
    EXPECT_TRUE(posix::RemoveObject(h[1]));
    // A refused add gives the default handle, as a failed createMutex does; a failed openDevice
    // gives kInvalidHandle instead.
    EXPECT_EQ(posix::AddObject(nullptr), Handle{});
}

TEST(BoardPosixHandles, TheLastErrorBelongsToEachThread) {
    posix::SetLastError(5);
    // The new thread must start at 0 although its creator has just stored 5, and its own 6 must
    // not reach the creator, which still reads 5 after the join.
    std::thread([] {
        EXPECT_EQ(posix::LastError(), 0u);
        posix::SetLastError(6);
    }).join();
    EXPECT_EQ(Platform().getLastError(), 5u);
}

#if defined(VEXA_SIMULATOR)
TEST(BoardPosixDevice, OnlyTheCardsDeviceNameOpensAndEachHandleIsOneOpen) {
    VexaSimReset();
    // The count is taken as a baseline, so the checks below hold whatever it starts at: two more
    // after two opens, and back to it once both are closed.
    unsigned before = VexaSimDeviceOpenCount();
    EXPECT_EQ(Platform().openDevice("\\\\.\\QV7201"), kInvalidHandle);
    EXPECT_EQ(Platform().getLastError(), posix::kErrorFileNotFound);
    EXPECT_EQ(Platform().openDevice(nullptr), kInvalidHandle);
    Handle a = Platform().openDevice("\\\\.\\QV7200");
    Handle b = Platform().openDevice("\\\\.\\QV7200");
    ASSERT_NE(a, kInvalidHandle);
    ASSERT_NE(b, kInvalidHandle);
    EXPECT_EQ(VexaSimDeviceOpenCount(), before + 2);
    VexaSimSelectCard(2);  // the card the next open would bind
    // Set only after a and b are open: a new open must now fail, while the request on a, already
    // open, still succeeds.
    VexaSimSetPresent(0);
    EXPECT_EQ(Platform().openDevice("\\\\.\\QV7200"), kInvalidHandle);
    std::uint32_t returned = 0;
    EXPECT_NE(Platform().deviceIoControl(a, IOCTL_RESET_BOARD, nullptr, 0, nullptr, 0, &returned), 0);
    // A mutex handle is a live handle of the wrong kind, so the request must be refused by kind
    // and not merely because the number is unknown. The same closeHandle then accepts it.
    Handle m = Platform().createMutex(nullptr);
    EXPECT_EQ(Platform().deviceIoControl(m, IOCTL_RESET_BOARD, nullptr, 0, nullptr, 0, &returned), 0);
    EXPECT_EQ(Platform().getLastError(), posix::kErrorInvalidHandle);
    EXPECT_EQ(Platform().closeHandle(m), 1);
    EXPECT_EQ(Platform().closeHandle(a), 1);
    EXPECT_EQ(Platform().closeHandle(b), 1);
    EXPECT_EQ(VexaSimDeviceOpenCount(), before);
    VexaSimReset();
}

TEST(BoardPosixDevice, SleepPausesTheCardsVirtualClock) {
    VexaSimReset();
    // Must come before the sleep: on the virtual clock the minute is only counted, which is also
    // why the elapsed time can be compared exactly.
    VexaSimUseVirtualClock(1);
    Platform().sleep(60000);
    EXPECT_EQ(VexaSimElapsedMs(), 60000u);
    VexaSimReset();
}
#endif

// A name of this test process, so that parallel runs do not meet.
std::string TestName(const char *what) { return std::string("vexa-test-") + what + "-" + std::to_string(getpid()); }

// Looks for the mutex's file in /dev/shm, where Linux shows POSIX shared memory. The mapped name
// already begins with a slash, so it is appended directly. The name must be one that can be
// mapped: a refused one becomes "" and the path would be the directory itself, which exists.
bool SharedObjectExists(const std::string &name) {
    struct stat st {};
    return stat(("/dev/shm" + posix::SharedMemoryName(name.c_str())).c_str(), &st) == 0;
}

TEST(BoardPosixMutex, SharedMemoryNamesAreEscapedAndDistinct) {
    // The expected prefix follows the environment, so the test holds in whichever namespace the
    // run uses. An empty prefix means the namespace was refused, and the expectations below would
    // then be meaningless.
    const std::string prefix = posix::NamespacePrefix(std::getenv("VEXA_OBJECT_NAMESPACE"));
    ASSERT_FALSE(prefix.empty());
    EXPECT_EQ(posix::SharedMemoryName("MUTEX_QV7200_-1"), prefix + "MUTEX_QV7200_-1");
    EXPECT_EQ(posix::SharedMemoryName("a/b"), prefix + "a%2Fb");
    // The percent sign is itself escaped, to %25. Otherwise "a/b" and "a%2Fb" would both become
    // "a%2Fb", and two different mutexes would share one object.
    EXPECT_EQ(posix::SharedMemoryName("a%2Fb"), prefix + "a%252Fb");
    EXPECT_EQ(posix::SharedMemoryName("../x"), prefix + "%2E%2E%2Fx");
    EXPECT_EQ(posix::SharedMemoryName("Global\\M \xE9"), prefix + "Global%5CM%20%E9");
    // Each slash grows to three characters, so 200 become 600, past the 255 bytes Linux allows a
    // file name, though the raw name would fit. The length that counts is the escaped one.
    const std::string tooLong(200, '/');
    EXPECT_EQ(posix::SharedMemoryName(tooLong.c_str()), "");
    EXPECT_EQ(Platform().createMutex(tooLong.c_str()), Handle{});
    EXPECT_EQ(Platform().getLastError(), posix::kErrorFilenameExcedRange);
}

TEST(BoardPosixMutex, NamespacesKeepNamesApartAndRefuseOddCharacters) {
    const struct {
        const char *space;
        const char *prefix;
    } cases[] = {
        {nullptr, "/vexa-mutex-"},  // machine-wide, as on Windows
        {"", "/vexa-mutex-"},
        {"run_7", "/vexa-run_7-mutex-"},
        {"a/b", ""},  // would reach outside the shared-memory namespace
        {"a-mutex", ""},  // with "-", names in "a-mutex" could meet names in "a"
        {"x y", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(posix::NamespacePrefix(c.space), c.prefix) << (c.space ? c.space : "(null)");
    // The longest namespace accepted is 64 characters; with 65 the result is the empty prefix that
    // stands for refusal.
    EXPECT_EQ(posix::NamespacePrefix(std::string(65, 'n').c_str()), "");
    EXPECT_NE(posix::NamespacePrefix(std::string(64, 'n').c_str()), "");
}

TEST(BoardPosixMutex, HandlesOfOneNameShareOneReentrantLock) {
    const std::string name = TestName("share");
    Handle a = Platform().createMutex(name.c_str());
    Handle b = Platform().createMutex(name.c_str());
    ASSERT_NE(a, Handle{});
    ASSERT_NE(b, Handle{});
    EXPECT_NE(a, b);
    EXPECT_EQ(Platform().waitForever(a), kWaitObject0);
    EXPECT_EQ(Platform().waitForever(b), kWaitObject0);  // re-entry, through either handle
    std::atomic<bool> entered{false};
    std::thread other([&] {
        EXPECT_EQ(Platform().releaseMutex(a), 0);  // not its owner
        EXPECT_EQ(Platform().getLastError(), posix::kErrorNotOwner);
        // Blocks until the main thread has given back both of its holds. The lock is then taken
        // through b and released through a, since ownership belongs to the thread and not to the
        // handle.
        EXPECT_EQ(Platform().waitForever(b), kWaitObject0);
        entered = true;
        EXPECT_EQ(Platform().releaseMutex(a), 1);
    });
    // Gives the other thread time to reach its wait. If it is slow, entered is still false, so the
    // check can miss an error but cannot fail by chance.
    for (int i = 0; i < 10000; ++i) std::this_thread::yield();
    EXPECT_FALSE(entered.load());
    EXPECT_EQ(Platform().releaseMutex(b), 1);
    EXPECT_FALSE(entered.load());  // one hold still left
    EXPECT_EQ(Platform().releaseMutex(a), 1);
    other.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(Platform().releaseMutex(a), 0);
    EXPECT_TRUE(SharedObjectExists(name));
    EXPECT_EQ(Platform().closeHandle(a), 1);
    EXPECT_TRUE(SharedObjectExists(name));
    EXPECT_EQ(Platform().closeHandle(b), 1);
    EXPECT_FALSE(SharedObjectExists(name));  // gone with its last handle
    EXPECT_EQ(Platform().waitForever(a), kWaitFailed);
    EXPECT_EQ(Platform().getLastError(), posix::kErrorInvalidHandle);
}

TEST(BoardPosixMutex, DifferentNamesAndUnnamedMutexesAreIndependent) {
    const std::string x = TestName("x"), y = TestName("y");
    Handle hx = Platform().createMutex(x.c_str());
    Handle hy = Platform().createMutex(y.c_str());
    Handle u1 = Platform().createMutex(nullptr);
    Handle u2 = Platform().createMutex("");
    // The empty name must count as unnamed, like null. If u1 and u2 were one lock, the thread
    // below would wait forever on u2 while this thread holds u1, and the test would hang in the
    // join.
    ASSERT_TRUE(hx && hy && u1 && u2);
    for (Handle h : {hx, u1}) EXPECT_EQ(Platform().waitForever(h), kWaitObject0);
    std::thread([&] {
        for (Handle h : {hy, u2}) {
            EXPECT_EQ(Platform().waitForever(h), kWaitObject0);
            EXPECT_EQ(Platform().releaseMutex(h), 1);
        }
    }).join();
    for (Handle h : {hx, u1}) EXPECT_EQ(Platform().releaseMutex(h), 1);
    for (Handle h : {hx, hy, u1, u2}) EXPECT_EQ(Platform().closeHandle(h), 1);
}

TEST(BoardPosixMutex, AThreadThatEndsHoldingTheLockLeavesItAbandoned) {
    const std::string name = TestName("abandon");
    for (const char *n : {name.c_str(), static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(n ? "named" : "unnamed");
        Handle h = Platform().createMutex(n);
        ASSERT_NE(h, Handle{});
        // Takes the lock twice and ends without a release. The join makes sure the thread is gone
        // before the next wait, which must then report the abandonment and still grant the lock.
        std::thread([&] {
            EXPECT_EQ(Platform().waitForever(h), kWaitObject0);
            EXPECT_EQ(Platform().waitForever(h), kWaitObject0);
        }).join();
        EXPECT_EQ(Platform().waitForever(h), kWaitAbandoned);
        EXPECT_EQ(Platform().releaseMutex(h), 1);  // one hold: the dead owner's are gone
        EXPECT_EQ(Platform().releaseMutex(h), 0);
        // Abandonment is reported once: after the new owner's normal release, the next wait from
        // another thread is an ordinary success.
        std::thread([&] {
            EXPECT_EQ(Platform().waitForever(h), kWaitObject0);
            EXPECT_EQ(Platform().releaseMutex(h), 1);
        }).join();
        EXPECT_EQ(Platform().closeHandle(h), 1);
    }
}

TEST(BoardPosixMutex, AHandleClosedWhileItsMutexIsHeldLeavesTheHolderSafe) {
    const std::string name = TestName("held");
    Handle h = Platform().createMutex(name.c_str());
    ASSERT_EQ(Platform().waitForever(h), kWaitObject0);
    // Closing the only handle does not release the lock; the hold stays with this thread.
    EXPECT_EQ(Platform().closeHandle(h), 1);
    // The owner can still take and give back other robust locks, which walks its list of held
    // robust mutexes: the closed one must still be mapped.
    Handle other = Platform().createMutex(TestName("other").c_str());
    EXPECT_EQ(Platform().waitForever(other), kWaitObject0);
    EXPECT_EQ(Platform().releaseMutex(other), 1);
    // Opened again, it is still this thread's, with the hold taken before the close.
    Handle again = Platform().createMutex(name.c_str());
    EXPECT_EQ(Platform().waitForever(again), kWaitObject0);
    // Two holds are now counted, the one from before the close and the one just taken, so two
    // releases succeed and the third is refused.
    EXPECT_EQ(Platform().releaseMutex(again), 1);
    EXPECT_EQ(Platform().releaseMutex(again), 1);
    EXPECT_EQ(Platform().releaseMutex(again), 0);
    EXPECT_EQ(Platform().closeHandle(again), 1);
    EXPECT_EQ(Platform().closeHandle(other), 1);
    EXPECT_FALSE(SharedObjectExists(name));  // given back, so the last close took the name away
}

}  // namespace

#endif  // !_WIN32
