// Moving buffered records from the card into the caller's array.
#include "acquisition/transfer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "acquisition/operation.h"
#include "api/boundary.h"
#include "board/requests.h"
#include "host/memory.h"

namespace vexa {

namespace {

constexpr TransferMemory kHeap = {host::AllocateZeroed, host::ReleaseZeroed};
std::atomic<const TransferMemory *> installedMemory{nullptr};

// Pause between the transfers of wait-for-all mode.
constexpr std::uint32_t kWaitForAllPauseMs = 10;

}  // namespace

void SetTransferMemory(const TransferMemory *memory) { installedMemory.store(memory, std::memory_order_release); }

TransferBuffer NewTransferBuffer(std::uint32_t n) {
    if (n == 0 || n > VEXA_MAX_TRANSFER_RECORDS) return nullptr;
    const TransferMemory *installed = installedMemory.load(std::memory_order_acquire);
    const TransferMemory &memory = installed != nullptr ? *installed : kHeap;
    void *raw = memory.allocate(std::size_t{n} * sizeof(RawSample));
    if (raw == nullptr) return nullptr;
    return TransferBuffer(static_cast<RawSample *>(raw), TransferRelease{memory.release});
}

int ReadSampleBlock(host::Handle device, RawSample *block, std::uint32_t n, std::uint32_t *received) {
    *received = 0;
    const std::uint32_t bytes = n * static_cast<std::uint32_t>(sizeof(RawSample));
    std::uint32_t returned = 0;
    if (Request(device, IOCTL_READ_SAMPLES, nullptr, 0, block, bytes, &returned) == 0) return 0;
    *received = std::min<std::uint32_t>(returned / sizeof(RawSample), n);
    return 1;
}

}  // namespace vexa

using namespace vexa;

extern "C" {

// The lock is held from the first transfer until after the overflow query, through every pause,
// so that no other call on the card interleaves with a transfer.
VEXA_API int32_t VEXA_CALL VexaGetBufferedSamples(uint32_t card, RawSample *buffer, uint32_t n, int32_t *count,
                                                  int32_t mode) {
    return api::Guarded(api::kFailed, [&] {
        if (count == nullptr || (buffer == nullptr && n > 0) || n > VEXA_MAX_TRANSFER_RECORDS) return 0;
        return Locked(card, [=](CardGuard &g) {
            *count = 0;
            std::uint32_t delivered = 0;
            std::uint32_t emptyInARow = 0;
            // One buffer for every transfer of the call: each transfer delivers into its start.
            TransferBuffer block = n > 0 ? NewTransferBuffer(n) : nullptr;
            if (n > 0 && !block) return 0;
            while (delivered < n) {
                std::uint32_t received = 0;
                if (ReadSampleBlock(g.device(), block.get(), n - delivered, &received) == 0) return 0;
                std::memcpy(buffer + delivered, block.get(), std::size_t{received} * sizeof(RawSample));
                delivered += received;
                *count = static_cast<int32_t>(delivered);
                if (mode != VEXA_WAIT_FOR_ALL || delivered == n) break;
                // Records that never come (sampling stopped, card halted) must not keep the call,
                // and the card lock, forever: a long run of empty transfers ends it.
                emptyInARow = received == 0 ? emptyInARow + 1 : 0;
                if (emptyInARow == VEXA_WAIT_FOR_ALL_EMPTY_LIMIT) return 0;
                host::Active().sleep(kWaitForAllPauseMs);
            }
            int32_t overflow = 0;
            if (VexaGetOverflowStatus(card, &overflow) == 0) return 0;
            return overflow != 0 ? VEXA_RESULT_CONDITION : 1;
        });
    });
}

}  // extern "C"
