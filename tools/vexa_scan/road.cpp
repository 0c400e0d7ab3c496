#include "road.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "live/live_view.h"
#include "outputs.h"
#include "report.h"
#include "vexa.h"
#if defined(VEXA_SIMULATOR)
#include "vexa_sim.h"
#endif

namespace vexa::scan {

volatile std::sig_atomic_t gInterrupted = 0;

namespace {

constexpr std::uint32_t kChunk = 65536;
constexpr std::uint32_t kCountsPerRevolution = 2000;
constexpr const char *kLookupName = "qv7200-sim.lut";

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
                                      dir + "/../data/" + kLookupName, std::string(VEXA_SOURCE_DIR) + "/data/" + kLookupName};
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

// The summary as the live view shows it.
live::Summary LiveSummary(const Tally &t, double elapsed, bool interrupted) {
    live::Summary s;
    s.samples = t.samples;
    s.valid = t.valid;
    s.warnings = t.warnings;
    s.overflows = t.overflows;
    s.minRange = t.minRange;
    s.meanRange = t.mean;
    s.maxRange = t.maxRange;
    s.sdRange = t.valid > 1 ? std::sqrt(t.m2 / static_cast<double>(t.valid - 1)) : 0.0;
    s.elapsedS = elapsed;
    s.interrupted = interrupted;
    return s;
}

// Converts and writes the samples of one transfer.
struct Sink {
    SceneWriter scene;
    std::unique_ptr<RawWriter> raw;
    Tally tally;
    std::vector<ProcessedSample> converted = std::vector<ProcessedSample>(kChunk);
    live::LiveView *live = nullptr;

    Sink(const Options &o) : scene(o.csv, o.ply, o.svg) {}

    // 0, or the exit status of a failed step.
    int take(std::uint32_t card, const RawSample *samples, std::uint32_t count) {
        if (raw && !raw->write(samples, count)) return Fail("record the raw samples", "check the disk behind --raw");
        if (VexaProcessSamples(card, samples, converted.data(), count) == 0)
            return Fail("convert the samples (VexaProcessSamples)", "the card was closed under the conversion");
        tally.add(converted.data(), count);
        if (live) live->Add(converted.data(), count, tally.samples, tally.valid, tally.warnings, tally.overflows);
        if (!scene.add(converted.data(), count)) return Fail("write the outputs", "check the disk behind --out");
        return 0;
    }

    int finish(int status, bool interrupted, double elapsed) {
        std::string error;
        bool ok = scene.finish(error);
        if (raw && !raw->close()) ok = false, error = "cannot finish the raw recording";
        PrintSummary(stdout, tally, elapsed, interrupted);
        if (live) live->Finish(LiveSummary(tally, elapsed, interrupted));
        if (!ok) return Fail("write the outputs", error);
        for (const std::string &f : scene.files()) std::printf("wrote %s\n", f.c_str());
        if (live && status == 0 && !interrupted) live->Linger(gInterrupted, stdout);
        if (status != 0) return status;
        return interrupted ? kExitInterrupted : kExitDone;
    }
};

// The live view of --live, serving before anything else starts; 0 or the exit status.
int StartLive(const Options &o, std::unique_ptr<live::LiveView> &view) {
    if (o.live.empty()) return 0;
    view = std::make_unique<live::LiveView>();
    std::string error = view->Start(o.live, stderr);
    if (!error.empty()) return Fail("start the live view on " + o.live, error);
    return 0;
}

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

}  // namespace

