// The shared library (libvexa.so, vexa.dll) as an application meets it: loaded by the system,
// its exports reached through the soname or the import library, from C++ and from C.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>

#include "c_caller.h"
#include "vexa.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

TEST(SharedLibrary, ExportsAnswerFromCxxAndFromC) {
    struct Case {
        std::int32_t value, expected;
    };
    const Case cases[] = {
        {0, 42}, {-42, 0}, {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min() + 41}};
    for (const Case &c : cases) {
        EXPECT_EQ(VexaAddFunc(c.value), c.expected) << c.value;
        EXPECT_EQ(CCallerAddFunc(c.value), c.expected) << c.value;
    }
    EXPECT_EQ(VexaDllInit(), 1);
    EXPECT_EQ(CCallerDllInit(), 1);
}

#if defined(_WIN32)

HMODULE Library() {
    HMODULE module = GetModuleHandleA("vexa.dll");
    EXPECT_NE(module, nullptr) << "vexa.dll is not loaded";
    return module;
}

// Callers that load the DLL at run time look the functions up by their plain names: no leading
// underscore, no @n suffix of the stdcall convention.
TEST(SharedLibrary, FunctionsResolveUnderTheirPlainNamesOnly) {
    HMODULE module = Library();
    ASSERT_NE(module, nullptr);
    struct Case {
        const char *plain, *underscored, *stdcallDecorated;
    };
    const Case cases[] = {
        {"VexaDllInit", "_VexaDllInit", "VexaDllInit@0"},
        {"VexaOpen", "_VexaOpen", "VexaOpen@8"},
        {"VexaBenchPciRead", "_VexaBenchPciRead", "VexaBenchPciRead@36"},
        {"VexaSendBinary", "_VexaSendBinary", "VexaSendBinary@12"},
    };
    for (const Case &c : cases) {
        EXPECT_NE(GetProcAddress(module, c.plain), nullptr) << c.plain;
        EXPECT_EQ(GetProcAddress(module, c.underscored), nullptr) << c.underscored;
        EXPECT_EQ(GetProcAddress(module, c.stdcallDecorated), nullptr) << c.stdcallDecorated;
    }
    auto add = reinterpret_cast<std::int32_t(VEXA_CALL *)(std::int32_t)>(  // NOLINT
        reinterpret_cast<void *>(GetProcAddress(module, "VexaAddFunc")));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(1), 43);
}

// The DLL's entry point, called as the loader calls it (through the runtime's start-up code at
// the image's entry address). Process attach has run already; calling it again would run the
// runtime's start-up twice, so the test sends the thread notifications and codes the loader
// never sends.
TEST(SharedLibrary, EntryPointAcceptsTheLoaderNotificationsAndRefusesOtherCodes) {
    HMODULE module = Library();
    ASSERT_NE(module, nullptr);
    auto *base = reinterpret_cast<unsigned char *>(module);
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    ASSERT_NE(nt->OptionalHeader.AddressOfEntryPoint, 0u);
    using Entry = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);
    auto entry = reinterpret_cast<Entry>(base + nt->OptionalHeader.AddressOfEntryPoint);  // NOLINT

    struct Case {
        DWORD reason;
        BOOL expected;
    };
    const Case cases[] = {
        {DLL_THREAD_ATTACH, TRUE}, {DLL_THREAD_DETACH, TRUE}, {4, FALSE}, {5, FALSE}, {0x80000000u, FALSE},
        {0xFFFFFFFFu, FALSE},
    };
    for (const Case &c : cases) EXPECT_EQ(entry(module, c.reason, nullptr), c.expected) << c.reason;
}

// Loading a second instance of the library under another name gives the process attach and
// detach notifications for real; both succeed.
TEST(SharedLibrary, LoadsAndUnloadsAsASecondCopy) {
    HMODULE module = Library();
    ASSERT_NE(module, nullptr);
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(module, path, sizeof path), 0u);
    char copy[MAX_PATH + 16];
    std::snprintf(copy, sizeof copy, "%s.copy.dll", path);
    ASSERT_TRUE(CopyFileA(path, copy, FALSE));
    HMODULE second = LoadLibraryA(copy);
    ASSERT_NE(second, nullptr) << GetLastError();
    EXPECT_NE(second, module);
    auto add = reinterpret_cast<std::int32_t(VEXA_CALL *)(std::int32_t)>(  // NOLINT
        reinterpret_cast<void *>(GetProcAddress(second, "VexaAddFunc")));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(0), 42);
    EXPECT_TRUE(FreeLibrary(second));
    DeleteFileA(copy);
}

#endif  // _WIN32

}  // namespace
