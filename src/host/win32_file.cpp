// Regular files on Windows.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>

#include "host/file.h"

namespace vexa::host {

namespace {

constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;

}  // namespace

RegularFile::RegularFile(const char *path) {
    // The attributes of the name first, so that no device is opened where they tell (opening a
    // COM port raises its lines), then the type of what was opened: a named pipe, the console,
    // NUL or a COM port is no disk file, whatever the name looked like.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & kNotAFile) != 0) return;
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || GetFileInformationByHandle(h, &info) == 0 ||
        (info.dwFileAttributes & kNotAFile) != 0) {
        CloseHandle(h);
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

RegularFile::~RegularFile() {
    if (open()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::ptrdiff_t RegularFile::read(void *buffer, std::size_t size) {
    if (!open()) return -1;
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &got, nullptr) == 0) return -1;
    return static_cast<std::ptrdiff_t>(got);
}

std::int64_t RegularFile::size() const {
    LARGE_INTEGER n{};
    if (!open() || GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &n) == 0) return -1;
    return static_cast<std::int64_t>(n.QuadPart);
}

}  // namespace vexa::host
