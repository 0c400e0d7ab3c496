// Every kind of bad input a caller can pass, through the exported functions on the simulated
// card and sensor: bad card indices, null pointers, counts and lengths at and past their limits,
// bad port numbers, hostile lookup files, a cal value and resolution code of 0, an F value of
// -48. Each gives its documented clear failure (or documented result), sends nothing it should
// not, writes no out value on failure, and leaves the card, its settings and the lookup tables
// as they were: the card works on afterwards and converts as before.
#if defined(VEXA_SIMULATOR) && !defined(_WIN32)

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board_sim_fixture.h"
#include "stress_support.h"
#include "support/card_operations.h"

using namespace vexa;
using namespace vexa::test;

namespace {

constexpr int32_t kNumber = 71;
constexpr int kCom = 45;

RawSample GoodSample() { return SampleAmongFirstBins(); }

class HostileInput : public SimCardTest {
protected:
    void SetUp() override {
        SimCardTest::SetUp();
        ASSERT_EQ(VexaSimAttachSensor(kCom), 1);
        ASSERT_NE(VexaOpenPort(&port_, 9600, kCom), 0);
        card_ = OpenCard(kNumber);
        ASSERT_EQ(card_, 0u);
        ASSERT_EQ(VexaSetSamplePeriod(card_, &port_, 650, 1000), 1);  // resolution code 128
        ASSERT_EQ(VexaSetCalValue(card_, 800), 1);
        ASSERT_EQ(VexaLoadCalibrationData(card_, reference_.path()), 1);
        before_ = Snapshot();
        ASSERT_GT(before_.range, 0.0);
    }
    void TearDown() override {
        // Nothing corrupted: the card works and converts as before, with its settings.
        EXPECT_EQ(VexaLaserOn(card_), 1);
        const State now = Snapshot();
        EXPECT_EQ(now.cal, before_.cal);
        EXPECT_EQ(now.uncorrected, before_.uncorrected);
        if (!tablesReloaded_) {
            EXPECT_EQ(now.range, before_.range) << "the lookup tables changed";
        }
        EXPECT_TRUE(LockIsFree(kNumber));
        VexaClosePort(&port_);
        SimCardTest::TearDown();
        EXPECT_FALSE(LockObjectExists(kNumber));
    }

    struct State {
        int32_t cal = 0;
        int32_t uncorrected = 0;
        double range = 0.0;
    };
    State Snapshot() {
        State s;
        EXPECT_EQ(VexaGetCalValue(card_, &s.cal), 1);
        const RawSample in = GoodSample();
        ProcessedSample out{};
        EXPECT_EQ(VexaProcessSamples(card_, &in, &out, 1), 1);
        s.uncorrected = out.uncorrectedRange;
        s.range = out.range;
        return s;
    }
    double Offset() const { return Load(Boards().slots[card_].sampleRateOffset); }

