/* A C99 caller of the library: compiled with -std=c99 -pedantic-errors, so the public headers'
 * declarations and layout checks must hold for C too; linked against the shared library. */
#include "vexa.h"
#include "vexa_sim.h"

#include "c_caller.h"

/* The headers' helpers for their layout checks stay inside the headers. */
#if defined(VEXA_STATIC_ASSERT) || defined(VEXA_CAT) || defined(VEXA_CAT2)
#error "a helper macro of the public headers leaks into its callers"
#endif

int32_t CCallerAddFunc(int32_t value) { return VexaAddFunc(value); }

int32_t CCallerDllInit(void) { return VexaDllInit(); }
