// What the live view knows of the scan: a bounded, thinned cloud of the valid samples' points
// (for the 3D view and, those in the band about the horizontal, the view from above), the ends
// of the colour scales, a panorama grid of mean ranges, the progress figures and the final
// summary; and, per page, a cursor that says what that page has already been sent.
//
// Threads: the acquisition thread calls begin(), add() and finish(); any number of server
// threads call batch() with cursors of their own. Every member takes one mutex for a short copy
// (never while formatting or writing to a socket), so the acquisition never waits for a page.
// Memory stays bounded however long the scan runs: the cloud keeps at most kCapacity points
// (every other one dropped, and half as many taken from then on, when it fills), the panorama
// has a fixed number of cells, and a page is never sent more than kBatchPoints points at once.
// A page behind by at most kCatchUpBatches batches (one that came late, or whose cloud was just
// halved) is sent the cloud in order, in full; one further behind gets what it missed thinned,
// never queued, and the whole cloud once the scan has ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "../geometry.h"
#include "../point_cloud.h"
#include "../report.h"
#include "vexa.h"

namespace vexa::scan::live {

class LiveState {
public:
    static constexpr std::size_t kCapacity = 2000000;  // points of the cloud, at most
    static constexpr std::size_t kBatchPoints = 20000;  // points in one batch to one page
    // 12 s of batches at five a second: more than a halved cloud (kCapacity / 2).
    static constexpr std::size_t kCatchUpBatches = 60;

    // What one page has been sent. A fresh cursor gets everything from the start.
    struct Cursor {
        std::uint64_t generation = ~std::uint64_t{0};  // of the cloud it saw; another one: resend
        std::size_t next = 0;                          // the first point of the cloud not sent
        std::uint64_t panoVersion = 0, figuresVersion = 0;
        bool thinned = false;  // points were left out: the whole cloud is resent at the end
        bool summarySent = false;  // the summary went out (with the first batch after the end)
        bool final = false;        // the last batch went out: the page has the whole scan
    };

    // The set-up's steps as the console shows them: a step begins, ends with its result; a note.
    void stepBegun(const std::string &what);
    void stepEnded(const std::string &result);
    void note(const std::string &text);
    // A scan (or replay) of `target` samples (0: unknown) with this cal value begins.
    void begin(const char *source, std::uint64_t target, std::int32_t calValue);
    // Converted samples, where they lie (points[i] of samples[i]), and the tally after them.
    void add(const ProcessedSample *samples, const SamplePoint *points, std::size_t count, std::uint64_t tallied,
             std::uint64_t valid, std::uint64_t warnings, std::uint64_t overflows);
    // The scan ended with this summary: the cloud, the grid and the figures are final.
    void finish(const Summary &summary);

    // The next batch for the page of `cursor`, as one JSON object, and the cursor moved on;
    // empty when there is nothing new to send.
    std::string batch(Cursor &cursor);

    bool finished() const;
    std::size_t points() const;     // of the cloud, now
    std::size_t panoCells() const;  // cells of the panorama that have been sampled

    // A point of the cloud, as a page is sent it.
    struct Point {
        std::int32_t x, y, z;  // mm: x ahead, y left, z up
        std::uint8_t signal;
        bool top;  // in the band about the horizontal of the view from above
    };

private:

    // The figures as the page reads them; mutex_ held.
    nlohmann::ordered_json figuresJson() const;

    mutable std::mutex mutex_;
    std::string source_ = "scan";
    std::uint64_t target_ = 0;
    std::int32_t calValue_ = 0;
    bool begun_ = false, finished_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

    // The cloud's generation is its stride: each halving makes every page's cursor void.
    EvenSample<Point> cloud_{kCapacity};

    // Per cell: summed range and count of the valid samples, whether any sample looked there,
    // and the version of the last change.
    PanoramaRanges pano_;
    std::vector<std::uint64_t> panoChanged_ = std::vector<std::uint64_t>(kPanoColumns * kPanoRows, 0);
    std::uint64_t version_ = 1;
    std::size_t panoSeen_ = 0;

    // What the colour scales span: the farthest return, the lowest and highest point (mm).
    double farthest_ = 0, lowest_ = 0, highest_ = 0;
    bool anyPoint_ = false;

    std::uint64_t samples_ = 0, valid_ = 0, warnings_ = 0, overflows_ = 0;
    double temperature_ = 0;
    bool temperatureKnown_ = false;
    double elapsedS_ = 0;
    std::uint64_t figuresVersion_ = 1;
    static constexpr std::size_t kMaxSteps = 32;
    std::vector<std::string> steps_;
    Summary summary_;

    // Scratch of add(), filled outside the lock (acquisition thread only).
    struct Cell {
        std::int32_t cell;
        double range;  // 0: no return
    };
    std::vector<Point> addPoints_;
    struct Extent {
        double range, z;  // mm
    };
    std::vector<Extent> addExtents_;
    std::vector<Cell> addCells_;
};

// The page as served: `page` with its placeholder of the system's own rules (the colour ramp
// and the scales before the first point, the panorama's grid, the top view's band, the cloud's
// bound) replaced by them, as JSON, so
// that the page restates none of them.
std::string ServedPage(std::string_view page);
// The placeholder, as it stands in the page's script.
constexpr std::string_view kPageRulesPlaceholder = "/*VEXA_PAGE_RULES*/null";

}  // namespace vexa::scan::live
