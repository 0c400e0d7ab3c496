// The records of an output gathered in memory, built where they lie, and handed to its file a
// whole buffer at a time: the CSV's rows and the point clouds' points cost one write per buffer,
// not one per record. The writers hand over what they hold at the end of every transfer, so
// that a file under its temporary name grows as the scan goes.
#pragma once

#include <cstddef>
#include <memory>

#include "files.h"

namespace vexa::scan {

class OutputBuffer {
public:
    static constexpr std::size_t kSize = std::size_t{1} << 20;

    explicit OutputBuffer(OutputFile &file) : file_(file) {}
    OutputBuffer(const OutputBuffer &) = delete;
    OutputBuffer &operator=(const OutputBuffer &) = delete;

    // Where the next record goes, with at least `room` (at most kSize) bytes free after it: what
    // the buffer holds is handed to the file first when less is free. Null when the file refused
    // it; what the buffer held is then dropped.
    char *at(std::size_t room) {
        if (!data_) data_ = std::make_unique<char[]>(kSize);
        if (kSize - used_ < room && !flush()) return nullptr;
        return data_.get() + used_;
    }
    // The record written at at() ends at `end`.
    void advance(const char *end) { used_ = static_cast<std::size_t>(end - data_.get()); }
    // Hands what the buffer holds to the file; false when the file refused it.
    bool flush() {
        bool ok = used_ == 0 || file_.write(data_.get(), used_);
        used_ = 0;
        return ok;
    }

private:
    OutputFile &file_;
    std::unique_ptr<char[]> data_;
    std::size_t used_ = 0;
};

}  // namespace vexa::scan
