// What the stress, fault and hostile-input tests on the simulated card share: the check that a
// card's named lock is free and that no handle of it is left open, calibration files written on
// the fly, and records whose every field tells which record it is.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <sstream>
#include <string>

#include "host/host.h"
#include "host/posix_mutex.h"
#include "vexa.h"
#include "vexa_sim.h"

namespace vexa::test {

// Every control code of the card's driver.
inline constexpr uint32_t kControlCodes[] = {
    IOCTL_RESET_BOARD,    IOCTL_SET_SAMPLE_EN_BIT, IOCTL_SAMPLING_DISABLE,   IOCTL_CLEAR_ENCODER,
    IOCTL_READ_SAMPLES,   IOCTL_ENABLE_INTERRUPTS, IOCTL_DISABLE_INTERRUPTS, IOCTL_READ_WORD,
    IOCTL_WRITE_WORD,     IOCTL_SET_THRESHOLD,     IOCTL_CLEAR_OVERFLOW,     IOCTL_CLEAR_SAMPLE_BUFFER,
    IOCTL_SET_POLL_MODE,  IOCTL_GET_STATUS,        IOCTL_DATA_AVAILABLE,     IOCTL_LASER_ON,
    IOCTL_LASER_OFF,      IOCTL_SET_RANGE_DIV,     IOCTL_GET_FPGA_VERSION,   IOCTL_CLEAR_L1_OVERFLOW,
    IOCTL_BENCH_PCI_READ, IOCTL_GET_DPC_READ_TIME,
};

// Requests the simulated card has answered (or failed) since its reset, by code.
inline std::map<uint32_t, unsigned> RequestCounts() {
    std::map<uint32_t, unsigned> counts;
    for (uint32_t code : kControlCodes) counts[code] = VexaSimRequestCount(code);
    return counts;
}
inline unsigned TotalRequests() {
    unsigned n = 0;
    for (uint32_t code : kControlCodes) n += VexaSimRequestCount(code);
    return n;
}

inline std::string LockName(int32_t cardNumber) { return "MUTEX_QV7200_" + std::to_string(cardNumber); }

// True when no thread of any process holds the lock of this card number. It is taken from a
// thread of its own: the caller's thread would re-enter a hold of its own. A hold left behind by a
// thread that ended shows as abandoned and counts as not free. A lock still held by a live thread
// would block the check: it gives up after 20 s and ends the program, which is the fault found.
inline bool LockIsFree(int32_t cardNumber) {
    const std::string name = LockName(cardNumber);
    auto wait = std::async(std::launch::async, [&name] {
        host::Host &h = host::Platform();
        host::Handle m = h.createMutex(name.c_str());
        if (m == 0) return host::kWaitFailed;
        const std::uint32_t result = h.waitForever(m);
        h.releaseMutex(m);
        h.closeHandle(m);
        return result;
    });
    if (wait.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "%s is still held by a live thread\n", name.c_str());
        std::abort();
    }
    return wait.get() == host::kWaitObject0;
}

// True while some handle in some process still holds the named lock of this card number: the
// POSIX backend removes a name with its last handle.
inline bool LockObjectExists(int32_t cardNumber) {
    struct stat st {};
    const std::string path = "/dev/shm" + host::posix::SharedMemoryName(LockName(cardNumber).c_str());
    return stat(path.c_str(), &st) == 0;
}

// A calibration lookup file of `bins` bins in a temporary file, removed with the object. Row r of
// the uncorrected ranges is 1000, 2000, ... plus r; the bins' ranges are base + 100, base + 200,
// ...; reference temperatures 20; the coefficients and the sample-rate offset as given.
class LookupFile {
public:
    explicit LookupFile(int bins = 8, double base = 0.0, double offset = 0.0, double c8 = 0.0) {
        std::ostringstream text;
        for (int b = 0; b < bins; ++b) text << (b ? " " : "") << base + 100.0 * (b + 1);
        text << "\n";
        for (int b = 0; b < bins; ++b) text << "20 ";
        text << "\n0 0 0 0 0 0 0 0 " << c8 << "\n";
        for (int r = 0; r < 256; ++r) {
            for (int b = 0; b < bins; ++b) text << 1000 * (b + 1) + r << " ";
            text << "\n";
        }
        text << offset << "\n";
        Write(text.str());
    }
    // A file of exactly these bytes.
    static LookupFile Raw(const std::string &bytes) {
        LookupFile f(Tag{});
        f.Write(bytes);
        return f;
    }
    LookupFile(LookupFile &&other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    LookupFile(const LookupFile &) = delete;
    LookupFile &operator=(const LookupFile &) = delete;
    ~LookupFile() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    const char *path() const { return path_.c_str(); }

private:
    struct Tag {};
    explicit LookupFile(Tag) {}
    void Write(const std::string &bytes) {
        char name[] = "/tmp/vexa-lookup-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        path_ = name;
    }
    std::string path_;
};

// A valid sample among the first bins of every LookupFile: coarse 152, fine 0, row selector 5,
// temperature byte 40, signal 9, encoder 1 at 500. Its uncorrected range (3984) lies among the
// first bins, which every file rewrites, so the file's bin ranges show in its range.
inline RawSample SampleAmongFirstBins() {
    RawSample s{};
    s.temperatureByte = 40;
    s.signal = 9;
    s.rowSelector = 5;
    s.encoder1 = 500;
    s.timeWord = 152u << 13;
    return s;
}

// Record number `seq` as the card would deliver it: every field derived from the number, so that
// a record torn between two, duplicated or out of order is seen. Valid, no warning bit.
inline RawSample NumberedRecord(std::uint32_t seq) {
    RawSample r{};
    r.status = static_cast<std::uint8_t>((seq * 2u) & 0xFEu);
    r.temperatureByte = static_cast<std::uint8_t>(seq >> 3);
    r.signal = static_cast<std::uint8_t>(seq * 7u);
    r.rowSelector = static_cast<std::uint8_t>(seq >> 11);
    r.encoder1 = seq;
    r.encoder2 = ~seq;
    r.timeWord = (seq * 2654435761u) & 0x7FFFFFFFu;
    return r;
}

// The number of a record made by NumberedRecord, or -1 when the record is not whole.
inline int64_t RecordNumber(const RawSample &r) {
    const RawSample expected = NumberedRecord(r.encoder1);
    const bool whole = r.status == expected.status && r.temperatureByte == expected.temperatureByte &&
                       r.signal == expected.signal && r.rowSelector == expected.rowSelector &&
                       r.encoder2 == expected.encoder2 && r.timeWord == expected.timeWord;
    return whole ? static_cast<int64_t>(r.encoder1) : -1;
}

}  // namespace vexa::test
