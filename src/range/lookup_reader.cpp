/*
 * Turns the file's text into floats and doubles through a sliding buffer. A read goes through
 * convert, which skips white space, has delimit copy one value's characters into token_, and runs
 * std::from_chars over that copy. Characters are taken through peek and advance, so a value may
 * straddle two buffer fills. token_ and the position stay as the last read left them, which is
 * what text and standsAlone build on, so both must be called before the reader moves on.
 */
#include "range/lookup_reader.h"

#include <charconv>
#include <cstring>
#include <system_error>

namespace vexa {

namespace {

bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsWhiteSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

constexpr long long kExponentLimit = 1000000000;  // far beyond every type's range; no overflow
// The longest text of one value: far more than any value needs, and it keeps the text's memory
// bounded whatever the file holds (a value of a million digits is taken for one too large).
constexpr std::size_t kMaxValueText = 4096;

}  // namespace

// The reader keeps a reference, so the file must outlive it.
LookupReader::LookupReader(host::RegularFile &file) : file_(file) { token_.reserve(64); }

// Returns the byte as unsigned char, so that 0xFF stays distinct from the -1 for the end. A refill
// moves the unread bytes to the front first, which lets a CR at the buffer's end be seen together
// with its LF.
int LookupReader::peek(std::size_t ahead) {
    if (end_ - pos_ <= ahead && !eof_) {
        // Must come before the memmove, which overwrites the consumed bytes whose line feeds are
        // not yet counted.
        countLines();
        counted_ = 0;
        std::memmove(buffer_, buffer_ + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        while (end_ < sizeof buffer_ && !eof_) {
            const std::ptrdiff_t got = file_.read(buffer_ + end_, sizeof buffer_ - end_);
            if (got > 0) {
                end_ += static_cast<std::size_t>(got);
            } else {
                // An error ends the input like a true end of file, but bytes already buffered are
                // still served.
                readError_ = got < 0;
                eof_ = true;
            }
        }
    }
    return end_ - pos_ > ahead ? static_cast<unsigned char>(buffer_[pos_ + ahead]) : -1;
}

void LookupReader::advance(std::size_t n) { pos_ += n; }

void LookupReader::countLines() {
    const char *const end = buffer_ + pos_;
    for (const char *p = buffer_ + counted_; p < end; ++p) {
        p = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (p == nullptr) break;
        ++line_;
    }
    counted_ = pos_;
}

int LookupReader::line() {
    countLines();
    return line_;
}

bool LookupReader::atEnd() { return peek() < 0; }

void LookupReader::skipWhiteSpace() {
    while (IsWhiteSpace(peek())) advance();
}

void LookupReader::skipSpaces() {
    while (peek() == ' ') advance();
}

bool LookupReader::skipLineEnds() {
    bool any = false;
    for (;;) {
        if (peek() == '\n') {
            advance();
        } else if (peek() == '\r' && peek(1) == '\n') {
            // A CR without LF is left unread and ends the run.
            advance(2);
        } else {
            return any;
        }
        any = true;
    }
}

bool LookupReader::endsLine() {
    skipSpaces();
    return skipLineEnds() || atEnd();
}

LookupReader::Result LookupReader::delimit() {
    token_.clear();
    if (atEnd()) return Result::End;
    int c = peek();
    plus_ = c == '+';
    if (c == '+' || c == '-') {
        if (c == '-') token_ += '-';  // from_chars takes no '+'
        advance();
    }
    long long integerDigits = 0;
    long long leadingZeros = 0;  // zero digits before the first other digit, point or not
    bool nonZeroSeen = false;
    long long digits = 0;
    for (c = peek(); IsDigit(c); c = peek()) {
        if (token_.size() >= kMaxValueText) return Result::OutOfRange;
        token_ += static_cast<char>(c);
        advance();
        ++integerDigits;
        ++digits;
        if (c != '0') nonZeroSeen = true;
        if (!nonZeroSeen) ++leadingZeros;
    }
    if (c == '.') {
        token_ += '.';
        advance();
        for (c = peek(); IsDigit(c); c = peek()) {
            if (token_.size() >= kMaxValueText) return Result::OutOfRange;
            token_ += static_cast<char>(c);
            advance();
            ++digits;
            if (c != '0') nonZeroSeen = true;
            if (!nonZeroSeen) ++leadingZeros;
        }
    }
    // Reached for "-", "." or "abc". A sign or point already consumed is not put back; token_
    // still holds it, except for '+'.
    if (digits == 0) return Result::NotANumber;
    long long exponent = 0;
    if (c == 'e' || c == 'E') {
        token_ += static_cast<char>(c);
        advance();
        c = peek();
        bool negative = false;
        if (c == '+' || c == '-') {
            negative = c == '-';
            token_ += static_cast<char>(c);
            advance();
        }
        bool exponentDigits = false;
        for (c = peek(); IsDigit(c); c = peek()) {
            if (token_.size() >= kMaxValueText) return Result::OutOfRange;
            token_ += static_cast<char>(c);
            advance();
            exponentDigits = true;
            // Stops growing once the limit is reached, so it stays below 10^10, while further
            // digits are still consumed into token_.
            if (exponent < kExponentLimit) exponent = exponent * 10 + (c - '0');
        }
        if (!exponentDigits) return Result::NotANumber;
        if (negative) exponent = -exponent;
    }
    // For "0.0012e3": 1 integer digit, 3 leading zeros, exponent 3, so 1 - 3 + 3 = 1, and the
    // value 1.2 lies in [1, 10).
    decimalMagnitude_ = nonZeroSeen ? integerDigits - leadingZeros + exponent : 0;
    return Result::Number;
}

// Writes value only when returning Number, so a caller's preset default survives a missing entry.
template <typename T>
LookupReader::Result LookupReader::convert(T &value) {
    if (failed_) return Result::NotANumber;
    skipWhiteSpace();
    Result r = delimit();
    if (r == Result::Number) {
        T v{};
        const char *first = token_.data();
        const char *last = first + token_.size();
        const auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
        // from_chars reports too large and too small alike; the magnitude tells them apart. As
        // floats, "1e-60" has -59 and becomes zero, "1e60" has 61 and is OutOfRange.
        if (ec == std::errc::result_out_of_range && decimalMagnitude_ <= 0) {
            value = token_[0] == '-' ? -T{0} : T{0};  // below the type's smallest magnitude
            return Result::Number;
        }
        if (ec == std::errc::result_out_of_range) {
            r = Result::OutOfRange;
        } else if (ec != std::errc{} || ptr != last) {
            r = Result::NotANumber;
        } else {
            value = v;
            return Result::Number;
        }
    }
    // End sets this too, so a read after End gives NotANumber.
    failed_ = true;
    return r;
}

std::string LookupReader::text(std::size_t most) {
    std::string shown = ((plus_ ? "+" : "") + token_).substr(0, most);
    for (std::size_t ahead = 0; shown.size() < most; ++ahead) {
        const int c = peek(ahead);
        if (c < 0 || IsWhiteSpace(c)) break;
        shown += static_cast<char>(c);
    }
    return shown;
}

bool LookupReader::standsAlone() {
    const int c = peek();
    return c < 0 || IsWhiteSpace(c);
}

LookupReader::Result LookupReader::read(float &value) { return convert(value); }
LookupReader::Result LookupReader::read(double &value) { return convert(value); }

}  // namespace vexa
