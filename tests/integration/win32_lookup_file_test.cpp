// The lookup file on Windows: names that lead to no disk file are refused at once. A named
// pipe whose server never writes, or the console, would otherwise keep the load, and with it
// the card's lock, waiting for ever; NUL would pass for an empty file.
#if defined(_WIN32)

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/file.h"
#include "range/lookup.h"
#include "support/lookup_refusal.h"

using namespace vexa;
using vexa::test::ExpectRefusedAtOnce;

namespace {

TEST(Win32LookupFile, ANamedPipeWhoseServerNeverWritesIsRefusedAtOnce) {
    const std::string name = "\\\\.\\pipe\\vexa-lookup-" + std::to_string(GetCurrentProcessId());
    HANDLE server =
        CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    ExpectRefusedAtOnce("a named pipe", name, [&] {
        CloseHandle(server);  // the reader sees the pipe end
        server = INVALID_HANDLE_VALUE;
    });
    if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
}

TEST(Win32LookupFile, DevicesAndDirectoriesAreNoLookupFiles) {
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    struct Case {
        const char *what;
        std::string path;
    };
    const Case cases[] = {
        {"NUL, which reads as an empty file", "NUL"},
        {"the console", "CON"},
        {"CONIN$", "CONIN$"},
        {"a COM port", "COM1"},
        {"a device path", "\\\\.\\NUL"},
        {"a directory", temp},
    };
    for (const Case &c : cases) ExpectRefusedAtOnce(c.what, c.path, [] {});
}

TEST(Win32LookupFile, ADiskFileStillOpens) {
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    const std::string path = std::string(temp) + "vexa-lookup-" + std::to_string(GetCurrentProcessId()) + ".lut";
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("100 200\r\n", f);
    std::fclose(f);
    {
        host::RegularFile opened(path.c_str());
        ASSERT_TRUE(opened.open());
        char text[16] = {};
        EXPECT_EQ(opened.read(text, sizeof text), 9);  // binary: CR LF as stored
        EXPECT_STREQ(text, "100 200\r\n");
        EXPECT_EQ(opened.read(text, sizeof text), 0);  // the end of the file
    }
    DeleteFileA(path.c_str());
}

}  // namespace

#endif
