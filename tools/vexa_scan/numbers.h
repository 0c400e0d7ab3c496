// Numbers as vexa-scan writes them into files and messages: never depending on the process's
// locale (to_chars, which prints as printf does in the "C" locale).
#pragma once

#include <charconv>
#include <string>

namespace vexa::scan {

// v with `digits` digits after the point: Fixed(2.5, 3) is "2.500".
inline std::string Fixed(double v, int digits) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
    return std::string(buf, r.ptr);
}

}  // namespace vexa::scan
