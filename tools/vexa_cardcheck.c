/* vexa-cardcheck [cardNumber]: opens a card under the given number (default 0), prints its
 * firmware word and card model, and closes it. Built with the simulator, the card is the
 * simulated one, freshly reset. Exit status 0 when every step succeeded. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "vexa.h"
#ifdef VEXA_SIMULATOR
#include "vexa_sim.h"
#endif

int main(int argc, char **argv) {
    long number = 0;
    if (argc == 2) {
        char *end = NULL;
        errno = 0;
        number = strtol(argv[1], &end, 10);
        if (end == argv[1] || *end != '\0' || errno != 0 || number < 0 || number > 0x7FFFFFFFL) argc = 0;
    }
    if (argc != 1 && argc != 2) {
        fprintf(stderr, "usage: vexa-cardcheck [cardNumber]\n");
        return 2;
    }
#ifdef VEXA_SIMULATOR
    VexaSimReset();
#endif
    VexaDllInit();
    int32_t card = VexaOpen((int32_t)number, NULL);
    if (card < 0) {
        fprintf(stderr, "vexa-cardcheck: card %ld did not open (no card, driver not loaded, or card busy)\n", number);
        return 1;
    }
    uint16_t word = 0;
    int32_t model = 0;
    int ok = VexaGetFPGAVersion((uint32_t)card, &word) == 1 && VexaGetCardModel((uint32_t)card, &model) == 1;
    if (ok) printf("card %ld: index %d, firmware word 0x%04X, card model %d\n", number, (int)card, word, (int)model);
    else fprintf(stderr, "vexa-cardcheck: reading the firmware word failed\n");
    if (VexaClose((uint32_t)card) != 1) {
        fprintf(stderr, "vexa-cardcheck: closing the card failed\n");
        ok = 0;
    }
    if (ok) printf("card %ld: closed\n", number);
    return ok ? 0 : 1;
}
