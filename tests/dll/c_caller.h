/* Calls into the library made from C (c_caller.c). */
#ifndef VEXA_TEST_C_CALLER_H
#define VEXA_TEST_C_CALLER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t CCallerAddFunc(int32_t value);
int32_t CCallerDllInit(void);

#ifdef __cplusplus
}
#endif

#endif
