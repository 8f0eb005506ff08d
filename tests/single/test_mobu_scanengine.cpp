// The scan engine in the test's process against the emulated scanner: the
// worker, its ring of 64 blocks and the host's reads, with the two waits
// shortened through the seam where a test needs them to end.
#include "MobuScanTest.h"

#include "single/MobuScanSeams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

using lxsim::Bytes;
using namespace std::chrono_literals;

constexpr uint16_t kWidth = 256;          // the device line: 768 bytes, blocks of 36,864
constexpr uint32_t kBlockBytes = 768 * 48;
constexpr uint16_t kLongPage = 3200;      // 3212 device lines: 67 blocks, the last in part
constexpr uint32_t kBusy = 2000;
constexpr uint32_t kReadFailure = 157;
constexpr uint32_t kCancelled = 159;

class MobuScanEngineTest : public MobuScanTest {
protected:
    void SetUp() override
    {
        MobuScanTest::SetUp();
        Bytes inquiry = ScanInquiry("SimClassic", kWidth);
        inquiry[48] = inquiry[49] = 0;   // READs of up to 0x80000 bytes: one a block
        device.SetInquiry(inquiry);
    }
    void TearDown() override
    {
        if (lScanFlag)
            StopScan();
        MobuSeamSetScanWait(0);
        gModelType = 0;
        scale = 1.0f;
        MobuScanTest::TearDown();
    }
    // A colour page of the device's full width at 300 dpi, started.
    bool Begin(uint16_t wLines = kLongPage)
    {
        tagScanParameter r = ScanRequest(4, 24, 300, kWidth, wLines);
        EXPECT_TRUE(SetScanParameter(&r)) << MobuErrCode();
        device.ClearJournal();
        return StartScan();
    }
    Bytes Page() const { return lxsim::SimClassicPage::Render(page.Size()); }
    // Waits for an event of the device thread, not for a time.
    template <class Pred>
    static bool WaitFor(Pred pred)
    {
        for (int i = 0; i < 4000 && !pred(); ++i)
            std::this_thread::sleep_for(5ms);
        return pred();
    }
    Bytes Read(uint32_t dwBytes, uint32_t dwRequest)
    {
        Bytes out(dwBytes);
        for (uint32_t at = 0; at < dwBytes;) {
            const uint32_t n = std::min(dwRequest, dwBytes - at);
            if (!ReadScan(nullptr, out.data() + at, n)) {
                out.resize(at);
                break;
            }
            at += n;
        }
        return out;
    }
    Bytes LastCommand() const { return device.Commands().back(); }
};

const Bytes kReserve = {0x16, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes kScan = {0x1B, 0, 0, 0, 0, 0x80, 0, 0, 0, 0};
const Bytes kRelease = {0x17, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes kReleaseCancelled = {0x17, 0, 0, 0, 0, 3, 0, 0, 0, 0};
const Bytes kSense = {0x03, 0, 0, 0, 22, 0, 0, 0, 0, 0};

Bytes ImageRead(uint32_t n)
{
    return {0x28, 0, 0, 0, 0x0A, 0x0D, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0};
}

} // namespace

TEST_F(MobuScanEngineTest, APausingHostFillsTheRingAndLosesNothing)
{
    ASSERT_TRUE(Begin());
    EXPECT_EQ(Imagesize, 768u * 3212);
    EXPECT_EQ(Buffersize, kBlockBytes);
    ASSERT_TRUE(WaitFor([&] { return ImageReads() >= 64; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ImageReads(), 64u) << "the worker waits for a free block";

    EXPECT_EQ(Read(Imagesize, 4097), Page());
    EXPECT_TRUE(StopScan());
    std::vector<Bytes> want = {kReserve, kScan};
    for (int i = 0; i < 66; ++i)
        want.push_back(ImageRead(kBlockBytes));
    want.push_back(ImageRead(Imagesize - 66 * kBlockBytes));   // exactly the page
    want.push_back(kRelease);
    EXPECT_EQ(DeviceCommands(), want);
    EXPECT_EQ(pBlock[0], nullptr);
    EXPECT_EQ(lScanFlag, 0);
}

TEST_F(MobuScanEngineTest, AReadFailingAfterKBlocksDeliversThemThenFailsAtOnce)
{
    for (uint32_t k : {0u, 1u, 5u}) {
        SCOPED_TRACE(k);
        lxsim::SimClassicFault fault;
        fault.iOpcode = 0x28;
        fault.iDataType = 0;
        fault.dwSkip = k;
        fault.sense = lxsim::SimClassicSense::Code(4, 0x4401);
        device.InjectFault(fault);
        ASSERT_TRUE(Begin());
        const Bytes got = Read(Imagesize, kBlockBytes);
        EXPECT_EQ(MobuErrCode(), kReadFailure);
        ASSERT_EQ(got.size(), k * kBlockBytes);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), Page().begin()));
        // The worker ended at the failure: no retry at top priority.
        std::vector<Bytes> want = {kReserve, kScan};
        for (uint32_t i = 0; i <= k; ++i)
            want.push_back(ImageRead(kBlockBytes));
        want.push_back(kSense);
        EXPECT_EQ(DeviceCommands(), want);
        // The scan stays active until StopScan: the bracket stays shut.
        EXPECT_FALSE(StartScan());
        EXPECT_EQ(MobuErrCode(), kBusy);
        EXPECT_FALSE(ReadScan(nullptr, pBlockbuffer, 1));
        EXPECT_EQ(MobuErrCode(), kReadFailure);
        EXPECT_TRUE(StopScan());
        EXPECT_EQ(LastCommand(), kRelease);
    }
}

