// The system calls under the file module (files.h), one form per operating system, on plain
// descriptors (a CRT descriptor on Windows). Move, Truncate, Close and Remove are single system
// calls that a signal handler may make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vexa::scan::os {

enum class Made { kOk, kTaken, kFailed };
enum class Moved { kOk, kTaken, kFailed };
// What a name leads to, links followed: nothing, a regular file, a folder, or anything else (a
// device, a FIFO, a socket).
enum class Type { kNone, kRegular, kFolder, kOther };

// A file as the system knows it (device and inode; volume and file index on Windows).
struct Identity {
    bool known = false;
    std::uint64_t device = 0, file = 0;
    bool operator==(const Identity &o) const { return device == o.device && file == o.file; }
};

long ProcessId();
// A new file at exactly path, for reading and writing, never opening what stands there (a file,
// a link, a dangling link: kTaken). errno tells why on kFailed.
Made CreateExclusive(const char *path, int &fd);
// A stream over a descriptor of CreateExclusive, for writing; null on failure.
std::FILE *OpenStream(int fd);
// A new folder only this user reaches into.
Made CreateFolder(const char *path);
// Writes all of size bytes; false with errno when the system refused some, done the bytes that
// went.
bool PutAll(int fd, const void *data, std::size_t size, std::size_t &done);
// Writes size bytes at offset at, leaving the position at the end.
bool PutAt(int fd, long long at, const void *data, std::size_t size);
// The file's size, -1 when unknown.
long long Size(int fd);
// Flushes the file to the disk.
bool Sync(int fd);
bool Close(int fd);
bool Truncate(int fd, std::uint64_t size);
bool TruncateName(const char *path, std::uint64_t size);
bool Remove(const char *path);
// Renames from to to; with noReplace never over a file that stands at to (kTaken).
Moved Move(const char *from, const char *to, bool noReplace);
// Flushes a file another writer wrote by name to the disk.
bool SyncByName(const char *path);
// follow: the file a link leads to; otherwise what stands at the name itself.
Identity IdentityOf(const char *path, bool follow);
Type TypeOf(const char *path);

}  // namespace vexa::scan::os
