// What vexa-scan tells the person running it, and anyone else who follows a run: the set-up's
// steps, progress while acquiring, a summary at the end (as text, and as JSON).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "geometry.h"
#include "vexa.h"

namespace vexa::scan {

// Counts, range and temperature statistics of the converted samples.
struct Tally {
    std::uint64_t samples = 0, valid = 0, warnings = 0, overflows = 0;
    std::uint64_t zeroRanges = 0;                         // valid samples whose range converted to 0 mm exactly
    // What no sensor gives: valid samples whose range converted below 0 mm, and records of 16
    // zero bytes (a damaged recording, or a card that wrote nothing there).
    std::uint64_t negativeRanges = 0, zeroRecords = 0;
    double minRange = 0, maxRange = 0, mean = 0, m2 = 0;  // running mean and squared deviations
    double minTemperature = 0, maxTemperature = 0, meanTemperature = 0;  // of every sample

    void add(const ProcessedSample *s, std::size_t count);
    // Counts the records of 16 zero bytes among the raw records of those samples.
    void addRecords(const RawSample *r, std::size_t count);
    double stdDev() const;
    // The warning of negative ranges and all-zero records with their counts; empty when none.
    std::string suspectNote() const;
    // Valid samples were converted, and every one of them to 0 mm: the lookup file or the cal
    // value cannot be right.
    bool allRangesZero() const { return valid > 0 && zeroRanges == valid; }
};

// How a run ended, with everything its summary reports.
struct Summary {
    bool replay = false;
    bool continuous = false;  // a scan until stopped, which a signal ends
    Tally tally;
    std::int32_t calValue = 0;
    const char *calSource = "measured";  // "measured", "given" or "recorded"
    std::string lookup;
    std::uint32_t periodUs = 0;
    double elapsedS = 0;
    int signal = 0;                                     // the signal that interrupted the run, 0 when none did
    int status = 0;                                     // the exit status
    std::vector<OutputFate> outputs;                    // what became of each output
    std::vector<std::string> warnings;
};

// Someone who follows a run: the console, a live view. Every member is called on the road's
// thread, in the order the road goes, and must return soon: the card's buffer fills meanwhile.
// The default members do nothing.
class Observer {
public:
    virtual ~Observer() = default;
    // A step of the set-up begins, and ends with what it found (or "failed").
    virtual void stepBegun(const std::string &) {}
    virtual void stepEnded(const std::string &) {}
    // A remark that is no failure: an option a replay ignores, what an interrupt left behind.
    virtual void note(const std::string &) {}
    // A warning: a result to doubt, though the run went on (after the summary, or forced).
    virtual void warning(const std::string &) {}
    // What failed (a step, said "could not <step>": "open the card"), and what to check.
    virtual void failed(const std::string & /*step*/, const std::string & /*check*/) {}
    // What became of a file written after the summary (the summary's JSON).
    virtual void wrote(const OutputFate &) {}
    // The cal value the samples are converted with (measured, given or recorded) is known.
    virtual void calValue(std::int32_t) {}
    // Acquisition (or the replay's conversion) of target samples begins; 0: until stopped.
    virtual void acquisitionBegun(std::uint64_t) {}
    // The samples of one transfer, converted, and where each lies (points[i] of samples[i]);
    // the tally counts every sample so far, these included.
    virtual void samples(const ProcessedSample *, const SamplePoint *, std::size_t, const Tally &, bool /*overflow*/) {}
    virtual void acquisitionEnded(const Tally &, bool /*overflow*/) {}
    virtual void summary(const Summary &) {}
    // A line after the run, beside the summary (what is served on after it).
    virtual void afterword(const std::string &) {}
};

// The observers of one run, called in the order added.
class Observers : public Observer {
public:
    void add(Observer *o) { list_.push_back(o); }
    void stepBegun(const std::string &what) override;
    void stepEnded(const std::string &result) override;
    void note(const std::string &text) override;
    void warning(const std::string &text) override;
    void failed(const std::string &step, const std::string &check) override;
    void wrote(const OutputFate &fate) override;
    void calValue(std::int32_t value) override;
    void acquisitionBegun(std::uint64_t target) override;
    void samples(const ProcessedSample *s, const SamplePoint *points, std::size_t count, const Tally &t,
                 bool overflow) override;
    void acquisitionEnded(const Tally &t, bool overflow) override;
    void summary(const Summary &s) override;
    void afterword(const std::string &text) override;

private:
    std::vector<Observer *> list_;
};

// The console: set-up steps, notes, warnings, failures and progress on stderr, the summary and
// the files written on `summaryTo`. The
// progress is a bar redrawn in place on a terminal, plain lines (every tenth of the way)
// otherwise.
class Console : public Observer {
public:
    Console(std::FILE *progressTo, std::FILE *summaryTo);
    void stepBegun(const std::string &what) override;
    void stepEnded(const std::string &result) override;
    void note(const std::string &text) override;
    void warning(const std::string &text) override;
    void failed(const std::string &step, const std::string &check) override;
    void wrote(const OutputFate &fate) override;
    void acquisitionBegun(std::uint64_t target) override;
    void samples(const ProcessedSample *s, const SamplePoint *points, std::size_t count, const Tally &t,
                 bool overflow) override;
    void acquisitionEnded(const Tally &t, bool overflow) override;
    void summary(const Summary &s) override;
    void afterword(const std::string &text) override;

private:
    void draw(const Tally &t, bool overflow);
    std::FILE *to_, *summaryTo_;
    bool terminal_;
    bool stepOpen_ = false;
    std::uint64_t total_ = 0, nextLine_ = 0, drawn_ = ~std::uint64_t{0};
    std::chrono::steady_clock::time_point start_, last_;
};

// What became of an output, in a line of the summary: "wrote scan.csv", "wrote scan.csv
// (replaced the earlier file)", or what failed and what was kept.
std::string FateLine(const OutputFate &fate);

// The summary as the console prints it (and the live page shows it), line by line.
std::string SummaryText(const Summary &s);

// The summary as one JSON object, the one key set of both its readers: the file of
// --summary-json (SummaryJson: the object one member a line) and the live page's final batch.
// README.md lists its members (a test holds the list to this object).
nlohmann::ordered_json SummaryObject(const Summary &s);
std::string SummaryJson(const Summary &s);

}  // namespace vexa::scan
