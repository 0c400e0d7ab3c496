// The port functions' readers against bytes the far end of the line has sent, with what each
// call must give: one table for every far end (a pseudo-terminal natively, the simulated
// sensor in every simulator build), so that a program's serial reading code meets the same
// answers on both.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vexa.h"

namespace vexa::test {

struct ReadCall {
    enum Kind { Port, PortWait, Ascii, Line, LineStripCr, Bytes } kind;
    std::uint32_t size;      // the buffer's size, and the count asked for
    std::int32_t timeoutMs;  // Line, LineStripCr and Bytes
    std::int32_t result;
    std::string bytes;  // the buffer's first bytes afterwards (it starts filled with '.')
};

struct FarEndCase {
    const char *name;
    std::string sent;
    std::vector<ReadCall> calls;
};

inline const std::vector<FarEndCase> &FarEndCases() {
    using std::string_literals::operator""s;
    static const std::vector<FarEndCase> cases = {
        {"a line with its CR, then bytes",
         "AB\r\nrest",
         {{ReadCall::Line, 16, 500, 3, "AB\r\0."s}, {ReadCall::Bytes, 4, 500, 4, "rest"}}},
        {"a line without its CR", "OK\r\n", {{ReadCall::LineStripCr, 16, 500, 2, "OK\0\0."s}}},
        {"two lines", "one\ntwo\n", {{ReadCall::Line, 8, 500, 3, "one\0."s}, {ReadCall::Line, 8, 500, 3, "two\0."s}}},
        {"a line longer than the buffer",
         "abcdef\n",
         {{ReadCall::Line, 4, 500, 4, "abcd."}, {ReadCall::Line, 8, 500, 2, "ef\0."s}}},
        {"a block read takes what is asked", "xyz", {{ReadCall::Ascii, 3, 0, 3, "xyz."}}},
        {"a read without waiting takes what has come",
         "abcdef",
         {{ReadCall::Port, 4, 0, 4, "abcd."}, {ReadCall::Port, 8, 0, 2, "ef.."}}},
        {"a read that waits gets every byte", "0123456789", {{ReadCall::PortWait, 10, 0, 10, "0123456789."}}},
        {"nothing has come",
         "",
         {{ReadCall::Line, 8, 30, VEXA_READ_TIMEOUT, "."}, {ReadCall::Bytes, 2, 30, VEXA_READ_TIMEOUT, "."}}},
    };
    return cases;
}

// Runs one call on an open port and checks what it gives.
inline void CheckRead(PortRecord &record, const ReadCall &call) {
    std::string buffer(call.size + 1, '.');
    std::int32_t result = -1;
    switch (call.kind) {
    case ReadCall::Port: result = VexaReadPort(&record, buffer.data(), call.size, 0); break;
    case ReadCall::PortWait: result = VexaReadPort(&record, buffer.data(), call.size, 1); break;
    case ReadCall::Ascii: result = VexaAsciiRead(&record, buffer.data(), call.size); break;
    case ReadCall::Line: result = VexaAsciiReadLine(&record, buffer.data(), call.size, 0, call.timeoutMs); break;
    case ReadCall::LineStripCr: result = VexaAsciiReadLine(&record, buffer.data(), call.size, 1, call.timeoutMs); break;
    case ReadCall::Bytes: result = VexaBinaryReadBytes(&record, buffer.data(), call.size, call.timeoutMs); break;
    }
    EXPECT_EQ(result, call.result);
    EXPECT_EQ(buffer.substr(0, call.bytes.size()), call.bytes);
}

}  // namespace vexa::test
