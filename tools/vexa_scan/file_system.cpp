/*
 * Implements one set of file operations twice, over Win32 and the C runtime on Windows and over
 * POSIX calls elsewhere, so that callers need no platform branches. The operations fit one
 * sequence: create a file under a name nobody holds, write and flush it through its descriptor,
 * close it, then move it to its final name. A name already in use is reported apart from other
 * failures, which lets a caller try another name. No state is kept between calls except what the
 * system holds for a descriptor.
 */
#include "file_system.h"

#include <cerrno>
#include <cstdio>

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#endif

namespace vexa::scan::os {

#if defined(_WIN32)

namespace {

// The few system errors a file's writer meets, as errno values for one way of reporting them.
void SetErrno(DWORD e) {
    // Errors not listed become EIO, so errno is set whatever the system reported.
    switch (e) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    default: errno = EIO; break;
    }
}

// Lets the queries below open a file that others have open for writing or deletion, and leaves
// those others undisturbed.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

long ProcessId() { return _getpid(); }

Made CreateExclusive(const char *path, int &fd) {
    // CREATE_NEW tests for the name and creates the file in one step, so two programs cannot both
    // get it. While the handle is open, others may read the file but not write or delete it.
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        SetErrno(e);
        return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? Made::kTaken : Made::kFailed;
    }
    // On success the descriptor owns the handle, and closing the descriptor closes both.
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        // The handle must be closed first: it was opened without delete sharing, so the new file
        // could not be removed while it is open.
        CloseHandle(h);
        DeleteFileA(path);
        return Made::kFailed;
    }
    return Made::kOk;
}

// The descriptor belongs to this function from the call on: the stream's fclose closes it, and on
// failure it is closed here. The caller must not close it in either case.
std::FILE *OpenStream(int fd) {
    std::FILE *f = _fdopen(fd, "wb");
    if (f == nullptr) _close(fd);
    return f;
}

Made CreateFolder(const char *path) {
    if (CreateDirectoryA(path, nullptr)) return Made::kOk;
    return GetLastError() == ERROR_ALREADY_EXISTS ? Made::kTaken : Made::kFailed;
}

