// Two processes that open cards under the same number share one lock. The second process is
// this test program again, started to run only BoardTwoProcessChild.Run, which opens card
// number 7, takes the card's lock and reports on a pipe; it either holds the lock a moment and
// gives it back, or ends while holding it, or holds it until it is killed.
#if !defined(_WIN32) && defined(VEXA_SIMULATOR)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "board/board.h"
#include "board_sim_fixture.h"
#include "host/host.h"
#include "host/posix_mutex.h"

extern char **environ;

using namespace vexa;
using namespace vexa::test;

namespace {

constexpr int32_t kCardNumber = 7;
const char kLockName[] = "MUTEX_QV7200_7";
const char kRoleVariable[] = "VEXA_BOARD_CHILD";  // "hold:<fd>", "die:<fd>" or "wait:<fd>"

// The second process's side.
TEST(BoardTwoProcessChild, Run) {
    const char *role = std::getenv(kRoleVariable);
    if (role == nullptr) GTEST_SKIP() << "runs only as the second process of BoardTwoProcess";
    const std::string r = role;
    const bool die = r.rfind("die:", 0) == 0;
    const bool wait = r.rfind("wait:", 0) == 0;
    const int fd = std::atoi(r.substr(r.find(':') + 1).c_str());
    VexaDllInit();
    VexaSimUseVirtualClock(1);
    int32_t card = VexaOpen(kCardNumber, nullptr);
    ASSERT_GE(card, 0);
    {
        CardGuard lock(static_cast<uint32_t>(card));
        ASSERT_TRUE(lock.ok());
        ASSERT_EQ(write(fd, "L", 1), 1);
        if (die) _exit(0);  // ends holding the lock
        if (wait) {
            for (;;) pause();  // until killed, holding the lock
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(write(fd, "U", 1), 1);  // written before the lock is given back
    }
    EXPECT_EQ(VexaClose(static_cast<uint32_t>(card)), 1);
}

class BoardTwoProcess : public SimCardTest {
protected:
    // Starts the second process in the given role; returns the read end of its pipe.
    int Start(const char *role) {
        int fds[2];
        if (pipe(fds) != 0) ADD_FAILURE() << "pipe";
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        std::string filter = "--gtest_filter=BoardTwoProcessChild.Run";
        std::string env = std::string(kRoleVariable) + "=" + role + ":" + std::to_string(fds[1]);
        std::vector<char *> envp;
        for (char **e = environ; *e != nullptr; ++e) envp.push_back(*e);
        envp.push_back(env.data());
        envp.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char *argv[] = {self, filter.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);  // quiet
        if (posix_spawn(&child_, self, &actions, nullptr, argv, envp.data()) != 0) ADD_FAILURE() << "spawn";
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);  // the pipe ends when the child does
        return fds[0];
    }
    // The child's exit status, once it has ended.
    int Finish() {
        int status = -1;
        waitpid(child_, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static char ReadByte(int fd) {
        char c = 0;
        return read(fd, &c, 1) == 1 ? c : '\0';
    }
    static bool SharedObjectExists() {
        struct stat st {};
        return stat(("/dev/shm" + host::posix::SharedMemoryName(kLockName)).c_str(), &st) == 0;
    }
    pid_t child_ = -1;
};

TEST_F(BoardTwoProcess, BothProcessesWaitForOneLock) {
    uint32_t card = OpenCard(kCardNumber);
    int fd = Start("hold");
    ASSERT_EQ(ReadByte(fd), 'L');
    EXPECT_EQ(VexaResetBoard(card), 1);  // waits for the other process to give the lock back
    fcntl(fd, F_SETFL, O_NONBLOCK);
    EXPECT_EQ(ReadByte(fd), 'U') << "the lock was taken while the other process held it";
    close(fd);
    EXPECT_EQ(Finish(), 0);
}

TEST_F(BoardTwoProcess, AProcessThatEndsHoldingTheLockLeavesItAbandoned) {
    uint32_t card = OpenCard(kCardNumber);
    int fd = Start("die");
    ASSERT_EQ(ReadByte(fd), 'L');
    close(fd);
    EXPECT_EQ(Finish(), 0);
    host::Handle lock = host::Platform().createMutex(kLockName);
    EXPECT_EQ(host::Platform().waitForever(lock), host::kWaitAbandoned);
    EXPECT_EQ(host::Platform().releaseMutex(lock), 1);
    EXPECT_EQ(host::Platform().closeHandle(lock), 1);
    EXPECT_EQ(VexaResetBoard(card), 1);  // the card's own operations go on with it
    EXPECT_EQ(VexaClose(card), 1);
    EXPECT_FALSE(SharedObjectExists());  // the last handle took the name away
}

// The survivor takes the lock over while the killed process is still ending (its handle not yet
// gone) and closes the card at once: the last close still takes the lock's object away.
TEST_F(BoardTwoProcess, AProcessKilledHoldingTheLockLeavesNoObjectWhenTheSurvivorClosesFirst) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        uint32_t card = OpenCard(kCardNumber);
        int fd = Start("wait");
        ASSERT_EQ(ReadByte(fd), 'L');
        std::thread closer([card] { EXPECT_EQ(VexaClose(card), 1); });  // waits for the lock
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(kill(child_, SIGKILL), 0);
        closer.join();
        EXPECT_FALSE(SharedObjectExists()) << "left behind by the last close";
        close(fd);
        Finish();
        EXPECT_FALSE(SharedObjectExists());
    }
}

TEST_F(BoardTwoProcess, ALockLeftByAProcessThatEndedAloneStartsAfresh) {
    int fd = Start("die");
    ASSERT_EQ(ReadByte(fd), 'L');
    close(fd);
    EXPECT_EQ(Finish(), 0);
    EXPECT_TRUE(SharedObjectExists());  // it never closed its handle
    host::Handle lock = host::Platform().createMutex(kLockName);
    EXPECT_EQ(host::Platform().waitForever(lock), host::kWaitObject0);
    EXPECT_EQ(host::Platform().releaseMutex(lock), 1);
    EXPECT_EQ(host::Platform().closeHandle(lock), 1);
    EXPECT_FALSE(SharedObjectExists());
}

}  // namespace

#endif
