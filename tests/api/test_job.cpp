// Whole jobs through the job exports, in the test's process, against the
// simulated scanner over the real direct link: what the host receives, what
// its status lists say, and what the device was asked.
#include "JobTest.h"

#include "core/lxstatus.h"

#include <algorithm>

using lxsim::Bytes;

namespace {

constexpr int32_t kPixels = 1000;
constexpr int32_t kLines = 120;
constexpr size_t kPageBytes = size_t(kPixels) * kLines;
constexpr uint32_t kBlock = kPixels * 40;

std::vector<int64_t> Codes(std::initializer_list<int64_t> c)
{
    return c;
}

} // namespace

TEST_F(JobTest, SimplexBatchDeliversEveryPageAsTheDeviceSentIt)
{
    Open(RawParameter(1, kPixels, kLines));
    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 3; ++i) {
        sent.push_back(PagePattern(kPageBytes, i + 1));
        AddSheet(sent.back());
    }
    ASSERT_EQ(host->StartJob(), 0);
    for (uint32_t i = 0; i < 3; ++i) {
        const HostPage page = host->ScanPage(kBlock);
        EXPECT_EQ(page.lStart, 0) << "page " << i;
        EXPECT_EQ(page.lStop, 0) << "page " << i;
        EXPECT_TRUE(page.bytes == sent[i]) << "page " << i;
        // Full blocks, then the end of the page in a call of its own.
        ASSERT_EQ(page.calls.size(), kPageBytes / kBlock + 1);
        for (size_t c = 0; c + 1 < page.calls.size(); ++c) {
            EXPECT_EQ(page.calls[c].dwSize, kBlock);
            EXPECT_EQ(page.calls[c].lLines, 40);
            EXPECT_EQ(page.calls[c].lPixels, kPixels);
            EXPECT_EQ(page.calls[c].codes, Codes({}));
        }
        EXPECT_EQ(page.calls.back().dwSize, 0u);
        EXPECT_EQ(page.LastCodes(), Codes({LX_ERR_END_OF_PAGE}));
    }
    EXPECT_FALSE(Item(dwHandle).blJobRunning);
    const std::vector<std::string> wire = Wire();
    // Every page after the first sets the window again.
    const std::vector<std::string> want = {"E8", "E6 2", "E8", "E4", "E6 0", "A8 0*", "E7 0", "E8",
                                           "E4", "E6 0", "A8 0*", "E7 0", "E8",
                                           "E4", "E6 0", "A8 0*", "E7 0", "E8", "E7 2"};
    EXPECT_EQ(wire, want);
}

TEST_F(JobTest, SeparateDuplexDeliversFrontThenRearOfEachSheet)
{
    Open(RawParameter(4, kPixels, kLines));
    device.SetReadData(0xB2, DuplexInfo(0));
    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 2; ++i) {
        sent.push_back(PagePattern(kPageBytes, 10 + i));
        sent.push_back(PagePattern(kPageBytes, 20 + i));
        AddSheet(sent[2 * i], sent[2 * i + 1]);
    }
    ASSERT_EQ(host->StartJob(), 0);
    for (uint32_t i = 0; i < 4; ++i) {
        const HostPage page = host->ScanPage(kBlock);
        EXPECT_EQ(page.lStart, 0) << "page " << i;
        EXPECT_EQ(page.lStop, 0) << "page " << i;
        EXPECT_TRUE(page.bytes == sent[i]) << "page " << i;
        EXPECT_EQ(page.LastCodes(), Codes({LX_ERR_END_OF_PAGE})) << "page " << i;
    }
    EXPECT_FALSE(Item(dwHandle).blJobRunning);
    const std::vector<std::string> wire = Wire();
    const std::vector<std::string> want = {"E8", "E6 2", "E8", "E4", "A8 B2", "E6 0", "A8 0*", "E7 0", "E8",
                                           "E4", "E6 0", "A8 0*", "E7 0", "E8", "E7 2"};
    EXPECT_EQ(wire, want);
}
