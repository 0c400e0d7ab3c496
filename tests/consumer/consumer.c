/* A small C99 application of the installed library: the headers compile with -pedantic-errors,
 * the program links through the package (CMake config or pkg-config) and the calls answer. */
#include <stdio.h>

#include <vexa.h>
#ifdef CONSUMER_HAS_SIMULATOR
#include <vexa_sim.h>
#endif

int main(void) {
    int failures = 0;
    if (VexaAddFunc(0) != 42) failures++;
    if (VexaDllInit() != 1) failures++;
    /* No card is open after VexaDllInit: card operations fail their checks. */
    if (VexaResetBoard(0) != 0) failures++;
#ifdef CONSUMER_HAS_SIMULATOR
    if (VexaSimReset() != 1) failures++;
#endif
    printf("vexa consumer: %s\n", failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
