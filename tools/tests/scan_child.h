// One vexa-scan child process for the tools' tests: its standard error read as it comes, its
// standard output to a file, signalled and reaped. POSIX only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_files.h"

namespace tools_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What a child runs under: a limit on the size of the files it writes (bytes; 0: none), and the
// file its standard output goes to (empty: stdout.txt in its folder, which out() reads).
struct ChildLimits {
    long fileSize = 0;
    std::string stdoutTo;
    std::vector<std::pair<std::string, std::string>> env;  // set in the child's environment
    bool stdoutReaderGone = false;  // the standard output a pipe whose reader has closed it
};

// The simulated card's clock for a child: the virtual one (pauses and sampling take no real
// time) or the real one, through the simulator's environment.
enum class SimClock { Real, Virtual };

// One vexa-scan child: its standard error read as it comes, its standard output to a file.
class Child {
public:
    Child(const fs::path &dir, std::vector<std::string> args, SimClock clock = SimClock::Real,
          const ChildLimits &limits = {}) {
        const char *program = std::getenv("VEXA_SCAN");
        EXPECT_NE(program, nullptr) << "VEXA_SCAN not set";
        if (program == nullptr) return;
        args.insert(args.begin(), program);
        int fds[2], gone[2] = {-1, -1};
        EXPECT_EQ(pipe(fds), 0);
        if (limits.stdoutReaderGone) {
            EXPECT_EQ(pipe(gone), 0);
            close(gone[0]);
        }
        std::string out = limits.stdoutTo.empty() ? (dir / "stdout.txt").string() : limits.stdoutTo;
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            setenv("VEXA_SIM_VIRTUAL_CLOCK", clock == SimClock::Virtual ? "1" : "0", 1);
            for (const auto &[name, value] : limits.env) setenv(name.c_str(), value.c_str(), 1);
            if (limits.fileSize > 0) {
                rlimit l{static_cast<rlim_t>(limits.fileSize), static_cast<rlim_t>(limits.fileSize)};
                setrlimit(RLIMIT_FSIZE, &l);
            }
            int o = open(out.c_str(), O_WRONLY | O_CREAT | (limits.stdoutTo.empty() ? O_TRUNC : 0), 0644);
            dup2(limits.stdoutReaderGone ? gone[1] : o, 1);
            dup2(fds[1], 2);
            close(fds[0]);
            std::vector<char *> argv;
            for (std::string &a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        if (gone[1] >= 0) close(gone[1]);
        err_ = fds[0];
        stdout_ = out;
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (err_ >= 0) close(err_);
    }
    // Reads standard error until it holds text (true) or the child closed it (false).
    bool waitFor(const std::string &text) {
        while (stderr_.find(text) == std::string::npos)
            if (!readSome(Clock::now() + std::chrono::seconds(60))) return false;
        return true;
    }
    void signal(int sig) {
        signalled_ = Clock::now();
        kill(pid_, sig);
    }
    // The terminal goes away: whatever the child writes to its standard error from now on
    // meets a pipe without a reader.
    void closeErr() {
        close(err_);
        err_ = -1;
    }
    // Reads to the end and reaps the child: its exit status, or 1000 + n for a death by signal n
    // (which the program's own exit statuses 128 + n must not be mistaken for).
    int finish() {
        while (err_ >= 0 && readSome(Clock::now() + std::chrono::seconds(60))) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = Clock::now();
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    double secondsFromSignalToExit() const { return std::chrono::duration<double>(exited_ - signalled_).count(); }
    const std::string &err() const { return stderr_; }
    std::string out() const { return Read(stdout_); }

private:
    bool readSome(Clock::time_point deadline) {
        pollfd p{err_, POLLIN, 0};
        int wait =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (wait <= 0 || poll(&p, 1, wait) <= 0) return false;
        char buf[4096];
        ssize_t n = read(err_, buf, sizeof buf);
        if (n <= 0) return false;
        stderr_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    pid_t pid_ = -1;
    int err_ = -1;
    std::string stderr_;
    fs::path stdout_;
    Clock::time_point signalled_, exited_;
};

}  // namespace tools_test
