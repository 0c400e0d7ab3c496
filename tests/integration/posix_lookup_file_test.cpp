// The lookup file on POSIX systems: names that lead to no regular file are refused at once. A
// FIFO without a writer or a terminal without input would otherwise keep the load, and with it
// the card's lock, waiting for ever; a device such as /dev/null would pass for an empty file.
#if !defined(_WIN32)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>

#include "host/file.h"
#include "range/lookup.h"
#include "support/lookup_refusal.h"

using namespace vexa;
using vexa::test::ExpectRefusedAtOnce;

namespace {

class PosixLookupFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = ::testing::TempDir() + "vexa_lookup_XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    }
    void TearDown() override {
        for (const std::string &p : made_) unlink(p.c_str());
        rmdir(dir_.c_str());
    }
    std::string Path(const char *name) {
        made_.push_back(dir_ + "/" + name);
        return made_.back();
    }

    std::string dir_;
    std::vector<std::string> made_;
};

TEST_F(PosixLookupFile, AFifoWithoutWriterIsRefusedAtOnce) {
    const std::string fifo = Path("fifo.lut");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ExpectRefusedAtOnce("a FIFO", fifo, [&] {
        const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // the blocked open returns; EOF follows
        if (w >= 0) close(w);
    });
}

TEST_F(PosixLookupFile, ATerminalIsRefusedAtOnce) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    int open_master = master;
    ExpectRefusedAtOnce("a terminal", terminal, [&] {
        close(open_master);  // the reader sees the line hang up
        open_master = -1;
    });
    if (open_master >= 0) close(open_master);
}

TEST_F(PosixLookupFile, DevicesSocketsAndDirectoriesAreNoLookupFiles) {
    const std::string socketPath = Path("socket.lut");
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(s, 1), 0);

    struct Case {
        const char *what;
        std::string path;
    };
    const Case cases[] = {
        {"/dev/null, which reads as an empty file", "/dev/null"},
        {"/dev/zero", "/dev/zero"},
        {"a listening socket", socketPath},
        {"a directory", dir_},
    };
    for (const Case &c : cases) ExpectRefusedAtOnce(c.what, c.path, [] {});
    close(s);
}

TEST_F(PosixLookupFile, ALinkToARegularFileStillOpens) {
    const std::string file = Path("real.lut");
    const std::string link = Path("link.lut");
    std::FILE *f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("100 200\n", f);
    std::fclose(f);
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    host::RegularFile opened(link.c_str());
    ASSERT_TRUE(opened.open());
    char text[16] = {};
    EXPECT_EQ(opened.read(text, sizeof text), 8);
    EXPECT_STREQ(text, "100 200\n");
    EXPECT_EQ(opened.read(text, sizeof text), 0);  // the end of the file
}

}  // namespace

#endif