TEST_F(MobuScanEngineTest, BothWaitsEndAfterTheirTime)
{
    MobuSeamSetScanWait(200);
    // A host that stops reading: the worker gives up, the published blocks still come out.
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(WaitFor([&] { return ImageReads() >= 64; }));
    std::this_thread::sleep_for(600ms);
    const Bytes got = Read(Imagesize, kBlockBytes);
    EXPECT_EQ(MobuErrCode(), kReadFailure);
    ASSERT_EQ(got.size(), 64 * kBlockBytes);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), Page().begin()));
    EXPECT_EQ(ImageReads(), 64u);
    EXPECT_TRUE(StopScan());

    // A device slower than the wait: the read gives up.
    page.SetThrottle(1000ms);
    ASSERT_TRUE(Begin());
    Bytes one(kBlockBytes);
    EXPECT_FALSE(ReadScan(nullptr, one.data(), kBlockBytes));
    EXPECT_EQ(MobuErrCode(), kReadFailure);
    EXPECT_TRUE(StopScan());
    page.SetThrottle(0ms);
}

TEST_F(MobuScanEngineTest, StopScanEndsAWorkerThatWaitsForAFreeBlock)
{
    MobuSeamSetScanWait(3600 * 1000);   // a worker deaf to the stop would hold the join for an hour
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(WaitFor([&] { return ImageReads() >= 64; }));
    EXPECT_TRUE(StopScan());
    EXPECT_EQ(threadScanImage, 0u);
    EXPECT_EQ(LastCommand(), kRelease);
}

TEST_F(MobuScanEngineTest, CancelSecondStartAndALateCancel)
{
    ASSERT_TRUE(Begin(100));
    ASSERT_TRUE(WaitFor([&] { return ImageReads() == 3; }));   // the whole page: the worker has ended
    EXPECT_TRUE(DoCancel());
    const size_t before = device.Commands().size();
    EXPECT_FALSE(StartScan());
    EXPECT_EQ(MobuErrCode(), kBusy);
    EXPECT_EQ(device.Commands().size(), before) << "a second start sends nothing";
    EXPECT_FALSE(StopScan());
    EXPECT_EQ(MobuErrCode(), kCancelled);
    EXPECT_EQ(LastCommand(), kReleaseCancelled);
    EXPECT_EQ(bitUserCancel, 0);

    // A cancel between scans is not the next scan's.
    EXPECT_TRUE(DoCancel());
    ASSERT_TRUE(Begin(100));
    EXPECT_TRUE(StopScan());
    EXPECT_EQ(LastCommand(), kRelease);
}

