// The Win32 backend against the system's own objects (under Wine on Linux): named mutexes as the
// card lock needs them, the device namespace without the card's driver, and, in the simulator
// build, the simulated card behind the device calls.
#if defined(_WIN32)

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/host.h"
#include "vexa.h"
#if defined(VEXA_SIMULATOR)
#include "vexa_sim.h"
#endif

namespace {

using vexa::host::Handle;
using vexa::host::Host;

Host &Win32() { return vexa::host::Platform(); }

// A name no other test process uses, so that tests running side by side share no mutex.
std::string UniqueName(const char *what) {
    static std::atomic<int> counter{0};
    return std::string("vexa-test-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(counter.fetch_add(1));
}

// Whether another thread could take the mutex right now (it tries without waiting and gives the
// mutex straight back).
bool FreeForOtherThreads(Handle mutex) {
    DWORD result = WAIT_FAILED;
    std::thread([&] {
        result = WaitForSingleObject(mutex, 0);
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
    }).join();
    return result == WAIT_OBJECT_0;
}

class Win32Mutex : public ::testing::Test {
protected:
    void TearDown() override {
        for (Handle h : handles_) Win32().closeHandle(h);
    }
    Handle Create(const std::string &name) {
        Handle h = Win32().createMutex(name.c_str());
        EXPECT_NE(h, nullptr) << name;
        handles_.push_back(h);
        return h;
    }
    std::vector<Handle> handles_;
};

// The card lock is taken again by operations that call other operations (three holds deep):
// the owner's waits return at once, and the mutex is free only after the last release.
TEST_F(Win32Mutex, OwnerReentersAndOthersWaitUntilEveryHoldIsReleased) {
    Handle m = Create(UniqueName("reentry"));
    ASSERT_TRUE(FreeForOtherThreads(m));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Win32().waitForever(m), vexa::host::kWaitObject0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(FreeForOtherThreads(m)) << "free after " << i << " of 3 releases";
        EXPECT_NE(Win32().releaseMutex(m), 0);
    }
    EXPECT_TRUE(FreeForOtherThreads(m));
    // One release too many is refused: the thread no longer owns the mutex.
    EXPECT_EQ(Win32().releaseMutex(m), 0);
    EXPECT_EQ(Win32().getLastError(), 288u);  // ERROR_NOT_OWNER
}

// Cards opened under the same number share one lock through its name, across slots and
// processes; another name is another lock.
TEST_F(Win32Mutex, HandlesOfOneNameShareTheLock) {
    const std::string name = UniqueName("shared");
    Handle first = Create(name);
    Handle second = Create(name);
    Handle other = Create(UniqueName("other"));
    ASSERT_NE(first, second);

    EXPECT_EQ(Win32().waitForever(first), vexa::host::kWaitObject0);
    EXPECT_FALSE(FreeForOtherThreads(second));
    EXPECT_TRUE(FreeForOtherThreads(other));
    // The owner holds it through either handle.
    EXPECT_EQ(Win32().waitForever(second), vexa::host::kWaitObject0);
    EXPECT_NE(Win32().releaseMutex(second), 0);
    EXPECT_NE(Win32().releaseMutex(first), 0);
    EXPECT_TRUE(FreeForOtherThreads(second));
}

// Runs this test program again as a child process, with only the given (disabled) test and the
// environment variables set; returns the child's exit code (0: its test passed).
DWORD RunChildTest(const char *test, const std::string &mutexName, const char *expect) {
    char program[MAX_PATH];
    if (GetModuleFileNameA(nullptr, program, sizeof program) == 0) return 1000;
    std::string command = std::string("\"") + program + "\" --gtest_also_run_disabled_tests --gtest_filter=" + test;
    SetEnvironmentVariableA("VEXA_TEST_MUTEX_NAME", mutexName.c_str());
    SetEnvironmentVariableA("VEXA_TEST_EXPECT", expect);
    // The child's report would mix into this program's: it goes nowhere, its exit code tells.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessA(program, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &process);
    SetEnvironmentVariableA("VEXA_TEST_MUTEX_NAME", nullptr);
    SetEnvironmentVariableA("VEXA_TEST_EXPECT", nullptr);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!started) return 1001;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1002;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// Two processes that open cards under the same number share the lock: the name is global.
TEST_F(Win32Mutex, AnotherProcessSharesTheLockByName) {
    const std::string name = UniqueName("process");
    Handle m = Create(name);
    ASSERT_EQ(Win32().waitForever(m), vexa::host::kWaitObject0);
    EXPECT_EQ(RunChildTest("Win32MutexChild.DISABLED_TakesTheNamedMutex", name, "busy"), 0u);
    EXPECT_NE(Win32().releaseMutex(m), 0);
    EXPECT_EQ(RunChildTest("Win32MutexChild.DISABLED_TakesTheNamedMutex", name, "free"), 0u);
}

// The child's half: opens the mutex by name and tries to take it without waiting.
TEST(Win32MutexChild, DISABLED_TakesTheNamedMutex) {
    char name[256];
    char expect[16];
    ASSERT_GT(GetEnvironmentVariableA("VEXA_TEST_MUTEX_NAME", name, sizeof name), 0u);
    ASSERT_GT(GetEnvironmentVariableA("VEXA_TEST_EXPECT", expect, sizeof expect), 0u);
    Handle m = Win32().createMutex(name);
    ASSERT_NE(m, nullptr);
    DWORD result = WaitForSingleObject(m, 0);
    if (std::string(expect) == "busy") {
        EXPECT_EQ(result, static_cast<DWORD>(WAIT_TIMEOUT));
    } else {
        EXPECT_EQ(result, WAIT_OBJECT_0);
        Win32().releaseMutex(m);
    }
    Win32().closeHandle(m);
}

// A waiter blocked on the lock gets it when the owner lets go, not before.
TEST_F(Win32Mutex, WaiterGetsTheLockWhenTheOwnerReleasesIt) {
    const std::string name = UniqueName("waiter");
    Handle owner = Create(name);
    Handle waiterHandle = Create(name);
    ASSERT_EQ(Win32().waitForever(owner), vexa::host::kWaitObject0);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        EXPECT_EQ(Win32().waitForever(waiterHandle), vexa::host::kWaitObject0);
        got = true;
        Win32().releaseMutex(waiterHandle);
    });
    Win32().sleep(50);
    EXPECT_FALSE(got.load());
    EXPECT_NE(Win32().releaseMutex(owner), 0);
    waiter.join();
    EXPECT_TRUE(got.load());
}

