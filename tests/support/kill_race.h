// The kill race of the cards' lock: processes that hold, or wait for, a card's lock are killed
// while threads of this process open the same card number. Whoever waits when the holder dies
// takes the abandoned lock over and closes at once, while the killed processes are still
// ending: the close then looks at how far they have got (their tasks under /proc vanish as it
// reads them) before it decides whether it holds the lock's last handle.
//
// Shared by the short race of the integration tests and the stress program of bench/. A holder
// is the calling program started again with kHolderVariable set (to the write end of a pipe):
// RunHolderIfAsked() then starts idle threads (a killed process's threads end one by one, each
// vanishing from /proc as it goes), opens card number kCardNumber, takes its lock, writes one
// byte and waits to be killed. Only the POSIX backend with the simulated card.
#pragma once

#if !defined(_WIN32) && defined(VEXA_SIMULATOR)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "vexa.h"
#include "vexa_sim.h"

extern char **environ;

namespace vexa::test::kill_race {

constexpr std::int32_t kCardNumber = 11;
inline const char kHolderVariable[] = "VEXA_KILL_RACE_HOLDER";
constexpr int kHolderThreads = 32;

// The holder's side. False when this process is no holder; otherwise it never returns.
inline bool RunHolderIfAsked() {
    const char *fd = std::getenv(kHolderVariable);  // NOLINT(concurrency-mt-unsafe)
    if (fd == nullptr) return false;
    for (int i = 0; i < kHolderThreads; ++i) std::thread([] { for (;;) pause(); }).detach();
    VexaDllInit();
    const std::int32_t card = VexaOpen(kCardNumber, nullptr);  // may itself wait for the lock
    if (card < 0) _exit(3);
    CardGuard lock(static_cast<std::uint32_t>(card));
    if (!lock.ok() || write(std::atoi(fd), "L", 1) != 1) _exit(4);
    for (;;) pause();  // killed holding the lock
}

// What went wrong in a round; empty when nothing did.
struct RoundResult {
    std::vector<std::string> faults;
};

// One round: `holders` processes started with `argv` (the calling program and the arguments
// that make it run RunHolderIfAsked), the first of them holding the lock and the others waiting
// for it, and `openers` threads that open the card, reset it (waiting for the lock) and close
// it. The holders are killed after a pause of 0 to 3 ms once the lock is held. Every open,
// reset and close must succeed.
inline RoundResult RunRound(const std::vector<std::string> &argv, int holders, int openers, std::mt19937 &random) {
    RoundResult result;
    int fds[2];
    if (pipe(fds) != 0) return {{"pipe"}};
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::string variable = std::string(kHolderVariable) + "=" + std::to_string(fds[1]);
    std::vector<char *> envp;
    for (char **e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char *> argp;
    for (std::string &a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);  // quiet
    std::vector<pid_t> children;
    for (int i = 0; i < holders; ++i) {
        pid_t child = -1;
        if (posix_spawn(&child, argp[0], &actions, nullptr, argp.data(), envp.data()) == 0) {
            children.push_back(child);
        } else {
            result.faults.push_back("spawn");
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);

    char byte = 0;
    if (children.empty() || read(fds[0], &byte, 1) != 1) result.faults.push_back("no holder took the lock");
    std::vector<std::thread> threads;
    std::vector<int> outcome(static_cast<std::size_t>(openers), 0);
    for (int i = 0; i < openers; ++i) {
        threads.emplace_back([&outcome, i] {
            const std::int32_t card = VexaOpen(kCardNumber, nullptr);
            int &o = outcome[static_cast<std::size_t>(i)];
            if (card < 0) return void(o = 1);
            if (VexaResetBoard(static_cast<std::uint32_t>(card)) != 1) o = 2;
            if (VexaClose(static_cast<std::uint32_t>(card)) != 1) o = 3;
        });
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    // Reaped as soon as they have ended, while the openers go on: a task gone from /proc
    // meanwhile is what the closes must take in their stride.
    for (pid_t child : children) kill(child, SIGKILL);
    std::thread reaper([&children] {
        for (pid_t child : children) waitpid(child, nullptr, 0);
    });
    for (std::thread &t : threads) t.join();
    reaper.join();
    close(fds[0]);
    static const char *const kWhat[] = {"", "an open failed", "a reset failed", "a close failed"};
    for (int o : outcome) {
        if (o != 0) result.faults.push_back(kWhat[o]);
    }
    return result;
}

}  // namespace vexa::test::kill_race

#endif
