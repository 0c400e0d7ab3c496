#include "road.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lookup_check.h"
#include "outputs.h"
#include "recording.h"
#include "vexa.h"
#if defined(VEXA_SIMULATOR)
#include "vexa_sim.h"
#endif

namespace vexa::scan {

volatile std::sig_atomic_t gInterrupted = 0;

int InterruptedStatus(int signal) { return 128 + signal; }

namespace {

constexpr std::uint32_t kChunk = 65536;
constexpr std::uint32_t kCountsPerRevolution = 2000;
constexpr const char *kLookupName = "qv7200-sim.lut";

SceneFormats FormatsOf(const Options &o, std::uint32_t periodUs) {
    SceneFormats f;
    f.csv = o.csv;
    f.ply = o.ply;
    f.pcd = o.pcd;
    f.svg = o.svg;
    f.periodUs = periodUs;
    f.pointLimit = o.continuous ? kContinuousCloudPoints : 0;
    return f;
}

int Fail(const std::string &step, const std::string &check) {
    std::fprintf(stderr, "vexa-scan: %s failed: %s\n", step.c_str(), check.c_str());
    return kExitFailed;
}

bool Readable(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// The lookup file given, or the shipped one beside the program, installed, or in the sources.
bool FindLookup(const Options &o, const std::string &programPath, std::string &path, std::string &error) {
    if (!o.lookup.empty()) {
        path = o.lookup;
        if (Readable(path)) return true;
        error = "cannot read '" + path + "': check the path given to --lookup";
        return false;
    }
    std::size_t slash = programPath.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? "." : programPath.substr(0, slash);
    const std::string candidates[] = {dir + "/" + kLookupName, dir + "/../share/vexa/" + kLookupName,
                                      dir + "/../data/" + kLookupName,
                                      std::string(VEXA_SOURCE_DIR) + "/data/" + kLookupName};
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

// The checks before anything is opened: a lookup file that would make every range meaningless,
// outputs that could not be written once the samples are in.
int PreScanChecks(const Options &o, const std::string &programPath, std::string &lookup, LookupFacts &facts) {
    std::string error;
    if (!FindLookup(o, programPath, lookup, error)) return Fail("find the lookup file", error);
    if (!CheckLookupFile(lookup, facts, error)) return Fail("check the lookup file '" + lookup + "'", error);
    if (!facts.implausible.empty() && !o.force)
        return Fail("check the lookup file '" + lookup + "'", facts.implausible + " (add --force to use it anyway)");
    std::vector<std::string> targets = SceneWriter::Targets(o.out, FormatsOf(o, 0));
    if (!o.raw.empty() && o.replay.empty()) targets.push_back(o.raw);
    if (!o.summaryJson.empty() && o.summaryJson != "-") targets.push_back(o.summaryJson);
    if (!CheckTargets(targets, {lookup, o.replay}, o.noOverwrite, error)) return Fail("check the outputs", error);
    return 0;
}

// Everything the road switched on or opened, switched off and closed again on every way out.
struct Session {
    PortRecord port{};
    bool portOpen = false;
    std::int32_t card = -1;
    bool laser = false, motors = false, sampling = false;

    ~Session() { close(); }
    void close() {
        if (card >= 0) {
            if (sampling) VexaSamplingDisable(static_cast<std::uint32_t>(card));
            if (motors) {
                VexaSetMotorPower(static_cast<std::uint32_t>(card), 1, 0);
                VexaSetMotorPower(static_cast<std::uint32_t>(card), 2, 0);
            }
            if (laser) VexaLaserOff(static_cast<std::uint32_t>(card));
            VexaClose(static_cast<std::uint32_t>(card));
            card = -1;
        }
        if (portOpen) VexaClosePort(&port);
        portOpen = false;
    }
};

// The set-up spends seconds inside library calls (the calibration and the sampling set-up
// pause for 1.65 s each) that a signal does not cut short. While it runs, this watch acts for
// the road: the road looks at gInterrupted after every step; when a signal has waited a quarter
// of a second without the road reaching the end of its step, the watch ends the process itself.
// That is safe at this point: no output has been opened (they are opened after the set-up, under
// temporary names), laser and motors are still off, the operating system closes the card and
// the port, and the card's lock, held by an ending process, passes to its next user as an
// abandoned lock.
class SetupWatch {
public:
    SetupWatch() : thread_([this] { run(); }) {}
    ~SetupWatch() { stop(); }
    void step(const std::string &what) {
        std::lock_guard<std::mutex> lock(mutex_);
        step_ = what;
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        using namespace std::chrono_literals;
        std::unique_lock<std::mutex> lock(mutex_);
        std::chrono::steady_clock::time_point seen{};
        bool pending = false;
        while (!done_) {
            wake_.wait_for(lock, 20ms);
            if (done_ || gInterrupted == 0) continue;
            auto now = std::chrono::steady_clock::now();
            if (!pending) {
                pending = true;
                seen = now;
            } else if (now - seen >= 250ms) {
                int signal = gInterrupted;
                std::fprintf(stderr, " interrupted\nvexa-scan: interrupted during the set-up (%s): nothing written\n",
                             step_.c_str());
                std::fflush(stderr);
                std::_Exit(InterruptedStatus(signal));
            }
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::string step_;
    std::thread thread_;
};

// The console and the caller's observer, and where the summary goes.
struct Reporting {
    Console console;
    Observers all;
    explicit Reporting(const Options &o, Observer *extra) : console(stderr, o.summaryJson == "-" ? stderr : stdout) {
        all.add(&console);
        if (extra != nullptr) all.add(extra);
    }
};

// Converts and writes the samples of one transfer, and finishes the run.
struct Sink {
    const Options &options;
    Observers &observers;
    SceneWriter scene;
    std::unique_ptr<RawWriter> raw;
    Tally tally;
    Summary summary;
    std::vector<ProcessedSample> converted = std::vector<ProcessedSample>(kChunk);
    std::vector<SamplePoint> located = std::vector<SamplePoint>(kChunk);

    Sink(const Options &o, Observers &obs, std::uint32_t periodUs)
        : options(o), observers(obs), scene(FormatsOf(o, periodUs)) {}

    // 0, or the exit status of a failed step.
    int take(std::uint32_t card, const RawSample *samples, std::uint32_t count, bool overflow) {
        if (raw && (!raw->write(samples, count) || (options.continuous && !raw->flush())))
            return Fail("record the raw samples", "check the disk behind --raw");
        if (VexaProcessSamples(card, samples, converted.data(), count) == 0)
            return Fail("convert the samples (VexaProcessSamples)", "the card was closed under the conversion");
        // The one pass over the converted samples: where each lies, for every consumer.
        Locate(converted.data(), count, located.data());
        tally.add(converted.data(), count);
        if (!scene.add(converted.data(), located.data(), count))
            return Fail("write the outputs", "check the disk behind --out");
        observers.samples(converted.data(), located.data(), count, tally, overflow);
        return 0;
    }

    // Puts the outputs in place (when anything was acquired), reports, and gives the exit status.
    int finish(int status, double elapsed) {
        int signal = gInterrupted;
        // A signal is how a continuous scan ends.
        if (status == 0 && signal != 0 && !options.continuous) status = InterruptedStatus(signal);
        if (tally.samples == 0) {
            // Nothing to show: the temporary files go, earlier results stay as they are.
            std::fprintf(stderr, "vexa-scan: nothing acquired: no files written, earlier ones left as they were\n");
            return status != 0 ? status : kExitFailed;
        }
        std::string error;
        bool ok = scene.commit(error);
        if (ok && raw && !raw->commit(error)) ok = false;
        summary.outputs = scene.written();
        if (ok && raw) summary.outputs.emplace_back(options.raw, raw->file().replaced());
        if (tally.allRangesZero()) {
            summary.warnings.push_back(
                "every valid sample converted to 0 mm: the lookup file or the cal value "
                "cannot be right for this sensor");
            if (status == 0) status = kExitFailed;
        }
        if (!ok) status = Fail("write the outputs", error);
        summary.tally = tally;
        summary.elapsedS = elapsed;
        summary.signal = signal;
        summary.status = status;
        observers.summary(summary);
        for (const std::string &w : summary.warnings) std::fprintf(stderr, "vexa-scan: warning: %s\n", w.c_str());
        if (!options.summaryJson.empty()) {
            std::string json = SummaryJson(summary);
            if (options.summaryJson == "-") {
                std::fputs(json.c_str(), stdout);
                std::fflush(stdout);
            } else {
                OutputFile f;
                bool written = f.open(options.summaryJson, error) &&
                               std::fwrite(json.data(), 1, json.size(), f.get()) == json.size() && f.commit(error);
                if (!written) return Fail("write the summary", error + ": check --summary-json");
                std::fprintf(options.summaryJson == "-" ? stderr : stdout, "wrote %s%s\n", options.summaryJson.c_str(),
                             f.replaced() ? " (replaced the earlier file)" : "");
            }
        }
        return status;
    }
};

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int LoadLookup(std::uint32_t card, const std::string &path) {
    if (VexaLoadCalibrationData(card, path.c_str()) == 1) return 0;
    if (!Readable(path)) return Fail("load the lookup file '" + path + "'", "the file cannot be read");
    return Fail("load the lookup file '" + path + "'",
                "it is of the older layout (its last value is no sample-rate offset from -20 to 20): use a lookup "
                "file of the current layout");
}

const char *kCardNotFound =
    "card not found: check that the Vexa card is installed, its driver loaded (device \\\\.\\QV7200) and that no "
    "other program holds it";

std::string Fixed(double v, int digits) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

}  // namespace

int Scan(const Options &o, const std::string &programPath, Observer *observer) {
    auto start = std::chrono::steady_clock::now();
    std::string lookup, error;
    LookupFacts facts;
    if (int status = PreScanChecks(o, programPath, lookup, facts)) return status;
    Reporting reporting(o, observer);
    Observers &report = reporting.all;
    if (!facts.implausible.empty()) report.note("warning: the lookup file: " + facts.implausible + " (forced)");

    SetupWatch watch;
    std::string step;
    // Each step of the set-up: announced, and after it a look for a signal. Once the road has
    // seen the signal itself, the watch stands down and the session closes at its own pace.
    auto begin = [&](const std::string &what) {
        step = what;
        watch.step(what);
        report.stepBegun(what);
    };
    auto interrupted = [&]() {
        if (gInterrupted == 0) return false;
        watch.stop();
        report.stepEnded("interrupted");
        std::fprintf(stderr, "vexa-scan: interrupted during the set-up (after %s): nothing written\n", step.c_str());
        return true;
    };
    // A failed step: the console's line ends, then the message.
    auto failed = [&](const std::string &step, const std::string &check) {
        report.stepEnded("failed");
        return Fail(step, check);
    };

    VexaDllInit();
#if defined(VEXA_SIMULATOR)
    if (VexaSimSetScene(o.scene, o.wallMm) != 1) return Fail("set up the simulated scene", "check --scene");
    if (o.virtualClock) VexaSimUseVirtualClock(1);
    if (o.simSensor && VexaSimAttachSensor(o.com) != 1)
        return Fail("attach the simulated sensor to COM" + std::to_string(o.com),
                    "this build cannot put the simulated sensor on a COM port: pass --no-sim-sensor");
#endif
    Session session;
    begin("opening the sensor's port COM" + std::to_string(o.com) + " at " + std::to_string(o.baud) + " baud");
    if (VexaOpenPort(&session.port, o.baud, o.com) == 0)
        return failed("open the sensor's port COM" + std::to_string(o.com),
                      "port not opened: check that the sensor is wired to COM" + std::to_string(o.com) +
                          ", that no other program holds the port and that it takes " + std::to_string(o.baud) +
                          " baud, or pass --com N");
    session.portOpen = true;
    report.stepEnded(o.simSensor ? "open (the simulated sensor)" : "open");
    if (interrupted()) return InterruptedStatus(gInterrupted);

    begin("opening the card");
    session.card = VexaOpen(0, &session.port);
    if (session.card < 0) return failed("open the card", kCardNotFound);
    const std::uint32_t card = static_cast<std::uint32_t>(session.card);
    std::int32_t model = 255;
    std::uint16_t firmware = 0;
    VexaGetCardModel(card, &model);
    VexaGetFPGAVersion(card, &firmware);
    report.stepEnded("card model " + std::to_string(model) + ", firmware word " + [&] {
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%04X", firmware);
        return std::string(buf);
    }());
    if (interrupted()) return InterruptedStatus(gInterrupted);

    begin("loading the lookup file " + lookup);
    if (int status = LoadLookup(card, lookup)) {
        report.stepEnded("failed");
        return status;
    }
    report.stepEnded(std::to_string(facts.bins) + " bins, sample-rate offset " + Fixed(facts.sampleRateOffset, 3));
    if (interrupted()) return InterruptedStatus(gInterrupted);

    begin("setting the sample period " + std::to_string(o.periodUs) + " us (F value " + std::to_string(o.fValue) + ")");
    if (VexaSetSamplePeriod(card, &session.port, o.fValue, o.periodUs) == 0) {
        std::int32_t minPeriod = 0;
        VexaGetMinSamplePeriod(card, &minPeriod);
        if (o.periodUs < static_cast<std::uint32_t>(minPeriod) || o.periodUs > 9999999u)
            return failed("set the sample period", "--period " + std::to_string(o.periodUs) + " lies outside " +
                                                       std::to_string(minPeriod) + " to 9999999 us for card model " +
                                                       std::to_string(model));
        return failed("set the sample period", "the card refused its dividers: check the card");
    }
    std::int32_t code = -1;
    VexaGetResolution(card, static_cast<std::int32_t>(o.periodUs), o.fValue, &code);
    report.stepEnded("resolution code " + std::to_string(code));
    if (interrupted()) return InterruptedStatus(gInterrupted);

    Sink sink(o, report, o.periodUs);
    sink.summary.lookup = lookup;
    sink.summary.periodUs = o.periodUs;
    sink.summary.continuous = o.continuous;
    if (o.calValueGiven) {
        begin("setting the cal value " + std::to_string(o.calValue));
        if (VexaSetCalValue(card, o.calValue) == 0) return failed("set the cal value", "the card stopped answering");
        sink.summary.calSource = "given";
        if (o.calValue < kCalValueMin || o.calValue > kCalValueMax) {
            report.stepEnded("set");
            report.note("warning: cal value " + std::to_string(o.calValue) + " lies outside " +
                        std::to_string(kCalValueMin) + " to " + std::to_string(kCalValueMax) + " (forced)");
        } else {
            report.stepEnded("set");
        }
    } else {
        begin("calibrating the fine counter");
        if (VexaCalibrate(card) == 0) {
            std::int32_t cal = 0;
            VexaGetCalValue(card, &cal);
            return failed("calibrate the fine counter",
                          "calibration out of range (cal value " + std::to_string(cal) +
                              ", accepted 600 to 1000) or no calibration records: check the card, or pass --cal-value "
                              "with a value measured before");
        }
    }
    VexaGetCalValue(card, &sink.summary.calValue);
    report.calValue(sink.summary.calValue);
    if (!o.calValueGiven) report.stepEnded("cal value " + std::to_string(sink.summary.calValue));
    if (interrupted()) return InterruptedStatus(gInterrupted);

    begin("zeroing the encoders");
    if (VexaClearEncoder(card, 3, 1) == 0 || VexaCalibrateEncoder(card, 1, 0, kCountsPerRevolution) == 0 ||
        VexaCalibrateEncoder(card, 2, 0, kCountsPerRevolution) == 0)
        return failed("zero the encoders", "the card stopped answering");
    report.stepEnded(std::to_string(kCountsPerRevolution) + " counts per revolution");
    if (interrupted()) return InterruptedStatus(gInterrupted);
    begin("loading the sampling set-up");
    VexaSamplingModeInit(card);
    report.stepEnded("done");
    if (interrupted()) return InterruptedStatus(gInterrupted);
    // From here on a signal stops the acquisition, and what was acquired is written.
    watch.stop();

    if (!sink.scene.open(o.out, error)) return Fail("open the outputs", error + ": check --out");
    if (!o.raw.empty()) {
        RawHeader h;
        h.cardModel = model;
        h.calValue = sink.summary.calValue;
        h.periodUs = o.periodUs;
        h.fValue = o.fValue;
        h.resolutionCode = code;
        h.countsPerRev[0] = h.countsPerRev[1] = kCountsPerRevolution;
        sink.raw = std::make_unique<RawWriter>();
        if (!sink.raw->open(o.raw, h, error)) return Fail("open the raw recording", error + ": check --raw");
    }

    session.laser = true;
    if (VexaLaserOn(card) == 0)
        return sink.finish(Fail("switch the laser on", "the card stopped answering"), Since(start));
    session.motors = true;
    if (VexaSetMotorPower(card, 1, o.motor1) == 0 || VexaSetMotorPower(card, 2, o.motor2) == 0)
        return sink.finish(Fail("switch the motors on", "the card stopped answering"), Since(start));
    session.sampling = true;
    if (VexaSamplingEnable(card) == 0)
        return sink.finish(Fail("enable sampling", "the card stopped answering"), Since(start));

    const std::uint64_t target = o.sampleCount();
    report.acquisitionBegun(target);
    std::vector<RawSample> raw(kChunk);
    bool overflow = false;
    int status = 0;
    while ((target == 0 || sink.tally.samples < target) && !gInterrupted) {
        std::uint32_t waiting = 0;
        if (VexaDataAvailable(card, &waiting) == 0) {
            status = Fail("ask the card for samples", "the card stopped answering");
            break;
        }
        std::uint64_t remaining = target == 0 ? kChunk : target - sink.tally.samples;
        std::uint32_t want = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({remaining, kChunk, std::max<std::uint64_t>(waiting, 1)}));
        // Take what waits; when nothing does, wait for the next record (the library pauses in
        // between, which also moves a virtual clock on).
        std::int32_t mode = waiting >= want ? 0 : VEXA_WAIT_FOR_ALL, got = 0;
        std::int32_t result = VexaGetBufferedSamples(card, raw.data(), want, &got, mode);
        overflow = result == VEXA_RESULT_CONDITION;
        if (overflow) {
            ++sink.tally.overflows;
            VexaClearOverflow(card);
        }
        if (got > 0 && (status = sink.take(card, raw.data(), static_cast<std::uint32_t>(got), overflow)) != 0) break;
        if (result == 0) {
            status = Fail("fetch the samples", mode == VEXA_WAIT_FOR_ALL
                                                   ? "no samples arrived for 5 s: check that the sensor streams to "
                                                     "the card (its cable, the laser, the sample period)"
                                                   : "the card refused the transfer");
            break;
        }
    }
    report.acquisitionEnded(sink.tally, overflow);
    session.close();
    if (gInterrupted)
        std::fprintf(stderr, "vexa-scan: %s: sampling, laser and motors are off\n",
                     o.continuous ? "stopped" : "interrupted");
    return sink.finish(status, Since(start));
}

int Replay(const Options &o, const std::string &programPath, Observer *observer) {
    auto start = std::chrono::steady_clock::now();
    std::string lookup, error;
    RawHeader h;
    RawReader reader;
    if (!reader.open(o.replay, h, o.force, error)) return Fail("read the recording", error);
    LookupFacts facts;
    if (int status = PreScanChecks(o, programPath, lookup, facts)) return status;
    Reporting reporting(o, observer);
    Observers &report = reporting.all;
    if (!facts.implausible.empty()) report.note("warning: the lookup file: " + facts.implausible + " (forced)");
    // The options of the acquisition and of the simulated scanner have nothing to act on.
    static const char *const kScanOnly[] = {"--samples", "--duration",      "--period",       "--f-value",   "--motor1",
                                            "--motor2",  "--com",           "--baud",         "--cal-value", "--raw",
                                            "--scene",   "--virtual-clock", "--no-sim-sensor"};
    std::string ignored;
    for (const std::string &name : o.given)
        if (std::find(std::begin(kScanOnly), std::end(kScanOnly), name) != std::end(kScanOnly))
            ignored += (ignored.empty() ? "" : ", ") + name;
    if (!ignored.empty())
        report.note("replay: ignoring " + ignored + " (they apply to a scan; the recording holds its own settings)");

    VexaDllInit();
#if defined(VEXA_SIMULATOR)
    // The simulated card stands in for the one that recorded: same model, nothing else needed.
    VexaSimSetFirmwareWord(static_cast<unsigned short>(h.cardModel));
#endif
    Session session;
    session.card = VexaOpen(0, nullptr);
    if (session.card < 0)
        return Fail("open a card to convert on",
                    std::string(kCardNotFound) + " (the library converts samples for an open card only)");
    const std::uint32_t card = static_cast<std::uint32_t>(session.card);
    if (int status = LoadLookup(card, lookup)) return status;
    // Without a port the library stores the period's resolution code and sends nothing.
    VexaSetSamplePeriod(card, nullptr, h.fValue, h.periodUs);
    std::int32_t code = -1;
    VexaGetResolution(card, static_cast<std::int32_t>(h.periodUs), h.fValue, &code);
    if (code != h.resolutionCode)
        return Fail("restore the recorded settings",
                    "this card (model " + std::to_string(h.cardModel) + ") gives resolution code " +
                        std::to_string(code) + " where the recording had " + std::to_string(h.resolutionCode));
    // An encoder recorded with 0 counts per revolution (replayed with --force) keeps what the
    // card has after opening.
    bool restored = VexaSetCalValue(card, h.calValue) != 0;
    for (std::uint32_t e = 0; e < 2 && restored; ++e)
        restored = h.countsPerRev[e] == 0 || VexaCalibrateEncoder(card, e + 1, h.zeroOffset[e], h.countsPerRev[e]) != 0;
    if (!restored)
        return Fail("restore the recorded settings", "the recording's cal value or encoder settings were refused");

    Sink sink(o, report, h.periodUs);
    sink.summary.replay = true;
    sink.summary.lookup = lookup;
    sink.summary.periodUs = h.periodUs;
    sink.summary.calValue = h.calValue;
    sink.summary.calSource = "recorded";
    if (!reader.forced().empty())
        sink.summary.warnings.push_back("replayed with --force although its " + reader.forced());
    report.calValue(h.calValue);
    if (!sink.scene.open(o.out, error)) return Fail("open the outputs", error + ": check --out");
    std::vector<RawSample> raw(kChunk);
    report.acquisitionBegun(reader.records());
    int status = 0;
    while (!gInterrupted) {
        std::size_t n = reader.read(raw.data(), kChunk);
        if (n == 0) break;
        if ((status = sink.take(card, raw.data(), static_cast<std::uint32_t>(n), false)) != 0) break;
    }
    if (reader.trailingBytes() != 0) {
        sink.summary.warnings.push_back("the recording ends in a partial record (" +
                                        std::to_string(reader.trailingBytes()) + " of 16 bytes), left out");
    }
    session.close();
    return sink.finish(status, Since(start));
}

}  // namespace vexa::scan
