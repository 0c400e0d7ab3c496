// The C boundary: no exception ever leaves an exported function.
//
// Every export of include/vexa.h and include/vexa_sim.h runs its work through Guarded, which
// turns anything thrown inside (std::bad_alloc from a large but valid request, std::system_error
// from a lock, an exception of a host backend or a registered device) into the function's own
// failure result. The failure results follow the library's result conventions:
// - kFailed (0) for every function whose failure result is 0: the card operations, the port
//   set-up and the writes, VexaDllInit, VexaAddFunc, VexaRaw2Range and every VexaSim* function
//   (counts and times among them). This includes the functions whose result otherwise ignores
//   the outcome of their steps (VexaSamplingModeInit, VexaRaw2Range): a step that threw did not
//   end, and the call did not do its work.
// - kOpenFailed (-1) for VexaOpen.
// - kReadGaveUp (VEXA_READ_TIMEOUT) for the serial readers, whose 0 is a result (nothing queued,
//   an empty line): they give up as when nothing arrives.
// - VexaSendBinary returns the sum of its bytes: it never reports a failed write, and a write
//   that threw is one.
// The work's effects up to the throw stay as they are, like those of a failed step: locks and
// buffers are given back by their guards, and an open that threw leaves its slot empty. The
// calls that give resources back (VexaClose, VexaClosePort) never stop halfway: their steps
// whose outcome they do not examine run through Unexamined, and one that throws has failed.
//
// Cancellation of the calling thread (glibc's forced unwinding) is no failure of the library and
// passes through, releasing the guards on its way.
//
// With the compiler's zero-cost exception handling the wrapper costs nothing on the path that
// does not throw; the work is inlined into the export.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "vexa.h"

namespace vexa::api {

constexpr std::int32_t kFailed = 0;
constexpr std::int32_t kOpenFailed = -1;
constexpr std::int32_t kReadGaveUp = VEXA_READ_TIMEOUT;

// Runs work() and returns its result, or `failure` when it throws.
template <typename Work, typename Result = std::invoke_result_t<Work &>>
inline Result Guarded(std::type_identity_t<Result> failure, Work &&work) {
    try {
        return work();
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind &) {
        throw;
#endif
    } catch (...) {
        return failure;
    }
}

// Runs a step whose outcome the caller does not examine: one that throws has failed, as one
// that reports failure has, and the caller goes on.
template <typename Step>
inline void Unexamined(Step &&step) {
    Guarded(0, std::forward<Step>(step));
}

}  // namespace vexa::api
