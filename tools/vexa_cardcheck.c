/* vexa-cardcheck [cardNumber]: opens a card under the given number (default 0), prints its
 * firmware word and card model, and closes it. On the library with the simulated card, the card
 * is a simulated one, as the simulator's configuration brings it up. Exit status 0 when every
 * step succeeded. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vexa.h"

static void usage(FILE *to) {
    fputs("usage: vexa-cardcheck [cardNumber]\n"
          "\n"
          "Opens the Vexa card under cardNumber (default 0), prints its firmware word and card\n"
          "model, and closes it again: a short check that the card and its driver answer. The\n"
          "number, 0 to 2147483647, names the card's lock (\"MUTEX_QV7200_<cardNumber>\"), which\n"
          "every program opening a card under that number shares; it selects no device: every\n"
          "open reaches the driver's one device (\\\\.\\QV7200).\n"
          "On the library with the simulated card, the card is a simulated one.\n"
          "\n"
          "  --help       this text\n"
          "  --version    the program's version\n"
          "\n"
          "Exit status: 0 every step succeeded, 1 the card did not open or answer, 2 bad arguments.\n",
          to);
}

/* Returns the exit status for bad arguments, so main can report and leave in one return statement.
   The two strings are printed with nothing between them, so what must bring its own trailing
   space. */
static int bad(const char *what, const char *arg) {
    fprintf(stderr, "vexa-cardcheck: %s%s (see vexa-cardcheck --help)\n", what, arg);
    return 2;
}

/* Arguments are taken left to right and the first one that decides the outcome wins: "3 --help"
   prints the help, while "x --help" is refused at x. No card is touched until all of them have
   passed. */
int main(int argc, char **argv) {
    long number = 0;
    int given = 0;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if (strcmp(arg, "--version") == 0) {
            puts("vexa-cardcheck (vexa) " VEXA_VERSION);
            return 0;
        }
        /* A dash followed by a digit goes on to the number check, so "-5" is reported as a bad
           card number and not as an unknown option. */
        if (arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9')) return bad("unknown option ", arg);
        if (given) return bad("more than one card number: ", arg);
        char *end = NULL;
        errno = 0;
        number = strtol(arg, &end, 10);
        /* Refuses text without digits (end == arg), trailing characters as in "3x", and values too
           big for long (errno). The upper limit keeps the later cast to int32_t exact where long
           has 64 bits. */
        if (end == arg || *end != '\0' || errno != 0 || number < 0 || number > 0x7FFFFFFFL)
            return bad("bad card number (a whole number from 0 to 2147483647): ", arg);
        given = 1;
    }
    VexaDllInit();
    int32_t card = VexaOpen((int32_t)number, NULL);
    if (card < 0) {
        /* Where the simulator's own setting leaves it no card, that is the reason to name. */
        const char *cards = getenv("VEXA_SIM_CARDS");
        /* Only the exact text "0" counts here; any other setting gets the general message. */
        if (cards != NULL && strcmp(cards, "0") == 0)
            fprintf(stderr, "vexa-cardcheck: could not open card %ld: VEXA_SIM_CARDS=0 leaves the simulator no card "
                            "(unset it, or give 1 to 5 cards)\n", number);
        else
            fprintf(stderr, "vexa-cardcheck: could not open card %ld: no card, its driver not loaded, or the card "
                            "held by another program\n", number);
        return 1;
    }
    uint16_t word = 0;
    int32_t model = 0;
    /* The model is asked for only once the firmware word has been read; a failure of either leaves
       ok at 0. */
    int ok = VexaGetFPGAVersion((uint32_t)card, &word) == 1 && VexaGetCardModel((uint32_t)card, &model) == 1;
    if (ok) printf("card %ld: index %d, firmware word 0x%04X, card model %d\n", number, (int)card, word, (int)model);
    else fprintf(stderr, "vexa-cardcheck: could not read the firmware word\n");
    /* Closing is tried even after a failed read, and its own failure also makes the exit status 1. */
    if (VexaClose((uint32_t)card) != 1) {
        fprintf(stderr, "vexa-cardcheck: could not close the card\n");
        ok = 0;
    }
    if (ok) printf("card %ld: closed\n", number);
    return ok ? 0 : 1;
}
