// One transfer of buffered records out of the card, used by the sample transfer and by the
// fine-counter calibration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/host.h"
#include "vexa.h"

namespace vexa {

// Where transfer buffers come from: the host's zeroed memory (host/memory.h) unless a test
// installs its own, to count buffers or to make an allocation fail. An allocator returns null
// when it has no memory. Zeroed memory costs nothing until it is written on systems that hand out
// fresh pages for large blocks, so a buffer far larger than a transfer delivers costs no more than
// the records delivered into it, and a driver that reports more bytes than it wrote hands out
// zeros, never the leftovers of another allocation.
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

// A transfer buffer of room for n records (n x 16 bytes), allocated once per call and used by all
// of its transfers. Null for n of 0 or above VEXA_MAX_TRANSFER_RECORDS, or without memory.
TransferBuffer NewTransferBuffer(std::uint32_t n);

// Issues one IOCTL_READ_SAMPLES for up to n records into block (room for n records, handed to the
// driver whole) and sets *received to the whole records delivered: a partial record at the end is
// dropped, and a driver reporting more bytes than the room is taken for n records, never more.
// The delivered records are the block's first ones; the library itself writes nothing into the
// block, so a transfer touches only what the driver delivers, however large n is. Returns 0 with
// *received 0 when the request fails. The caller holds the card lock.
int ReadSampleBlock(host::Handle device, RawSample *block, std::uint32_t n, std::uint32_t *received);

}  // namespace vexa