TEST_F(MobuScanEngineTest, AFailedStartUndoesItself)
{
    struct Case {
        const char* pszName;
        int16_t iOpcode;
        std::vector<Bytes> commands;
    };
    const Case cases[] = {
        {"SCAN refused", 0x1B, {kReserve, kScan, kSense, kRelease}},
        {"RESERVE UNIT refused", 0x16, {kReserve, kSense}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        lxsim::SimClassicFault fault;
        fault.iOpcode = c.iOpcode;
        fault.sense = lxsim::SimClassicSense::Code(2, 0x0400);
        device.InjectFault(fault);
        EXPECT_FALSE(Begin(100));
        EXPECT_EQ(DeviceCommands(), c.commands);
        EXPECT_EQ(lScanFlag, 0);
        EXPECT_EQ(threadScanImage, 0u);
        EXPECT_EQ(pBlockbuffer, nullptr);
        EXPECT_EQ(pBlock[63], nullptr);
        // The next scan starts and ends as usual.
        ASSERT_TRUE(Begin(100));
        EXPECT_EQ(Read(Imagesize, 1000), Page());
        EXPECT_TRUE(StopScan());
    }
}

TEST_F(MobuScanEngineTest, ReadsOutsideAScanOrWithoutABufferAreRefused)
{
    uint8_t b[16];
    EXPECT_FALSE(ReadScan(nullptr, b, sizeof b));
    EXPECT_EQ(MobuErrCode(), kReadFailure);
    ASSERT_TRUE(Begin(100));
    EXPECT_FALSE(ReadScan(nullptr, nullptr, 16));
    EXPECT_EQ(MobuErrCode(), 2005u);
    EXPECT_TRUE(ReadScan(nullptr, b, sizeof b));   // bytes left in the block
    EXPECT_TRUE(StopScan());
    EXPECT_EQ(Imagestore, 0u);
    EXPECT_EQ(finalsize, 0u);
    for (int64_t n : bLineLeftOfBlock)
        EXPECT_EQ(n, 0);
    device.ClearJournal();
    EXPECT_FALSE(ReadScan(nullptr, b, sizeof b));
    EXPECT_EQ(MobuErrCode(), kReadFailure);
    EXPECT_TRUE(device.Commands().empty());
}

TEST_F(MobuScanEngineTest, TerminateDriverStopsARunningScanFirst)
{
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(WaitFor([&] { return ImageReads() >= 3; }));
    EXPECT_TRUE(TerminateDriver());
    EXPECT_EQ(lScanFlag, 0);
    EXPECT_EQ(threadScanImage, 0u);
    EXPECT_EQ(pBlock[0], nullptr);
    const std::vector<Bytes> after = device.Commands();
    EXPECT_EQ(after.back(), kRelease);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(device.Commands().size(), after.size()) << "no traffic after the driver ended";
}

TEST_F(MobuScanEngineTest, AZoomOutsideItsRangeIsLeftOut)
{
    for (float f : {3.0f, 2.5f, 0.0f, -1.0f, std::nanf(""), 0.001f}) {
        SCOPED_TRACE(f);
        tagScanParameter r = ScanRequest(4, 24, 300, kWidth, 200);
        ASSERT_TRUE(SetScanParameter(&r));
        gModelType = 1;
        scale = f;
        ASSERT_TRUE(StartScan());
        EXPECT_EQ(Read(Imagesize, 5000), Page());
        EXPECT_TRUE(StopScan());
    }
}

TEST_F(MobuScanEngineTest, APageShorterThanABlockIsReadToItsEndAndNoFurther)
{
    ASSERT_TRUE(Begin(20));   // 32 device lines
    ASSERT_LT(Imagesize, Buffersize);
    EXPECT_EQ(Read(Imagesize, 777), Page());
    EXPECT_TRUE(StopScan());
    EXPECT_EQ(DeviceCommands(), (std::vector<Bytes>{kReserve, kScan, ImageRead(768 * 32), kRelease}));
}

TEST_F(MobuScanEngineTest, TheStartLogsTheDeviceParameterAndThePage)
{
    ClearLogs();
    ASSERT_TRUE(Begin(100));
    EXPECT_TRUE(StopScan());
    const std::string params = Log(DebugParamFile);
    const size_t io = params.find("IO.ScanParameter.Left = 0\n");
    ASSERT_NE(io, std::string::npos);
    EXPECT_EQ(params.rfind("============ ScanParameter ============", io), params.rfind("\n============", io) + 1);
    EXPECT_NE(params.find("IO.ScanParameter.PixelNum = 256\nIO.ScanParameter.LineNum = 112\n", io), std::string::npos);
    EXPECT_NE(params.find("IO.ScanParameter.ExtScanParam2 = 0x0\n", io), std::string::npos);
    EXPECT_NE(Log(DebugVarFile).find("Resolution = 300, Pixelnum =  256, Linenum =  112, Imagesize = 86016\n"),
              std::string::npos);
}