int Scan(const Options &o, const std::string &programPath) {
    auto start = std::chrono::steady_clock::now();
    std::string lookup, error;
    if (!FindLookup(o, programPath, lookup, error)) return Fail("find the lookup file", error);
    std::unique_ptr<live::LiveView> live;
    if (int status = StartLive(o, live)) return status;

    VexaDllInit();
#if defined(VEXA_SIMULATOR)
    if (VexaSimSetScene(o.scene, o.wallMm) != 1) return Fail("set up the simulated scene", "check --scene");
    if (o.virtualClock) VexaSimUseVirtualClock(1);
    if (o.simSensor && VexaSimAttachSensor(o.com) != 1)
        return Fail("attach the simulated sensor to COM" + std::to_string(o.com),
                    "this build cannot put the simulated sensor on a COM port: pass --no-sim-sensor");
#endif
    Session session;
    if (VexaOpenPort(&session.port, o.baud, o.com) == 0)
        return Fail("open the sensor's port COM" + std::to_string(o.com),
                    "port not opened: check that the sensor is wired to COM" + std::to_string(o.com) +
                        ", that no other program holds the port and that it takes " + std::to_string(o.baud) +
                        " baud, or pass --com N");
    session.portOpen = true;
    session.card = VexaOpen(0, &session.port);
    if (session.card < 0) return Fail("open the card", kCardNotFound);
    const std::uint32_t card = static_cast<std::uint32_t>(session.card);

    if (int status = LoadLookup(card, lookup)) return status;
    if (VexaSetSamplePeriod(card, &session.port, o.fValue, o.periodUs) == 0) {
        std::int32_t minPeriod = 0, model = 255;
        VexaGetMinSamplePeriod(card, &minPeriod);
        VexaGetCardModel(card, &model);
        if (o.periodUs < static_cast<std::uint32_t>(minPeriod) || o.periodUs > 9999999u)
            return Fail("set the sample period", "--period " + std::to_string(o.periodUs) + " lies outside " +
                                                     std::to_string(minPeriod) + " to 9999999 us for card model " +
                                                     std::to_string(model));
        return Fail("set the sample period", "the card refused its dividers: check the card");
    }
    if (o.calValueGiven) {
        if (VexaSetCalValue(card, o.calValue) == 0) return Fail("set the cal value", "the card stopped answering");
    } else if (VexaCalibrate(card) == 0) {
        std::int32_t cal = 0;
        VexaGetCalValue(card, &cal);
        return Fail("calibrate the fine counter",
                    "calibration out of range (cal value " + std::to_string(cal) +
                        ", accepted 600 to 1000) or no calibration records: check the card, or pass --cal-value "
                        "with a value measured before");
    }
    if (VexaClearEncoder(card, 3, 1) == 0 || VexaCalibrateEncoder(card, 1, 0, kCountsPerRevolution) == 0 ||
        VexaCalibrateEncoder(card, 2, 0, kCountsPerRevolution) == 0)
        return Fail("zero the encoders", "the card stopped answering");
    VexaSamplingModeInit(card);

    Sink sink(o);
    sink.live = live.get();
    if (!sink.scene.open(o.out, error)) return Fail("open the outputs", error + ": check --out");
    if (!o.raw.empty()) {
        RawHeader h;
        VexaGetCardModel(card, &h.cardModel);
        VexaGetCalValue(card, &h.calValue);
        h.periodUs = o.periodUs;
        h.fValue = o.fValue;
        VexaGetResolution(card, static_cast<std::int32_t>(o.periodUs), o.fValue, &h.resolutionCode);
        h.countsPerRev[0] = h.countsPerRev[1] = kCountsPerRevolution;
        sink.raw = std::make_unique<RawWriter>();
        if (!sink.raw->open(o.raw, h)) return Fail("open the raw recording '" + o.raw + "'", "check --raw");
    }

    if (live) {
        std::int32_t cal = 0;
        VexaGetCalValue(card, &cal);
        if (o.liveWait) live->WaitForPage(gInterrupted, stderr);
        live->Begin("scan", o.sampleCount(), cal);
    }
    session.laser = true;
    if (VexaLaserOn(card) == 0) return sink.finish(Fail("switch the laser on", "the card stopped answering"), false, Since(start));
    session.motors = true;
    if (VexaSetMotorPower(card, 1, o.motor1) == 0 || VexaSetMotorPower(card, 2, o.motor2) == 0)
        return sink.finish(Fail("switch the motors on", "the card stopped answering"), false, Since(start));
    session.sampling = true;
    if (VexaSamplingEnable(card) == 0)
        return sink.finish(Fail("enable sampling", "the card stopped answering"), false, Since(start));

    const std::uint64_t target = o.sampleCount();
    Progress progress(target, stderr);
    std::vector<RawSample> raw(kChunk);
    bool overflow = false;
    int status = 0;
    while (sink.tally.samples < target && !gInterrupted) {
        std::uint32_t waiting = 0;
        if (VexaDataAvailable(card, &waiting) == 0) {
            status = Fail("ask the card for samples", "the card stopped answering");
            break;
        }
        std::uint64_t remaining = target - sink.tally.samples;
        std::uint32_t want = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({remaining, kChunk, std::max<std::uint64_t>(waiting, 1)}));
        // Take what waits; when nothing does, wait for the next record (the library pauses in
        // between, which also moves a virtual clock on).
        std::int32_t mode = waiting >= want ? 0 : VEXA_WAIT_FOR_ALL, got = 0;
        std::int32_t result = VexaGetBufferedSamples(card, raw.data(), want, &got, mode);
        if (got > 0 && (status = sink.take(card, raw.data(), static_cast<std::uint32_t>(got))) != 0) break;
        if (result == 0) {
            status = Fail("fetch the samples", mode == VEXA_WAIT_FOR_ALL
                                                   ? "no samples arrived for 5 s: check that the sensor streams to "
                                                     "the card (its cable, the laser, the sample period)"
                                                   : "the card refused the transfer");
            break;
        }
        overflow = result == VEXA_RESULT_CONDITION;
        if (overflow) {
            ++sink.tally.overflows;
            VexaClearOverflow(card);
        }
        progress.update(sink.tally, overflow);
    }
    progress.finish(sink.tally, overflow);
    session.close();
    if (gInterrupted) std::fprintf(stderr, "vexa-scan: interrupted: sampling, laser and motors are off\n");
    return sink.finish(status, gInterrupted != 0, Since(start));
}

