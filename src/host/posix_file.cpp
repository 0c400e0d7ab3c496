// Regular files on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/file.h"

namespace vexa::host {

RegularFile::RegularFile(const char *path) {
    // Checked by name first, so that a device is never opened (opening one may have effects of
    // its own), then on what was opened, since the name may lead elsewhere by then. The open
    // does not wait for a FIFO's writer; reads of a regular file never wait either way.
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return;
    }
    handle_ = fd;
}

RegularFile::~RegularFile() {
    if (open()) close(static_cast<int>(handle_));
}

std::ptrdiff_t RegularFile::read(void *buffer, std::size_t size) {
    if (!open()) return -1;
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

std::int64_t RegularFile::size() const {
    struct stat st {};
    if (!open() || fstat(static_cast<int>(handle_), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

}  // namespace vexa::host
