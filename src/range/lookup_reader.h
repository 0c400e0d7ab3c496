// The number reader of the lookup file.
//
// Reads values the way C's formatted input reads "%f" and "%lf" for the file's number grammar
// (optional sign, digits with an optional decimal point, optional exponent: e or E, an optional
// sign and digits), but independent of the process locale: the decimal point is always '.', and
// the text of each value is delimited here and converted by std::from_chars, so a float is
// rounded once from the decimal text. As with C's input, a value is the longest text that is or
// begins a number: "12abc" reads 12 and leaves "abc"; "1.5.5" reads 1.5, then .5; "12e" or "-"
// is not a number.
//
// Choices beyond the grammar: "nan", "inf" and hexadecimal spellings are not numbers of the file
// (the grammar has none of them; "0x10" reads 0, then finds no number at "x10"). A value whose
// magnitude is too small for its type reads as zero of its sign, as C's input gives it; one too
// large for its type is reported as OutOfRange, since it has no value of that type, and so is a
// value written with more than 4096 characters, so that no file can make the reader's memory
// grow with it.
//
// Once a read has found no number, every later read finds none: the text that was not a number
// stays where it is.
//
// For messages about a file, the reader also tells where it stands (line()) and shows the text of
// the last value (text()), and whether that value stands alone between white space
// (standsAlone()). The load needs none of them; all they cost it is one search for line feeds
// (memchr) over each buffer's worth of text, when the buffer is refilled.
#pragma once

#include <cstddef>
#include <string>

#include "host/file.h"

namespace vexa {

class LookupReader {
public:
    enum class Result { Number, End, NotANumber, OutOfRange };

    explicit LookupReader(host::RegularFile &file);

    // Skips white space (space, tab, line feed, vertical tab, form feed, carriage return), then
    // reads one value. Anything but Number leaves the reader failed.
    Result read(float &value);
    Result read(double &value);
    bool Failed() const { return failed_; }
    // True once a read of the file failed (the reader then took the file as ending there).
    bool readError() const { return readError_; }

    // Skips space characters only.
    void skipSpaces();
    // Consumes a run of line ends (LF, or CR LF); true when there was at least one.
    bool skipLineEnds();
    bool atEnd();
    // The end of the file's first line, after one of its values: skips spaces, then the line
    // ends after them. True when there was one, or the file ends there; false when anything else
    // follows (a tab, another value), with which the line goes on.
    bool endsLine();

    // The line the reader stands on, from 1: one more than the line feeds read. After a read, the
    // line of its value (or, at End, the file's last line).
    int line();
    // Right after a read: the text of its value as the file writes it, up to the white space or
    // the end of the file after it, cut to at most `most` characters ("12abc" when 12 was read
    // from "12abc", "oops" when no number was found there; empty at End). Does not move the
    // reader.
    std::string text(std::size_t most);
    // Right after a read: true when white space or the end of the file follows what it took.
    bool standsAlone();

private:
    int peek(std::size_t ahead = 0);
    void advance(std::size_t n = 1);
    void skipWhiteSpace();
    // Adds the line feeds of buffer_ from counted_ to pos_ to line_.
    void countLines();
    // Delimits the next value's text into token_, as the file writes it but for a '+' sign, which
    // plus_ tells; decimalMagnitude_ receives E with the value in [10^(E-1), 10^E) (0 for a value
    // of zero).
    Result delimit();
    template <typename T>
    Result convert(T &value);

    host::RegularFile &file_;
    char buffer_[16384];
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    bool readError_ = false;
    int line_ = 1;             // 1 + the line feeds before buffer_ + counted_
    std::size_t counted_ = 0;
    std::string token_;
    bool plus_ = false;
    long long decimalMagnitude_ = 0;
};

}  // namespace vexa
