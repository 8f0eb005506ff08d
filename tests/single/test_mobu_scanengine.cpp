// The scan engine in the test's process against the emulated scanner: the
// worker, its ring of 64 blocks and the host's reads, with the two waits
// shortened through the seam where a test needs them to end.
#include "MobuScanTest.h"

#include "single/MobuScanSeams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <cmath>
#include <thread>

namespace {

using lxsim::Bytes;
using namespace std::chrono_literals;

constexpr uint16_t kWidth = 256;          // the device line: 768 bytes, blocks of 36,864
// 48 device lines of 768 bytes, the size of one ring block and of one full READ.
constexpr uint32_t kBlockBytes = 768 * 48;
constexpr uint16_t kLongPage = 3200;      // 3212 device lines: 67 blocks, the last in part
constexpr uint32_t kBusy = 2000;
constexpr uint32_t kReadFailure = 157;
constexpr uint32_t kCancelled = 159;
constexpr uint32_t kNoMemory = 2006;
constexpr uint32_t kWorkBufferFailure = 152;

// Runs the engine against the emulated device with three views on it: the bytes ReadScan returns,
// the journal of commands the device received, and the engine's own globals. The worker runs on a
// thread of its own, so tests wait for what the device has seen before they check. Seams and
// globals outlast a test, which is why TearDown resets them.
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
        // A test that failed halfway may leave its worker running; it has to end before the seams
        // and globals beneath it change.
        if (lScanFlag)
            StopScan();
        MobuSeamSetScanWait(0);
        MobuSeamFailScanAllocation(0);
        MobuSeamSetWorkerStart(nullptr);
        gModelType = 0;
        scale = 1.0f;
        MobuScanTest::TearDown();
    }
    // A colour page of the device's full width at 300 dpi, started.
    bool Begin(uint16_t wLines = kLongPage)
    {
        // The device delivers more lines than the request names: 100 become 112, 20 become 32 and
        // 3200 become 3212. Expected sizes in the tests use the larger count.
        tagScanParameter r = ScanRequest(4, 24, 300, kWidth, wLines);
        // A non-fatal check, because the fatal ones need a function that returns void.
        EXPECT_TRUE(SetScanParameter(&r)) << MobuErrCode();
        // Cleared between the two calls, so the journal of a started scan begins with RESERVE
        // UNIT.
        device.ClearJournal();
        return StartScan();
    }
    // Renders the page from the size the device was given, so it is meaningful only after a window
    // has been set.
    Bytes Page() const { return lxsim::SimClassicPage::Render(page.Size()); }
    // Waits for an event of the device thread, not for a time.
    template <class Pred>
    static bool WaitFor(Pred pred)
    {
        for (int i = 0; i < 4000 && !pred(); ++i)
            std::this_thread::sleep_for(5ms);
        return pred();
    }
    // Returns fewer bytes than asked when a call fails, without the failing call's part, and
    // leaves the error code for the caller to check.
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
// Differs from kRelease only in the sixth byte, which is 3 after a cancel.
const Bytes kReleaseCancelled = {0x17, 0, 0, 0, 0, 3, 0, 0, 0, 0};
const Bytes kSense = {0x03, 0, 0, 0, 22, 0, 0, 0, 0, 0};

Bytes ImageRead(uint32_t n)
{
    // The length takes three bytes, highest first: 36,864 is 0x9000 and goes out as 00 90 00.
    return {0x28, 0, 0, 0, 0x0A, 0x0D, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0};
}

} // namespace

