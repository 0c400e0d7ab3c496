#include "road.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "files.h"
#include "lookup_check.h"
#include "numbers.h"
#include "session.h"
#include "sink.h"
#include "vexa.h"

namespace vexa::scan {

std::FILE *SummaryStream(const Options &o) { return o.summaryJson == "-" ? stderr : stdout; }

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kCountsPerRevolution = 2000;
constexpr const char *kLookupName = "qv7200-sim.lut";
// Why no card opened, and what to check: the card and its driver, or, where the simulator's
// own settings are given, those (they may leave no card present).
std::string CardNotFound() {
    const char *cards = std::getenv("VEXA_SIM_CARDS");
    const char *config = std::getenv("VEXA_SIM_CONFIG");
    if (cards != nullptr && std::string(cards) == "0")
        return "no simulated card is present: VEXA_SIM_CARDS=0 leaves the simulator none (unset it, or give 1 "
               "to 5 cards)";
    if (cards != nullptr && *cards != '\0')
        return std::string("card not found: VEXA_SIM_CARDS=") + cards +
               " leaves the simulator that many cards, and other programs may hold them";
    if (config != nullptr && *config != '\0')
        return std::string("card not found: check the simulator's configuration VEXA_SIM_CONFIG=") + config +
               " (a card of \"present\": false is absent) and that no other program holds the card";
    return "card not found: check that the Vexa card is installed, its driver loaded (device \\\\.\\QV7200) and "
           "that no other program holds it";
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool Readable(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// The lookup file given, or the shipped one beside the program, installed, or in the sources.
bool FindLookup(const Options &o, const std::string &programPath, std::string &path, std::string &error) {
    // A path given by the user is the only one tried: falling back to the shipped file would
    // convert with other data than was asked for.
    if (!o.lookup.empty()) {
        path = o.lookup;
        if (Readable(path)) return true;
        error = "cannot read '" + path + "': check the path given to --lookup";
        return false;
    }
    // Accepts both kinds of slash. "/opt/bin/prog" gives "/opt/bin", so the second candidate lies
    // under "/opt/bin/../share/vexa/"; a bare program name gives the current directory.
    std::size_t slash = programPath.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? "." : programPath.substr(0, slash);
    const std::string candidates[] = {dir + "/" + kLookupName, dir + "/../share/vexa/" + kLookupName,
                                      dir + "/../data/" + kLookupName,
                                      std::string(VEXA_SOURCE_DIR) + "/data/" + kLookupName};
    // Collected only for the message, so that a failed search shows where it looked.
    std::string tried;
    for (const std::string &c : candidates) {
        if (Readable(c)) {
            path = c;
            return true;
        }
        tried += (tried.empty() ? "" : ", ") + c;
    }
    error = "no " + std::string(kLookupName) + " found (tried " + tried + "): pass --lookup FILE";
    return false;
}

// The console and the caller's observer, and where the summary goes.
struct Reporting {
    Console console;
    Observers all;
    explicit Reporting(const Options &o, Observer *extra) : console(stderr, SummaryStream(o)) {
        all.add(&console);
        if (extra != nullptr) all.add(extra);
    }
};

int Failed(Observers &report, const std::string &step, const std::string &check) {
    report.failed(step, check);
    return kExitFailed;
}

// The checks before anything is opened: a lookup file that would make every range meaningless,
// outputs that could not be written once the samples are in. 0 or the exit status.
int PreScanChecks(const Options &o, const std::string &programPath, Observers &report, std::string &lookup,
                  LookupFacts &facts) {
    std::string error;
    if (!FindLookup(o, programPath, lookup, error)) return Failed(report, "find the lookup file", error);
    const std::string check = "check the lookup file '" + lookup + "'";
    if (!CheckLookupFile(lookup, facts, error)) return Failed(report, check, error);
    if (!facts.implausible.empty() && !o.force)
        return Failed(report, check, facts.implausible + " (add --force to use it anyway)");
    std::vector<std::string> targets = SceneWriter::Targets(o.out, FormatsOf(o, 0));
    if (!o.raw.empty() && o.replay.empty()) targets.push_back(o.raw);
    if (!o.summaryJson.empty() && o.summaryJson != "-") targets.push_back(o.summaryJson);
    // The inputs as the program reads them: the recording, the lookup file and the simulator's
    // configuration (which the library reads at load, where the simulator is built in).
    const char *config = std::getenv("VEXA_SIM_CONFIG");
    if (!CheckTargets(targets, {lookup, o.replay, config != nullptr ? config : ""}, o.noOverwrite, error))
        return Failed(report, "check the outputs", error);
    if (!facts.implausible.empty()) report.note("warning: the lookup file: " + facts.implausible + " (forced)");
    return 0;
}

int LoadLookup(Observers &report, std::uint32_t card, const std::string &path) {
    if (VexaLoadCalibrationData(card, path.c_str()) == 1) return 0;
    const std::string step = "load the lookup file '" + path + "'";
    if (!Readable(path)) return Failed(report, step, "the file cannot be read");
    return Failed(report, step,
                  "it is of the older layout (its last value is no sample-rate offset from -20 to 20): use a lookup "
                  "file of the current layout");
}

// One scan, as its named steps: open (the port, the card), load (the lookup file), set the
// sample period, calibrate, set up (the encoders and the sampling set-up), then switch on,
// acquire (each transfer converted and written as it comes, in the Sink), switch off and write.
// Each step reports itself and gives 0 or the exit status that ends the run. The Session is the
// guard that switches off and closes whatever was switched on or opened, on every way out.
class ScanRun {
public:
    ScanRun(const Options &o, Observers &report, std::string lookup, const LookupFacts &facts)
        : o_(o), report_(report), lookup_(std::move(lookup)), facts_(facts), sink_(o, report, o.periodUs) {
        sink_.summary().lookup = lookup_;
    }

    int run() {
        static constexpr Step kSetUp[] = {&ScanRun::openPort,  &ScanRun::openCard,  &ScanRun::load,
                                          &ScanRun::setPeriod, &ScanRun::calibrate, &ScanRun::setUp};
        for (Step step : kSetUp) {
            if (int status = (this->*step)()) return status;
            if (interrupted()) return InterruptedStatus(gInterrupted);
        }
        // From here on a signal stops the acquisition, and what was acquired is written.
        watch_.stop();
        RawHeader recording = recordingHeader();
        if (int status = sink_.open(&recording)) return status;
        int status = switchOn();
        if (status == 0) status = acquire();
        switchOff(status);
        return sink_.finish(status, Since(start_));
    }

private:
    using Step = int (ScanRun::*)();

    // A step of the set-up begins; the watch knows which.
    void begin(const std::string &what) {
        step_ = what;
        watch_.step(what);
        report_.stepBegun(what);
    }
    // The step failed: its line ends, then the message.
    int failed(const std::string &step, const std::string &check) {
        report_.stepEnded("failed");
        return Failed(report_, step, check);
    }
    // A signal came during the set-up: the road has seen it itself, so the watch stands down and
    // the session closes at its own pace.
    bool interrupted() {
        if (gInterrupted == 0) return false;
        watch_.stop();
        report_.stepEnded("interrupted");
        report_.note("interrupted during the set-up (after " + step_ + "): nothing written");
        return true;
    }

    int openPort() {
        const std::string com = "COM" + std::to_string(o_.com);
        begin("opening the sensor's port " + com + " at " + std::to_string(o_.baud) + " baud");
        if (VexaOpenPort(&session_.port, o_.baud, o_.com) == 0)
            return failed("open the sensor's port " + com, "port not opened: check that the sensor is wired to " + com +
                                                               ", that no other program holds the port and that it "
                                                               "takes " +
                                                               std::to_string(o_.baud) + " baud, or pass --com N");
        session_.portOpen = true;
        report_.stepEnded("open");
        return 0;
    }

    int openCard() {
        begin("opening the card");
        session_.card = VexaOpen(0, &session_.port);
        if (session_.card < 0) return failed("open the card", CardNotFound());
        card_ = static_cast<std::uint32_t>(session_.card);
        std::uint16_t firmware = 0;
        VexaGetCardModel(card_, &model_);
        VexaGetFPGAVersion(card_, &firmware);
        char word[8];
        std::snprintf(word, sizeof word, "0x%04X", firmware);
        report_.stepEnded("card model " + std::to_string(model_) + ", firmware word " + word);
        return 0;
    }

    int load() {
        begin("loading the lookup file " + lookup_);
        if (int status = LoadLookup(report_, card_, lookup_)) {
            report_.stepEnded("failed");
            return status;
        }
        report_.stepEnded(std::to_string(facts_.bins) + " bins, sample-rate offset " +
                          Fixed(facts_.sampleRateOffset, 3));
        return 0;
    }

    int setPeriod() {
        begin("setting the sample period " + std::to_string(o_.periodUs) + " us (F value " + std::to_string(o_.fValue) +
              ")");
        if (VexaSetSamplePeriod(card_, &session_.port, o_.fValue, o_.periodUs) == 0) {
            std::int32_t minPeriod = 0;
            VexaGetMinSamplePeriod(card_, &minPeriod);
            if (o_.periodUs < static_cast<std::uint32_t>(minPeriod) || o_.periodUs > VEXA_MAX_SAMPLE_PERIOD)
                return failed("set the sample period", "--period " + std::to_string(o_.periodUs) + " lies outside " +
                                                           std::to_string(minPeriod) + " to " +
                                                           std::to_string(VEXA_MAX_SAMPLE_PERIOD) +
                                                           " us for card model " + std::to_string(model_));
            return failed("set the sample period", "the card refused its dividers: check the card");
        }
        VexaGetResolution(card_, static_cast<std::int32_t>(o_.periodUs), o_.fValue, &code_);
        report_.stepEnded("resolution code " + std::to_string(code_));
        return 0;
    }

    // The cal value: the one given, or the card's measurement.
    int calibrate() {
        Summary &summary = sink_.summary();
        if (o_.calValueGiven) {
            begin("setting the cal value " + std::to_string(o_.calValue));
            if (VexaSetCalValue(card_, o_.calValue) == 0)
                return failed("set the cal value", "the card stopped answering");
            summary.calSource = "given";
            report_.stepEnded("set");
            if (o_.calValue < kCalValueMin || o_.calValue > kCalValueMax)
                report_.note("warning: cal value " + std::to_string(o_.calValue) + " lies outside " +
                             std::to_string(kCalValueMin) + " to " + std::to_string(kCalValueMax) + " (forced)");
        } else {
            begin("calibrating the fine counter");
            if (VexaCalibrate(card_) == 0) {
                std::int32_t cal = 0;
                VexaGetCalValue(card_, &cal);
                return failed("calibrate the fine counter",
                              "calibration out of range (cal value " + std::to_string(cal) + ", accepted " +
                                  std::to_string(kCalValueMin) + " to " + std::to_string(kCalValueMax) +
                                  ") or no calibration records: check the card, or pass "
                                  "--cal-value with a value measured before");
            }
        }
        VexaGetCalValue(card_, &summary.calValue);
        report_.calValue(summary.calValue);
        if (!o_.calValueGiven) report_.stepEnded("cal value " + std::to_string(summary.calValue));
        return 0;
    }

    // The encoders zeroed and the sampling set-up loaded.
    int setUp() {
        begin("zeroing the encoders");
        if (VexaClearEncoder(card_, 3, 1) == 0 || VexaCalibrateEncoder(card_, 1, 0, kCountsPerRevolution) == 0 ||
            VexaCalibrateEncoder(card_, 2, 0, kCountsPerRevolution) == 0)
            return failed("zero the encoders", "the card stopped answering");
        report_.stepEnded(std::to_string(kCountsPerRevolution) + " counts per revolution");
        if (interrupted()) return InterruptedStatus(gInterrupted);
        begin("loading the sampling set-up");
        VexaSamplingModeInit(card_);
        report_.stepEnded("done");
        return 0;
    }

    // What a replay needs to convert this scan's samples as it does.
    RawHeader recordingHeader() const {
        RawHeader h;
        h.cardModel = model_;
        h.calValue = sink_.summary().calValue;
        h.periodUs = o_.periodUs;
        h.fValue = o_.fValue;
        h.resolutionCode = code_;
        h.countsPerRev[0] = h.countsPerRev[1] = kCountsPerRevolution;
        return h;
    }

    int switchOn() {
        session_.laser = true;
        if (VexaLaserOn(card_) == 0) return Failed(report_, "switch the laser on", "the card stopped answering");
        session_.motors = true;
        if (VexaSetMotorPower(card_, 1, o_.motor1) == 0 || VexaSetMotorPower(card_, 2, o_.motor2) == 0)
            return Failed(report_, "switch the motors on", "the card stopped answering");
        session_.sampling = true;
        if (VexaSamplingEnable(card_) == 0) return Failed(report_, "enable sampling", "the card stopped answering");
        return 0;
    }

    // Transfers until the samples asked for are in (a continuous scan: until a signal), or a
    // signal or a failure ends it.
    int acquire() {
        const std::uint64_t target = o_.sampleCount();
        report_.acquisitionBegun(target);
        std::vector<RawSample> raw(kChunk);
        bool overflow = false;
        int status = 0;
        while (status == 0 && (target == 0 || sink_.tally().samples < target) && !gInterrupted)
            status = transfer(target, raw, overflow);
        report_.acquisitionEnded(sink_.tally(), overflow);
        return status;
    }

    // One transfer: what waits on the card, or, when nothing does, the next record (the library
    // pauses meanwhile, which also moves a virtual clock on).
    int transfer(std::uint64_t target, std::vector<RawSample> &raw, bool &overflow) {
        std::uint32_t waiting = 0;
        if (VexaDataAvailable(card_, &waiting) == 0)
            return Failed(report_, "ask the card for samples", "the card stopped answering");
        std::uint64_t remaining = target == 0 ? kChunk : target - sink_.tally().samples;
        auto want = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({remaining, kChunk, std::max<std::uint64_t>(waiting, 1)}));
        std::int32_t mode = waiting >= want ? 0 : VEXA_WAIT_FOR_ALL, got = 0;
        std::int32_t result = VexaGetBufferedSamples(card_, raw.data(), want, &got, mode);
        overflow = result == VEXA_RESULT_CONDITION;
        if (overflow) {
            ++sink_.tally().overflows;
            VexaClearOverflow(card_);
        }
        if (got > 0) {
            if (int status = sink_.take(card_, raw.data(), static_cast<std::uint32_t>(got), overflow)) return status;
        }
        if (result != 0) return 0;
        return Failed(report_, "fetch the samples",
                      mode == VEXA_WAIT_FOR_ALL ? "no samples arrived for 5 s: check that the sensor streams to the "
                                                  "card (its cable, the laser, the sample period)"
                                                : "the card refused the transfer");
    }

    // Sampling, motors and laser off, the card and the port closed, before the files are written;
    // said after a signal or a failed step (status), which ended the acquisition early.
    void switchOff(int status) {
        session_.close();
        StopSwitchedOff();
        if (gInterrupted)
            report_.note(std::string(o_.continuous ? "stopped" : "interrupted") +
                         ": sampling, laser and motors are off");
        else if (status != 0)
            report_.note("stopped: sampling, laser and motors are off");
    }

    const Options &o_;
    Observers &report_;
    const std::string lookup_;
    const LookupFacts facts_;
    const Clock::time_point start_ = Clock::now();
    Session session_;
    SetupWatch watch_;
    Sink sink_;
    std::uint32_t card_ = 0;
    std::int32_t model_ = 255, code_ = -1;
    std::string step_;
};

// The options of the acquisition, which a replay has nothing to act on: named in a note when
// given.
void NoteIgnored(const Options &o, Observers &report) {
    std::string ignored;
    for (const std::string &name : o.given)
        if (IsScanOnly(name)) ignored += (ignored.empty() ? "" : ", ") + name;
    if (!ignored.empty())
        report.note("replay: ignoring " + ignored + " (they apply to a scan; the recording holds its own settings)");
}

// A recording converted again, as its steps: open a card, load the lookup file, restore the
// recorded settings, then convert (each block written as it comes, in the Sink) and write.
class ReplayRun {
public:
    ReplayRun(const Options &o, Observers &report, std::string lookup, RawReader &reader, const RawHeader &h)
        : report_(report), lookup_(std::move(lookup)), reader_(reader), h_(h), sink_(o, report, h.periodUs) {
        Summary &s = sink_.summary();
        s.replay = true;
        s.lookup = lookup_;
        s.calValue = h.calValue;
        s.calSource = "recorded";
        if (!reader.forced().empty()) s.warnings.push_back("replayed with --force although its " + reader.forced());
    }

    int run() {
        if (int status = openCard()) return status;
        if (int status = LoadLookup(report_, card_, lookup_)) return status;
        if (int status = restore()) return status;
        report_.calValue(h_.calValue);
        if (int status = sink_.open(nullptr)) return status;
        int status = convert();
        session_.close();
        StopSwitchedOff();
        return sink_.finish(status, Since(start_));
    }

private:
    int openCard() {
        VexaDllInit();
        session_.card = VexaOpen(0, nullptr);
        if (session_.card < 0)
            return Failed(report_, "open a card to convert on",
                          CardNotFound() + " (the library converts samples for an open card only)");
        card_ = static_cast<std::uint32_t>(session_.card);
        return 0;
    }

    // The recorded period (without a port the library stores its resolution code and sends
    // nothing), cal value and encoder settings, each call checked and a refusal named with the
    // recorded field, in the words of the Python reader. An encoder recorded with 0 counts per
    // revolution (replayed with --force) keeps what the card has after opening.
    int restore() {
        const std::string step = "restore the recorded settings";
        // The card models scale the time counts differently: another model's samples would
        // convert to other ranges.
        std::int32_t model = -1;
        if (VexaGetCardModel(card_, &model) == 0) return Failed(report_, step, "the card stopped answering");
        if (model != static_cast<std::int32_t>(h_.cardModel))
            return Failed(report_, step,
                          "the recording is of card model " + std::to_string(h_.cardModel) +
                              " and this card of model " + std::to_string(model) +
                              ": convert it on a card of the recording's model (the simulated " +
                              "card's model is set by the firmware_word of VEXA_SIM_CONFIG)");
        // VexaSetSamplePeriod without a port fails also when it stored the period, so the range
        // it takes is checked first: a period it refuses would leave the card's own in place.
        std::int32_t low = 0;
        if (VexaGetMinSamplePeriod(card_, &low) == 0) return Failed(report_, step, "the card stopped answering");
        const std::string period = std::to_string(h_.periodUs) + " us";
        if (h_.periodUs < static_cast<std::uint32_t>(low) || h_.periodUs > VEXA_MAX_SAMPLE_PERIOD)
            return Failed(report_, step,
                          "sample period " + period + " (byte 20) lies outside " + std::to_string(low) + " to " +
                              std::to_string(VEXA_MAX_SAMPLE_PERIOD) + " us, what card model " + std::to_string(model) +
                              " takes");
        VexaSetSamplePeriod(card_, nullptr, h_.fValue, h_.periodUs);
        std::int32_t code = -1;
        if (VexaGetResolution(card_, static_cast<std::int32_t>(h_.periodUs), h_.fValue, &code) == 0)
            return Failed(report_, step, "the card stopped answering");
        if (code != h_.resolutionCode)
            return Failed(report_, step,
                          "resolution code " + std::to_string(h_.resolutionCode) + " (byte 28) is not the " +
                              std::to_string(code) + " card model " + std::to_string(model) +
                              " gives for the recorded period " + period + " and F value " + std::to_string(h_.fValue));
        if (VexaSetCalValue(card_, h_.calValue) == 0)
            return Failed(report_, step,
                          "the card refused the recorded cal value " + std::to_string(h_.calValue) + " (byte 16)");
        for (std::uint32_t e = 0; e < 2; ++e) {
            if (h_.countsPerRev[e] == 0 ||
                VexaCalibrateEncoder(card_, e + 1, h_.zeroOffset[e], h_.countsPerRev[e]) != 0)
                continue;
            return Failed(report_, step,
                          "the card refused encoder " + std::to_string(e + 1) + "'s recorded zero offset " +
                              std::to_string(h_.zeroOffset[e]) + " and " + std::to_string(h_.countsPerRev[e]) +
                              " counts per revolution (bytes " + std::to_string(40 + 4 * e) + ", " +
                              std::to_string(32 + 4 * e) + ")");
        }
        return 0;
    }

    int convert() {
        std::vector<RawSample> raw(kChunk);
        report_.acquisitionBegun(reader_.records());
        int status = 0;
        for (std::size_t n; status == 0 && !gInterrupted && (n = reader_.read(raw.data(), kChunk)) != 0;)
            status = sink_.take(card_, raw.data(), static_cast<std::uint32_t>(n), false);
        if (reader_.trailingBytes() != 0) sink_.summary().warnings.push_back(reader_.trailingNote());
        return status;
    }

    Observers &report_;
    const std::string lookup_;
    RawReader &reader_;
    const RawHeader h_;
    const Clock::time_point start_ = Clock::now();
    Session session_;
    Sink sink_;
    std::uint32_t card_ = 0;
};

}  // namespace

int Scan(const Options &o, const std::string &programPath, Observer *observer) {
    Reporting reporting(o, observer);
    std::string lookup;
    LookupFacts facts;
    if (int status = PreScanChecks(o, programPath, reporting.all, lookup, facts)) return status;
    VexaDllInit();
    return ScanRun(o, reporting.all, lookup, facts).run();
}

int Replay(const Options &o, const std::string &programPath, Observer *observer) {
    Reporting reporting(o, observer);
    RawHeader h;
    RawReader reader;
    std::string lookup, error;
    if (!reader.open(o.replay, h, o.force, error)) return Failed(reporting.all, "read the recording", error);
    LookupFacts facts;
    if (int status = PreScanChecks(o, programPath, reporting.all, lookup, facts)) return status;
    NoteIgnored(o, reporting.all);
    return ReplayRun(o, reporting.all, lookup, reader, h).run();
}

}  // namespace vexa::scan
