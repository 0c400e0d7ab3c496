// The raw recording's layout: a recording as vexa-scan has always written it reads back record
// for record; a header no card's recording holds is refused naming the field and its offset, and
// read all the same with force; a longer header is skipped; a partial record at the end is left
// out and counted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "case_table.h"
#include "options.h"
#include "recording.h"
#include "report.h"
#include "road.h"
#include "test_files.h"
#include "vexa_sim.h"

namespace vexa::scan {
namespace {

namespace fs = std::filesystem;
using tools_test::WorkDir;

void Put32(std::string &bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// A recording built byte by byte as the layout states it (and as vexa-scan wrote it before the
// layout had a module of its own): card model 1, cal value 800, 100 us, F value 650, resolution
// code 3, 2000 and 4000 counts per revolution, zero offsets 5 and 7, then the records.
std::string Recording(const std::vector<std::string> &records) {
    std::string b(64, '\0');
    std::memcpy(b.data(), "VEXARAW1", 8);
    const std::uint32_t fields[] = {64, 1, 800, 100, 650, 3, 2000, 4000, 5, 7};
    for (std::size_t i = 0; i < 10; ++i) Put32(b, 8 + 4 * i, fields[i]);
    for (const std::string &r : records) b += r;
    return b;
}

// A record: status 0x01, temperature 0x80, signal 0xC8, row selector 0x02, encoders 0x11223344
// and n, time word 0x007D01F4 + n.
std::string Record(std::uint32_t n) {
    std::string r(16, '\0');
    r[0] = '\x01';
    r[1] = '\x80';
    r[2] = '\xC8';
    r[3] = '\x02';
    Put32(r, 4, 0x11223344u);
    Put32(r, 8, n);
    Put32(r, 12, 0x007D01F4u + n);
    return r;
}

TEST(Recording, ReadsTheLayoutRecordForRecordAndWritesItBackByteForByte) {
    fs::path dir = WorkDir("recording-layout");
    const std::string bytes = Recording({Record(0), Record(1), Record(2)});
    tools_test::Write(dir / "a.raw", bytes);

    RawHeader h;
    RawReader reader;
    std::string error;
    ASSERT_TRUE(reader.open((dir / "a.raw").string(), h, false, error)) << error;
    EXPECT_EQ(h.cardModel, 1);
    EXPECT_EQ(h.calValue, 800);
    EXPECT_EQ(h.periodUs, 100u);
    EXPECT_EQ(h.fValue, 650);
    EXPECT_EQ(h.resolutionCode, 3);
    EXPECT_EQ(h.countsPerRev[0], 2000u);
    EXPECT_EQ(h.countsPerRev[1], 4000u);
    EXPECT_EQ(h.zeroOffset[0], 5u);
    EXPECT_EQ(h.zeroOffset[1], 7u);
    EXPECT_EQ(reader.records(), 3u);
    EXPECT_TRUE(reader.forced().empty());
    RawSample s[4];
    ASSERT_EQ(reader.read(s, 4), 3u);
    EXPECT_EQ(s[2].status, 0x01);
    EXPECT_EQ(s[2].temperatureByte, 0x80);
    EXPECT_EQ(s[2].signal, 0xC8);
    EXPECT_EQ(s[2].rowSelector, 0x02);
    EXPECT_EQ(s[2].encoder1, 0x11223344u);
    EXPECT_EQ(s[2].encoder2, 2u);
    EXPECT_EQ(s[2].timeWord, 0x007D01F6u);
    EXPECT_EQ(reader.trailingBytes(), 0u);
    EXPECT_EQ(reader.trailingNote(), "");

    RawWriter writer;
    ASSERT_TRUE(writer.open((dir / "b.raw").string(), h, error)) << error;
    ASSERT_TRUE(writer.write(s, 3));
    const OutputFate fate = writer.commit();
    ASSERT_EQ(fate.kind, OutputFate::kWritten) << fate.why;
    EXPECT_EQ(tools_test::Read(dir / "b.raw"), bytes);
}

TEST(Recording, SkipsAHeaderLongerThanItKnowsAndLeavesOutAPartialRecord) {
    fs::path dir = WorkDir("recording-longer");
    std::string bytes = Recording({});
    Put32(bytes, 8, 80);
    bytes += std::string(16, '\x55') + Record(9) + "partial";
    tools_test::Write(dir / "a.raw", bytes);
    RawHeader h;
    RawReader reader;
    std::string error;
    ASSERT_TRUE(reader.open((dir / "a.raw").string(), h, false, error)) << error;
    EXPECT_EQ(reader.records(), 1u);
    RawSample s[2];
    ASSERT_EQ(reader.read(s, 2), 1u);
    EXPECT_EQ(s[0].encoder2, 9u);
    EXPECT_EQ(reader.trailingBytes(), 7u);
    // After the 80 bytes of header and the one record.
    EXPECT_EQ(reader.trailingNote(), "the recording ends in a partial record (7 of 16 bytes, at byte 96), left out");
}

struct HeaderCase {
    const char *name;
    std::size_t at;  // the byte patched
    std::uint32_t value;
    const char *words;  // in the message
};

TEST(Recording, RefusesWhatNoCardsRecordingHoldsNamingFieldAndOffsetUnlessForced) {
    fs::path dir = WorkDir("recording-refused");
    const HeaderCase cases[] = {
        {"header size below 64", 8, 12, "header size 12 (byte 8) is below 64"},
        {"header size beyond the file", 8, 4096, "header size 4096 (byte 8) is beyond the file's 96 bytes"},
        // A header grows in whole 16-byte steps: 65 is bit 0 of byte 8 flipped.
        {"header size 65", 8, 65, "header size 65 (byte 8) is not 64 and whole 16-byte steps"},
        {"header size 88", 8, 88, "header size 88 (byte 8) is not 64 and whole 16-byte steps"},
        {"card model 7", 12, 7, "card model 7 (byte 12) is neither 0 nor 1"},
        {"flipped cal value", 16, 0xFFFFFFFFu, "cal value -1 (byte 16) lies outside 600 to 1000"},
        {"cal value 599", 16, 599, "cal value 599 (byte 16)"},
        {"cal value 1001", 16, 1001, "cal value 1001 (byte 16)"},
        {"no counts on encoder 1", 32, 0, "counts per revolution of encoder 1 0 (byte 32)"},
        {"no counts on encoder 2", 36, 0, "counts per revolution of encoder 2 0 (byte 36)"},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = Recording({Record(0), Record(1)});
        Put32(bytes, c.at, c.value);
        const std::string path = (dir / "bad.raw").string();
        tools_test::Write(path, bytes);
        RawHeader h;
        std::string error;
        {
            RawReader reader;
            EXPECT_FALSE(reader.open(path, h, false, error));
            EXPECT_NE(error.find(c.words), std::string::npos) << error;
            EXPECT_NE(error.find("--force"), std::string::npos) << error;
        }
        RawReader forced;
        ASSERT_TRUE(forced.open(path, h, true, error)) << error;
        EXPECT_NE(forced.forced().find(c.words), std::string::npos) << forced.forced();
        EXPECT_EQ(h.headerSize, 64u);
        RawSample s[3];
        EXPECT_EQ(forced.read(s, 3), 2u) << "the records after the 64 bytes every recording has";
        EXPECT_EQ(s[1].encoder2, 1u);
    }
    // The edges of what a card holds read without a word.
    for (std::uint32_t cal : {600u, 1000u}) {
        std::string bytes = Recording({Record(0)});
        Put32(bytes, 16, cal);
        Put32(bytes, 12, 0);
        tools_test::Write(dir / "edge.raw", bytes);
        RawHeader h;
        RawReader reader;
        std::string error;
        EXPECT_TRUE(reader.open((dir / "edge.raw").string(), h, false, error)) << error;
    }
}

TEST(Recording, RefusesAlwaysWhatIsNoRecordingOrOfAnotherLayout) {
    fs::path dir = WorkDir("recording-foreign");
    std::string later = Recording({});
    later[7] = '2';
    const std::pair<std::string, const char *> cases[] = {
        {"index,angle1_rad\n", "is no vexa-scan raw recording (no VEXARAW1 header at byte 0)"},
        {"PK\x03", "is no vexa-scan raw recording (no VEXARAW1 header at byte 0)"},
        {later, "layout 2 (byte 7); this vexa-scan reads layout 1"},
        {later.substr(0, 10), "layout 2 (byte 7)"},
        // A recording cut short within its header is named as such, with where it ends.
        {Recording({}).substr(0, 40), "ends at byte 40, within the 64-byte header of a raw recording (cut short?)"},
        {Recording({}).substr(0, 63), "ends at byte 63, within the 64-byte header"},
        {"VEX", "ends at byte 3, within the 64-byte header"},
        {"", "ends at byte 0, within the 64-byte header"},
    };
    for (const auto &[bytes, words] : cases) {
        SCOPED_TRACE(words);
        tools_test::Write(dir / "x.raw", bytes);
        RawHeader h;
        RawReader reader;
        std::string error;
        EXPECT_FALSE(reader.open((dir / "x.raw").string(), h, true, error));
        EXPECT_NE(error.find(words), std::string::npos) << error;
    }
}

// What no sensor gives is counted: all-zero records, and valid samples below 0 mm.
TEST(Recording, TheTallyCountsAllZeroRecordsAndNegativeRanges) {
    RawSample raw[3] = {};
    raw[1].timeWord = 5;
    ProcessedSample converted[3] = {};
    converted[0].range = -221.5;
    converted[1].range = 0;
    converted[2].range = -3;
    converted[2].invalid = 1;  // an invalid sample's range says nothing
    Tally t;
    t.add(converted, 3);
    t.addRecords(raw, 3);
    EXPECT_EQ(t.negativeRanges, 1u);
    EXPECT_EQ(t.zeroRecords, 2u);
    EXPECT_EQ(t.suspectNote(),
              "1 valid samples with a negative range and 2 records of zero bytes alone, which no sensor gives (a "
              "damaged recording, or a card at fault?)");
    EXPECT_EQ(Tally{}.suspectNote(), "");
}

// The simulated card 0 of another card model for as long as it lives.
class SimulatedCardModel {
public:
    explicit SimulatedCardModel(unsigned short firmwareWord) {
        VexaSimSelectCard(0);
        VexaSimSetFirmwareWord(firmwareWord);
    }
    ~SimulatedCardModel() { VexaSimSetFirmwareWord(1); }
};

// The replay as its users run it: a header no card's recording holds (here a cal value of 1001)
// stops it before anything is written; --force replays it with a warning. A card of another
// model than the recording's is refused, naming both.
TEST(Recording, ReplayRefusesAnImpossibleHeaderAndReplaysItWithForce) {
    fs::path dir = WorkDir("recording-replay");
    std::vector<std::string> records;
    for (std::uint32_t n = 0; n < 50; ++n) records.push_back(Record(n));
    std::string bytes = Recording(records);
    Put32(bytes, 12, 0);  // card model 0, whose resolution code for 100 us and F value 650 is 4
    Put32(bytes, 28, 4);
    Put32(bytes, 16, 1001);
    tools_test::Write(dir / "flipped.raw", bytes);
    const char *lookup = std::getenv("VEXA_LOOKUP");
    ASSERT_NE(lookup, nullptr) << "VEXA_LOOKUP not set";
    Options o;
    o.replay = (dir / "flipped.raw").string();
    o.lookup = lookup;
    o.out = (dir / "replay").string();
    o.ply = o.svg = false;
    EXPECT_EQ(Replay(o, "vexa-scan"), kExitFailed);
    EXPECT_FALSE(fs::exists(dir / "replay.csv"));
    o.force = true;
    o.summaryJson = (dir / "summary.json").string();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Replay(o, "vexa-scan"), kExitFailed) << "a recording of card model 0 on the simulated card of model 1";
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("the recording is of card model 0 and this card of model 1"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "replay.csv"));
    SimulatedCardModel model0(0);
    EXPECT_EQ(Replay(o, "vexa-scan"), kExitDone);
    EXPECT_TRUE(fs::exists(dir / "replay.csv"));
    EXPECT_NE(
        tools_test::Read(dir / "summary.json").find("replayed with --force although its cal value 1001 (byte 16)"),
        std::string::npos);
}

// One line of tests/data/recording_headers.txt, the table both readers of the layout are tested
// on (its head says how to read it).
struct TableCase {
    std::string changes, header, headerWords, conversion, conversionWords;
};

std::vector<TableCase> HeaderCases() {
    std::vector<TableCase> cases;
    for (const auto &f : test::ReadCaseTable("recording_headers.txt", 5)) cases.push_back({f[0], f[1], f[2], f[3], f[4]});
    return cases;
}

// The table's good recording with a case's changes made.
std::string Changed(const std::string &changes) {
    std::string b(64, '\0');
    std::memcpy(b.data(), "VEXARAW1", 8);
    const std::uint32_t fields[] = {64, 1, 800, 100, 650, 32, 2000, 2000, 0, 0};
    for (std::size_t i = 0; i < 10; ++i) Put32(b, 8 + 4 * i, fields[i]);
    for (std::uint32_t n = 0; n < 4; ++n) b += Record(n);
    std::istringstream tokens(changes);
    for (std::string t; tokens >> t;) {
        if (t == "-") continue;
        const std::size_t eq = t.find('=');
        const std::uint64_t value = std::stoull(t.substr(eq + 1));
        if (t.rfind("size=", 0) == 0) {
            b.resize(value);
        } else if (t.find(":b=") != std::string::npos) {
            b[std::stoul(t)] = static_cast<char>(value);
        } else {
            Put32(b, std::stoul(t), static_cast<std::uint32_t>(value));
        }
    }
    return b;
}

// Each header of the shared table read as the table says, with and without force, and each
// conversion it names replayed to its end or refused in its words (the Python reader's tests
// read the same table).
TEST(Recording, EachHeaderOfTheSharedTableIsTakenAsTheTableSays) {
    const std::vector<TableCase> cases = HeaderCases();
    ASSERT_GE(cases.size(), 15u) << "tests/data/recording_headers.txt not read";
    fs::path dir = WorkDir("recording-table");
    const char *lookup = std::getenv("VEXA_LOOKUP");
    ASSERT_NE(lookup, nullptr) << "VEXA_LOOKUP not set";
    int n = 0;
    for (const TableCase &c : cases) {
        SCOPED_TRACE(c.changes);
        ASSERT_TRUE(c.header == "read" || c.header == "forced" || c.header == "refused") << c.header;
        const fs::path path = dir / ("case" + std::to_string(++n) + ".raw");
        tools_test::Write(path, Changed(c.changes));
        RawHeader h;
        RawReader plain;
        std::string error;
        const bool read = plain.open(path.string(), h, false, error);
        if (c.header == "read") {
            EXPECT_TRUE(read) << error;
            EXPECT_EQ(plain.forced(), "");
        } else {
            EXPECT_FALSE(read);
            EXPECT_NE(error.find(c.headerWords), std::string::npos) << error;
            RawReader forced;
            const bool readForced = forced.open(path.string(), h, true, error);
            EXPECT_EQ(readForced, c.header == "forced") << error;
            if (readForced) {
                EXPECT_EQ(forced.forced(), c.headerWords);
            } else {
                EXPECT_NE(error.find(c.headerWords), std::string::npos) << error;
            }
        }
        if (c.conversion == "-") continue;
        Options o;
        o.replay = path.string();
        o.lookup = lookup;
        o.out = (dir / ("replay" + std::to_string(n))).string();
        o.ply = o.svg = false;
        ::testing::internal::CaptureStderr();
        const int status = Replay(o, "vexa-scan");
        const std::string told = ::testing::internal::GetCapturedStderr();
        if (c.conversion == "ok") {
            EXPECT_EQ(status, kExitDone) << told;
            EXPECT_TRUE(fs::exists(o.out + ".csv"));
        } else if (c.conversion == "taken") {
            EXPECT_NE(told.find("acquired 4/4 samples"), std::string::npos) << told;
            EXPECT_EQ(told.find("restore the recorded settings"), std::string::npos) << told;
        } else {
            EXPECT_EQ(c.conversion, "refused");
            EXPECT_EQ(status, kExitFailed);
            EXPECT_NE(told.find(c.conversionWords), std::string::npos) << told;
            EXPECT_FALSE(fs::exists(o.out + ".csv"));
        }
    }
}

}  // namespace
}  // namespace vexa::scan
