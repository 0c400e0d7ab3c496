/*
 * Turns a request log into text, so that two logs compare as strings and a mismatch shows readable
 * hex.
 */
#include "card/card_device.h"

#include <cstdio>

namespace vexa::test {

std::string FormatLog(const std::vector<LoggedRequest> &log) {
    std::string text;
    // The longest piece, "%08X in=%u:", takes at most 23 characters.
    char field[32];
    for (const LoggedRequest &r : log) {
        std::snprintf(field, sizeof field, "%08X in=%u:", static_cast<unsigned>(r.code),
                      static_cast<unsigned>(r.inputSize));
        text += field;
        for (std::uint8_t b : r.input) {
            std::snprintf(field, sizeof field, "%02X", b);
            text += field;
        }
        std::snprintf(field, sizeof field, " out=%u\n", static_cast<unsigned>(r.outputSize));
        text += field;
    }
    return text;
}

}  // namespace vexa::test
