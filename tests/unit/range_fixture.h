// Shared set-up of the range tests: card 0 open on the scripted host with chosen settings,
// lookup files written from tables, and capture of the standard streams.
#pragma once

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>

#include "board_fixture.h"
#include "range_reference.h"

namespace vexa::test {

// A file in the test's temporary directory, removed again when the test ends. Its name holds the
// process number: test programs run side by side, one per case.
class TempFile {
public:
    explicit TempFile(const std::string &content = "") {
        static std::atomic<int> counter{0};
#if defined(_WIN32)
        const int process = _getpid();
#else
        const int process = static_cast<int>(getpid());
#endif
        path_ = ::testing::TempDir() + "vexa_range_" + std::to_string(process) + "_" + std::to_string(counter++) +
                ".txt";
        Write(content);
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    void Write(const std::string &content) const {
        std::ofstream f(path_, std::ios::binary | std::ios::trunc);
        f << content;
    }
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

// Shortest text that reads back as the same value, whatever the locale.
template <typename T>
std::string Text(T v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The lookup file of `bins` bins of t, one group per line, values separated by single spaces.
inline std::string LookupText(const reference::Tables &t, int bins, double offset) {
    std::string out;
    auto line = [&out](const float *v, int n) {
        for (int i = 0; i < n; ++i) out += (i ? " " : "") + Text(v[i]);
        out += '\n';
    };
    line(t.binRanges, bins);
    line(t.binTemperatures, bins);
    line(t.coefficients, 9);
    for (const auto &row : t.rows) line(row, bins);
    out += Text(offset) + "\n";
    return out;
}

// What a load of `bins` bins of `file` leaves in tables that held `before`.
inline reference::Tables AfterLoad(reference::Tables before, const reference::Tables &file, int bins) {
    for (int b = 0; b < bins; ++b) {
        before.binRanges[b] = file.binRanges[b];
        before.binTemperatures[b] = file.binTemperatures[b];
        for (int r = 0; r < 256; ++r) before.rows[r][b] = file.rows[r][b];
    }
    for (int k = 0; k < 9; ++k) before.coefficients[k] = file.coefficients[k];
    return before;
}

class RangeTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        ASSERT_EQ(VexaOpen(0, nullptr), 0);
        Apply(reference::Card{});
    }

    static void Apply(const reference::Card &c, std::uint32_t card = 0) {
        BoardSlot &s = Slot(card);
        Store(s.calValue, c.calValue);
        Store(s.cardModel, c.cardModel);
        Store(s.resolutionCode, c.resolutionCode);
        Store(s.sampleRateOffset, c.sampleRateOffset);
        Store(s.countsPerRev1, c.counts1);
        Store(s.countsPerRev2, c.counts2);
        Store(s.zeroOffset1, c.zero1);
        Store(s.zeroOffset2, c.zero2);
    }

    // Loads all 63 bins of t (with offset 0), so that every entry the conversion can read is known.
    static void LoadAll(const reference::Tables &t, std::uint32_t card = 0) {
        TempFile f(LookupText(t, 63, 0.0));
        ASSERT_EQ(VexaLoadCalibrationData(card, f.path()), 1);
    }
};

// Captures what the code under test writes to standard output and standard error.
class StreamCapture {
public:
    StreamCapture() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
    }
    ~StreamCapture() {
        if (!done_) Finish();
    }
    void Finish() {
        done_ = true;
        out_ = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
    }
    const std::string &out() {
        if (!done_) Finish();
        return out_;
    }
    const std::string &err() {
        if (!done_) Finish();
        return err_;
    }

private:
    bool done_ = false;
    std::string out_, err_;
};

}  // namespace vexa::test
