#include "sink.h"

#include "files.h"
#include "standard_output.h"
#include "stop.h"

namespace vexa::scan {

SceneFormats FormatsOf(const Options &o, std::uint32_t periodUs) {
    SceneFormats f;
    f.csv = o.csv;
    f.ply = o.ply;
    f.pcd = o.pcd;
    f.svg = o.svg;
    f.periodUs = periodUs;
    // Until stopped: a bounded, evenly thinned cloud in memory, written at the end; the CSV
    // streamed as the data it is.
    if (o.continuous) f.pointLimit = kContinuousCloudPoints;
    f.streamCsv = o.continuous;
    f.noOverwrite = o.noOverwrite;
    return f;
}

Sink::Sink(const Options &o, Observers &observers, std::uint32_t periodUs)
    : options_(o), observers_(observers), scene_(FormatsOf(o, periodUs)) {
    summary_.periodUs = periodUs;
    summary_.continuous = o.continuous;
}

int Sink::open(const RawHeader *recording) {
    std::string error;
    if (!scene_.open(options_.out, error)) {
        observers_.failed("open the outputs", error + ": check --out");
        return kExitFailed;
    }
    if (recording == nullptr || options_.raw.empty()) return 0;
    raw_ = std::make_unique<RawWriter>();
    if (raw_->open(options_.raw, *recording, error, options_.noOverwrite)) return 0;
    observers_.failed("open the raw recording", error + ": check --raw");
    return kExitFailed;
}

// A write that fails ends the acquisition: the outputs then hold what was acquired until then,
// each finished by the file module's rule.
int Sink::take(std::uint32_t card, const RawSample *samples, std::uint32_t count, bool overflow) {
    if (raw_ && (!raw_->write(samples, count) || (options_.continuous && !raw_->flush()))) {
        observers_.failed("record the raw samples", raw_->file().failure() + ": check the disk behind --raw");
        return kExitFailed;
    }
    if (VexaProcessSamples(card, samples, converted_.data(), count) == 0) {
        observers_.failed("convert the samples (VexaProcessSamples)", "the card was closed under the conversion");
        return kExitFailed;
    }
    // The one pass over the converted samples: where each lies, for every consumer.
    Locate(converted_.data(), count, located_.data());
    tally_.add(converted_.data(), count);
    tally_.addRecords(samples, count);
    if (!scene_.add(converted_.data(), located_.data(), count) || (options_.continuous && !scene_.flush())) {
        observers_.failed("write the outputs", scene_.failure() + ": check the disk behind --out");
        return kExitFailed;
    }
    observers_.samples(converted_.data(), located_.data(), count, tally_, overflow);
    return 0;
}

// Every output on its own: one that fails leaves the others as they are.
void Sink::commitOutputs() {
    summary_.outputs = scene_.commit();
    if (raw_) summary_.outputs.push_back(raw_->commit());
}

int Sink::finish(int status, double elapsedS) {
    int signal = gInterrupted;
    // A signal is how a continuous scan ends.
    if (status == 0 && signal != 0 && !options_.continuous) status = InterruptedStatus(signal);
    if (tally_.samples == 0) {
        // Nothing to show: the temporary files go, earlier results stay as they are.
        observers_.note("nothing acquired: no files written, earlier ones left as they were");
        return status != 0 ? status : kExitFailed;
    }
    commitOutputs();
    if (tally_.allRangesZero()) {
        summary_.warnings.push_back(
            "every valid sample converted to 0 mm: the lookup file or the cal value cannot be right for this sensor");
        if (status == 0) status = kExitFailed;
    }
    if (std::string suspect = tally_.suspectNote(); !suspect.empty()) summary_.warnings.push_back(std::move(suspect));
    for (const OutputFate &f : summary_.outputs)
        if (f.failed() && status == 0) status = kExitFailed;
    summary_.tally = tally_;
    summary_.elapsedS = elapsedS;
    summary_.signal = signal;
    summary_.status = status;
    observers_.summary(summary_);
    for (const std::string &w : summary_.warnings) observers_.warning(w);
    if (int failed = writeJson()) return failed;
    return status;
}

int Sink::writeJson() {
    if (options_.summaryJson.empty()) return 0;
    std::string json = SummaryJson(summary_), error;
    if (options_.summaryJson == "-") {
        if (WriteReservedOutput(json, error)) return 0;
        observers_.failed("write the summary", error);
        return kExitFailed;
    }
    OutputFile f;
    if (!f.open(options_.summaryJson, error, OutputFile::kWhole, options_.noOverwrite)) {
        observers_.failed("write the summary", error + ": check --summary-json");
        return kExitFailed;
    }
    f.write(json);
    OutputFate fate = f.commit();
    observers_.wrote(fate);
    if (!fate.failed()) return 0;
    if (fate.kind == OutputFate::kFailed) observers_.failed("write the summary", fate.why + ": check --summary-json");
    return kExitFailed;
}

}  // namespace vexa::scan
