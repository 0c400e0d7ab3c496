// Where a run's samples go, transfer by transfer: the raw recording, the conversion, the one pass
// that locates every sample, the tally, the outputs and the observers; and, at the end, the
// outputs put in place and the summary.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry.h"
#include "options.h"
#include "outputs.h"
#include "recording.h"
#include "report.h"

namespace vexa::scan {

// The samples a transfer moves at most, and so the size of the road's buffers.
constexpr std::uint32_t kChunk = 65536;

// The files of a run as the options name them, with the sample period of their time column.
SceneFormats FormatsOf(const Options &o, std::uint32_t periodUs);

class Sink {
public:
    Sink(const Options &o, Observers &observers, std::uint32_t periodUs);

    // Opens the outputs (and, with a header, the raw recording); 0 or the exit status.
    int open(const RawHeader *recording);
    // Records, converts, locates, tallies, writes and reports one transfer's samples; 0 or the
    // exit status of the failed step.
    int take(std::uint32_t card, const RawSample *samples, std::uint32_t count, bool overflow);
    // Puts the outputs in place (when anything was acquired), reports the summary, writes its
    // JSON, and gives the exit status.
    int finish(int status, double elapsedS);

    Tally &tally() { return tally_; }
    Summary &summary() { return summary_; }
    const Summary &summary() const { return summary_; }

private:
    void commitOutputs();
    int writeJson();

    const Options &options_;
    Observers &observers_;
    SceneWriter scene_;
    std::unique_ptr<RawWriter> raw_;
    Tally tally_;
    Summary summary_;
    std::vector<ProcessedSample> converted_ = std::vector<ProcessedSample>(kChunk);
    std::vector<SamplePoint> located_ = std::vector<SamplePoint>(kChunk);
};

}  // namespace vexa::scan
