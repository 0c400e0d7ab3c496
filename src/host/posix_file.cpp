// Regular files on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/file.h"

namespace vexa::host {

std::FILE *OpenRegularFile(const char *path) {
    // Checked by name first, so that a device is never opened (opening one may have effects of
    // its own), then on what was opened, since the name may lead elsewhere by then. The open
    // does not wait for a FIFO's writer; reads of a regular file never wait either way.
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    std::FILE *file = fdopen(fd, "rb");
    if (file == nullptr) close(fd);
    return file;
}

}  // namespace vexa::host
