// Whole jobs as a host runs them, liblxdrv.so loaded with dlopen, over both
// transports: the simulated scanner on the direct link and as an emulated USB
// device. Each row is a job: the pages the host must receive, byte for byte,
// and how its pages end.
#include "HostJobTest.h"

#include <string>
#include <vector>

namespace {

constexpr int32_t kPixels = 800;
constexpr int32_t kLines = 300;
constexpr size_t kPageBytes = size_t(kPixels) * kLines;

struct JobRow {
    const char* pszName;
    uint16_t wMethod;          // 1 feeder front, 4 both sides
    uint16_t wCtrlMode;        // bit 0 page mode
    uint32_t dwSheets;
    long lStop;                // every page's stop
    int32_t lFaultKey;         // a check condition of this key on the second image read; 0: none
};

void PrintTo(const JobRow& r, std::ostream* os)
{
    *os << r.pszName;
}

class JobHostTest : public HostJobTest<JobRow> {
protected:
    void SetUp() override { Connect(); }
};

TEST_P(JobHostTest, HostReceivesThePagesTheScannerSent)
{
    const JobRow& row = TableRow();
    const bool blDuplex = row.wMethod == 4;
    std::vector<lxsim::Bytes> sent;
    for (uint32_t i = 0; i < row.dwSheets; ++i) {
        auto page = std::make_shared<lxsim::SimPage>();
        page->front = PagePattern(kPageBytes, 2 * i + 1);
        sent.push_back(page->front);
        if (blDuplex) {
            page->rear = PagePattern(kPageBytes, 2 * i + 2);
            page->blDuplex = true;
            sent.push_back(page->rear);
        }
        device.AddPage(page);
    }
    if (row.lFaultKey != 0) {
        lxsim::SimFault f;
        f.bOpcode = 0xA8;
        f.iDataType = 0;
        f.dwSkip = 1;
        f.sense = lxsim::SimSense::Code(static_cast<uint8_t>(row.lFaultKey), 0);
        device.InjectFault(f);
    }
    SCANPARAMETER_UNION p = JobParameter(LX_SCANMODE_GRAY, kPixels, kLines, 8, kPixels);
    p.ScanMethod = row.wMethod;
    p.CtrlMode = row.wCtrlMode;
    ASSERT_EQ(Driver().SetParameter(kCtrl, &host->dwHandle, &p), 0);
    ASSERT_EQ(host->StartJob(), 0);
    for (size_t i = 0; i < sent.size(); ++i) {
        const HostPage page = host->ScanPage(kPixels * 30);
        EXPECT_EQ(page.lStart, 0) << "page " << i;
        EXPECT_EQ(page.lStop, row.lStop) << "page " << i;
        if (row.lFaultKey != 0) {
            EXPECT_EQ(page.LastCodes(), (std::vector<int64_t>{row.lStop}));
            break;
        }
        EXPECT_TRUE(page.bytes == sent[i]) << "page " << i;
        EXPECT_EQ(page.LastCodes(), (std::vector<int64_t>{-2022})) << "page " << i;
    }
    // The job has ended: the next page call finds the feeder empty.
    EXPECT_EQ(host->ScanPage(kPixels * 30).lStart, row.lFaultKey ? 0 : -2015);
}

INSTANTIATE_TEST_SUITE_P(Jobs, JobHostTest,
                         ::testing::Combine(HostTransports(),
                                            ::testing::Values(JobRow{"SimplexBatch", 1, 0, 3, 0, 0},
                                                              JobRow{"DuplexBatch", 4, 0, 2, 0, 0},
                                                              JobRow{"SimplexPageMode", 1, 1, 2, 0, 0},
                                                              JobRow{"DeviceErrorMidPage", 1, 0, 2, -2003, 3})),
                         HostJobName());

} // namespace
