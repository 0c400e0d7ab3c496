/*
 * Turns the passing of simulated time into the raw records a scanner looking at a scene would
 * deliver, one for each sample period. A call of advance covers the span from the snapshot's
 * sinceMs to nowMs: it gives the motors their powers, walks the schedule of sample moments, and
 * for each moment traces the scene and encodes the distance. Scene, motion, random state and a
 * pending period change live in the ScannerState, shared under its mutex, while the schedule
 * belongs to the source. PowerOnScanner resets the shared part and installs a new source; the
 * generation number makes any earlier source fall silent.
 */
#include "sim/generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "sim/state.h"
#include "timing/resolution.h"

namespace vexa::sim {

namespace {

constexpr std::uint64_t kSeed = 0x5EED5CA77E12ULL;

// splitmix64: the same numbers on every platform and standard library.
std::uint64_t NextRandom(std::uint64_t &state) {
    // The state itself only steps by an odd constant, so it passes through all 2^64 values before
    // repeating; the mixing below works on a copy.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}
double Uniform(std::uint64_t &state) {
    // The top 53 bits, divided by 2^53, fit a double exactly, so the result can be 0 but never 1.
    return static_cast<double>(NextRandom(state) >> 11) * (1.0 / 9007199254740992.0);
}
double Gaussian(std::uint64_t &state) {
    // Box-Muller. Uniform can return 0, and subtracting it from 1 keeps the logarithm away from 0.
    // The matching sine value is dropped, so a call always uses exactly two random numbers.
    double u1 = 1.0 - Uniform(state), u2 = Uniform(state);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

class ScannerSource : public SampleSource {
public:
    ScannerSource(std::uint32_t card, std::uint64_t generation, std::uint32_t periodUs)
        : card_(card), generation_(generation), periodUs_(periodUs), calibration_(detail::MakeCalibrationSource()) {}

    void advance(const CardSnapshot &card, std::uint64_t nowMs, std::vector<RawSample> &out) override {
        ScannerState &s = Scanner(card_);
        std::lock_guard<std::mutex> g(s.m);
        if (s.generation != generation_) return;
        std::uint64_t sinceUs = card.sinceMs * 1000, nowUs = nowMs * 1000;
        // A power written by the previous request has driven the motors since then.
        s.motion.setPowers(sinceUs, card.motor1Power, card.motor2Power);
        lastNowUs_ = nowUs;

        if (!card.sampling || card.calibrationSetup) {
            // Clearing the flag makes the next ordinary sampling start a fresh schedule. With no
            // schedule running, a period change that is due by now can be taken at once.
            sampling_ = false;
            takePendingPeriod(s, nowUs);
            if (card.sampling) calibration_->advance(card, nowMs, out);
            return;
        }
        if (!sampling_) {
            sampling_ = true;
            takePendingPeriod(s, sinceUs);
            // The first record comes one full period after the start of the span, not at its
            // start. A period change due later within the span is left for the split below.
            nextUs_ = sinceUs + periodUs_;
        }
        Frame f = frameOf(s, card);
        // The limit is one record more than the card has room for, and counts what out already
        // holds. Both calls of produce share it.
        std::size_t limit = static_cast<std::size_t>(card.room) + 1;
        // A period change inside the span splits it. For a span of 10 to 20 ms and a change at 14
        // ms, moments up to 14000 us use the old period, and the next comes one new period after
        // 14000 us. The frame is made again because its resolution code can depend on the period.
        if (s.periodPending && s.pendingAtMs * 1000 <= nowUs) {
            std::uint64_t changeUs = std::max(s.pendingAtMs * 1000, sinceUs);
            produce(s, card, f, changeUs, limit, out);
            takePendingPeriod(s, changeUs);
            nextUs_ = changeUs + periodUs_;
            f = frameOf(s, card);
        }
        produce(s, card, f, nowUs, limit, out);
    }

    void onRequest(std::uint32_t code, const std::uint8_t *in, std::uint32_t inSize) override {
        if (code != IOCTL_CLEAR_ENCODER || inSize < 2) return;
        ScannerState &s = Scanner(card_);
        std::lock_guard<std::mutex> g(s.m);
        // A request brings no time with it, so the clear is dated at the end of the last span
        // advanced.
        if (s.generation == generation_) s.motion.clearEncoders(lastNowUs_, in[0] & 3u);
    }

private:
    // What stays the same for every record of one call.
    struct Frame {
        Encoding encoding;
        std::uint8_t temperatureByte;
        double temperature;
    };

    Frame frameOf(const ScannerState &s, const CardSnapshot &card) const {
        Frame f{};
        f.encoding.cardModel = card.firmwareWord == 0 ? 0 : 1;
        // A divider below 10 would give code 0 here, so it falls back to the sensor's own code; 47
        // gives 4.
        if (f.encoding.cardModel == 1 && card.rangeDivider >= 10)
            f.encoding.resolutionCode = card.rangeDivider / 10;
        else
            f.encoding.resolutionCode = SensorResolutionCode(periodUs_, s.sensor.fValue, f.encoding.cardModel);
        f.encoding.sampleRateOffset = s.model.sampleRateOffset;
        f.encoding.calValue = card.fineCounterPeriod;
        f.temperatureByte = TemperatureByte(s.scene.temperatureC);
        // The byte is turned back into degrees so that the response is computed for the
        // temperature the record reports, rounding included.
        f.temperature = TemperatureOfByte(f.temperatureByte);
        return f;
    }

    void takePendingPeriod(ScannerState &s, std::uint64_t atUs) {
        if (!s.periodPending || s.pendingAtMs * 1000 > atUs) return;
        periodUs_ = s.pendingPeriodUs;
        s.periodPending = false;
    }

    // Records of the sample moments up to untilUs; past the card's room only the schedule moves.
    void produce(ScannerState &s, const CardSnapshot &card, const Frame &f, std::uint64_t untilUs, std::size_t limit,
                 std::vector<RawSample> &out) {
        while (nextUs_ <= untilUs && out.size() < limit) {
            out.push_back(record(s, card, f, nextUs_));
            nextUs_ += periodUs_;
        }
        // Moves to the first moment after untilUs without leaving the period's grid: from 1000
        // with period 400 and untilUs 2000, three steps lead to 2200. Skipped moments draw no
        // random numbers. The period must be above 0, as this divides by it.
        if (nextUs_ <= untilUs) nextUs_ += ((untilUs - nextUs_) / periodUs_ + 1) * periodUs_;
    }

    RawSample record(ScannerState &s, const CardSnapshot &card, const Frame &f, std::uint64_t atUs) {
        RawSample r{};
        r.encoder1 = s.motion.encoderCount(1, atUs);
        r.encoder2 = s.motion.encoderCount(2, atUs);
        r.temperatureByte = f.temperatureByte;
        // The same draws for every record, so that a scene's stream does not depend on which
        // records happen to be returns.
        bool warning = Uniform(s.random) < s.scene.warningShare;
        bool lost = Uniform(s.random) < s.scene.invalidShare;
        double noise = Gaussian(s.random) * s.scene.noiseMm;
        // Lies from -0.45 up to, but not including, 0.45. With this draw a record has used five
        // random numbers, and adding or removing one would change every later record of the
        // stream.
        double skew = (Uniform(s.random) - 0.5) * 0.9;
        if (warning) r.status |= 1;
        Hit hit;
        if (card.laserOn) hit = s.scene.trace(s.motion.angle(1, atUs), s.motion.angle(2, atUs), s.model.maxRangeMm);
        // The nearest range is checked against the traced distance, before noise is added. A
        // record without a return still carries its encoders, temperature and warning bit.
        if (!hit.valid || lost || hit.rangeMm < s.model.minRangeMm) {
            r.timeWord = kNoReturnTimeWord;
            return r;
        }
        r.signal = SignalOf(hit);
        r.rowSelector = r.signal;
        double scaled = ResponseOf(s.model, r.rowSelector, f.temperature, hit.rangeMm + noise + s.lookupMismatchMm);
        r.timeWord = EncodeTimeWord(f.encoding, scaled, skew);
        return r;
    }

    std::uint32_t card_;
    std::uint64_t generation_;
    std::uint32_t periodUs_;
    std::shared_ptr<SampleSource> calibration_;
    bool sampling_ = false;
    std::uint64_t nextUs_ = 0;
    std::uint64_t lastNowUs_ = 0;
};

}  // namespace

ScannerState &Scanner(std::uint32_t card) {
    static std::array<ScannerState, kCardCount> scanners;
    // The array is built on first use, which lets the configuration power the scanners on while
    // the library is still loading. A card number out of range gets card 0's state.
    return scanners[card < kCardCount ? card : 0];
}

void PowerOnScanner(std::uint32_t card, const Scene &scene) {
    ScannerState &s = Scanner(card);
    std::uint64_t generation;
    std::uint32_t period;
    {
        // The replies and the lookup mismatch are not reset: ApplyConfig sets them just before it
        // calls this function and relies on their staying.
        std::lock_guard<std::mutex> g(s.m);
        s.scene = scene;
        s.motion.reset();
        s.sensor = SensorSettings{};
        s.periodPending = false;
        s.received.clear();
        s.partial.clear();
        s.outgoing.clear();
        s.arrived.clear();
        s.random = kSeed + card;  // each card's stream its own, and the same on every run
        generation = ++s.generation;
        period = s.sensor.periodUs;
    }
    // Called after the scanner's lock is released. Between the two, the old source already finds a
    // newer generation and adds nothing.
    SetSampleSource(std::make_shared<ScannerSource>(card, generation, period), card);
}

}  // namespace vexa::sim

namespace vexa::sim {

// The sensor works at the resolution the library's resolution code describes for its period
// and F value; where that code is 0 (a quotient below 1) it still works at resolution 1.
int SensorResolutionCode(std::uint32_t periodUs, std::int32_t fValue, int cardModel) {
    std::int32_t code = timing::ResolutionCode(periodUs, fValue, cardModel);
    return code < 1 ? 1 : code;
}

}  // namespace vexa::sim
