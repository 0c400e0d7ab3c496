#include "lookup_check.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

#include "api/calibration.h"

namespace vexa::scan {

namespace {

constexpr int kMaxBins = calibration::kLookupBins, kRows = calibration::kLookupRows,
              kCoefficients = calibration::kLookupCoefficients;
constexpr double kOffsetLimit = 20;

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The file's number grammar, the whole token: optional sign, digits with an optional decimal
// point, optional exponent.
bool IsNumber(const std::string &t) {
    std::size_t i = 0, n = t.size(), digits = 0;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    while (i < n && IsDigit(t[i])) ++i, ++digits;
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && IsDigit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t e = i;
        while (i < n && IsDigit(t[i])) ++i;
        if (i == e) return false;
    }
    return i == n;
}

// A token as a message shows it: printable ASCII as it is, other bytes as \xHH, cut short.
std::string Shown(const std::string &t) {
    std::string s;
    for (std::size_t i = 0; i < t.size() && i < 24; ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            s += buf;
        }
    }
    return t.size() > 24 ? s + "..." : s;
}

// Reads the file token by token, keeping the line number.
class Tokens {
public:
    explicit Tokens(std::FILE *f) : f_(f) {}
    // Skips white space, then takes the next token; false at the end of the file.
    bool next(std::string &token) {
        int c = get();
        while (c != EOF && IsSpace(c)) c = get();
        if (c == EOF) return false;
        token.clear();
        tokenLine_ = line_;
        while (c != EOF && !IsSpace(c)) {
            if (token.size() < 64) token += static_cast<char>(c);
            c = get();
        }
        endsFile_ = c == EOF;
        unget(c);
        return true;
    }
    // The last token ran up to the end of the file, with nothing after it.
    bool tokenEndsFile() const { return endsFile_; }
    // After a bin-line value: spaces, then a line end (LF or CR LF) ends the bin line, and so
    // does the end of the file; anything else (a tab, another value) lets it go on.
    bool binLineEnds() {
        int c = get();
        while (c == ' ') c = get();
        if (c == EOF || c == '\n') return unget(c), true;
        if (c == '\r') {
            int d = get();
            unget(d);
            if (d == '\n') return unget(c), true;
        }
        unget(c);
        return false;
    }
    bool atEnd() {
        int c = get();
        while (c != EOF && IsSpace(c)) c = get();
        unget(c);
        return c == EOF;
    }
    int line() const { return tokenLine_; }
    int lineNow() const { return line_; }

private:
    int get() {
        int c = pushed_.empty() ? std::fgetc(f_) : pop();
        if (c == '\n') ++line_;
        return c;
    }
    void unget(int c) {
        if (c == EOF) return;
        if (c == '\n') --line_;
        pushed_ += static_cast<char>(c);
    }
    int pop() {
        int c = static_cast<unsigned char>(pushed_.back());
        pushed_.pop_back();
        return c;
    }
    std::FILE *f_;
    std::string pushed_;
    int line_ = 1, tokenLine_ = 1;
    bool endsFile_ = false;
};

// Follows the values of one run of bins (the bin line, or a row) for what no calibration has:
// a range not above the one before it, or zeros only. Keeps the first fault found.
class Increasing {
public:
    explicit Increasing(std::string what) : what_(std::move(what)) {}
    // The next bin's value, read at line.
    void add(double v, int line) {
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
    static std::string Number(double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.9g", v);
        return buf;
    }
    std::string what_, fault_;
    int line_ = 0;
    int count_ = 0;
    double last_ = 0;
    bool allZero_ = true;
};

// The check of one file, part by part in the order of the file: the bin line, the bins'
// temperatures, the coefficients, the rows, the sample-rate offset. Each part gives false with
// the message in error_ when the file is not what the library reads; what reads but is no
// calibration goes to facts_.implausible (the first such fault found).
class Check {
public:
    Check(std::FILE *f, LookupFacts &facts, std::string &error) : tokens_(f), facts_(facts), error_(error) {}

