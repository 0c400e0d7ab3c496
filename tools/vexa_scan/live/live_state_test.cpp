// The live view's state: what a page is sent, how much, and that it ends with the whole scan
// however little it read while the scan ran.
#include "live_state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../colour.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace vexa::scan::live {
namespace {

// Samples on the horizontal, `count` directions around the sensor, every `invalidEvery`-th
// without a return.
std::vector<ProcessedSample> Ring(std::size_t count, double range, std::size_t invalidEvery = 0) {
    std::vector<ProcessedSample> s(count);
    for (std::size_t i = 0; i < count; ++i) {
        s[i].angle1 = 2 * 3.141592653589793 * static_cast<double>(i) / static_cast<double>(count);
        // Zero elevation keeps every sample inside the slice of the view from above, so each one
        // with a return is offered to the cloud.
        s[i].angle2 = 0;
        s[i].temperature = 25.5;
        // 0 switches this off, 1 makes every sample invalid, and 10 makes samples 0, 10, 20 and so
        // on invalid.
        s[i].invalid = invalidEvery && i % invalidEvery == 0;
        s[i].range = s[i].invalid ? 0.0 : range;
    }
    return s;
}

// The samples and where they lie, as the road hands them to the live view.
void Add(LiveState &state, const std::vector<ProcessedSample> &s, std::uint64_t tallied, std::uint64_t valid,
         std::uint64_t warnings, std::uint64_t overflows) {
    std::vector<SamplePoint> at(s.size());
    Locate(s.data(), s.size(), at.data());
    state.add(s.data(), at.data(), s.size(), tallied, valid, warnings, overflows);
}

struct Batch {
    std::size_t points = 0;
    bool reset = false, final = false, summary = false, figures = false;
    std::vector<int> pano;  // cell, value pairs
};

// The numbers of the JSON array `name` (libstdc++'s regex recurses too deep for long lists).
std::vector<int> Numbers(const std::string &json, const std::string &name) {
    std::vector<int> v;
    std::size_t at = json.find("\"" + name + "\":[");
    if (at == std::string::npos) return v;
    // Skips the name plus four characters: two quotes, the colon and the bracket.
    at += name.size() + 4;
    std::size_t end = json.find(']', at);
    while (at < end) {
        // After the last number no comma may follow, or only one beyond the array; min then stops
        // at the bracket. An empty array has at equal to end and skips the loop.
        std::size_t comma = std::min(json.find(',', at), end);
        v.push_back(std::stoi(json.substr(at, comma - at)));
        at = comma + 1;
    }
    return v;
}

Batch Parse(const std::string &json) {
    Batch b;
    b.points = Numbers(json, "points").size() / 4;
    b.pano = Numbers(json, "pano");
    b.reset = json.find("\"reset\":1") != std::string::npos;
    b.final = json.find("\"final\":1") != std::string::npos;
    b.summary = json.find("\"summary\":{") != std::string::npos;
    b.figures = json.find("\"figures\":{") != std::string::npos;
    return b;
}

// Takes batches until there are none; the points a page would draw (resets start again).
std::size_t Drain(LiveState &state, LiveState::Cursor &cursor, bool &final, std::size_t &batches) {
    std::size_t drawn = 0, summaries = cursor.summarySent ? 1 : 0;
    for (std::string json; !(json = state.batch(cursor)).empty();) {
        Batch b = Parse(json);
        EXPECT_LE(b.points, LiveState::kBatchPoints);
        if (b.reset) drawn = 0;
        drawn += b.points;
        EXPECT_FALSE(final) << "nothing after the final batch";
        EXPECT_FALSE(b.summary && summaries > 0) << "the summary once";
        summaries += b.summary;
        final = final || b.final;
        ++batches;
    }
    EXPECT_TRUE(!final || summaries == 1) << "the final batch, and the summary before it or with it";
    return drawn;
}

Summary Done(std::uint64_t samples) {
    Summary s;
    s.tally.samples = s.tally.valid = samples;
    return s;
}

TEST(LiveState, APageThatKeepsUpGetsEveryPointOnceAndTheSummaryLast) {
    LiveState state;
    LiveState::Cursor page;
    state.begin("scan", 3000, 800);
    std::size_t drawn = 0, batches = 0;
    bool final = false;
    for (int chunk = 0; chunk < 3; ++chunk) {
        auto s = Ring(1000, 2000.0 + chunk);
        Add(state, s, 1000u * (chunk + 1), 1000u * (chunk + 1), 0, 0);
        drawn += Drain(state, page, final, batches);
        EXPECT_FALSE(final);
    }
    EXPECT_FALSE(page.thinned);
    state.finish(Done(3000));
    drawn += Drain(state, page, final, batches);
    EXPECT_TRUE(final);
    EXPECT_EQ(drawn, 3000u);
    EXPECT_EQ(state.points(), 3000u);
    EXPECT_TRUE(state.batch(page).empty()) << "nothing after the final batch";
}

TEST(LiveState, ASlowPageGetsThinnedBatchesThenTheWholeCloudAtTheEnd) {
    LiveState state;
    LiveState::Cursor page;
    state.begin("scan", 0, 800);
    constexpr std::size_t kWaiting = (LiveState::kCatchUpBatches + 5) * LiveState::kBatchPoints;
    auto s = Ring(kWaiting, 3000.0);
    Add(state, s, kWaiting, kWaiting, 0, 0);
    // The page reads once while more wait than it could catch up with: one batch of at most
    // kBatchPoints, thinned.
    Batch first = Parse(state.batch(page));
    EXPECT_TRUE(first.reset);
    EXPECT_LE(first.points, LiveState::kBatchPoints);
    EXPECT_GE(first.points, LiveState::kBatchPoints / 2);
    EXPECT_TRUE(page.thinned);
    Add(state, Ring(1000, 2000.0), kWaiting + 1000, kWaiting + 1000, 0, 0);
    state.finish(Done(kWaiting + 1000));
    bool final = false;
    std::size_t batches = 0, drawn = Drain(state, page, final, batches);
    EXPECT_TRUE(final);
    EXPECT_EQ(drawn, state.points()) << "the end resends what the thinning left out";
    EXPECT_EQ(drawn, kWaiting + 1000);
    EXPECT_GE(batches, kWaiting / LiveState::kBatchPoints);
}

// A page that comes late, or whose cloud was halved, is sent the cloud in order, in full, while
// the scan goes on: it does not stay with a thinned view until the end.
TEST(LiveState, APageBehindCatchesUpInFullWhileTheScanGoesOn) {
    LiveState state;
    LiveState::Cursor page;
    state.begin("scan", 0, 800);
    constexpr std::size_t kWaiting = 10 * LiveState::kBatchPoints + 7;
    Add(state, Ring(kWaiting, 3000.0), kWaiting, kWaiting, 0, 0);
    std::size_t drawn = 0;
    for (int i = 0; i < 11; ++i) {
        Batch b = Parse(state.batch(page));
        EXPECT_EQ(b.reset, i == 0);
        drawn += b.points;
    }
    EXPECT_EQ(drawn, kWaiting);
    EXPECT_FALSE(page.thinned);
    // Points that come meanwhile follow in order.
    Add(state, Ring(100, 2000.0), kWaiting + 100, kWaiting + 100, 0, 0);
    EXPECT_EQ(Parse(state.batch(page)).points, 100u);
}

TEST(LiveState, TheCloudStaysBoundedAndAPageStartsAgainWhenItIsThinned) {
    LiveState state;
    LiveState::Cursor page;
    auto s = Ring(LiveState::kCapacity / 5, 1500.0);
    std::size_t resets = 0, drawn = 0;
    for (std::uint64_t i = 0; i < 20; ++i) {
        Add(state, s, s.size() * (i + 1), s.size() * (i + 1), 0, 0);
        EXPECT_LT(state.points(), LiveState::kCapacity);
        Batch b = Parse(state.batch(page));
        resets += b.reset;
        drawn = (b.reset ? 0 : drawn) + b.points;
    }
    EXPECT_GE(state.points(), LiveState::kCapacity / 4);
    EXPECT_GE(resets, 2u) << "a page with a cursor into a cloud that was halved starts again";
    state.finish(Done(20 * s.size()));
    bool final = false;
    for (std::string json; !(json = state.batch(page)).empty();) {
        Batch b = Parse(json);
        drawn = (b.reset ? 0 : drawn) + b.points;
        final = final || b.final;
    }
    EXPECT_EQ(drawn, state.points());
    EXPECT_TRUE(final);
}

// Each point as x, y, z in mm and its signal, 256 more in the band of the view from above; the
// colour scales' ends as the SVG picture has them; the summary's text as the console prints it.
TEST(LiveState, PointsCarryTheirPlaceAndSignalWithTheScalesAndTheSummaryText) {
    LiveState state;
    LiveState::Cursor page;
    std::vector<ProcessedSample> s(3);
    const double elevation[] = {0, 0.5, -0.1};  // level, 28.6 degrees up, 5.7 degrees down
    for (int i = 0; i < 3; ++i) {
        s[static_cast<std::size_t>(i)].angle1 = 0;
        s[static_cast<std::size_t>(i)].angle2 = elevation[i];
        s[static_cast<std::size_t>(i)].range = 2000 + 1000 * i;
        s[static_cast<std::size_t>(i)].signal = 100.0 * i + 0.4;
        s[static_cast<std::size_t>(i)].temperature = 25;
    }
    state.begin("scan", 3, 800);
    Add(state, s, 3, 3, 0, 0);
    Summary done = Done(3);
    done.tally.minRange = 2000;
    done.tally.maxRange = done.tally.mean = 4000;
    state.finish(done);
    std::string json = state.batch(page);
    EXPECT_EQ(Numbers(json, "points"), (std::vector<int>{2000, 0, 0, 256, 2633, 0, 1438, 100, 3980, 0, -399, 456}));
    EXPECT_NE(json.find("\"scale\":{\"range\":[0.0,4000.0],\"height\":[-500.0,1500.0],\"signal\":[0.0,255.0]}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"summaryText\":" + nlohmann::json(SummaryText(done)).dump()), std::string::npos) << json;
}

// The page is served with the system's own rules where its placeholder stands, and only there.
TEST(LiveState, ThePageIsServedWithTheRulesInPlaceOfItsPlaceholder) {
    std::string page = "<script>const RULES = " + std::string(kPageRulesPlaceholder) + ";</script>";
    std::string served = ServedPage(page);
    EXPECT_EQ(served.find("VEXA_PAGE_RULES"), std::string::npos);
    std::size_t from = served.find("{"), to = served.rfind("}");
    ASSERT_NE(from, std::string::npos);
    auto rules = nlohmann::json::parse(served.substr(from, to - from + 1));
    ASSERT_EQ(rules["ramp"].size(), static_cast<std::size_t>(kRampLevels));
    for (int level : {0, 100, kRampLevels - 1}) {
        const Rgb &c = Ramp()[static_cast<std::size_t>(level)];
        EXPECT_EQ(rules["ramp"][level], nlohmann::json({c.r, c.g, c.b}));
    }
    EXPECT_EQ(rules["panorama"]["columns"], kPanoColumns);
    EXPECT_EQ(rules["panorama"]["fill"], kPanoFillCells);
    EXPECT_EQ(rules["topBandDegrees"], kTopViewBandDegrees);
    EXPECT_EQ(ServedPage("no placeholder"), "no placeholder");
}

TEST(LiveState, ThePanoramaSendsChangedCellsOnlyWithTheirMeanOrNoReturn) {
    LiveState state;
    LiveState::Cursor page;
    // Every sample without a return: cells seen, all -1.
    auto dark = Ring(360, 0.0, 1);
    Add(state, dark, 360, 0, 0, 0);
    Batch b = Parse(state.batch(page));
    ASSERT_FALSE(b.pano.empty());
    EXPECT_EQ(b.points, 0u);
    for (std::size_t i = 1; i < b.pano.size(); i += 2) EXPECT_EQ(b.pano[i], -1);
    EXPECT_EQ(b.pano.size() / 2, state.panoCells());
    EXPECT_TRUE(state.batch(page).empty()) << "nothing changed: nothing sent";
    // Returns of 2000 and 3000 mm in the same cells: the mean, 2500.
    auto a = Ring(360, 2000.0), c = Ring(360, 3000.0);
    Add(state, a, 720, 360, 0, 0);
    Add(state, c, 1080, 720, 0, 0);
    b = Parse(state.batch(page));
    ASSERT_EQ(b.pano.size() / 2, state.panoCells());
    for (std::size_t i = 1; i < b.pano.size(); i += 2) EXPECT_EQ(b.pano[i], 2500);
    // A second page that comes late gets the same grid.
    LiveState::Cursor late;
    EXPECT_EQ(Parse(state.batch(late)).pano, b.pano);
}

TEST(LiveState, APageThatComesAfterTheScanGetsItWhole) {
    LiveState state;
    // More points than one batch takes, every tenth sample without a return.
    auto s = Ring(30000, 2500.0, 10);
    state.stepBegun("opening \"a\\b\"\n");
    state.stepEnded("done");
    state.note("a note");
    state.begin("replay", 30000, 750);
    Add(state, s, 30000, 27000, 3, 1);
    Summary done = Done(30000);
    done.calValue = 750;
    done.calSource = "recorded";
    state.finish(done);
    LiveState::Cursor page;
    std::string first = state.batch(page);
    EXPECT_NE(first.find("\"source\":\"replay\""), std::string::npos);
    EXPECT_NE(first.find("\"calValue\":750"), std::string::npos);
    EXPECT_NE(first.find("\"steps\":[\"opening \\\"a\\\\b\\\"\\n: done\",\"a note\"]"), std::string::npos)
        << first.substr(0, 400);
    EXPECT_NE(first.find("\"temperature\":25.5"), std::string::npos);
    Batch b = Parse(first);
    EXPECT_TRUE(b.reset && b.figures);
    EXPECT_TRUE(b.summary && !b.final) << "the summary comes at once, the final mark with the last points";
    bool final = false;
    std::size_t batches = 1, drawn = b.points + Drain(state, page, final, batches);
    EXPECT_TRUE(final);
    EXPECT_EQ(drawn, 27000u);
}

}  // namespace
}  // namespace vexa::scan::live
