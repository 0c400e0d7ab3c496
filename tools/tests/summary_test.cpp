// The summary's one key set, as README.md lists it for --summary-json and the live page.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "report.h"

namespace vexa::scan {
namespace {

// The members the README names in its paragraph on --summary-json, top level and nested.
std::set<std::string> ReadmeMembers() {
    std::ifstream in(VEXA_SOURCE_DIR "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::size_t from = all.find("Its members: "), to = all.find("--help` lists", from);
    std::set<std::string> names;
    if (from == std::string::npos || to == std::string::npos) return names;
    const std::string list = all.substr(from, to - from);
    const std::regex name("`([a-z_0-9]+)`");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), name); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

TEST(Summary, ItsMembersAreTheOnesTheReadmeLists) {
    Summary s;
    s.tally.samples = s.tally.valid = 1;
    // One output of each fate, so that every member an output may have is there.
    auto fate = [&](const char *target, const char *path, OutputFate::Kind kind, const char *unit) {
        OutputFate f;
        f.target = target;
        f.path = path;
        f.kind = kind;
        f.unit = unit;
        if (kind == OutputFate::kCut || kind == OutputFate::kFailed) f.why = "cannot write: No space left on device";
        s.outputs.push_back(f);
    };
    fate("scan.csv", "scan.csv", OutputFate::kWritten, "rows");
    fate("scan.ply", "scan-1.ply", OutputFate::kBeside, "records");
    fate("scan.raw", "scan.raw", OutputFate::kCut, "records");
    fate("scan2.csv", "scan2.csv", OutputFate::kCut, "rows");
    fate("scan.svg", "", OutputFate::kFailed, "records");
    const nlohmann::ordered_json j = SummaryObject(s);
    std::set<std::string> members;
    for (auto it = j.begin(); it != j.end(); ++it) {
        members.insert(it.key());
        if (it->is_object())
            for (auto in = it->begin(); in != it->end(); ++in) members.insert(in.key());
    }
    for (const auto &output : j["outputs"])
        for (const auto &[key, value] : output.items()) members.insert(key);
    std::set<std::string> listed = ReadmeMembers();
    ASSERT_GE(listed.size(), 20u) << "README.md's list not found";
    // The values the README quotes beside the names.
    for (const char *value : {"scan", "continuous", "replay", "written", "beside", "cut", "failed"}) listed.erase(value);
    EXPECT_EQ(members, listed);
}

}  // namespace
}  // namespace vexa::scan