// A thread that ended while holding the lock leaves it abandoned: the next waiter takes it, is
// told so, and owns it like any other take.
TEST_F(Win32Mutex, LockOfAThreadThatEndedIsTakenAsAbandoned) {
    Handle m = Create(UniqueName("abandoned"));
    std::thread([&] { EXPECT_EQ(Win32().waitForever(m), vexa::host::kWaitObject0); }).join();
    EXPECT_EQ(Win32().waitForever(m), vexa::host::kWaitAbandoned);
    EXPECT_FALSE(FreeForOtherThreads(m));
    EXPECT_NE(Win32().releaseMutex(m), 0);
    EXPECT_TRUE(FreeForOtherThreads(m));
    EXPECT_EQ(Win32().waitForever(m), vexa::host::kWaitObject0);
    EXPECT_NE(Win32().releaseMutex(m), 0);
}

TEST(Win32Host, ClosedOrForeignHandlesAreRefused) {
    Handle m = Win32().createMutex(UniqueName("closed").c_str());
    ASSERT_NE(m, nullptr);
    std::uint32_t returned = 7;
    unsigned char buffer[2] = {0, 0};
    // A mutex is no device.
    EXPECT_EQ(Win32().deviceIoControl(m, IOCTL_GET_FPGA_VERSION, nullptr, 0, buffer, sizeof buffer, &returned), 0);
    EXPECT_EQ(returned, 0u);
    EXPECT_NE(Win32().closeHandle(m), 0);
    EXPECT_EQ(Win32().closeHandle(m), 0);
    EXPECT_EQ(Win32().getLastError(), 6u);  // ERROR_INVALID_HANDLE
}

