// The lookup file: the bin line and its end rule, values spread over lines, tables written in
// place, files that end early, the offset and the older layout, files that are refused, the
// number grammar, locale independence, and which card's offset a load sets.
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "range/tables.h"
#include "range_fixture.h"

using namespace vexa;
using namespace vexa::test;

namespace {

using reference::Tables;

// Distinct values everywhere, so that any entry a load should not touch can be told apart.
Tables Base() {
    Tables t;
    for (int b = 0; b < 100; ++b) {
        // Both single-line tables have 100 entries but a load fills at most 63 bins, so the
        // entries from 63 on are 0 here and must still read 0 after any load.
        t.binRanges[b] = b < 63 ? 1000.5f + b : 0.0f;
        t.binTemperatures[b] = b < 63 ? 2000.25f + b : 0.0f;
    }
    for (int k = 0; k < 9; ++k) t.coefficients[k] = 3000.75f + k;
    // Row r holds 10000 (r + 1) to 10000 (r + 1) + 62, so row 2, bin 5 is 30005. The largest
    // value, 2560062, is below 2^24, so single precision holds them exactly and no two entries
    // coincide.
    for (int r = 0; r < 256; ++r)
        for (int b = 0; b < 63; ++b) t.rows[r][b] = 10000.0f * (r + 1) + b;
    return t;
}

// Other values, for the file under test.
Tables File() {
    Tables t;
    for (int b = 0; b < 63; ++b) {
        // The first three are 100, 200 and 300. Tests that write the bin line as a literal "100
        // 200 300" rely on that when they compare with this table.
        t.binRanges[b] = 100.0f * (b + 1);
        t.binTemperatures[b] = 20.5f + b;
    }
    for (int k = 0; k < 9; ++k) t.coefficients[k] = -1.25f * (k + 1);
    for (int r = 0; r < 256; ++r)
        for (int b = 0; b < 63; ++b) t.rows[r][b] = 0.125f * r + 3.0f * b + 1.0f;
    return t;
}

// The texts of the values after the bin line of a file of `bins` bins, in file order.
std::vector<std::string> AfterBinLine(const Tables &t, int bins) {
    std::vector<std::string> v;
    for (int b = 0; b < bins; ++b) v.push_back(Text(t.binTemperatures[b]));
    for (int k = 0; k < 9; ++k) v.push_back(Text(t.coefficients[k]));
    // Row r, bin b lands at index bins + 9 + r * bins + b; tests that cut the list or replace a
    // value compute that index themselves. For 3 bins the list has 3 + 9 + 768 = 780 values. The
    // offset is not among them, so callers append it.
    for (int r = 0; r < 256; ++r)
        for (int b = 0; b < bins; ++b) v.push_back(Text(t.rows[r][b]));
    return v;
}

std::string BinLine(const Tables &t, int bins) {
    std::string s;
    for (int b = 0; b < bins; ++b) s += (b ? " " : "") + Text(t.binRanges[b]);
    return s + "\n";
}

// The separators are used in turn and one also follows the last value, so a caller can append the
// offset directly. The list must not be empty, because its size is the divisor of the index.
std::string Join(const std::vector<std::string> &values, const std::vector<std::string> &separators = {"\n"}) {
    std::string s;
    for (std::size_t i = 0; i < values.size(); ++i) s += values[i] + separators[i % separators.size()];
    return s;
}

Tables Loaded() {
    // The reader holds the current set while it is copied and lets go on return. A hold that
    // lasted longer could make a later load wait for its spare set and fail.
    TableReader r;
    Tables t;
    // The copies take their size from the reference arrays, so both sides must agree in element
    // type and dimensions, for the rows also in the number of bins per row.
    std::memcpy(t.binRanges, r->tables.binRanges, sizeof t.binRanges);
    std::memcpy(t.binTemperatures, r->tables.binTemperatures, sizeof t.binTemperatures);
    std::memcpy(t.coefficients, r->tables.temperatureCoefficients, sizeof t.coefficients);
    std::memcpy(t.rows, r->tables.uncorrectedRanges, sizeof t.rows);
    return t;
}

// First difference between two table sets, or "" when they are equal to the bit.
std::string Difference(const Tables &a, const Tables &b) {
    // Comparing bytes tells -0 from 0, which == would not, and lets a NaN equal itself.
    auto same = [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    // This runs over the full 100 entries, not just 63, so a load that writes past the last bin is
    // noticed.
    for (int i = 0; i < 100; ++i) {
        if (!same(a.binRanges[i], b.binRanges[i])) return "BinRanges[" + std::to_string(i) + "]";
        if (!same(a.binTemperatures[i], b.binTemperatures[i])) return "BinTemperatures[" + std::to_string(i) + "]";
    }
    for (int k = 0; k < 9; ++k)
        if (!same(a.coefficients[k], b.coefficients[k])) return "c" + std::to_string(k);
    for (int r = 0; r < 256; ++r)
        for (int i = 0; i < 63; ++i)
            if (!same(a.rows[r][i], b.rows[r][i]))
                return "row " + std::to_string(r) + " bin " + std::to_string(i) + ": " + Text(a.rows[r][i]) + " vs " +
                       Text(b.rows[r][i]);
    return "";
}

// Tests start with Base() loaded in full through card 0 and that card's offset at 0. What a load
// leaves alone therefore shows as a Base() value.
class RangeLookup : public RangeTest {
protected:
    void SetUp() override {
        RangeTest::SetUp();
        LoadAll(Base());
    }
    // The qualification is needed: inside this class a plain Load would find the member below,
    // which loads a file.
    double Offset(std::uint32_t card = 0) { return vexa::Load(Slot(card).sampleRateOffset); }
    // The file is deleted on return, so a test sees only what the load has already taken in. The
    // result is that of the load: 1 for success, 0 for failure.
    std::int32_t Load(const std::string &text, std::uint32_t card = 0) {
        TempFile f(text);
        return VexaLoadCalibrationData(card, f.path());
    }
};

TEST_F(RangeLookup, BinLineOfThreeValuesThenValuesSpreadOverLines) {
    const Tables file = File();
    // The spaces before the line end do not keep the bin line open. After it, the 780 values are
    // separated by eight kinds of white space in turn, so line ends no longer carry meaning there.
    const std::string text = "100 200 300   \n" +
                             Join(AfterBinLine(file, 3), {" ", "\n", "\t", "\r\n", "  \n\n", "\v", "\f", " \t "}) +
                             "1.25\n";
    // Only bins 0 to 2 come from the file; bins 3 to 62 of the two bin tables and of the rows stay
    // those of Base().
    Tables expected = AfterLoad(Base(), file, 3);
    StreamCapture capture;
    ASSERT_EQ(Load(text), 1);
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(Difference(Loaded(), expected), "");
    EXPECT_EQ(Offset(), 1.25);
}

TEST_F(RangeLookup, WhereTheBinLineEnds) {
    struct Case {
        const char *binLine;  // values 100, 200, ...
        int bins;
    };
    // The bin line ends at an LF or CR LF that follows a value directly or after spaces only. Line
    // ends before the first value are skipped. In "100 200\t\n300\n" the tab after 200 keeps the
    // line open across the LF, 300 is read as the third bin, and the LF right after it ends the
    // line.
    const Case cases[] = {
        {"100\t200\t300\n", 3},
        {"100 200 300", 3},  // with the rest on the next line, after the line end below
        {"\n\n  \n\t\n100 200 300\n", 3},
        {"\r\n\r\n100 200 300 \r\n", 3},
        {"100 200 300\n\n\n\n", 3},
        {"   100   200   300   \n", 3},
        {"100 200\t\n300\n", 3},  // a tab before the line end: the next line's value is a bin
        {"100 200 300\t\n400\n", 4},
        {"100 200 300\r \n400\n", 4},  // a CR without LF is white space, not a line end
        {"100 200 300\v\n400\n", 4},
        {"100 200 300 \t \n400 500\n", 5},
        {"100\n", 1},
    };
    for (const Case &c : cases) {
        Tables file = File();
        for (int b = 0; b < c.bins; ++b) file.binRanges[b] = 100.0f * (b + 1);
        std::string text = c.binLine;
        if (text.back() != '\n') text += "\n";
        text += Join(AfterBinLine(file, c.bins), {" "}) + "\n-1.5\n";
        // Without a fresh Base() the bins of an earlier case would linger: after the case with 5
        // bins, the one with 1 bin would find File() values in bins 1 to 4.
        LoadAll(Base());
        ASSERT_EQ(Load(text), 1) << c.binLine;
        EXPECT_EQ(Difference(Loaded(), AfterLoad(Base(), file, c.bins)), "") << c.binLine;
        EXPECT_EQ(Offset(), -1.5) << c.binLine;
    }
}

TEST_F(RangeLookup, FilesThatEndEarlyKeepWhatTheyDidNotReach) {
    const Tables file = File();
    const std::vector<std::string> rest = AfterBinLine(file, 3);
    struct Case {
        const char *what;
        std::size_t valuesAfterBinLine;
        bool binLineEnd;
    };
    // The counts follow the order of AfterBinLine: 3 + 9 + 100 * 3 + 1 = 313 values reach through
    // rows 0 to 99 and bin 0 of row 100. With rest.size() only the offset is missing.
    const Case cases[] = {
        {"after the bin line, with its line end", 0, true}, {"after the bin line, without line end", 0, false},
        {"within the bin temperatures", 2, true},           {"within the coefficients", 3 + 5, true},
        {"within row 100", 3 + 9 + 100 * 3 + 1, true},      {"before the offset", rest.size(), true},
    };
    for (const Case &c : cases) {
        LoadAll(Base());
        // LoadAll has just left the offset at 0, so a nonzero value is put there to make the reset
        // by the next load visible.
        Store(Slot(0).sampleRateOffset, 7.0);
        std::string text = c.binLineEnd ? "100 200 300\n" : "100 200 300";
        text += Join(std::vector<std::string>(rest.begin(), rest.begin() + c.valuesAfterBinLine));
        Tables expected = Base();
        for (int b = 0; b < 3; ++b) expected.binRanges[b] = 100.0f * (b + 1);
        // The reads in file order, up to the first missing value.
        std::size_t i = 0;
        for (int b = 0; b < 3 && i < c.valuesAfterBinLine; ++b, ++i)
            expected.binTemperatures[b] = file.binTemperatures[b];
        for (int k = 0; k < 9 && i < c.valuesAfterBinLine; ++k, ++i) expected.coefficients[k] = file.coefficients[k];
        // The index i runs on from the loops above. Once it reaches the count, the inner loop
        // stops at once for the remaining rows, which keep Base().
        for (int r = 0; r < 256; ++r)
            for (int b = 0; b < 3 && i < c.valuesAfterBinLine; ++b, ++i) expected.rows[r][b] = file.rows[r][b];
        StreamCapture capture;
        EXPECT_EQ(Load(text), 1) << c.what;
        // A missing offset is accepted silently; the message about an older file belongs to an
        // offset that is out of range.
        EXPECT_EQ(capture.err(), "") << c.what;
        EXPECT_EQ(Difference(Loaded(), expected), "") << c.what;
        EXPECT_EQ(Offset(), 0.0) << c.what;
    }
}

TEST_F(RangeLookup, EmptyFileIsABinLineWithoutValue) {
    // A file without values counts as a successful load that changes no table, so Base() need not
    // be loaded again between the cases.
    for (const char *text : {"", "\n\n", "  \t\r\n "}) {
        Store(Slot(0).sampleRateOffset, 7.0);
        EXPECT_EQ(Load(text), 1);
        EXPECT_EQ(Difference(Loaded(), Base()), "");
        EXPECT_EQ(Offset(), 0.0);
    }
}

TEST_F(RangeLookup, OffsetAndTheOlderLayout) {
    // The complete text expected on standard error, compared character for character, line ends
    // included.
    const std::string older =
        "Older version of lookup file. Using 0 for sample rate offset. May\n"
        "result in slightly different distance readings at high sample rates.\n";
    struct Case {
        const char *text;
        std::int32_t result;
        double offset;
    };
    // The limits -20 and 20 are themselves allowed. A value beyond them gives result 0 and offset
    // 0, yet the tables of that file stay loaded, unlike with the refused files further down.
    const Case cases[] = {
        {"20", 1, 20.0},
        {"-20", 1, -20.0},
        {"+20.0e0", 1, 20.0},
        {"0.1", 1, 0.1},  // read in double precision
        {"19.999999999999996", 1, 19.999999999999996},
        {"1e-400", 1, 0.0},  // too small for a double: zero
        {"20.5", 0, 0.0},
        {"-20.000001", 0, 0.0},
        {"1e400", 0, 0.0},  // too large for a double: outside -20 to 20 as well
        {"-1e400", 0, 0.0},
    };
    const Tables file = File();
    // Join ends with a line end, so the offset text appended to this starts on a line of its own.
    const std::string body = BinLine(file, 63) + Join(AfterBinLine(file, 63));
    for (const Case &c : cases) {
        LoadAll(Base());
        Store(Slot(0).sampleRateOffset, 7.0);
        StreamCapture capture;
        EXPECT_EQ(Load(body + c.text + "\n trailing text is ignored"), c.result) << c.text;
        // Ending the capture here lets failure messages of the checks below reach the console, and
        // keeps them out of the captured output that is compared.
        capture.Finish();
        EXPECT_EQ(Offset(), c.offset) << c.text;
        EXPECT_EQ(capture.err(), c.result == 1 ? "" : older) << c.text;
        EXPECT_EQ(capture.out(), "") << c.text;
        EXPECT_EQ(Difference(Loaded(), file), "") << c.text;  // loaded in either case
    }
}

TEST_F(RangeLookup, FewerBinsThanBeforeLeaveTheTailOfEveryRow) {
    Tables first = File();
    Tables second = Base();
    for (int r = 0; r < 256; ++r)
        for (int b = 0; b < 63; ++b) second.rows[r][b] = -5.0f - b;
    ASSERT_EQ(Load(LookupText(first, 40, 0.0)), 1);
    ASSERT_EQ(Load(LookupText(second, 30, 0.0)), 1);
    // Bins 0 to 29 come from second, 30 to 39 from first and 40 to 62 from Base(). The loads
    // alternate between two sets, so second is written over the set that held Base(); bins 30 to
    // 39 are right only if the load carries them over from the set current before it.
    const Tables expected = AfterLoad(AfterLoad(Base(), first, 40), second, 30);
    EXPECT_EQ(Difference(Loaded(), expected), "");
    // These two checks do not depend on AfterLoad: row 200, bin 35 must be 25 + 105 + 1 = 131, and
    // bin temperature 39 must be 59.5, both from first.
    EXPECT_EQ(Loaded().rows[200][35], first.rows[200][35]);
    EXPECT_EQ(Loaded().binTemperatures[39], first.binTemperatures[39]);
}

TEST_F(RangeLookup, FileThatCannotBeOpenedResetsTheOffsetOnly) {
    Store(Slot(0).sampleRateOffset, 5.0);
    // The directory in the path does not exist either, so no leftover file can make the open
    // succeed.
    const std::string missing = ::testing::TempDir() + "vexa_range_no_such_dir/no_such_file.txt";
    EXPECT_EQ(VexaLoadCalibrationData(0, missing.c_str()), 0);
    EXPECT_EQ(Offset(), 0.0);
    EXPECT_EQ(Difference(Loaded(), Base()), "");
}

// On POSIX systems a directory can be opened for reading, so a successful open does not prove
// there is a file. The outcome must match that of a missing file: result 0, offset 0, tables kept.
TEST_F(RangeLookup, ADirectoryIsNoFile) {
    Store(Slot(0).sampleRateOffset, 5.0);
    EXPECT_EQ(VexaLoadCalibrationData(0, ::testing::TempDir().c_str()), 0);
    EXPECT_EQ(Offset(), 0.0);
    EXPECT_EQ(Difference(Loaded(), Base()), "");
}

TEST_F(RangeLookup, RefusedFilesChangeNoTable) {
    const Tables file = File();
    std::string bins64;
    // The values 100 to 163, one more than the 63 bins a row can hold.
    for (int b = 0; b < 64; ++b) bins64 += Text(100.0f + b) + " ";
    std::string overflowingRow = BinLine(file, 3) + Join(AfterBinLine(file, 3));
    overflowingRow.replace(overflowingRow.find(Text(file.rows[100][1])), Text(file.rows[100][1]).size(), "1e39");
    struct Case {
        const char *what;
        std::string text;
    };
    // Two kinds of fault refuse a whole file: text on the bin line that is not a number, and, at
    // any place before the offset, a value too large for single precision or too long. Bad text
    // after the bin line only ends the load, as a later test shows.
    const Case cases[] = {
        {"64 values on the bin line", bins64 + "\n" + Join(AfterBinLine(file, 63)) + "0\n"},
        {"64 values, the last at the end of the file", bins64},
        {"a word on the bin line", "100 abc 300\n" + Join(AfterBinLine(file, 3)) + "0\n"},
        {"an exponent without digits on the bin line", "100 1e 300\n"},
        {"a sign alone on the bin line", "100 - 300\n"},
        {"nan on the bin line", "nan 100\n"},
        {"inf on the bin line", "100 inf\n"},
        {"a number cut short at the end of the file", "100 200 1e+"},
        {"a bin value too large for single precision", "100 3.4028236e38\n"},
        {"a row entry too large for single precision", overflowingRow + "0\n"},
        {"a negative coefficient too large", BinLine(file, 1) + "1 -1e39\n"},
        // The text of a value is kept to 4096 characters, whatever the file holds.
        {"a bin value of 4097 digits", "100 " + std::string(4096, '0') + "2\n"},
        {"a coefficient of 4097 characters", BinLine(file, 1) + "1 0." + std::string(4094, '0') + "1\n"},
        {"an exponent of 4096 digits", BinLine(file, 1) + "1 1e-" + std::string(4093, '0') + "1\n"},
    };
    // Base() is not loaded again between cases, so a case that did change a table would make the
    // following ones fail as well.
    for (const Case &c : cases) {
        Store(Slot(0).sampleRateOffset, 5.0);
        StreamCapture capture;
        EXPECT_EQ(Load(c.text), 0) << c.what;
        EXPECT_EQ(capture.err(), "") << c.what;
        EXPECT_EQ(Difference(Loaded(), Base()), "") << c.what;
        EXPECT_EQ(Offset(), 0.0) << c.what;
    }
}

TEST_F(RangeLookup, AValueOf4096CharactersIsStillRead) {
    // Both values are exactly 4096 characters long, and the sign counts: 1 + 4094 + 1 for the
    // first, 4095 + 1 for the second. The file ends after its bin line, which is still a
    // successful load.
    ASSERT_EQ(Load("-" + std::string(4094, '0') + "2 " + std::string(4095, '0') + "3\n"), 1);
    EXPECT_EQ(Loaded().binRanges[0], -2.0f);
    EXPECT_EQ(Loaded().binRanges[1], 3.0f);
}

TEST_F(RangeLookup, TextThatIsNotANumberAfterTheBinLineEndsTheLoad) {
    const Tables file = File();
    // Row 10, bin 1 is replaced by the token; what it begins with may still be read.
    struct Case {
        const char *token;
        bool leadingNumber;  // the token begins with a number that is read
        float value;
    };
    // A leading number is stored and the text behind it stops the load: "1,5" stores 1 and stops
    // at the comma, "0x10" stores 0 and stops at the x. An exponent without digits spoils the
    // whole number, so "1e" and "5e+x" store nothing and the entry keeps its Base() value.
    const Case cases[] = {
        {"abc", false, 0},   {"nan", false, 0}, {"inf", false, 0},  {"-", false, 0},
        {"1e", false, 0},    {".", false, 0},   {"+-5", false, 0},  {"1,5", true, 1.0f},
        {"12abc", true, 12}, {"0x10", true, 0}, {"5e+x", false, 0},
    };
    for (const Case &c : cases) {
        LoadAll(Base());
        std::vector<std::string> rest = AfterBinLine(file, 3);
        // Index 43 of the list: 3 temperatures, 9 coefficients, ten full rows of 3 and one entry
        // of row 10.
        const std::size_t at = 3 + 9 + 10 * 3 + 1;
        rest[at] = c.token;
        Tables expected = Base();
        for (int b = 0; b < 3; ++b) {
            expected.binRanges[b] = file.binRanges[b];
            expected.binTemperatures[b] = file.binTemperatures[b];
        }
        for (int k = 0; k < 9; ++k) expected.coefficients[k] = file.coefficients[k];
        // Rows 0 to 9 are complete, and row 10 has only bin 0 from the file.
        for (int r = 0; r <= 10; ++r)
            for (int b = 0; b < 3 && (r < 10 || b < 1); ++b) expected.rows[r][b] = file.rows[r][b];
        if (c.leadingNumber) expected.rows[10][1] = c.value;
        Store(Slot(0).sampleRateOffset, 5.0);
        EXPECT_EQ(Load(BinLine(file, 3) + Join(rest) + "1.5\n"), 1) << c.token;
        EXPECT_EQ(Difference(Loaded(), expected), "") << c.token;
        // The 1.5 at the end of the file is never reached, so the offset stays at the 0 set when
        // the load began.
        EXPECT_EQ(Offset(), 0.0) << c.token;
    }
}

TEST_F(RangeLookup, NumberGrammar) {
    struct Case {
        const char *text;
        float value;
    };
    // The position in this list is the bin number. "1.5.5" fills two bins, so the empty text after
    // it adds nothing to the file but holds the place of the second value, .5, and keeps the later
    // cases aligned.
    const Case cases[] = {
        {"+1.5", 1.5f},
        {"-.5", -0.5f},
        {"5.", 5.0f},
        {"1e3", 1000.0f},
        {"1E+2", 100.0f},
        {"2.5e-1", 0.25f},
        {"007", 7.0f},
        {"1.5.5", 1.5f},  // two values: 1.5, then .5
        {"", 0.5f},
        {"-0", -0.0f},
        {"1e-50", 0.0f},  // below the smallest single-precision magnitude
        {"-1e-50", -0.0f},
        {"1e-40", 1e-40f},  // subnormal
        {"3.4028235e38", FLT_MAX},
        // Rounded once from the text: via double it would be the tie 1 + 2^-24 and round to 1.
        {"1.0000000596046447755", std::nextafter(1.0f, 2.0f)},
        {"0.1", 0.1f},
        {"123456789012345678901234567890", 1.2345679e29f},
        {"0.000000000000000000000000000000000000000000000000000000000001e60", 1.0f},
    };
    const int n = static_cast<int>(std::size(cases));
    std::string temperatures;
    Tables file = File();
    for (int b = 0; b < n; ++b) {
        if (*cases[b].text) temperatures += std::string(cases[b].text) + " ";
        file.binTemperatures[b] = cases[b].value;
    }
    // Its first n texts are the temperatures in their shortest form. They are dropped below,
    // because the spellings under test take their place.
    const std::vector<std::string> rest = AfterBinLine(file, n);
    const std::string text =
        BinLine(file, n) + temperatures + "\n" + Join(std::vector<std::string>(rest.begin() + n, rest.end())) + "0\n";
    ASSERT_EQ(Load(text), 1);
    const Tables loaded = Loaded();
    for (int b = 0; b < n; ++b) {
        const float got = loaded.binTemperatures[b];
        EXPECT_EQ(std::memcmp(&got, &cases[b].value, sizeof got), 0) << "bin " << b << " " << cases[b].text;
    }
    // If a spelling were read as more or fewer values than expected, the coefficients and rows
    // behind it would shift, and this comparison would show it.
    EXPECT_EQ(Difference(loaded, AfterLoad(Base(), file, n)), "");
}

// A locale whose decimal point is a comma, if the system has one.
const char *CommaLocale() {
    // Systems spell locale names differently, and an accepted name does not guarantee a comma, so
    // the decimal point is checked too. On success the locale stays set for the whole process, and
    // the caller has to restore it.
    for (const char *name :
         {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252", "German", "fr_FR.UTF-8", "fr_FR"}) {
        if (std::setlocale(LC_ALL, name) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0)
            return name;
    }
    // A name may have been accepted without having a comma, so the locale is put back before
    // giving up.
    std::setlocale(LC_ALL, "C");
    return nullptr;
}

TEST_F(RangeLookup, NumbersDoNotDependOnTheLocale) {
    const Tables file = File();
    Tables fractional = file;
    // Fractions in the rows, the first bin range and the offset make a locale-dependent reader
    // fail: with a decimal comma it would stop at the point and take 1.5 as 1.
    for (int r = 0; r < 256; ++r) fractional.rows[r][0] = 0.1f * r + 0.5f;
    fractional.binRanges[0] = 1.5f;
    const std::string text = LookupText(fractional, 63, 2.75);
    if (CommaLocale() == nullptr) GTEST_SKIP() << "no locale with a decimal comma on this system";
    const std::int32_t result = Load(text);
    // The locale is restored before the checks, so later tests run in "C" whatever the outcome
    // here.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Difference(Loaded(), fractional), "");
    EXPECT_EQ(Offset(), 2.75);
}

TEST_F(RangeLookup, ALoadSetsTheOffsetOfItsOwnCardOnly) {
    ASSERT_EQ(VexaOpen(1, nullptr), 1);
    Tables a = File();
    Tables b = File();
    // The tables are shared by the cards, the offset is not. Doubled rows make the same sample on
    // card 0 give another range once card 1 has loaded, while card 0 keeps its offset of 1.5.
    for (int r = 0; r < 256; ++r)
        for (int i = 0; i < 63; ++i) b.rows[r][i] = a.rows[r][i] * 2;
    ASSERT_EQ(Load(LookupText(a, 63, 1.5), 0), 1);
    RawSample s{};
    s.rowSelector = 3;
    s.timeWord = 4u << 13;  // about 105 before the offset: inside the rows
    ProcessedSample before{}, after{};
    ASSERT_EQ(VexaProcessSamples(0, &s, &before, 1), 1);
    ASSERT_EQ(Load(LookupText(b, 63, -2.5), 1), 1);
    ASSERT_EQ(VexaProcessSamples(0, &s, &after, 1), 1);
    EXPECT_EQ(Offset(0), 1.5);
    EXPECT_EQ(Offset(1), -2.5);
    EXPECT_NE(before.range, after.range);
    EXPECT_EQ(Difference(Loaded(), b), "");
}

TEST_F(RangeLookup, BadArgumentsOrClosedCardTouchNothing) {
    // Only card 0 is open here. The 5.0 must survive, since these calls fail before the offset
    // reset that even a file that cannot be opened causes.
    Store(Slot(0).sampleRateOffset, 5.0);
    const TempFile f(LookupText(File(), 63, 1.0));
    EXPECT_EQ(VexaLoadCalibrationData(0, nullptr), 0);
    EXPECT_EQ(VexaLoadCalibrationData(1, f.path()), 0);
    EXPECT_EQ(VexaLoadCalibrationData(5, f.path()), 0);
    EXPECT_EQ(VexaLoadCalibrationData(0xFFFFFFFFu, f.path()), 0);
    EXPECT_EQ(Offset(), 5.0);
    EXPECT_EQ(Difference(Loaded(), Base()), "");
}

TEST_F(RangeLookup, LoadHoldsTheCardLock) {
    // Drops what opening the card and loading Base() recorded, so that the counts below cover this
    // one load.
    host.clearEvents();
    ASSERT_EQ(Load(LookupText(File(), 63, 1.0)), 1);
    EXPECT_EQ(Takes(), 1u);
    EXPECT_EQ(Releases(), 1u);
    EXPECT_EQ(host.lockDepth(), 0);
}

}  // namespace

// A conversion holds its table set for its whole call; a load waits for the spare set only so
// long (on the host's clock, virtual here), then fails and changes nothing, and the next load
// once the conversion has ended succeeds.
TEST_F(RangeLookup, ALoadWaitsForAConversionOnTheSpareTablesOnlyUpToItsLimit) {
    const std::string file = LookupText(File(), 63, 1.0);
    // Held through a pointer so that the test can end the hold midway, with reset().
    auto conversion = std::make_unique<TableReader>();  // holds the tables current now
    ASSERT_EQ(Load(file), 1);                           // into the other set: nobody holds it
    const Tables loaded = Loaded();
    const std::uint64_t before = host.nowMs();
    Store(Slot(0).sampleRateOffset, 5.0);
    EXPECT_EQ(Load(LookupText(Base(), 63, 2.0)), 0);  // the spare set is the conversion's
    // The virtual clock makes an exact comparison possible: the failed load must have waited for
    // precisely the limit.
    EXPECT_EQ(host.nowMs() - before, TableWriter::kSpareWaitLimitMs);
    EXPECT_EQ(Difference(Loaded(), loaded), "");
    // The offset is the exception to a failed load changing nothing: it is reset from 5 to 0
    // before the wait.
    EXPECT_EQ(Offset(), 0.0);
    EXPECT_EQ(host.lockDepth(), 0);
    // With the hold gone the same load finds its spare set free and succeeds, so the earlier
    // failure left nothing blocked.
    conversion.reset();
    EXPECT_EQ(Load(LookupText(Base(), 63, 2.0)), 1);
    EXPECT_EQ(Difference(Loaded(), Base()), "");
    EXPECT_EQ(Offset(), 2.0);
}