    bool run() {
        if (tokens_.atEnd()) {
            error_ = "it is empty (or white space only): a lookup file begins with its bin line";
            return false;
        }
        return binLine() && temperatures() && rows() && offset();
    }

private:
    // Reads one value of the part `where`; false with a message.
    bool read(const std::string &where) {
        if (!tokens_.next(token_)) {
            error_ = "it ends at line " + std::to_string(tokens_.lineNow()) + " in " + where + " (after " +
                     std::to_string(values_) + " values; a file of " + std::to_string(facts_.bins) + " bins holds " +
                     std::to_string(2LL * facts_.bins + kCoefficients + 1LL * kRows * facts_.bins + 1) + ")";
            return false;
        }
        const char *first = token_.data(), *last = token_.data() + token_.size();
        if (*first == '+') ++first;
        auto r = std::from_chars(first, last, value_, std::chars_format::general);
        bool tiny = r.ec == std::errc::result_out_of_range && std::fabs(value_) < 1;  // reads as zero
        if (!IsNumber(token_) || (r.ec != std::errc() && !tiny) || r.ptr != last || !std::isfinite(value_)) {
            error_ = "line " + std::to_string(tokens_.line()) + ": '" + Shown(token_) + "' is not a number (in " +
                     where + ")";
            return false;
        }
        if (tiny) value_ = 0;
        ++values_;
        return true;
    }

    // Keeps the first implausible run found.
    void judge(const Increasing &run) {
        if (facts_.implausible.empty()) facts_.implausible = run.fault();
    }

    // The bin line: values up to the line end that follows one with nothing but spaces between.
    bool binLine() {
        Increasing line("the bin line");
        do {
            if (facts_.bins == kMaxBins) {
                error_ = "its bin line (line " + std::to_string(tokens_.line()) + ") holds more than " +
                         std::to_string(kMaxBins) + " values, the most bins a lookup file can have";
                return false;
            }
            if (!read("the bin line")) return false;
            line.add(value_, tokens_.line());
            ++facts_.bins;
        } while (!tokens_.binLineEnds());
        // One bin of zero is a calibration of one range; only a longer line of zeros is a fault.
        if (facts_.bins > 1) judge(line);
        return true;
    }

    // The bins' temperatures and the coefficients of the temperature polynomial.
    bool temperatures() {
        for (int b = 0; b < facts_.bins; ++b)
            if (!read("the bin temperatures (bin " + std::to_string(b + 1) + " of " + std::to_string(facts_.bins) +
                      ")"))
                return false;
        for (int c = 0; c < kCoefficients; ++c)
            if (!read("the temperature coefficients (c" + std::to_string(c) + " of c0 to c8)")) return false;
        return true;
    }

    // The uncorrected ranges, a row per row selector.
    bool rows() {
        for (int row = 0; row < kRows; ++row) {
            Increasing ranges("row " + std::to_string(row) + " of the uncorrected ranges");
            for (int b = 0; b < facts_.bins; ++b) {
                if (!read("the uncorrected ranges (row " + std::to_string(row) + " of 0 to 255, bin " +
                          std::to_string(b + 1) + " of " + std::to_string(facts_.bins) + ")"))
                    return false;
                ranges.add(value_, tokens_.line());
            }
            judge(ranges);
        }
        return true;
    }

    // The sample-rate offset, the last value, and how the file ends after it.
    bool offset() {
        if (!read("the sample-rate offset, the last value")) {
            if (error_.rfind("it ends", 0) == 0)
                error_ = "it ends at line " + std::to_string(tokens_.lineNow()) +
                         " before the sample-rate offset, its last value: a file of the older layout, which the "
                         "library loads with an offset of 0 (add the offset, 0 if unknown, at its end)";
            return false;
        }
        if (!(value_ >= -kOffsetLimit && value_ <= kOffsetLimit)) {
            error_ = "its last value " + Shown(token_) + " (line " + std::to_string(tokens_.line()) +
                     ") is no sample-rate offset from -20 to 20: a file of the older layout, or with values missing "
                     "or too many";
            return false;
        }
        facts_.sampleRateOffset = value_;
        if (tokens_.tokenEndsFile() && facts_.implausible.empty())
            facts_.implausible = "it ends within its last value '" + Shown(token_) + "' (line " +
                                 std::to_string(tokens_.line()) +
                                 "), with no line end after it: the file may have been cut short";
        return true;
    }

    Tokens tokens_;
    LookupFacts &facts_;
    std::string &error_;
    std::string token_;
    long long values_ = 0;
    double value_ = 0;
};

}  // namespace

bool CheckLookupFile(const std::string &path, LookupFacts &facts, std::string &error) {
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        error = "cannot read it: check the path given to --lookup";
        return false;
    }
    return Check(file.get(), facts, error).run();
}

}  // namespace vexa::scan
