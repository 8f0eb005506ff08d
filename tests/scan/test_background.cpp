// The background read: each duplex layout of the device, the side chains, the
// cut to the host's size, and when a kept background is read again.
#include "PrepareRig.h"

#include "scan/CImageProcess.h"
#include "scan/LXDevicePrepare.h"

#include <vector>

using lxsim::Bytes;

namespace {

// Calls GetBackgroundToBuffer against a simulated device that holds a known byte ramp for each
// side. SetUp gives device and host the same small geometry, and a test then changes the duplex
// mode, unit, scan method, width or side chain before the call. The result is checked in
// item.Background, front before rear when both are kept, and the read lengths in the device log
// show how it was fetched. The buffer stays in item between calls, so a test that needs a new read
// clears it or changes something it depends on.
constexpr uint32_t kWidth = 16, kLines = 2, kSide = kWidth * kLines;   // 8-bit device lines

// Side(0x10) runs to 0x2F and Side(0x80) to 0x9F; they share no value, so a misplaced byte shows
// its side and offset.
Bytes Side(uint8_t seed)
{
    Bytes b(kSide);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(seed + i);
    return b;
}

class BackgroundTest : public PrepareRig {
protected:
    void SetUp() override
    {
        PrepareRig::SetUp();
        // A 16-pixel maximum width at the base resolution 300.
        uint8_t* inquiry = scanner->Inquiry().bData;
        // The high byte comes first: 0x01, 0x2C is 300.
        inquiry[16] = 0x01, inquiry[17] = 0x2C;
        inquiry[24] = 0, inquiry[25] = 0, inquiry[26] = kWidth;
        Set(scanner->Device(), 1, kWidth);
        Set(scanner->Host(), 1, kWidth);
        prep.Configure([](lxsim::SimPreparation& p) {
            p.backgroundFront = Side(0x10);
            p.backgroundRear = Side(0x80);
        });
    }
    // These values fix the size of one side: 16 pixels of 8 bits on 2 lines are 32 bytes.
    static void Set(SCANPARAMETER_UNION& p, uint16_t wMethod, int32_t lPixels)
    {
        p.XRes = 300;
        p.ScanMode = 2;
        p.BitsPerPixel = 8;
        p.PixelNum = lPixels;
        p.ScanMethod = wMethod;
        p.byBackgroundLines = kLines;
    }
    // The scanner model and the simulator must agree on the mode. The device always scans both
    // sides here; host method 4 keeps both, 5 only the rear.
    void Duplex(uint32_t dwMode, uint16_t wHostMethod = 4)
    {
        scanner->Device().ScanMethod = 4;
        scanner->Host().ScanMethod = wHostMethod;
        scanner->SetDuplexMode(dwMode);
        prep.Configure([&](lxsim::SimPreparation& p) {
            p.blDuplex = true;
            p.dwDuplexMode = dwMode;
            p.dwUnit = 8;
        });
    }
    // Needs a buffer that holds both sides: side 1 starts at byte 32, past the end of a one-sided
    // background.
    Bytes Part(int iSide) const
    {
        const auto at = item.Background.begin() + iSide * item.dwBackgroundSize;
        return Bytes(at, at + item.dwBackgroundSize);
    }
};

TEST_F(BackgroundTest, DuplexLayouts)
{
    struct Case {
        const char* pszName;
        uint32_t dwMode;
        std::vector<uint32_t> reads;
    } cases[] = {
        {"separate reads", 0, {kSide, kSide}},
        {"side after side", 2, {2 * kSide}},
        {"side after side, mode 5", 5, {2 * kSide}},
        {"interleaved units", 1, {2 * kSide}},
        {"mode without a layout reads as mode 0", 9, {kSide, kSide}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Without this the background kept from the previous case would be reused and no read
        // logged.
        DoClearBackground(item);
        Duplex(c.dwMode);
        // Must match the simulator's dwUnit of 8, or mode 1 would be split at the wrong bytes.
        scanner->dwDeMuxUnit = 8;
        prep.ClearReceived();
        device.ClearLog();
        EXPECT_EQ(GetBackgroundToBuffer(item), 1);
        EXPECT_EQ(ReadLengths(LX_DATATYPE_BACKGROUND), c.reads);
        ASSERT_EQ(item.dwBackgroundSize, kSide);
        EXPECT_EQ(Part(0), Side(0x10));
        EXPECT_EQ(Part(1), Side(0x80));
        EXPECT_FALSE(item.blBackgroundInvalid);
    }
}

TEST_F(BackgroundTest, UnitsInLines)
{
    Duplex(1);
    // Comes after Duplex, which sets the unit to 8. One line is 16 bytes, the same unit the
    // scanner is told as 1 line.
    prep.Configure([](lxsim::SimPreparation& p) { p.dwUnit = kWidth; });
    scanner->bDeMuxKind = 1;   // one line
    scanner->dwDeMuxUnit = 1;
    EXPECT_EQ(GetBackgroundToBuffer(item), 1);
    EXPECT_EQ(Part(0), Side(0x10));
    EXPECT_EQ(Part(1), Side(0x80));
}

TEST_F(BackgroundTest, RearOnlyAndOneSide)
{
    Duplex(0, 5);
    EXPECT_EQ(GetBackgroundToBuffer(item), 1);
    // The rear is the whole buffer here, so it is compared directly and not through Part.
    ASSERT_EQ(item.Background.size(), size_t{kSide});
    EXPECT_EQ(item.Background, Side(0x80));

    DoClearBackground(item);
    scanner->Device().ScanMethod = 1;
    scanner->Host().ScanMethod = 1;
    prep.Configure([](lxsim::SimPreparation& p) { p.blDuplex = false; });
    device.ClearLog();
    EXPECT_EQ(GetBackgroundToBuffer(item), 1);
    EXPECT_EQ(ReadLengths(LX_DATATYPE_BACKGROUND), std::vector<uint32_t>{kSide});
    EXPECT_EQ(item.Background, Side(0x10));
}

// The device reads its full width; a narrower host line keeps the first bytes.
TEST_F(BackgroundTest, DeviceLinesLongerThanTheHostsAreCut)
{
    scanner->Host().PixelNum = kWidth / 2;
    EXPECT_EQ(GetBackgroundToBuffer(item), 1);
    EXPECT_EQ(ReadLengths(LX_DATATYPE_BACKGROUND), std::vector<uint32_t>{kSide});
    ASSERT_EQ(item.dwBackgroundSize, kSide / 2);
    const Bytes front = Side(0x10);
    // The cut counts bytes of the whole side: the host's 2 lines of 8 are 0x10 to 0x1F.
    EXPECT_EQ(item.Background, Bytes(front.begin(), front.begin() + kSide / 2));
}

TEST_F(BackgroundTest, SideChainsShapeTheBackground)
{
    Duplex(0);
    // The list stores this record's address, so it must outlive the test body.
    static const CImageProcess_MirrorParameter mirror = {kWidth, 1};
    scanner->BackgroundList[1] = {{IPStage_HorizontalMirror, &mirror}};
    EXPECT_EQ(GetBackgroundToBuffer(item), 1);
    EXPECT_EQ(Part(0), Side(0x10));
    Bytes rear = Part(1);
    // Each line is mirrored by itself: the first byte is the old sixteenth, 0x8F, and the second
    // line starts with 0x9F.
    EXPECT_EQ(rear[0], 0x80 + kWidth - 1);
    EXPECT_EQ(rear[kWidth], 0x80 + 2 * kWidth - 1);
}

TEST_F(BackgroundTest, KeptUntilSomethingChanges)
{
    // Returns how many background reads one call made; 0 means the kept buffer was used.
    auto reads = [&] {
        device.ClearLog();
        EXPECT_EQ(GetBackgroundToBuffer(item), 1);
        return ReadLengths(LX_DATATYPE_BACKGROUND).size();
    };
    EXPECT_EQ(reads(), 1u);
    EXPECT_EQ(reads(), 0u);
    item.blBackgroundStale = true;
    EXPECT_EQ(reads(), 1u);
    EXPECT_FALSE(item.blBackgroundStale);
    EXPECT_EQ(reads(), 0u);
    // The size in bytes stays the same, so it is the resolution alone that forces the read.
    scanner->Host().XRes = 200;
    EXPECT_EQ(reads(), 1u);
    EXPECT_EQ(reads(), 0u);

    // A failed read gives a zero background that the next job reads again.
    prep.Configure([](lxsim::SimPreparation& p) { p.backgroundFront = Side(0x40); });
    item.blBackgroundStale = true;
    lxsim::SimFault f;
    f.kind = lxsim::SimFaultKind::CheckCondition;
    f.bOpcode = 0xA8;
    f.iDataType = LX_DATATYPE_BACKGROUND;
    f.sense = lxsim::SimSense::Code(4, 0x4400);
    device.InjectFault(f);
    // The failed command is still logged, and the call still returns 1, so only
    // blBackgroundInvalid tells the job.
    EXPECT_EQ(reads(), 1u);
    EXPECT_TRUE(item.blBackgroundInvalid);
    EXPECT_EQ(item.Background, Bytes(kSide, 0));
    EXPECT_EQ(reads(), 1u);
    EXPECT_FALSE(item.blBackgroundInvalid);
    EXPECT_EQ(item.Background, Side(0x40));

    // One-bit modes read nothing; the kept buffer stays.
    scanner->Host().ScanMode = 0;
    EXPECT_EQ(reads(), 0u);
    EXPECT_EQ(item.Background, Side(0x40));
}

} // namespace