TEST_F(MobuScanEngineTest, APausingHostFillsTheRingAndLosesNothing)
{
    ASSERT_TRUE(Begin());
    EXPECT_EQ(Imagesize, 768u * 3212);
    EXPECT_EQ(Buffersize, kBlockBytes);
    ASSERT_TRUE(WaitFor([&] { return ImageReads() >= 64; }));
    // Reaching 64 does not show that the worker stops there; the pause gives it time for a 65th
    // READ if it were to make one.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ImageReads(), 64u) << "the worker waits for a free block";

    // 4097 does not divide the block size, so requests cross from one block into the next.
    EXPECT_EQ(Read(Imagesize, 4097), Page());
    EXPECT_TRUE(StopScan());
    std::vector<Bytes> want = {kReserve, kScan};
    for (int i = 0; i < 66; ++i)
        want.push_back(ImageRead(kBlockBytes));
    // 2,466,816 bytes less 66 full blocks leave 33,792, which is 44 lines.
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
        // The first k image READs go through and the next one fails, so k = 0 tests a page that
        // fails before its first block.
        fault.dwSkip = k;
        fault.sense = lxsim::SimClassicSense::Code(4, 0x4401);
        device.InjectFault(fault);
        ASSERT_TRUE(Begin());
        // Requests of exactly one block make the failing call start on a block boundary, so the
        // result is whole blocks.
        const Bytes got = Read(Imagesize, kBlockBytes);
        EXPECT_EQ(MobuErrCode(), kReadFailure);
        ASSERT_EQ(got.size(), k * kBlockBytes);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), Page().begin()));
        // The worker ended at the failure: no retry at top priority.
        std::vector<Bytes> want = {kReserve, kScan};
        // Runs to k inclusive: the k good READs and the refused one, which REQUEST SENSE must
        // follow at once.
        for (uint32_t i = 0; i <= k; ++i)
            want.push_back(ImageRead(kBlockBytes));
        want.push_back(kSense);
        EXPECT_EQ(DeviceCommands(), want);
        // The scan stays active until StopScan: the bracket stays shut.
        EXPECT_FALSE(StartScan());
        EXPECT_EQ(MobuErrCode(), kBusy);
        EXPECT_FALSE(ReadScan(nullptr, pBlockbuffer, 1));
        EXPECT_EQ(MobuErrCode(), kReadFailure);
        // A read failure is reported through ReadScan; StopScan itself still succeeds and sends
        // the ordinary release.
        EXPECT_TRUE(StopScan());
        EXPECT_EQ(LastCommand(), kRelease);
    }
}

TEST_F(MobuScanEngineTest, BothWaitsEndAfterTheirTime)
{
    // 200 ms for the worker's wait for a free block as well as for the host's wait for a filled
    // one.
    MobuSeamSetScanWait(200);
    // A host that stops reading: the worker gives up, the published blocks still come out.
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(WaitFor([&] { return ImageReads() >= 64; }));
    // Three times the shortened wait, so the worker has given up before the host starts reading
    // again.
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
    // A zero handle shows that the worker was joined and not just told to stop.
    EXPECT_EQ(threadScanImage, 0u);
    EXPECT_EQ(LastCommand(), kRelease);
}