int Replay(const Options &o, const std::string &programPath) {
    auto start = std::chrono::steady_clock::now();
    std::string lookup, error;
    RawHeader h;
    RawReader reader;
    if (!reader.open(o.replay, h, error)) return Fail("read the recording", error);
    if (!FindLookup(o, programPath, lookup, error)) return Fail("find the lookup file", error);
    std::unique_ptr<live::LiveView> live;
    if (int status = StartLive(o, live)) return status;

    VexaDllInit();
#if defined(VEXA_SIMULATOR)
    // The simulated card stands in for the one that recorded: same model, nothing else needed.
    VexaSimSetFirmwareWord(static_cast<unsigned short>(h.cardModel));
#endif
    Session session;
    session.card = VexaOpen(0, nullptr);
    if (session.card < 0)
        return Fail("open a card to convert on", std::string(kCardNotFound) +
                                                     " (the library converts samples for an open card only)");
    const std::uint32_t card = static_cast<std::uint32_t>(session.card);
    if (int status = LoadLookup(card, lookup)) return status;
    // Without a port the library stores the period's resolution code and sends nothing.
    VexaSetSamplePeriod(card, nullptr, h.fValue, h.periodUs);
    std::int32_t code = -1;
    VexaGetResolution(card, static_cast<std::int32_t>(h.periodUs), h.fValue, &code);
    if (code != h.resolutionCode)
        return Fail("restore the recorded settings", "this card (model " + std::to_string(h.cardModel) +
                                                         ") gives resolution code " + std::to_string(code) +
                                                         " where the recording had " +
                                                         std::to_string(h.resolutionCode));
    if (VexaSetCalValue(card, h.calValue) == 0 || h.countsPerRev[0] == 0 || h.countsPerRev[1] == 0 ||
        VexaCalibrateEncoder(card, 1, h.zeroOffset[0], h.countsPerRev[0]) == 0 ||
        VexaCalibrateEncoder(card, 2, h.zeroOffset[1], h.countsPerRev[1]) == 0)
        return Fail("restore the recorded settings", "the recording's cal value or encoder settings were refused");

    Sink sink(o);
    sink.live = live.get();
    if (!sink.scene.open(o.out, error)) return Fail("open the outputs", error + ": check --out");
    if (live) {
        // The records the file holds, for the page's progress (a longer header counts a few more).
        std::error_code ec;
        std::uintmax_t bytes = std::filesystem::file_size(o.replay, ec);
        if (o.liveWait) live->WaitForPage(gInterrupted, stderr);
        live->Begin("replay", ec || bytes < kRawHeaderSize ? 0 : (bytes - kRawHeaderSize) / 16, h.calValue);
    }
    std::vector<RawSample> raw(kChunk);
    int status = 0;
    while (!gInterrupted) {
        std::size_t n = reader.read(raw.data(), kChunk);
        if (n == 0) break;
        if ((status = sink.take(card, raw.data(), static_cast<std::uint32_t>(n))) != 0) break;
    }
    session.close();
    return sink.finish(status, gInterrupted != 0, Since(start));
}

}  // namespace vexa::scan
