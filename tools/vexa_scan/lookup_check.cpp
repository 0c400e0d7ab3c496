#include "lookup_check.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "api/calibration.h"
#include "host/file.h"
#include "range/lookup_reader.h"

namespace vexa::scan {

namespace {

constexpr int kMaxBins = calibration::kLookupBins, kRows = calibration::kLookupRows,
              kCoefficients = calibration::kLookupCoefficients;
constexpr double kOffsetLimit = calibration::kSampleRateOffsetLimit;
constexpr std::size_t kShownLength = 24;  // of a value in a message, before "..."

using Result = LookupReader::Result;

// A value as a message shows it: printable ASCII as it is, other bytes as \xHH, cut short.
std::string Shown(const std::string &t) {
    std::string s;
    for (std::size_t i = 0; i < t.size() && i < kShownLength; ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            s += buf;
        }
    }
    return t.size() > kShownLength ? s + "..." : s;
}

// A table's value in a message: the shortest text that reads back as the same float, as the
// file most likely wrote it.
std::string Number(float v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Follows the values of one run of bins (the bin line, or a row) for what no calibration has:
// a range not above the one before it, or zeros only. Keeps the first fault found.
class Increasing {
public:
    explicit Increasing(std::string what) : what_(std::move(what)) {}
    // The next bin's value, read at line.
    void add(float v, int line) {
        if (count_ == 0) line_ = line;
        if (count_ > 0 && !(v > last_) && fault_.empty())
            fault_ = what_ + " (line " + std::to_string(line_) + "): the range of bin " + std::to_string(count_ + 1) +
                     ", " + Number(v) + ", is not above that of bin " + std::to_string(count_) + ", " + Number(last_) +
                     ": a calibration's ranges increase from bin to bin";
        allZero_ = allZero_ && v == 0;
        last_ = v;
        ++count_;
    }
    // The fault of the run, once it is complete.
    std::string fault() const {
        if (allZero_) return what_ + " (line " + std::to_string(line_) + ") holds zeros only, as no calibration does";
        return fault_;
    }

private:
    std::string what_, fault_;
    int line_ = 0;
    int count_ = 0;
    float last_ = 0;
    bool allZero_ = true;
};

// The check of one file, part by part in the order of the file: the bin line, the bins'
// temperatures, the coefficients, the rows, the sample-rate offset. The values are read as the
// library loads them (the tables' as floats, the offset as a double) by its own reader. Each
// part gives false with the message in error_ when the file is not what the library reads; what
// reads but is no calibration goes to facts_.implausible (the first such fault found).
class Check {
public:
    Check(host::RegularFile &file, LookupFacts &facts, std::string &error) : in_(file), facts_(facts), error_(error) {}

    bool run() { return binLine() && temperatures() && rows() && offset(); }

private:
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    // Reads one value of the part `where`: true when it is a number standing alone between white
    // space; otherwise false with a message (ended_ tells that the file ended before it).
    template <typename T>
    bool read(const std::string &where, T &value) {
        const Result r = in_.read(value);
        const std::string line = std::to_string(in_.line());
        if (in_.readError()) return fail("a read of it failed at line " + line);
        if (r == Result::Number && in_.standsAlone()) {
            ++values_;
            return true;
        }
        if (r == Result::End) {
            ended_ = true;
            if (values_ == 0) return fail("it is empty (or white space only): a lookup file begins with its bin line");
            return fail("it ends at line " + line + " in " + where + " (after " + std::to_string(values_) +
                        " values; a file of " + std::to_string(facts_.bins) + " bins holds " +
                        std::to_string(2LL * facts_.bins + kCoefficients + 1LL * kRows * facts_.bins + 1) + ")");
        }
        return fail("line " + line + ": '" + Shown(in_.text(kShownLength + 1)) + "' is not a number (in " + where +
                    (r == Result::OutOfRange ? "): too large a value to load" : ")"));
    }

    // Keeps the first implausible run found.
    void judge(const Increasing &run) {
        if (facts_.implausible.empty()) facts_.implausible = run.fault();
    }

    // The bin line: values up to the line end that follows one with nothing but spaces between.
    bool binLine() {
        Increasing line("the bin line");
        do {
            if (facts_.bins == kMaxBins)
                return fail("its bin line (line " + std::to_string(in_.line()) + ") holds more than " +
                            std::to_string(kMaxBins) + " values, the most bins a lookup file can have");
            float v = 0;
            if (!read("the bin line", v)) return false;
            line.add(v, in_.line());
            ++facts_.bins;
        } while (!in_.endsLine());
        // One bin of zero is a calibration of one range; only a longer line of zeros is a fault.
        if (facts_.bins > 1) judge(line);
        return true;
    }

    // The bins' temperatures and the coefficients of the temperature polynomial.
    bool temperatures() {
        float v = 0;
        for (int b = 0; b < facts_.bins; ++b)
            if (!read("the bin temperatures (bin " + std::to_string(b + 1) + " of " + std::to_string(facts_.bins) + ")",
                      v))
                return false;
        for (int c = 0; c < kCoefficients; ++c)
            if (!read("the temperature coefficients (c" + std::to_string(c) + " of c0 to c8)", v)) return false;
        return true;
    }

    // The uncorrected ranges, a row per row selector.
    bool rows() {
        for (int row = 0; row < kRows; ++row) {
            Increasing ranges("row " + std::to_string(row) + " of the uncorrected ranges");
            for (int b = 0; b < facts_.bins; ++b) {
                float v = 0;
                if (!read("the uncorrected ranges (row " + std::to_string(row) + " of 0 to 255, bin " +
                              std::to_string(b + 1) + " of " + std::to_string(facts_.bins) + ")",
                          v))
                    return false;
                ranges.add(v, in_.line());
            }
            judge(ranges);
        }
        return true;
    }

    // The sample-rate offset, the last value, and how the file ends after it.
    bool offset() {
        double v = 0;
        if (!read("the sample-rate offset, the last value", v)) {
            if (ended_)
                error_ = "it ends at line " + std::to_string(in_.line()) +
                         " before the sample-rate offset, its last value: a file of the older layout, which the "
                         "library loads with an offset of 0 (add the offset, 0 if unknown, at its end)";
            return false;
        }
        const std::string shown = Shown(in_.text(kShownLength + 1)), line = std::to_string(in_.line());
        if (!(v >= -kOffsetLimit && v <= kOffsetLimit))
            return fail("its last value " + shown + " (line " + line +
                        ") is no sample-rate offset from -20 to 20: a file of the older layout, or with values missing "
                        "or too many");
        facts_.sampleRateOffset = v;
        if (in_.atEnd() && facts_.implausible.empty())
            facts_.implausible = "it ends within its last value '" + shown + "' (line " + line +
                                 "), with no line end after it: the file may have been cut short";
        return true;
    }

    LookupReader in_;
    LookupFacts &facts_;
    std::string &error_;
    long long values_ = 0;
    bool ended_ = false;
};

}  // namespace

bool CheckLookupFile(const std::string &path, LookupFacts &facts, std::string &error) {
    // A regular file only, as the library loads: a FIFO or a device would keep the check waiting.
    host::RegularFile file(path.c_str());
    if (!file.open()) {
        error = "cannot read it: check the path given to --lookup";
        return false;
    }
    return Check(file, facts, error).run();
}

}  // namespace vexa::scan
