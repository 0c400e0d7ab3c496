// Opening and closing the card through the device: five slots and the sixth open, a second
// process beside this one, and the card gone (the driver stopped).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "card/card_fixture.h"
#include "host/host.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
extern char **environ;
#endif

namespace {

using vexa::test::CardTest;
using vexa::test::Device;

constexpr int32_t kSharedNumber = 7;
constexpr uint16_t kChildRegister = 0x55;
constexpr uint16_t kChildValue = 0x1234;
const char kChildVariable[] = "VEXA_CARD_CHILD";

// Runs this program again with only the child's (disabled) test; returns its exit code.
int RunChild() {
    const std::string filter = "--gtest_filter=CardOpenChild.DISABLED_OpensTheCardAndWrites";
#if defined(_WIN32)
    char program[MAX_PATH];
    if (GetModuleFileNameA(nullptr, program, sizeof program) == 0) return 1000;
    std::string command = std::string("\"") + program + "\" --gtest_also_run_disabled_tests " + filter;
    SetEnvironmentVariableA(kChildVariable, "1");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessA(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableA(kChildVariable, nullptr);
    if (!started) return 1001;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1002;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
#else
    std::string all = "--gtest_also_run_disabled_tests";
    std::string f = filter;
    std::string env = std::string(kChildVariable) + "=1";
    std::vector<char *> envp;
    for (char **e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(env.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char *argv[] = {self, all.data(), f.data(), nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, self, nullptr, nullptr, argv, envp.data()) != 0) return 1001;
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1002;
#endif
}

// The second process's side: opens the card under the same number, writes a register, closes.
TEST(CardOpenChild, DISABLED_OpensTheCardAndWrites) {
    if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "runs only as CardOpen's second process";
    VexaDllInit();
    const int32_t card = VexaOpen(kSharedNumber, nullptr);
    ASSERT_GE(card, 0);
    EXPECT_EQ(VexaWriteWord(static_cast<uint32_t>(card), kChildRegister, kChildValue), 1);
    EXPECT_EQ(VexaClose(static_cast<uint32_t>(card)), 1);
}

using CardOpen = CardTest;

TEST_F(CardOpen, FiveSlotsTakeTheCardAndTheSixthOpenFails) {
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(VexaOpen(i, nullptr), i);
    EXPECT_EQ(Device().openCount(), opensBefore_ + 5);
    EXPECT_EQ(VexaOpen(5, nullptr), -1);
    EXPECT_EQ(Device().openCount(), opensBefore_ + 5) << "the sixth open kept its device handle";
    // Each open reset the card and read its firmware word; the sixth sent nothing.
    size_t resets = 0;
    for (const vexa::test::LoggedRequest &r : NewRequests()) resets += r.code == IOCTL_RESET_BOARD;
    EXPECT_EQ(resets, 5u);
    EXPECT_EQ(VexaClose(2), 1);
    EXPECT_EQ(VexaClose(2), 0);
    EXPECT_EQ(Device().openCount(), opensBefore_ + 4);
    EXPECT_EQ(VexaOpen(9, nullptr), 2);  // the first free slot
}

// The device is opened for reading and writing, unshared and unbuffered. Windows hands the
// driver the access after mapping GENERIC_READ | GENERIC_WRITE to the file rights; Wine hands it
// none (0), so the access is checked only where the driver was told it.
TEST_F(CardOpen, TheDeviceIsOpenedForReadAndWriteUnsharedAndUnbuffered) {
    OpenCard();
    const std::optional<vexa::test::OpenParameters> open = Device().lastOpen();
    if (!open) GTEST_SKIP() << "the " << Device().name() << " does not see how it is opened";
    std::printf("open as received: access 0x%08X, share 0x%X, options 0x%08X\n",
                static_cast<unsigned>(open->desiredAccess), static_cast<unsigned>(open->shareAccess),
                static_cast<unsigned>(open->createOptions));
    EXPECT_EQ(open->shareAccess, 0u);
    EXPECT_NE(open->createOptions & 0x8u, 0u);                                  // FILE_NO_INTERMEDIATE_BUFFERING
    const std::uint32_t read = 0x80000000u | 0x1u, write = 0x40000000u | 0x2u;  // generic or FILE_*_DATA
    if (open->desiredAccess != 0) {
        EXPECT_NE(open->desiredAccess & read, 0u);
        EXPECT_NE(open->desiredAccess & write, 0u);
    }
}

TEST_F(CardOpen, ASecondProcessOpensTheCardBesideThisOne) {
    const uint32_t card = OpenCard(kSharedNumber);
    EXPECT_EQ(RunChild(), 0);
    if (Device().sharedAcrossProcesses()) {
        EXPECT_EQ(Register(kChildRegister), kChildValue);
    }
    EXPECT_EQ(VexaResetBoard(card), 1);  // this process's card is still open
    EXPECT_EQ(VexaClose(card), 1);
}

TEST_F(CardOpen, WithoutTheCardTheOpenFailsWithFileNotFound) {
    ASSERT_TRUE(Device().setPresent(false));
    EXPECT_EQ(VexaOpen(0, nullptr), -1);
    EXPECT_EQ(vexa::host::Platform().getLastError(), 2u);  // ERROR_FILE_NOT_FOUND
    uint16_t word = 0;
    EXPECT_EQ(VexaGetFPGAVersion(0, &word), 0);
    ASSERT_TRUE(Device().setPresent(true));
    opensBefore_ = Device().openCount();
    const uint32_t card = OpenCard();
    EXPECT_EQ(VexaGetFPGAVersion(card, &word), 1);
    EXPECT_EQ(word, 1);
}

}  // namespace
