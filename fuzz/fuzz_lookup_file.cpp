// The calibration lookup file parser on any bytes, through the file path it is given (a memory
// file behind /proc/self/fd), then a conversion with whatever tables it left.
//
// Properties: no crash and no undefined behaviour; the result is 0 or 1; the card's sample-rate
// offset is the accepted value (-20 to 20) after a result of 1 and 0 after a result of 0; every
// table entry is a finite number (the file's grammar has no spelling of NaN or infinity, and a
// value too large for single precision refuses the file); the conversion that follows succeeds.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "range/lookup.h"

using namespace vexa;
using namespace vexa::fuzz;

namespace {

// A memory file of the input's bytes; its path opens it afresh, as a file name does.
class MemoryFile {
public:
    MemoryFile(const std::uint8_t *data, std::size_t size) : fd_(memfd_create("lookup", MFD_CLOEXEC)) {
        Require(fd_ >= 0);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = write(fd_, data + done, size - done);
            Require(n > 0);
            done += static_cast<std::size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { close(fd_); }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    const char *path() const { return path_.c_str(); }

private:
    int fd_;
    std::string path_;
};

bool AllFinite(const float *v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Card();
    Store(Slot().resolutionCode, 128);
    VexaSetCalValue(Card(), 800);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    PublishTables();
    Store(Slot().sampleRateOffset, 7.0);
    const MemoryFile file(data, size);
    const std::int32_t result = VexaLoadCalibrationData(Card(), file.path());
    Require(result == 0 || result == 1);
    const double offset = Load(Slot().sampleRateOffset);
    Require(result == 1 ? offset >= -20.0 && offset <= 20.0 : offset == 0.0);
    {
        TableReader set;
        const LookupTables &t = set->tables;
        Require(AllFinite(t.binRanges, kBinCapacity));
        Require(AllFinite(t.binTemperatures, kBinCapacity));
        Require(AllFinite(t.temperatureCoefficients, kCoefficients));
        Require(AllFinite(&t.uncorrectedRanges[0][0], static_cast<std::size_t>(kRows) * kRowBins));
    }
    // Convert samples with the tables as loaded: one per row selector the input's first bytes give.
    RawSample samples[4] = {};
    for (int i = 0; i < 4; ++i) {
        samples[i].rowSelector = size > static_cast<std::size_t>(i) ? data[i] : 0;
        samples[i].temperatureByte = static_cast<std::uint8_t>(40 * i);
        samples[i].timeWord = (static_cast<std::uint32_t>(150 + 700 * i) << 13) | static_cast<std::uint32_t>(97 * i);
    }
    ProcessedSample out[4];
    Require(VexaProcessSamples(Card(), samples, out, 4) == 1);
    for (const ProcessedSample &p : out) Require(p.invalid == 0);
    return 0;
}
