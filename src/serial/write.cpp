// Writes. A write waits for its own end; the open's write time-out (1000 ms for the whole
// write) bounds that wait. The number of bytes written is not compared with the length.
#include <cstring>

#include "api/boundary.h"
#include "serial/port.h"

namespace vexa::serial {

int WritePort(PortRecord &record, const void *data, std::uint32_t length) {
    host::Host &h = host::Active();
    std::uint32_t done = 0;
    if (h.writeFile(record.portHandle, data, length, &done, &record.writeOverlapped) != 0) return 1;
    if (h.getLastError() != host::kErrorIoPending) {
        ClearPortErrors(record);
        return 0;
    }
    // Pending: wait for its end. A write that ended in an error has still ended, and counts as
    // done; ERROR_IO_INCOMPLETE means it has not, so ask again.
    for (;;) {
        if (h.getOverlappedResult(record.portHandle, &record.writeOverlapped, &done, 1) != 0) return 1;
        if (h.getLastError() != host::kErrorIoIncomplete) {
            ClearPortErrors(record);
            return 1;
        }
    }
}

int SendStr(PortRecord &record, const char *text) {
    return WritePort(record, text, static_cast<std::uint32_t>(std::strlen(text)));
}

}  // namespace vexa::serial

using namespace vexa;
using namespace vexa::serial;

extern "C" {

VEXA_API int32_t VEXA_CALL VexaWritePort(PortRecord *record, const void *data, uint32_t length) {
    return api::Guarded(api::kFailed, [&] {
        if (record == nullptr || data == nullptr) return 0;
        return WritePort(*record, data, length);
    });
}

VEXA_API int32_t VEXA_CALL VexaSendStr(PortRecord *record, const char *text) {
    return api::Guarded(api::kFailed, [&] {
        if (record == nullptr || text == nullptr) return 0;
        return SendStr(*record, text);
    });
}

// A length of 0 or less sums nothing and writes no byte (a write of length 0): a negative
// length is never taken as a large unsigned one, so nothing outside the caller's data is read.
VEXA_API int32_t VEXA_CALL VexaSendBinary(PortRecord *record, const void *data, int32_t length) {
    if (record == nullptr || data == nullptr) return 0;
    const std::uint32_t n = length > 0 ? static_cast<std::uint32_t>(length) : 0;
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    std::uint32_t sum = 0;  // wraps modulo 2^32 as a 32-bit sum does
    for (std::uint32_t i = 0; i < n; ++i) sum += bytes[i];
    const auto result = static_cast<std::int32_t>(sum);
    // The write's outcome is not examined: one that throws has failed like any other, and the
    // sum is the result all the same.
    return api::Guarded(result, [&] {
        WritePort(*record, data, n);
        return result;
    });
}

}  // extern "C"
