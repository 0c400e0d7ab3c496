// The lookup file's number reader, on what it tells beyond the values (for messages about a
// file): the line it stands on, the text of the last value as the file writes it, whether that
// value stands alone between white space, and the end of the first line. The values themselves
// and the grammar are range_lookup_test's, through the load.
#include <string>
#include <vector>

#include "host/file.h"
#include "range/lookup_reader.h"
#include "range_fixture.h"

using namespace vexa;
using namespace vexa::test;

namespace {

using Result = LookupReader::Result;

struct Read {
    Result result;
    double value;  // when a Number
    int line;
    const char *text;  // text(25)
    bool alone;
};

struct Case {
    const char *name;
    std::string file;
    std::vector<Read> reads;
};

constexpr std::size_t kBuffer = 16384;  // the reader's buffer: what crosses its refill

TEST(LookupReader, TellsTheLineAndTheTextOfEachValue) {
    const Case cases[] = {
        {"values on lines",
         "+1.5E3\r\n-2\n\n 7",
         {{Result::Number, 1500, 1, "+1.5E3", true},
          {Result::Number, -2, 2, "-2", true},
          {Result::Number, 7, 4, "7", true},
          {Result::End, 0, 4, "", true}}},
        {"white space at the end", "1 \n\t\n", {{Result::Number, 1, 1, "1", true}, {Result::End, 0, 3, "", true}}},
        {"a number and a word", "\n12abc x", {{Result::Number, 12, 2, "12abc", false}}},
        {"two numbers run together", "1.5.5", {{Result::Number, 1.5, 1, "1.5.5", false}}},
        {"a word", " \n\n oops 1", {{Result::NotANumber, 0, 3, "oops", false}}},
        {"an exponent without digits", "12e+x\n", {{Result::NotANumber, 0, 1, "12e+x", false}}},
        {"a sign alone", "- 1", {{Result::NotANumber, 0, 1, "-", true}}},
        {"beyond a double", "1e999 ", {{Result::OutOfRange, 0, 1, "1e999", true}}},
        {"a long word, cut", "1234567890123456789012345678901234567890x",
         {{Result::Number, 0, 1, "1234567890123456789012345", false}}},
        {"a value across the buffer's refill", std::string(kBuffer - 3, ' ') + "12abc",
         {{Result::Number, 12, 1, "12abc", false}}},
        {"lines across the buffer's refill", std::string(kBuffer + 100, '\n') + "oops",
         {{Result::NotANumber, 0, static_cast<int>(kBuffer) + 101, "oops", false}}},
    };
    for (const Case &c : cases) {
        TempFile f(c.file);
        host::RegularFile file(f.path());
        ASSERT_TRUE(file.open()) << c.name;
        LookupReader in(file);
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            const Read &want = c.reads[i];
            double v = 0;
            const std::string at = std::string(c.name) + ", read " + std::to_string(i + 1);
            EXPECT_EQ(in.read(v), want.result) << at;
            if (want.result == Result::Number && want.value != 0) {
                EXPECT_EQ(v, want.value) << at;
            }
            EXPECT_EQ(in.line(), want.line) << at;
            EXPECT_EQ(in.text(25), want.text) << at;
            EXPECT_EQ(in.standsAlone(), want.alone) << at;
        }
    }
}

TEST(LookupReader, FindsTheEndOfTheFirstLine) {
    struct LineCase {
        const char *name;
        std::string file;
        std::vector<bool> ends;  // endsLine() after each read
        int line;                // line() after the last
    };
    const LineCase cases[] = {
        {"LF", "1 2\n3", {false, true}, 2},
        {"spaces, then CR LF and more line ends", "1 2  \r\n\r\n\n3", {false, true}, 4},
        {"the end of the file", "1 2  ", {false, true}, 1},
        {"a tab goes on", "1\t\n2\n", {false, true}, 3},
        {"a lone CR goes on", "1\r2\n", {false, true}, 2},
    };
    for (const LineCase &c : cases) {
        TempFile f(c.file);
        host::RegularFile file(f.path());
        LookupReader in(file);
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            double v = 0;
            ASSERT_EQ(in.read(v), Result::Number) << c.name;
            EXPECT_EQ(in.endsLine(), c.ends[i]) << c.name << ", after read " << i + 1;
        }
        EXPECT_EQ(in.line(), c.line) << c.name;
    }
}

}  // namespace
