#include "files.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <system_error>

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
#endif

namespace vexa::scan {

namespace fs = std::filesystem;

namespace {

// Tries of fresh names before giving up: only a folder full of planted names exhausts them.
constexpr int kNameTries = 64;

// Six characters of a name no one can guess ahead: a random seed, the process and a counter
// mixed (splitmix64). Exclusive creation keeps the files safe whatever the name; unguessable
// names keep a planted one from making every try fail.
std::string FreshSuffix() {
    static const std::uint64_t seed = [] {
        std::random_device device;
#if defined(_WIN32)
        std::uint64_t process = static_cast<std::uint64_t>(_getpid());
#else
        std::uint64_t process = static_cast<std::uint64_t>(getpid());
#endif
        return (std::uint64_t{device()} << 32 ^ device()) ^ process << 17 ^
               static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(6, 'x');
    for (char &c : s) {
        c = kAlphabet[z % 62];
        z /= 62;
    }
    return s;
}

std::string FreshName(const std::string &target) { return target + "." + FreshSuffix() + ".part"; }

enum class Made { kOk, kTaken, kFailed };

Made MakeNew(const std::string &path, std::FILE *&file) {
#if defined(_WIN32)
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? Made::kTaken : Made::kFailed;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return Made::kFailed;
    }
    file = _fdopen(fd, "wb");
    if (file == nullptr) _close(fd);
#else
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST ? Made::kTaken : Made::kFailed;
    file = fdopen(fd, "wb");
    if (file == nullptr) ::close(fd);
#endif
    if (file == nullptr) {
        std::remove(path.c_str());
        return Made::kFailed;
    }
    return Made::kOk;
}

// A new folder that only this user reaches into.
Made CreateFolder(const std::string &path) {
#if defined(_WIN32)
    if (CreateDirectoryA(path.c_str(), nullptr)) return Made::kOk;
    return GetLastError() == ERROR_ALREADY_EXISTS ? Made::kTaken : Made::kFailed;
#else
    if (::mkdir(path.c_str(), 0700) == 0) return Made::kOk;
    return errno == EEXIST ? Made::kTaken : Made::kFailed;
#endif
}

bool SyncFile(std::FILE *f) {
    if (std::fflush(f) != 0) return false;
#if defined(_WIN32)
    return _commit(_fileno(f)) == 0;
#else
    return ::fsync(fileno(f)) == 0;
#endif
}

// Flushes a file another writer wrote by name; it lies in a folder of this process's own.
bool SyncByName(const std::string &path) {
#if defined(_WIN32)
    int fd = _open(path.c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0) return false;
    bool ok = _commit(fd) == 0;
    return _close(fd) == 0 && ok;
#else
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
#endif
}

// Renames over target (std::filesystem::rename replaces an existing target on every platform,
// on Windows too, where std::rename would refuse).
bool MoveOver(const std::string &from, const std::string &target, bool &replaced, std::string &error) {
    replaced = Exists(target);
    std::error_code ec;
    fs::rename(fs::path(from), fs::path(target), ec);
    if (!ec) return true;
    error = "cannot rename '" + from + "' to '" + target + "': " + ec.message();
    return false;
}

}  // namespace

bool Exists(const std::string &path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(fs::path(path), ec));
}

std::FILE *CreateNew(const std::string &path, bool &taken) {
    std::FILE *file = nullptr;
    taken = MakeNew(path, file) == Made::kTaken;
    return file;
}

bool OutputFile::open(const std::string &target, std::string &error) {
    discard();
    target_ = target;
    for (int i = 0; i < kNameTries; ++i) {
        std::string name = FreshName(target);
        Made made = MakeNew(name, file_);
        if (made == Made::kTaken) continue;
        if (made == Made::kOk) {
            temp_ = name;
            return true;
        }
        error = "cannot write '" + name + "' (the temporary file beside '" + target + "')";
        return false;
    }
    error = "cannot write beside '" + target + "': every temporary name tried was taken";
    return false;
}

long OutputFile::position() const { return file_ != nullptr ? std::ftell(file_) : -1; }

bool OutputFile::writeAt(long at, const void *data, std::size_t size) {
    return file_ != nullptr && std::fseek(file_, at, SEEK_SET) == 0 && write(data, size) &&
           std::fseek(file_, 0, SEEK_END) == 0;
}

bool OutputFile::commit(std::string &error) {
    if (file_ == nullptr) {
        error = "'" + target_ + "' was not written";
        return false;
    }
    bool ok = SyncFile(file_);
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (!ok) {
        error = "cannot finish '" + temp_ + "': check the disk";
        discard();
        return false;
    }
    if (!MoveOver(temp_, target_, replaced_, error)) {
        discard();
        return false;
    }
    temp_.clear();
    return true;
}

void OutputFile::discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) std::remove(temp_.c_str());
    temp_.clear();
}

bool WriteByName(const std::string &target, const std::function<bool(const std::string &path)> &writer, bool &replaced,
                 std::string &error) {
    std::string folder;
    for (int i = 0; i < kNameTries && folder.empty(); ++i) {
        std::string name = FreshName(target);
        Made made = CreateFolder(name);
        if (made == Made::kOk) folder = name;
        if (made == Made::kFailed) break;
    }
    if (folder.empty()) {
        error = "cannot write '" + target + "': check that its folder exists and is writable";
        return false;
    }
    std::string file = (fs::path(folder) / fs::path(target).filename()).string();
    bool ok = writer(file) && SyncByName(file);
    if (!ok) error = "cannot write '" + target + "' (through its temporary file '" + file + "'): check the disk";
    ok = ok && MoveOver(file, target, replaced, error);
    std::error_code ec;
    fs::remove_all(fs::path(folder), ec);
    return ok;
}

namespace {

// Two names of one file: the same once made absolute and normal, or two names of one existing
// file (through a linked folder, say). A symbolic link at the name itself is not followed: an
// output replaces the link, never what it points to, so two links to one file are two outputs.
// A best effort that catches the usual slips, such as --raw scan.csv beside --out scan.
bool SamePath(const std::string &a, const std::string &b) {
    std::error_code ea, eb;
    fs::path pa = fs::absolute(fs::path(a), ea).lexically_normal(),
             pb = fs::absolute(fs::path(b), eb).lexically_normal();
    if (pa == pb) return true;
    if (ea || eb || fs::is_symlink(fs::symlink_status(pa, ea)) || fs::is_symlink(fs::symlink_status(pb, eb)))
        return false;
    return fs::equivalent(pa, pb, ea) && !ea;
}

}  // namespace

bool CheckTargets(const std::vector<std::string> &targets, const std::vector<std::string> &inputs, bool noOverwrite,
                  std::string &error) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string &t = targets[i];
        for (std::size_t j = 0; j < i; ++j)
            if (SamePath(t, targets[j])) {
                error = "'" + t + "' is named for two outputs";
                return false;
            }
        for (const std::string &in : inputs)
            if (!in.empty() && SamePath(t, in)) {
                error = "the output '" + t + "' is also an input: choose another --out or --raw";
                return false;
            }
        std::error_code ec;
        fs::file_status st = fs::status(fs::path(t), ec);
        if (fs::is_directory(st)) {
            error = "'" + t + "' is a folder: choose another --out";
            return false;
        }
        if (noOverwrite && Exists(t)) {
            error = "'" + t + "' exists and --no-overwrite was given: move it away or leave out --no-overwrite";
            return false;
        }
        OutputFile probe;
        if (!probe.open(t, error)) {
            error += ": check that the folder exists and is writable";
            return false;
        }
    }
    return true;
}

}  // namespace vexa::scan