// The real clock: pauses of the library block the calling thread.
TEST(Win32Host, SleepPausesTheCallingThread) {
#if defined(VEXA_SIMULATOR)
    VexaSimReset();
    VexaSimUseVirtualClock(0);
#endif
    auto start = std::chrono::steady_clock::now();
    Win32().sleep(30);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Timer granularity may end a wait up to one tick early.
    EXPECT_GE(elapsed.count(), 20);
}

#if !defined(VEXA_SIMULATOR)

// Without the card's driver the device does not exist: opening it fails, and VexaOpen gives -1
// before it creates the card's lock.
TEST(Win32Device, AbsentDriverFailsTheOpen) {
    EXPECT_EQ(Win32().openDevice("\\\\.\\QV7200"), vexa::host::kInvalidHandle);
    EXPECT_EQ(Win32().getLastError(), 2u);  // ERROR_FILE_NOT_FOUND

    const int32_t number = static_cast<int32_t>(GetCurrentProcessId() % 100000 + 1000);
    const std::string lockName = "MUTEX_QV7200_" + std::to_string(number);
    VexaDllInit();
    EXPECT_EQ(VexaOpen(number, nullptr), -1);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, lockName.c_str()), nullptr) << "the failed open left its lock";
    uint16_t word = 0;
    EXPECT_EQ(VexaGetFPGAVersion(0, &word), 0);
}

#else

// The simulator build: the device calls reach the simulated card, everything else stays real.
TEST(Win32Device, SimulatedCardAnswersBehindTheDeviceCalls) {
    VexaSimReset();
    const unsigned opensBefore = VexaSimDeviceOpenCount();
    Handle device = Win32().openDevice("\\\\.\\QV7200");
    ASSERT_NE(device, vexa::host::kInvalidHandle);
    EXPECT_EQ(VexaSimDeviceOpenCount(), opensBefore + 1);

    unsigned char word[2] = {0xAA, 0xAA};
    std::uint32_t returned = 0;
    EXPECT_NE(Win32().deviceIoControl(device, IOCTL_GET_FPGA_VERSION, nullptr, 0, word, sizeof word, &returned), 0);
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(word[0] | word[1] << 8, 1);  // the simulated card's firmware word after reset
    EXPECT_EQ(VexaSimRequestCount(IOCTL_GET_FPGA_VERSION), 1u);

    // A request the card does not know fails with the card's error code.
    EXPECT_EQ(Win32().deviceIoControl(device, 0x9C402FFCu, nullptr, 0, nullptr, 0, &returned), 0);
    EXPECT_EQ(Win32().getLastError(), 1u);  // ERROR_INVALID_FUNCTION

    EXPECT_NE(Win32().closeHandle(device), 0);
    EXPECT_EQ(VexaSimDeviceOpenCount(), opensBefore);
    EXPECT_EQ(Win32().closeHandle(device), 0);
    EXPECT_EQ(VexaSimDeviceOpenCount(), opensBefore);
}

TEST(Win32Device, AbsentSimulatedCardFailsTheOpen) {
    VexaSimReset();
    VexaSimSetPresent(0);
    EXPECT_EQ(Win32().openDevice("\\\\.\\QV7200"), vexa::host::kInvalidHandle);
    EXPECT_EQ(Win32().getLastError(), 2u);  // ERROR_FILE_NOT_FOUND
    VexaSimReset();
}

#endif  // VEXA_SIMULATOR

}  // namespace

#endif  // _WIN32
