// Named mutexes of the POSIX backend, with the meaning of Win32's: one mutex per name, shared by
// every handle and every process that opens that name; re-entrant for the thread that owns it;
// when its owner ends while holding it, the next waiter takes it and is told it was abandoned;
// gone once the last handle to it, in any process, is closed.
//
// A named mutex is a robust, process-shared, recursive pthread mutex in a POSIX shared-memory
// object of its own. Open-file-description locks on that object stand for its handles: byte 0
// serialises creation and teardown, every process holding a handle keeps a shared lock on
// byte 1, and the kernel drops a process's locks when it ends, so the last process to close the
// name (or the first to open it after everyone else has gone) can tell that it is alone. A
// process that ends holding the mutex hands it on before its files are closed; a close in the
// process that took it over waits for that process to finish ending (2 s at most) before it
// decides whether it was the last.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.h"

namespace vexa::host::posix {

// CreateMutexA(no security, not owned, name). A null or empty name gives an unnamed mutex of
// this process. Null (0) on failure, with the error in LastError().
Handle CreateMutex(const char *name);
// WaitForSingleObject(mutex, INFINITE): kWaitObject0, kWaitAbandoned, or kWaitFailed.
std::uint32_t WaitForever(Handle mutex);
// ReleaseMutex: nonzero on success; 0 with kErrorNotOwner when the thread does not own it.
int ReleaseMutex(Handle mutex);

// The shared-memory object name of a mutex name: a prefix and the name with every byte other
// than letters, digits, '-' and '_' written as %XX, so that distinct names never share an
// object and no name can reach outside the shared-memory namespace. Empty when too long.
//
// Named mutexes are machine-wide, as on Windows, unless the environment variable
// VEXA_OBJECT_NAMESPACE names a namespace (letters, digits and '_', at most 64): then only
// processes with the same namespace meet. Test runs use one of their own, so that two runs on
// one machine never share the cards' locks. The variable is read once per process; a namespace
// of other characters makes every named mutex fail to open (empty result here).
std::string SharedMemoryName(const char *name);
// The prefix of every shared-memory name in the given namespace (null or empty: the
// machine-wide one), empty when the namespace is not acceptable.
std::string NamespacePrefix(const char *space);

}  // namespace vexa::host::posix