    uint32_t card_ = 0;
    PortRecord port_{};
    LookupFile reference_{8, 0.0, 0.5};  // sample-rate offset 0.5
    State before_;
    // Set by the tests that load other files on purpose: a file with more bins leaves its
    // entries beyond the reference file's bins behind, and the conversion sees them.
    bool tablesReloaded_ = false;
};

// ---------------------------------------------------------------------------------------------
// Card indices

TEST_F(HostileInput, CardIndicesThatNameNoOpenCardFailBeforeAnything) {
    // Slot 1 never opened; slot 2 opened once and closed again.
    ASSERT_EQ(VexaOpen(kNumber + 1, nullptr), 1);
    ASSERT_EQ(VexaOpen(kNumber + 2, nullptr), 2);
    ASSERT_EQ(VexaClose(1), 1);
    ASSERT_EQ(VexaClose(2), 1);
    const LookupFile other(8, 5000.0);
    const unsigned requests = TotalRequests();
    const uint32_t sensorBytes = VexaSimSensorReceived(nullptr, 0);
    for (const CardOp &op : CardOperations(&port_, other.path())) {
        for (uint32_t bad : {5u, 6u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 1u, 2u}) {
            Outs o;
            EXPECT_EQ(op.call(bad, o), 0) << op.name << " on card " << bad;
            EXPECT_TRUE(o.Untouched()) << op.name << " on card " << bad << " wrote an out value";
        }
    }
    EXPECT_EQ(TotalRequests(), requests) << "a request reached the card";
    EXPECT_EQ(VexaSimSensorReceived(nullptr, 0), sensorBytes) << "a command reached the sensor";
    EXPECT_EQ(Offset(), 0.5);
}

// ---------------------------------------------------------------------------------------------
// Null pointers

struct NullCase {
    const char *name;
    std::function<int32_t()> call;
    int32_t expected;
};

TEST_F(HostileInput, NullForEveryPointerArgumentIsRefused) {
    Outs o;
    const RawSample in = GoodSample();
    const uint8_t data[4] = {1, 2, 3, 4};
    PortRecord *p = &port_;
    const uint32_t c = card_;
    const std::vector<NullCase> cases = {
        {"GetFPGAVersion word", [&] { return VexaGetFPGAVersion(c, nullptr); }, 0},
        {"GetCardModel model", [&] { return VexaGetCardModel(c, nullptr); }, 0},
        {"DataAvailable records", [&] { return VexaDataAvailable(c, nullptr); }, 0},
        {"GetOverflowStatus flag", [&] { return VexaGetOverflowStatus(c, nullptr); }, 0},
        {"ReadWord value", [&] { return VexaReadWord(c, 1, nullptr); }, 0},
        {"BenchPciRead block", [&] { return VexaBenchPciRead(c, 1, 2, 3, 4, 5, 6, 7, nullptr); }, 0},
        {"GetDpcReadTime block", [&] { return VexaGetDpcReadTime(c, nullptr); }, 0},
        {"GetBufferedSamples buffer", [&] { return VexaGetBufferedSamples(c, nullptr, 4, &o.count, 1); }, 0},
        {"GetBufferedSamples count", [&] { return VexaGetBufferedSamples(c, o.samples, 4, nullptr, 1); }, 0},
        {"GetBufferedSamples both", [&] { return VexaGetBufferedSamples(c, nullptr, 4, nullptr, 0); }, 0},
        {"GetCalValue value", [&] { return VexaGetCalValue(c, nullptr); }, 0},
        {"SetSamplePeriod port, none by default", [&] { return VexaSetSamplePeriod(c, nullptr, 650, 2000); }, 0},
        {"GetResolution code", [&] { return VexaGetResolution(c, 1000, 650, nullptr); }, 0},
        {"GetMinSamplePeriod period", [&] { return VexaGetMinSamplePeriod(c, nullptr); }, 0},
        {"ProcessSamples samples", [&] { return VexaProcessSamples(c, nullptr, o.results, 1); }, 0},
        {"ProcessSamples results", [&] { return VexaProcessSamples(c, &in, nullptr, 1); }, 0},
        {"Raw2Range sample", [&] { return VexaRaw2Range(800, nullptr, &o.range, 0); }, 0},
        {"Raw2Range record", [&] { return VexaRaw2Range(800, &in, nullptr, 0); }, 0},
        {"LoadCalibrationData file name", [&] { return VexaLoadCalibrationData(c, nullptr); }, 0},
        {"OpenPort record", [&] { return VexaOpenPort(nullptr, 9600, kCom); }, 0},
        {"ClosePort record", [&] { return VexaClosePort(nullptr); }, 0},
        {"PurgePort record", [&] { return VexaPurgePort(nullptr, VEXA_PURGE_RXCLEAR); }, 0},
        {"ReadPort record", [&] { return VexaReadPort(nullptr, o.text, 4, 0); }, 0},
        {"ReadPort buffer", [&] { return VexaReadPort(p, nullptr, 4, 1); }, 0},
        {"AsciiRead record", [&] { return VexaAsciiRead(nullptr, o.text, 4); }, 0},
        {"AsciiRead buffer", [&] { return VexaAsciiRead(p, nullptr, 4); }, 0},
        {"AsciiReadLine record", [&] { return VexaAsciiReadLine(nullptr, o.text, 4, 1, 100); }, 0},
        {"AsciiReadLine buffer", [&] { return VexaAsciiReadLine(p, nullptr, 4, 1, 100); }, 0},
        {"BinaryReadBytes record", [&] { return VexaBinaryReadBytes(nullptr, o.text, 4, 100); }, 0},
        {"BinaryReadBytes buffer", [&] { return VexaBinaryReadBytes(p, nullptr, 4, 100); }, 0},
        {"WritePort record", [&] { return VexaWritePort(nullptr, data, 4); }, 0},
        {"WritePort data", [&] { return VexaWritePort(p, nullptr, 4); }, 0},
        {"SendStr record", [&] { return VexaSendStr(nullptr, "S1000\n"); }, 0},
        {"SendStr text", [&] { return VexaSendStr(p, nullptr); }, 0},
        {"SendBinary record", [&] { return VexaSendBinary(nullptr, data, 4); }, 0},
        {"SendBinary data", [&] { return VexaSendBinary(p, nullptr, 4); }, 0},
    };
    std::vector<RawSample> queued = {NumberedRecord(1), NumberedRecord(2)};
    VexaSimQueueSamples(queued.data(), 2);  // a transfer that went ahead would take them
    for (const NullCase &k : cases) {
        SCOPED_TRACE(k.name);
        const unsigned requests = TotalRequests();
        const uint32_t sensorBytes = VexaSimSensorReceived(nullptr, 0);
        o.Fill();
        EXPECT_EQ(k.call(), k.expected);
        EXPECT_TRUE(o.Untouched());
        EXPECT_EQ(TotalRequests(), requests);
        EXPECT_EQ(VexaSimSensorReceived(nullptr, 0), sensorBytes);
    }
    uint32_t waiting = 0;
    EXPECT_EQ(VexaDataAvailable(card_, &waiting), 1);
    EXPECT_EQ(waiting, 2u);
    // A null pointer where there is nothing to point at is no error: the card's default port
    // record of VexaOpen, no records asked for, no samples to convert.
    int32_t count = -1;
    EXPECT_EQ(VexaGetBufferedSamples(card_, nullptr, 0, &count, 1), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(VexaProcessSamples(card_, nullptr, nullptr, 0), 1);
    EXPECT_EQ(VexaSendBinary(p, data, 0), 0);
}

// ---------------------------------------------------------------------------------------------
// Counts and lengths

TEST_F(HostileInput, CountsAtAndBeyondTheirLimits) {
    std::vector<RawSample> queued = {NumberedRecord(1), NumberedRecord(2), NumberedRecord(3)};
    VexaSimQueueSamples(queued.data(), 3);
    Outs o;
    // n x 16 must fit in 32 bits: larger counts are refused before anything is allocated or sent.
    for (uint32_t n : {VEXA_MAX_TRANSFER_RECORDS + 1, 0x20000000u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(n);
        const unsigned requests = TotalRequests();
        EXPECT_EQ(VexaGetBufferedSamples(card_, o.samples, n, &o.count, 0), 0);
        EXPECT_EQ(VexaGetBufferedSamples(card_, o.samples, n, &o.count, VEXA_WAIT_FOR_ALL), 0);
        EXPECT_TRUE(o.Untouched());
        EXPECT_EQ(TotalRequests(), requests);
    }
    // 0 records: no transfer, the overflow flag only; 1 record: exactly one.
    const unsigned reads = VexaSimRequestCount(IOCTL_READ_SAMPLES);
    EXPECT_EQ(VexaGetBufferedSamples(card_, o.samples, 0, &o.count, VEXA_WAIT_FOR_ALL), 1);
    EXPECT_EQ(o.count, 0);
    EXPECT_EQ(VexaSimRequestCount(IOCTL_READ_SAMPLES), reads);
    EXPECT_TRUE(AllBytes(o.samples, sizeof o.samples, 0xA5));
    EXPECT_EQ(VexaGetBufferedSamples(card_, o.samples, 1, &o.count, VEXA_WAIT_FOR_ALL), 1);
    EXPECT_EQ(o.count, 1);
    EXPECT_EQ(RecordNumber(o.samples[0]), 1);
    EXPECT_TRUE(AllBytes(&o.samples[1], sizeof(RawSample), 0xA5));

    // Conversions of 0 and 1 samples.
    o.Fill();
    const RawSample in = GoodSample();
    EXPECT_EQ(VexaProcessSamples(card_, &in, o.results, 0), 1);
    EXPECT_TRUE(AllBytes(o.results, sizeof o.results, 0xA5));
    EXPECT_EQ(VexaProcessSamples(card_, &in, o.results, 1), 1);
    EXPECT_EQ(o.results[0].uncorrectedRange, before_.uncorrected);
    EXPECT_TRUE(AllBytes(&o.results[1], sizeof(ProcessedSample), 0xA5));
    EXPECT_TRUE(AllBytes(o.results[0].reserved, sizeof o.results[0].reserved, 0xA5));

    // Serial counts of 0 read and write nothing; negative lengths and time-outs.
    VexaPurgePort(&port_, VEXA_PURGE_RXCLEAR | VEXA_PURGE_TXCLEAR);
    const uint32_t sensorBytes = VexaSimSensorReceived(nullptr, 0);
    const uint8_t data[2] = {0xFF, 0x01};
    o.Fill();
    EXPECT_EQ(VexaReadPort(&port_, o.text, 0, 1), 0);
    EXPECT_EQ(VexaAsciiRead(&port_, o.text, 0), 0);
    EXPECT_EQ(VexaAsciiReadLine(&port_, o.text, 0, 1, 100), 0);
    EXPECT_EQ(VexaBinaryReadBytes(&port_, o.text, 0, 100), 0);
    EXPECT_TRUE(AllBytes(o.text, sizeof o.text, 0xA5));
    EXPECT_EQ(VexaSendBinary(&port_, data, 0), 0);
    EXPECT_EQ(VexaSendBinary(&port_, data, -1), 0);
    EXPECT_EQ(VexaSendBinary(&port_, data, INT_MIN), 0);
    EXPECT_EQ(VexaSimSensorReceived(nullptr, 0), sensorBytes) << "a negative length sent bytes";
    EXPECT_EQ(VexaSendBinary(&port_, data, 2), 256);
    EXPECT_EQ(VexaSimSensorReceived(nullptr, 0), sensorBytes + 2);
    // The sensor replies nothing: a negative time-out gives up at the first empty poll.
    const unsigned long long start = VexaSimElapsedMs();
    EXPECT_EQ(VexaAsciiReadLine(&port_, o.text, 4, 1, -1), VEXA_READ_TIMEOUT);
    EXPECT_EQ(VexaBinaryReadBytes(&port_, o.text, 4, INT_MIN), VEXA_READ_TIMEOUT);
    EXPECT_EQ(VexaSimElapsedMs() - start, 20u);
}

TEST_F(HostileInput, PortNumbersThatNameNoPortFailTheOpen) {
    for (int32_t number : {0, -1, INT_MIN, INT_MAX, 100000000}) {
        SCOPED_TRACE(number);
        PortRecord record;
        std::memset(&record, 0x5C, sizeof record);
        EXPECT_EQ(VexaOpenPort(&record, 9600, number), 0);
        EXPECT_EQ(record.portHandle, VEXA_INVALID_HANDLE_VALUE);
        EXPECT_TRUE(AllBytes(reinterpret_cast<uint8_t *>(&record) + sizeof record.portHandle,
                             sizeof record - sizeof record.portHandle, 0x5C))
            << "a failed open wrote more than the port handle";
        EXPECT_EQ(VexaClosePort(&record), 1);
        EXPECT_EQ(VexaPurgePort(&record, VEXA_PURGE_RXCLEAR), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Lookup files

struct FileCase {
    const char *name;
    std::string bytes;  // the file's content; see `path` for files that are not regular
    const char *path;   // when not null: load this path instead
    int32_t result;
    bool tablesKept;  // the tables as before the load (else: changed as the file says)
    double offset;    // the card's sample-rate offset afterwards
};

std::string Repeat(const std::string &s, std::size_t times) {
    std::string out;
    out.reserve(s.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += s;
    return out;
}

// A complete file of `bins` bins, with the given line end and replacements. Its bins' ranges
// (107, 207, ...) differ from the reference file's, so that a load shows in the conversion.
std::string FileText(int bins, double offset, const std::string &lineEnd = "\n", const std::string &binLine = "",
                     const std::string &coefficients = "0 0 0 0 0 0 0 0 0") {
    std::string t;
    if (binLine.empty()) {
        for (int b = 0; b < bins; ++b) t += (b ? " " : "") + std::to_string(100 * (b + 1) + 7);
    } else {
        t += binLine;
    }
    t += lineEnd;
    for (int b = 0; b < bins; ++b) t += "20 ";
    t += lineEnd + coefficients + lineEnd;
    for (int r = 0; r < 256; ++r) {
        for (int b = 0; b < bins; ++b) t += std::to_string(1000 * (b + 1) + r) + " ";
        t += lineEnd;
    }
    char last[32];
    std::snprintf(last, sizeof last, "%g", offset);
    return t + last + lineEnd;
}

TEST_F(HostileInput, LookupFilesThatAreNotCalibrationData) {
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 167 + 13) & 0xFF);
    binary[0] = '\x7f';
    const std::vector<FileCase> cases = {
        {"empty", "", nullptr, 1, true, 0.0},
        {"missing", "", "/nonexistent-dir/none.lut", 0, true, 0.0},
        {"a directory", "", "/tmp", 0, true, 0.0},
        {"binary", binary, nullptr, 0, true, 0.0},
        {"huge: one number of 8 MB", Repeat("9", 8 << 20), nullptr, 0, true, 0.0},
        {"huge: 8 MB of blank lines, then a whole file", Repeat("\n", 8 << 20) + FileText(8, 1.5), nullptr, 1, false,
         1.5},
        {"huge: a whole file, then 8 MB of text", FileText(8, 1.5) + Repeat("junk 1 2 3\n", 800000), nullptr, 1, false,
         1.5},
        {"64 bins", FileText(64, 1.5), nullptr, 0, true, 0.0},
        {"63 bins", FileText(63, 1.5), nullptr, 1, false, 1.5},
        {"a word on the bin line", FileText(8, 1.5, "\n", "100 200 abc 400 500 600 700 800"), nullptr, 0, true, 0.0},
        {"a word after the bin line", FileText(8, 1.5, "\n", "", "0 0 0 x 0 0 0 0 0"), nullptr, 1, false, 0.0},
        {"a float too large on the bin line", FileText(8, 1.5, "\n", "100 200 1e39 400 500 600 700 800"), nullptr, 0,
         true, 0.0},
        {"a float too large for single precision as a coefficient",
         FileText(8, 1.5, "\n", "", "0 0 0 0 0 0 0 0 3.5e38"), nullptr, 0, true, 0.0},
        {"an offset too large for a double", FileText(8, 1.5).replace(FileText(8, 1.5).rfind("1.5"), 3, "1e400"),
         nullptr, 0, false, 0.0},
        {"an offset beyond 20", FileText(8, 20.5), nullptr, 0, false, 0.0},
        {"CR LF line ends", FileText(8, 1.5, "\r\n"), nullptr, 1, false, 1.5},
        {"nan on the bin line", FileText(8, 1.5, "\n", "100 200 nan 400 500 600 700 800"), nullptr, 0, true, 0.0},
        {"NAN as a coefficient", FileText(8, 1.5, "\n", "", "0 0 0 NAN 0 0 0 0 0"), nullptr, 1, false, 0.0},
        {"inf on the bin line", FileText(8, 1.5, "\n", "100 200 inf 400 500 600 700 800"), nullptr, 0, true, 0.0},
        {"infinity as a coefficient", FileText(8, 1.5, "\n", "", "0 0 0 0 0 0 0 0 -infinity"), nullptr, 1, false, 0.0},
        {"nan as the offset", FileText(8, 1.5).replace(FileText(8, 1.5).rfind("1.5"), 3, "nan"), nullptr, 1, false,
         0.0},
    };
    tablesReloaded_ = true;
    const LookupFile referenceAtZero(8, 0.0, 0.0);  // the reference tables with offset 0
    for (const FileCase &k : cases) {
        SCOPED_TRACE(k.name);
        // The conversion the tables as they stand give with offset 0, which a failed load leaves;
        // then the card's offset 0.5, which every load first resets.
        ASSERT_EQ(VexaLoadCalibrationData(card_, referenceAtZero.path()), 1);
        const double kept = Snapshot().range;
        ASSERT_EQ(VexaLoadCalibrationData(card_, reference_.path()), 1);
        ASSERT_EQ(Offset(), 0.5);
        const LookupFile file = LookupFile::Raw(k.bytes);
        EXPECT_EQ(VexaLoadCalibrationData(card_, k.path ? k.path : file.path()), k.result);
        EXPECT_EQ(Offset(), k.offset);
        const State now = Snapshot();
        EXPECT_TRUE(std::isfinite(now.range));
        if (k.tablesKept) {
            EXPECT_EQ(now.range, kept) << "a refused file changed the tables";
        } else {
            EXPECT_NE(now.range, kept) << "the file's tables were not loaded";
        }
    }
}

TEST_F(HostileInput, CrLfLineEndsLoadTheSameTablesAsLf) {
    tablesReloaded_ = true;
    const LookupFile lf = LookupFile::Raw(FileText(8, 1.5)), crlf = LookupFile::Raw(FileText(8, 1.5, "\r\n"));
    ASSERT_EQ(VexaLoadCalibrationData(card_, lf.path()), 1);
    const State withLf = Snapshot();
    ASSERT_EQ(VexaLoadCalibrationData(card_, crlf.path()), 1);
    EXPECT_EQ(Offset(), 1.5);
    EXPECT_EQ(Snapshot().range, withLf.range);
    ASSERT_EQ(VexaLoadCalibrationData(card_, reference_.path()), 1);
}

// ---------------------------------------------------------------------------------------------
// Settings the conversion cannot use

TEST_F(HostileInput, CalValueZeroGivesRangeZeroWithoutUndefinedArithmetic) {
    ASSERT_EQ(VexaSetCalValue(card_, 0), 1);
    // Fine counts of 0 (0 / 0), positive and negative, over the whole coarse range.
    std::vector<RawSample> in;
    for (uint32_t word : {0x007D0000u, 0x007D01F4u, 0x007D1F9Cu, 0x7FFFE000u, 0x7FFFFFFFu, 0x00001000u}) {
        RawSample s = GoodSample();
        s.timeWord = word;
        in.push_back(s);
    }
    std::vector<ProcessedSample> out(in.size());
    EXPECT_EQ(VexaProcessSamples(card_, in.data(), out.data(), static_cast<uint32_t>(in.size())), 1);
    for (const ProcessedSample &p : out) {
        EXPECT_EQ(p.invalid, 0);
        EXPECT_EQ(p.range, 0.0);
        EXPECT_EQ(p.uncorrectedRange, 0);
    }
    for (const RawSample &s : in) {
        for (int32_t flag : {0, 1}) {
            for (int32_t cal : {0, 0x10000, -0x10000}) {  // all have 0 in their low 16 bits
                RangeRecord r{};
                EXPECT_EQ(VexaRaw2Range(cal, &s, &r, flag), 1);
                EXPECT_EQ(r.range, 0);
            }
        }
    }
    ASSERT_EQ(VexaSetCalValue(card_, 800), 1);
}

TEST_F(HostileInput, ResolutionCodeZeroGivesRangeZero) {
    // A card whose sample period was never set has resolution code 0: no scale to the table's.
    const int32_t other = VexaOpen(kNumber + 5, nullptr);
    ASSERT_EQ(other, 1);
    ASSERT_EQ(VexaSetCalValue(1, 800), 1);
    const RawSample in = GoodSample();
    ProcessedSample out{};
    EXPECT_EQ(VexaProcessSamples(1, &in, &out, 1), 1);
    EXPECT_EQ(out.invalid, 0);
    EXPECT_EQ(out.uncorrectedRange, before_.uncorrected);  // the uncorrected range needs no code
    EXPECT_EQ(out.range, 0.0);
    EXPECT_EQ(VexaClose(1), 1);
}

TEST_F(HostileInput, FValueMinus48GivesResolutionCodeZero) {
    // On card model 0 the F value divides: F + 48 = 0 gives code 0, stored by a sample period.
    ASSERT_EQ(VexaSimSelectCard(1), 1);  // the card the second open binds
    VexaSimSetFirmwareWord(0);
    ASSERT_EQ(VexaSimSelectCard(0), 1);
    const int32_t model0 = VexaOpen(kNumber + 6, nullptr);
    ASSERT_EQ(model0, 1);
    int32_t code = -1;
    EXPECT_EQ(VexaGetResolution(1, 1000, -48, &code), 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(VexaGetResolution(1, INT_MAX, -48, &code), 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(VexaGetResolution(1, INT_MIN, -49, &code), 1);
    EXPECT_EQ(code, 128);  // (p x 40) / -1, formed without overflow
    EXPECT_EQ(VexaSetSamplePeriod(1, &port_, -48, 1000), 1);
    ASSERT_EQ(VexaSetCalValue(1, 800), 1);
    const RawSample in = GoodSample();
    ProcessedSample out{};
    EXPECT_EQ(VexaProcessSamples(1, &in, &out, 1), 1);
    EXPECT_EQ(out.range, 0.0);
    // On card model 1 the F value plays no part.
    EXPECT_EQ(VexaGetResolution(card_, 1000, -48, &code), 1);
    EXPECT_EQ(code, 128);
    EXPECT_EQ(VexaClose(1), 1);
}

}  // namespace

#endif