TEST_F(MobuScanEngineTest, CancelSecondStartAndALateCancel)
{
    ASSERT_TRUE(Begin(100));
    // 112 device lines in blocks of 48 make three READs, the last in part. The cancel then meets a
    // worker with nothing left to read and must still count.
    ASSERT_TRUE(WaitFor([&] { return ImageReads() == 3; }));   // the whole page: the worker has ended
    EXPECT_TRUE(DoCancel());
    const size_t before = device.Commands().size();
    EXPECT_FALSE(StartScan());
    EXPECT_EQ(MobuErrCode(), kBusy);
    EXPECT_EQ(device.Commands().size(), before) << "a second start sends nothing";
    EXPECT_FALSE(StopScan());
    EXPECT_EQ(MobuErrCode(), kCancelled);
    EXPECT_EQ(LastCommand(), kReleaseCancelled);
    // StopScan uses up the cancel, so it is not reported a second time.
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
        int16_t iOpcode;   // of the refused command; -1: the worker does not start
        std::vector<Bytes> commands;
        uint32_t dwCode;
    };
    // The commands show how far each start came. The unit is released only if it was reserved, and
    // REQUEST SENSE follows only a refusal by the device, not a worker that failed to start.
    const Case cases[] = {
        {"SCAN refused", 0x1B, {kReserve, kScan, kSense, kRelease}, 3003},
        {"RESERVE UNIT refused", 0x16, {kReserve, kSense}, 3003},
        {"no worker", -1, {kReserve, kScan, kRelease}, 2999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        lxsim::SimClassicFault fault;
        fault.iOpcode = c.iOpcode;
        fault.sense = lxsim::SimClassicSense::Code(4, 0x4401);
        if (c.iOpcode >= 0)
            device.InjectFault(fault);
        else
            MobuSeamSetWorkerStart([](LXTHREAD*, LxThreadProc, void*, unsigned long*) { return false; });
        EXPECT_FALSE(Begin(100));
        // Taken back at once, because the same pass then starts a scan that needs its worker.
        MobuSeamSetWorkerStart(nullptr);
        EXPECT_EQ(MobuErrCode(), c.dwCode);
        EXPECT_EQ(DeviceCommands(), c.commands);
        EXPECT_EQ(lScanFlag, 0);
        EXPECT_EQ(blThread, 0);
        EXPECT_EQ(threadScanImage, 0u);
        EXPECT_EQ(pBlockbuffer, nullptr);
        // The first and last allocations of a start stand for the rest: no block may remain from
        // the failed one.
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
    // The refused null buffer must not have ended the scan. Reading only 16 bytes leaves most of
    // the block unread, so StopScan has counters to reset.
    EXPECT_TRUE(ReadScan(nullptr, b, sizeof b));   // bytes left in the block
    EXPECT_TRUE(StopScan());
    EXPECT_EQ(Imagestore, 0u);
    EXPECT_EQ(finalsize, 0u);
    for (int64_t n : bLineLeftOfBlock)
        EXPECT_EQ(n, 0);
    device.ClearJournal();
    EXPECT_FALSE(ReadScan(nullptr, b, sizeof b));
    EXPECT_EQ(MobuErrCode(), kReadFailure);
    // A read after the scan is refused from the engine's own state, without asking the device.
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
    // Taken after TerminateDriver returned, so a command sent by a worker still alive would raise
    // the count during the pause below.
    const std::vector<Bytes> after = device.Commands();
    EXPECT_EQ(after.back(), kRelease);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(device.Commands().size(), after.size()) << "no traffic after the driver ended";
}

TEST_F(MobuScanEngineTest, AZoomOutsideItsRangeIsLeftOut)
{
    // Values above 2, zero, negative and not a number. 0.001 lies above zero, but 256 * 0.001 *
    // 0.25 rounds down to a width of 0 pixels.
    for (float f : {3.0f, 2.5f, 0.0f, -1.0f, std::nanf(""), 0.001f}) {
        SCOPED_TRACE(f);
        tagScanParameter r = ScanRequest(4, 24, 300, kWidth, 200);
        ASSERT_TRUE(SetScanParameter(&r));
        gModelType = 1;
        // Set after SetScanParameter and before StartScan, the same order in which the host sets
        // the zoom.
        scale = f;
        ASSERT_TRUE(StartScan());
        EXPECT_EQ(Read(Imagesize, 5000), Page());
        EXPECT_TRUE(StopScan());
    }
}

TEST_F(MobuScanEngineTest, APageShorterThanABlockIsReadToItsEndAndNoFurther)
{
    // 32 lines of 768 bytes are 24,576, less than one block, so the only READ must ask for that
    // much and not for a full block.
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
    // The last heading before the Left line must be this one. The added 1 steps over the line end
    // that the second search includes.
    EXPECT_EQ(params.rfind("============ ScanParameter ============", io), params.rfind("\n============", io) + 1);
    EXPECT_NE(params.find("IO.ScanParameter.PixelNum = 256\nIO.ScanParameter.LineNum = 112\n", io), std::string::npos);
    EXPECT_NE(params.find("IO.ScanParameter.ExtScanParam2 = 0x0\n", io), std::string::npos);
    // 256 pixels of 3 bytes on 112 lines are 86,016, the size in device lines and not in the 100
    // requested.
    EXPECT_NE(Log(DebugVarFile).find("Resolution = 300, Pixelnum =  256, Linenum =  112, Imagesize = 86016\n"),
              std::string::npos);
}

TEST_F(MobuScanEngineTest, AStartWithoutItsBuffersFailsBeforeTheDeviceHearsOfIt)
{
    // The work buffer, the zoom's buffer, the first and the last ring block.
    for (uint32_t n : {1u, 2u, 3u, 66u}) {
        SCOPED_TRACE(n);
        tagScanParameter r = ScanRequest(4, 24, 300, kWidth, 100);
        ASSERT_TRUE(SetScanParameter(&r));
        device.ClearJournal();
        MobuSeamFailScanAllocation(n);
        // Cleared so that the code checked below can come only from this start.
        MobuSetErrCode(0);
        EXPECT_FALSE(StartScan());
        EXPECT_EQ(MobuErrCode(), kNoMemory);
        EXPECT_TRUE(DeviceCommands().empty()) << "no RESERVE UNIT for a scan that cannot run";
        EXPECT_EQ(lScanFlag, 0);
        EXPECT_EQ(threadScanImage, 0u);
        EXPECT_EQ(pBlockbuffer, nullptr);
        EXPECT_EQ(m_blockbuffer, nullptr);
        EXPECT_EQ(pBlock[0], nullptr);
        EXPECT_EQ(pBlock[63], nullptr);
        // The bracket is open again and the next scan runs.
        MobuSeamFailScanAllocation(0);
        ASSERT_TRUE(StartScan());
        EXPECT_EQ(Read(Imagesize, 4097), Page());
        EXPECT_TRUE(StopScan());
    }
}

TEST_F(MobuScanEngineTest, AReadWithoutItsWorkBufferFailsAndHandsOutNothingOfThatPage)
{
    // 150 dpi: each block is scaled into a buffer of its own, 24 lines of 384 bytes.
    constexpr uint32_t kHostBlock = 24 * 384;
    constexpr uint16_t kLines = 200;
    tagScanParameter r = ScanRequest(4, 24, 150, kWidth / 2, kLines);
    ASSERT_TRUE(SetScanParameter(&r));
    ASSERT_TRUE(StartScan());
    Bytes b(2 * kHostBlock);
    // Loads block 1 and takes 100 of its 9216 bytes. The 9116 left are fewer than the next
    // request, which therefore has to fetch block 2.
    ASSERT_TRUE(ReadScan(nullptr, b.data(), 100));
    // Armed only now, so the first block still gets its buffer and the next allocation is the one
    // that fails.
    MobuSeamFailScanAllocation(1);
    EXPECT_FALSE(ReadScan(nullptr, b.data(), kHostBlock));   // the rest of block 1 and then block 2
    EXPECT_EQ(MobuErrCode(), kWorkBufferFailure);
    // The page has a gap: neither block 2's unscaled bytes nor block 3 come out as if nothing happened.
    MobuSetErrCode(0);
    EXPECT_FALSE(ReadScan(nullptr, b.data(), 1));
    EXPECT_EQ(MobuErrCode(), kWorkBufferFailure);
    EXPECT_TRUE(StopScan());

    // The next page reads whole.
    ASSERT_TRUE(SetScanParameter(&r));
    ASSERT_TRUE(StartScan());
    Bytes page(384 * kLines);
    EXPECT_TRUE(ReadScan(nullptr, page.data(), uint32_t(page.size()))) << MobuErrCode();
    EXPECT_TRUE(StopScan());
}

TEST_F(MobuScanEngineTest, TheScanCallsLogTheirLinesAndTheWorkerDumpsThePageItRead)
{
    // Level 7 is the lowest at which the raw page is dumped; the call lines appear at lower levels
    // too.
    dir.Write("Debug.conf", "DebugLevel 7\nSavePath " + dir.path() + "/\n");
    ASSERT_TRUE(DebugInitialize());
    // The lines of the scan calls alone, without the command layer's between them.
    auto calls = [this] {
        std::vector<std::string> v;
        std::istringstream in(Log());
        for (std::string line; std::getline(in, line);)
            for (const char* psz : {" : SetScanParameter :", " : SetGammaTable :", " : StartScan :", " : ReadScan :",
                                    " : GetOriginalData :", " : StopScan :", " : DoCancel :"})
                if (line.find(psz) != std::string::npos)
                    v.push_back(line);
        return v;
    };
    unsigned char table[256] = {};
    // The second request is the shorter one, so bytes left over from the first dump would show in
    // the comparison at the end.
    for (uint16_t wLines : {20, 16}) {
        SCOPED_TRACE(wLines);
        ClearLogs();
        tagScanParameter r = ScanRequest(4, 24, 300, kWidth, wLines);
        ASSERT_TRUE(SetScanParameter(&r));
        ASSERT_TRUE(SetGammaTable(table, 1));
        ASSERT_TRUE(StartScan());
        const uint32_t dwPage = Imagesize;
        // The first read fetches the block, the second takes the rest of it. That is why
        // GetOriginalData appears once in the expected lines.
        EXPECT_EQ(Read(100, 100).size(), 100u);
        EXPECT_EQ(Read(dwPage - 100, dwPage).size(), dwPage - 100);
        EXPECT_TRUE(DoCancel());
        EXPECT_FALSE(StopScan());
        // Refused after the scan has ended, but still logged, with 0 as its result. The table only
        // serves as a destination here.
        EXPECT_FALSE(ReadScan(nullptr, table, 1));
        const std::string rest = std::to_string(dwPage - 100);
        EXPECT_EQ(calls(), (std::vector<std::string>{
                               "In   0 : SetScanParameter :", "Out  1 : SetScanParameter :",
                               "In   0 : SetGammaTable :", "Out  1 : SetGammaTable :",
                               "In   0 : StartScan :", "Out  1 : StartScan :",
                               "In   0 : ReadScan :", "In   0 : GetOriginalData :", "Out  1 : GetOriginalData :",
                               "Out  1 : ReadScan : 100",
                               "In   0 : ReadScan :", "Out  1 : ReadScan : " + rest,
                               "In   0 : DoCancel :", "Out  1 : DoCancel :",
                               "In   0 : StopScan :", "Out  0 : StopScan :",
                               "In   0 : ReadScan :", "Out  0 : ReadScan :"}));
        // The worker's own log, one READ for the page, and the page as it came from the device.
        const std::string remain = std::to_string(dwPage);
        // 524288 is 0x80000, the READ size that the fixture's inquiry allows. The page is smaller,
        // so one READ finishes it.
        EXPECT_EQ(Log(DebugImageThread), "In   0 : ScanImageThread :\nScanImageThread : Read image 524288 bytes remain " +
                                             remain + " bytes\nOut  1 : ScanImageThread :\n");
        // The log is compared as a whole, so the second pass must not find the first one's lines
        // in it.
        std::remove((dir / DebugImageThread).c_str());
        const std::string raw = TestDir::Read(dir / DebugRawImageFile);
        EXPECT_EQ(Bytes(raw.begin(), raw.end()), Page()) << "each scan starts a new dump";
    }
}

TEST_F(MobuScanEngineTest, WhileAPageScansTheParameterCallsAreRefusedAndChangeNothingOfIt)
{
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(WaitFor([&] { return ImageReads() >= 64; }));   // the ring is full: the worker waits
    const size_t before = device.Commands().size();
    // A copy of the driver's parameters, compared byte by byte after the refused calls.
    const tagScanParameter kept = NewParam;
    // Differs from the running page in mode, depth, resolution and size, so even a partly stored
    // request would show.
    tagScanParameter lineart = ScanRequest(0, 1, 200, 1600, 100);
    unsigned char table[256] = {};
    MobuSetErrCode(0);
    EXPECT_FALSE(SetScanParameter(&lineart));
    EXPECT_EQ(MobuErrCode(), kBusy);
    // Cleared again, so the second busy code is SetGammaTable's own.
    MobuSetErrCode(0);
    EXPECT_FALSE(SetGammaTable(table, 0));
    EXPECT_EQ(MobuErrCode(), kBusy);
    EXPECT_EQ(device.Commands().size(), before) << "nothing beside the worker's READs";
    EXPECT_EQ(std::memcmp(&NewParam, &kept, sizeof kept), 0);
    // Draining the ring also lets the waiting worker go on, so the blocks read after the refusals
    // are compared too.
    EXPECT_EQ(Read(Imagesize, 65536), Page()) << "the page is read as it was asked for";
    EXPECT_TRUE(StopScan());
}
