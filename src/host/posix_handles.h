// The POSIX backend's handle table: every object the backend hands out to the library (the
// simulated device, named mutexes, serial ports, events) is registered here under a small
// 32-bit number that stands for a Win32 handle.
//
// Handles are never 0 (the failure value of CreateMutexA / CreateEventA) and never 0xFFFFFFFF
// (INVALID_HANDLE_VALUE). A number is not handed out again while its object is registered.
// closeHandle removes the entry; the object itself lives on until the last shared_ptr to it is
// dropped, so a call that found an object may go on using it while another thread closes the
// handle. An object releases what it holds (file descriptors, mappings) in its destructor.
//
// Every function is thread-safe. The last-error value is per thread, as GetLastError's is.
#pragma once

#include <cstdint>
#include <memory>

#include "host/host.h"

namespace vexa::host::posix {

struct Object {
    virtual ~Object() = default;
};

// Registers the object and returns its new handle; 0 when no number is free or obj is null.
Handle AddObject(std::shared_ptr<Object> obj);
// The object of a handle, or null when the handle is not open.
std::shared_ptr<Object> FindObject(Handle h);
// The object of a handle when it is a T, else null (also for a handle of another kind).
template <class T>
std::shared_ptr<T> Find(Handle h) {
    return std::dynamic_pointer_cast<T>(FindObject(h));
}
// Unregisters the handle. False when it was not open.
bool RemoveObject(Handle h);

// Win32 error codes the backend reports through getLastError.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorNotEnoughMemory = 8;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;
constexpr std::uint32_t kErrorFilenameExcedRange = 206;
constexpr std::uint32_t kErrorNotOwner = 288;

void SetLastError(std::uint32_t code);
std::uint32_t LastError();

}  // namespace vexa::host::posix
