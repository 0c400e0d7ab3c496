// Serial ports and events of the Win32 backend. The platform host forwards its serial members
// here unchanged; each function has the Win32 meaning of the Host member of the same name
// (host/host.h) and leaves its failure code for GetLastError.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace vexa::host::win32 {

Handle openComm(const char *name);
// Closes h when it is the handle of an in-process COM device (simulator build) and returns
// true; false for every other handle, which the caller closes with CloseHandle itself.
bool closeComm(Handle h);
int setCommMask(Handle port, std::uint32_t mask);
int setupComm(Handle port, std::uint32_t inQueue, std::uint32_t outQueue);
int purgeComm(Handle port, std::uint32_t flags);
int setCommTimeouts(Handle port, const CommTimeouts &timeouts);
int getCommState(Handle port, VexaDCB *dcb);
int setCommState(Handle port, const VexaDCB *dcb);
int escapeCommFunction(Handle port, std::uint32_t function);
int clearCommError(Handle port, std::uint32_t *errors, CommStatus *status);
int readFile(Handle port, void *buffer, std::uint32_t size, std::uint32_t *done, VexaOverlapped *overlapped);
int writeFile(Handle port, const void *data, std::uint32_t size, std::uint32_t *done, VexaOverlapped *overlapped);
int getOverlappedResult(Handle port, VexaOverlapped *overlapped, std::uint32_t *done, int wait);
int cancelIo(Handle port);
Handle createEvent();

}  // namespace vexa::host::win32
