// One transfer of buffered records out of the card, used by the sample transfer and by the
// fine-counter calibration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/host.h"
#include "vexa.h"

namespace vexa {

// Where transfer buffers come from: std::malloc / std::free unless a test installs its own, to
// count buffers or to make an allocation fail. An allocator returns null when it has no memory.
struct TransferMemory {
    void *(*allocate)(std::size_t bytes);
    void (*release)(void *buffer);
};
// Installs `memory` for every later transfer in the process; nullptr restores the default. The
// record must outlive its use; a buffer always goes back to the allocator it came from.
void SetTransferMemory(const TransferMemory *memory);

struct TransferRelease {
    void (*release)(void *) = nullptr;
    void operator()(RawSample *buffer) const { release(buffer); }
};
// A transfer buffer; released when it goes out of scope, on every path.
using TransferBuffer = std::unique_ptr<RawSample[], TransferRelease>;

// Issues one IOCTL_READ_SAMPLES for up to n records into a new buffer of n x 16 bytes, every byte
// 0xA5 before the driver writes it, and sets *received to the whole records delivered: a
// partial record at the end is dropped, and a driver reporting more bytes than the buffer holds
// is taken for n records, never more. The delivered records are the buffer's first ones.
// Returns null with *received 0 for n of 0 or above VEXA_MAX_TRANSFER_RECORDS (nothing
// allocated or sent), a failed allocation (nothing sent), or a failed request (buffer freed).
// The caller holds the card lock.
TransferBuffer ReadSampleBlock(host::Handle device, std::uint32_t n, std::uint32_t *received);

}  // namespace vexa
