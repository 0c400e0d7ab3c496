// The point-cloud files and the thinned set behind a continuous scan: a PCD as PCL and Open3D
// read it (its header's counts the points behind it, the intensity the signal), and a bounded
// set that stays evenly spread over everything offered, however much that is.
#include "point_cloud.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "test_files.h"

namespace vexa::scan {
namespace {

float FloatAt(const std::string &bytes, std::size_t at) {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

TEST(PointCloud, PcdHoldsItsPointsBehindAHeaderThatCountsThem) {
    auto dir = tools_test::WorkDir("pcd");
    CloudFile pcd(CloudFile::kPcd);
    std::string error;
    ASSERT_TRUE(pcd.open((dir / "a.pcd").string(), error)) << error;
    ASSERT_TRUE(pcd.add({1.5f, -2.25f, 0.125f, 200}));
    ASSERT_TRUE(pcd.add({-0.5f, 3.0f, -1.0f, 0}));
    const vexa::scan::OutputFate fate = pcd.commit();
    ASSERT_EQ(fate.kind, vexa::scan::OutputFate::kWritten) << fate.why;
    std::string bytes = tools_test::Read(dir / "a.pcd");
    const std::string marker = "DATA binary\n";
    std::size_t body = bytes.find(marker);
    ASSERT_NE(body, std::string::npos);
    std::string header = bytes.substr(0, body);
    body += marker.size();
    for (const char *line : {"VERSION 0.7\n", "FIELDS x y z intensity\n", "SIZE 4 4 4 4\n", "TYPE F F F F\n",
                             "COUNT 1 1 1 1\n", "WIDTH 2 ", "HEIGHT 1\n", "VIEWPOINT 0 0 0 1 0 0 0\n", "POINTS 2 "})
        EXPECT_NE(header.find(std::string("\n") + line), std::string::npos) << line << " in\n" << header;
    ASSERT_EQ(bytes.size() - body, 2u * 16);
    const float expected[] = {1.5f, -2.25f, 0.125f, 200.0f, -0.5f, 3.0f, -1.0f, 0.0f};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(FloatAt(bytes, body + 4 * i), expected[i]) << i;
}

TEST(PointCloud, EvenSampleStaysBoundedAndEvenlySpread) {
    for (std::uint64_t offered : {10ull, 1000ull, 1000003ull}) {
        SCOPED_TRACE(offered);
        EvenSample<std::uint64_t> sample(1000);
        for (std::uint64_t i = 0; i < offered; ++i) sample.offer(i);
        const auto &kept = sample.kept();
        EXPECT_EQ(sample.seen(), offered);
        ASSERT_LT(kept.size(), 1000u);
        EXPECT_GE(kept.size(), std::min<std::uint64_t>(offered, 500));
        // Every stride-th item from the first: evenly spaced over all that was offered.
        std::uint64_t stride = kept.size() > 1 ? kept[1] - kept[0] : 1;
        for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], i * stride) << i;
        EXPECT_GT((kept.back() + stride) * 2, offered) << "the kept items reach into the last half";
    }
}

}  // namespace
}  // namespace vexa::scan