bool PutAll(int fd, const void *data, std::size_t size, std::size_t &done) {
    const char *p = static_cast<const char *>(data);
    for (done = 0; done < size;) {
        // _write returns its count as an int, so a piece is at most 1 GiB; 2.5 GiB goes out as 1,
        // 1 and 0.5 GiB.
        unsigned piece = static_cast<unsigned>(size - done < (1u << 30) ? size - done : (1u << 30));
        int w = _write(fd, p + done, piece);
        if (w <= 0) {
            // A write of zero bytes sets no errno of its own; reporting a full disk ends the loop,
            // which would otherwise make no progress.
            if (w == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

bool PutAt(int fd, long long at, const void *data, std::size_t size) {
    std::size_t done = 0;
    // PutAll moves the descriptor's position, hence the final seek, after which further writes
    // append again.
    return _lseeki64(fd, at, SEEK_SET) == at && PutAll(fd, data, size, done) && _lseeki64(fd, 0, SEEK_END) >= 0;
}

long long Size(int fd) { return _filelengthi64(fd); }
bool Sync(int fd) { return _commit(fd) == 0; }
bool Close(int fd) { return _close(fd) == 0; }
bool Truncate(int fd, std::uint64_t size) { return _chsize_s(fd, static_cast<long long>(size)) == 0; }

bool TruncateName(const char *path, std::uint64_t size) {
    int fd = _open(path, _O_WRONLY | _O_BINARY);
    if (fd < 0) return false;
    bool ok = Truncate(fd, size);
    // The close comes first in the condition so that the descriptor is released even when the
    // truncation failed.
    return _close(fd) == 0 && ok;
}

bool Remove(const char *path) { return DeleteFileA(path) != 0; }

Moved Move(const char *from, const char *to, bool noReplace) {
    // Write-through makes the call wait until the move has reached the disk. Copying is not
    // allowed for, so a move to another volume fails.
    DWORD flags = MOVEFILE_WRITE_THROUGH | (noReplace ? 0 : MOVEFILE_REPLACE_EXISTING);
    if (MoveFileExA(from, to, flags)) return Moved::kOk;
    DWORD e = GetLastError();
    SetErrno(e);
    return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? Moved::kTaken : Moved::kFailed;
}

bool SyncByName(const char *path) {
    int fd = _open(path, _O_WRONLY | _O_BINARY);
    if (fd < 0) return false;
    bool ok = _commit(fd) == 0;
    return _close(fd) == 0 && ok;
}

Identity IdentityOf(const char *path, bool follow) {
    Identity id;
    // Access 0 asks for attributes only, and the backup flag is needed to open a folder at all.
    HANDLE h = CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (h == INVALID_HANDLE_VALUE) return id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        id.known = true;
        id.device = info.dwVolumeSerialNumber;
        // The system gives the file index as two 32-bit halves, joined here into one number.
        id.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    }
    CloseHandle(h);
    return id;
}

// A name that opens (with no access asked for, which reads nothing from a device) is a disk file,
// a folder, or something else: a console, NUL, a port, a pipe.
Type TypeOf(const char *path) {
    HANDLE h = CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Whatever cannot be opened counts as nothing, whether the name is missing or access is
    // refused.
    if (h == INVALID_HANDLE_VALUE) return Type::kNone;
    DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info;
    bool folder = type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                  (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(h);
    if (folder) return Type::kFolder;
    return type == FILE_TYPE_DISK ? Type::kRegular : Type::kOther;
}

#else

long ProcessId() { return static_cast<long>(getpid()); }

Made CreateExclusive(const char *path, int &fd) {
    // O_EXCL makes the test and the creation one step and also refuses a dangling link. The mode
    // 0666 is narrowed by the process's umask.
    fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return Made::kOk;
    return errno == EEXIST ? Made::kTaken : Made::kFailed;
}

std::FILE *OpenStream(int fd) {
    std::FILE *f = fdopen(fd, "wb");
    if (f == nullptr) ::close(fd);
    return f;
}

Made CreateFolder(const char *path) {
    if (::mkdir(path, 0700) == 0) return Made::kOk;
    return errno == EEXIST ? Made::kTaken : Made::kFailed;
}

bool PutAll(int fd, const void *data, std::size_t size, std::size_t &done) {
    const char *p = static_cast<const char *>(data);
    for (done = 0; done < size;) {
        ssize_t w = ::write(fd, p + done, size - done);
        // Interrupted before any byte went out: the same piece is tried again. A short write
        // instead advances done and the loop sends the rest.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

bool PutAt(int fd, long long at, const void *data, std::size_t size) {
    const char *p = static_cast<const char *>(data);
    for (std::size_t done = 0; done < size;) {
        // pwrite leaves the descriptor's own position alone, so no seek back to the end is needed
        // as on Windows; a position already at the end stays there.
        ssize_t w = ::pwrite(fd, p + done, size - done, static_cast<off_t>(at) + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

long long Size(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool Sync(int fd) { return ::fsync(fd) == 0; }
// A close interrupted by a signal has closed the descriptor all the same (Linux, and POSIX
// leaves it open to the system): it is not retried.
bool Close(int fd) { return ::close(fd) == 0 || errno == EINTR; }
bool Truncate(int fd, std::uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }
bool TruncateName(const char *path, std::uint64_t size) { return ::truncate(path, static_cast<off_t>(size)) == 0; }
bool Remove(const char *path) { return ::unlink(path) == 0; }

// Without replacing: renameat2(RENAME_NOREPLACE) where the system and the file system have it,
// else a hard link (which never replaces) and the old name's removal; on a file system without
// hard links (FAT, some network file systems) a check and a rename, the best there is.
Moved Move(const char *from, const char *to, bool noReplace) {
    // rename replaces an existing file in one step: whoever opens the name gets the old file or
    // the new one.
    if (!noReplace) return ::rename(from, to) == 0 ? Moved::kOk : Moved::kFailed;
#if defined(__linux__) && defined(SYS_renameat2)
    constexpr unsigned kRenameNoReplace = 1;
    // Called by number, so it does not depend on the C library having a wrapper.
    if (::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, kRenameNoReplace) == 0) return Moved::kOk;
    if (errno == EEXIST) return Moved::kTaken;
    // These errors mean that the kernel or the file system does not know the flag, and the hard
    // link below is tried. Any other, such as a missing source, is a real failure.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return Moved::kFailed;
#endif
    // Between the two calls both names lead to the same file, so its contents are reachable by
    // name throughout.
    if (::link(from, to) == 0) {
        ::unlink(from);
        return Moved::kOk;
    }
    if (errno == EEXIST) return Moved::kTaken;
    // Only errors that can mean the link itself is not possible here go on to the check and
    // rename; EPERM is what Linux gives on a file system without hard links.
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) return Moved::kFailed;
    struct stat st {};
    // lstat does not follow links, so a dangling link at the name also counts as taken.
    if (::lstat(to, &st) == 0) return Moved::kTaken;
    return ::rename(from, to) == 0 ? Moved::kOk : Moved::kFailed;
}

bool SyncByName(const char *path) {
    // fsync works on a descriptor opened for reading, unlike _commit, which needs write access. A
    // link at the name makes the open fail.
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

Identity IdentityOf(const char *path, bool follow) {
    Identity id;
    struct stat st {};
    // On failure the identity is returned with known false and both numbers 0; two such results
    // compare equal, so known has to be looked at first.
    if ((follow ? ::stat(path, &st) : ::lstat(path, &st)) != 0) return id;
    id.known = true;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.file = static_cast<std::uint64_t>(st.st_ino);
    return id;
}

Type TypeOf(const char *path) {
    struct stat st {};
    // stat follows links, so a dangling link is reported as nothing, as is a name whose folder may
    // not be searched.
    if (::stat(path, &st) != 0) return Type::kNone;
    if (S_ISREG(st.st_mode)) return Type::kRegular;
    return S_ISDIR(st.st_mode) ? Type::kFolder : Type::kOther;
}

#endif

}  // namespace vexa::scan::os
