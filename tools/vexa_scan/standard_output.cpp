/*
 * Swaps descriptors beneath stdio so that one text alone reaches the original standard output;
 * anything printed before the reservation still goes there.
 */
#include "standard_output.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "file_system.h"

#if defined(_WIN32)
#include <io.h>
#define VEXA_DUP _dup
#define VEXA_DUP2 _dup2
#define VEXA_CLOSE _close
#else
#include <unistd.h>
#define VEXA_DUP ::dup
#define VEXA_DUP2 ::dup2
#define VEXA_CLOSE ::close
#endif

namespace vexa::scan {

namespace {
int gReserved = -1;
}

bool ReserveStandardOutput() {
    // Text still buffered belongs to the original output; flushed after the swap, it would land on
    // the standard error.
    std::fflush(stdout);
    int kept = VEXA_DUP(1);
    if (kept < 0) return false;
    if (VEXA_DUP2(2, 1) < 0) {
        VEXA_CLOSE(kept);
        return false;
    }
    gReserved = kept;
    return true;
}

bool WriteReservedOutput(const std::string &text, std::string &error) {
    std::fflush(stdout);
    // -1 marks no reservation, so descriptor 1 is still the original.
    int fd = gReserved >= 0 ? gReserved : 1;
    std::size_t done = 0;
    if (os::PutAll(fd, text.data(), text.size(), done)) return true;
    error = "cannot write to the standard output: " + std::generic_category().message(errno);
    return false;
}

}  // namespace vexa::scan
