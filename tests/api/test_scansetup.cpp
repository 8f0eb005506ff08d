// Setting up a scan against the simulated scanner: the scan parameter and its
// check, hardware image processing, gamma tables, image information, the
// paper sensor and release, and the image-send family.
#include "DriverTest.h"

#include "core/CLLDMemoryManager.h"
#include "core/LXScanSetup.h"
#include "core/lxstatus.h"
#include "device/models/CRook_OneStackOfPaperPerJob.h"
#include "support/LogCapture.h"

#include <cstring>
#include <memory>

using lxsim::Bytes;

namespace {

// A colour feeder scan the default simulated scanner accepts, with a distinct
// value in every field.
SCANPARAMETER_UNION DistinctRecord()
{
    SCANPARAMETER_UNION p;
    uint8_t* b = reinterpret_cast<uint8_t*>(&p);
    // The record is 116 bytes long, so the filling runs from 0x80 to 0xF3 without repeating. Bytes
    // not set below keep it, and a copy that drops or moves one of them is noticed.
    for (size_t i = 0; i < sizeof p; ++i)
        b[i] = static_cast<uint8_t>(0x80 + i);
    p.Version = 200;
    p.Size = sizeof p;
    p.BaseRes = 300;
    p.Left = 11;
    p.Top = 22;
    p.Width = 2400;
    p.Length = 3300;
    p.XRes = 300;
    // Different from XRes, which the fixture's bXYDiffer setting allows. 3300 * 200 / 300 gives
    // the 2200 lines below.
    p.YRes = 200;
    p.PixelNum = 2398;
    p.LineNum = 2200;
    // Three bytes per pixel give 7194; two more bring the line to 7196, a multiple of four.
    p.BytesPerLine = 2398 * 3 + 2;
    p.ScanMode = 4;
    p.ScanMethod = 1;
    p.Compression = 3;
    p.BitsPerPixel = 24;
    p.SpeedMode = 1;
    p.Contrast = -5;
    p.Brightness = 7;
    p.DitherIndex = 2;
    p.Highlight = 250;
    p.Shadow = 5;
    p.ColorFilter = 3;
    p.Invert = 1;
    p.CtrlMode = 0x0506;
    p.CacheMode = 0x59;
    p.ExtParam0 = 0x12345670;   // eject direction 0
    return p;
}

class ScanSetupTest : public DriverTest {
protected:
    void SetUp() override
    {
        // Set before the base class starts up, so the simulated device has it from the beginning.
        // Tests that change the profile later must call ApplyTo themselves.
        profile.bXYDiffer = 1;
        DriverTest::SetUp();
    }

    // Returns a copy of what the scanner object holds, which may differ from what the host passed
    // in.
    SCANPARAMETER_UNION Stored(uint32_t dwHandle) const
    {
        SCANPARAMETER_UNION p;
        Item(dwHandle).pScanner->GetAPScanParameter(&p);
        return p;
    }
};

// Compares every byte, including those that DistinctRecord leaves at their filling, so the whole
// record must survive storage.
bool SameRecord(const SCANPARAMETER_UNION& a, const SCANPARAMETER_UNION& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

// Three outcomes: an accepted record is stored, a refused one leaves the earlier record in place,
// and one given during a job returns 0 but is not stored.
TEST_F(ScanSetupTest, ParameterStoredOnlyWhenAcceptedAndNeverDuringAJob)
{
    uint32_t h = StartAndOpen();
    const SCANPARAMETER_UNION first = DistinctRecord();
    ASSERT_EQ(LXSetParameter(kTestCtrlId, &h, &first), 0);
    EXPECT_TRUE(SameRecord(Stored(h), first));
    // The unary plus makes a promoted copy of the field, so the macro refers to a temporary and
    // not to the record's own storage.
    EXPECT_EQ(+Stored(h).CtrlMode, 0x0506);
    EXPECT_EQ(+Stored(h).CacheMode, 0x59);
    EXPECT_TRUE(Transcript().empty());

    SCANPARAMETER_UNION other = first;
    // Only version 200 is taken. The record is copied anew before the next change, so each refusal
    // has a single cause.
    other.Version = 199;
    EXPECT_EQ(LXSetParameter(kTestCtrlId, &h, &other), LX_ERR_PARAMETER);
    other = first;
    other.ScanMethod = 6;   // refused by the check
    EXPECT_EQ(LXSetParameter(kTestCtrlId, &h, &other), LX_ERR_PARAMETER);
    EXPECT_TRUE(SameRecord(Stored(h), first));

    // The job is simulated by its flag alone. The call reports success, so a host cannot tell from
    // the result that the new resolution was ignored.
    Item(h).blJobRunning = true;
    other = first;
    other.XRes = 200;
    EXPECT_EQ(LXSetParameter(kTestCtrlId, &h, &other), 0);
    EXPECT_TRUE(SameRecord(Stored(h), first));
    Item(h).blJobRunning = false;

    uint32_t dwUnknown = 99;
    EXPECT_EQ(LXSetParameter(kTestCtrlId, &dwUnknown, &first), LX_ERR_NO_DEVICE);
    EXPECT_EQ(LXSetParameter(kTestCtrlId, &h, nullptr), LX_ERR_PARAMETER);
}

// The mode passes the check but is stored under another value, and later steps see only that one.
TEST_F(ScanSetupTest, UltravioletAndInfraredIsStoredAsInfraredAndUltraviolet)
{
    // Offers the light sources this mode needs. The profile is applied again because the fixture
    // has already set up the device.
    profile.wLightSources = 0x3000;
    profile.ApplyTo(device);
    LogCapture log;
    uint32_t h = StartAndOpen();
    SCANPARAMETER_UNION p = DistinctRecord();
    p.ScanMode = 0x8000007;
    p.BitsPerPixel = 8;
    ASSERT_EQ(LXSetParameter(kTestCtrlId, &h, &p), 0);
    // The stored value is compared, not the host's. The dump prints 0x09000006 too, so it is made
    // after the replacement.
    EXPECT_EQ(+Stored(h).ScanMode, 0x9000006u);
    EXPECT_TRUE(log.Contains("Set UV+IR as IR+UV !!"));
    EXPECT_TRUE(log.Contains("AP.ScanParameter.ScanMode = 0x09000006"));
    EXPECT_TRUE(log.Contains("AP.ScanParameter.Size    = 116"));
    EXPECT_TRUE(log.Contains("AP.ScanParameter.Compression = 0x0003"));
    EXPECT_TRUE(log.Contains("AP.ScanParameter.CtrlMode = 0x0506"));
}

TEST_F(ScanSetupTest, TheHostsSizeFieldOnlyCutsTheDump)
{
    LogCapture log;
    uint32_t h = StartAndOpen();
    // Exactly the record: a dump past it reads outside the allocation.
    auto p = std::make_unique<SCANPARAMETER_UNION>(DistinctRecord());
    p->Size = 0xFFFF;
    // Marks where this call's messages begin, so that lines logged while opening are not counted.
    const size_t nBefore = log.Messages().size();
    ASSERT_EQ(LXSetParameter(kTestCtrlId, &h, p.get()), 0);
    const std::vector<std::string> lines = log.Messages();
    std::vector<std::string> dump;
    // A dump line has four digits of offset and then " : ", which tells it from the other
    // messages.
    for (size_t i = nBefore; i < lines.size(); ++i)
        if (lines[i].size() > 7 && lines[i].compare(4, 3, " : ") == 0)
            dump.push_back(lines[i]);
    // At 16 bytes a line, 116 bytes take seven full lines and one of four, the last starting at
    // 0x70 = 112. The 65535 claimed by the host has no effect on that.
    ASSERT_EQ(dump.size(), 8u);
    EXPECT_EQ(dump.back(), "0070 : f0 f1 f2 f3 ");
    // A size smaller than the record is accepted as well.
    p->Size = 4;
    ASSERT_EQ(LXSetParameter(kTestCtrlId, &h, p.get()), 0);
}

// Follows one value, BlurLevel, through the calls to show which side each of them changes. The
// other fields serve the log and the deformation check.
TEST_F(ScanSetupTest, HardwareProcessSides)
{
    LogCapture log;
    uint32_t h = StartAndOpen();
    HWIMAGEPROCPARAMETER_UNION p{};
    p.Version = 200;
    p.Size = sizeof p;
    // 0x85 is the sign bit plus 5 and is logged as -5, while 0x05 is logged as 5. The high byte,
    // 01 in both, does not show in the number.
    p.CropDeskewMarginBottom = 0x0185;   // low byte: sign bit, magnitude 5
    p.CropDeskewMarginTop = 0x0105;
    EXPECT_EQ(LXSetHWProcess(kTestCtrlId, &h, &p, 0), LX_ERR_PARAMETER);   // the device does not process
    // Switches the capability on directly in the item, so the same call that was just refused now
    // goes through.
    Item(h).blASICImageProcess = 1;
    CScanner& scanner = *Item(h).pScanner;
    // The getter counts sides differently from the setter: here 0 is the front and 1 the rear,
    // while LXSetHWProcess takes 0 for both, 1 for the front and 2 for the rear.
    auto sides = [&] {
        HWIMAGEPROCPARAMETER_UNION front, rear;
        scanner.GetAPHWImageProcParm(&front, 0);
        scanner.GetAPHWImageProcParm(&rear, 1);
        return std::make_pair(+front.BlurLevel, +rear.BlurLevel);
    };
    p.BlurLevel = 1;
    ASSERT_EQ(LXSetHWProcess(kTestCtrlId, &h, &p, 0), 0);
    EXPECT_EQ(sides(), std::make_pair(1, 1));
    EXPECT_TRUE(log.Contains("AP.HWImageProcParam.BlurLevel              = 1"));
    EXPECT_TRUE(log.Contains("AP.HWImageProcParam.CropDeskewMarginBottom = -5"));
    EXPECT_TRUE(log.Contains("AP.HWImageProcParam.CropDeskewMarginTop    = 5"));
    EXPECT_TRUE(log.Contains("Turn on HW image process"));
    EXPECT_TRUE(scanner.IsHWImageProcGiven());
    EXPECT_FALSE(scanner.IsImageMayDeform());
    p.BlurLevel = 2;
    // Only the rear changes and the front keeps the 1 of the call before. The call after it does
    // the reverse.
    ASSERT_EQ(LXSetHWProcess(kTestCtrlId, &h, &p, 2), 0);
    EXPECT_EQ(sides(), std::make_pair(1, 2));
    p.BlurLevel = 3;
    // Rotation is what makes the image count as possibly deformed; giving it for the front alone
    // is enough.
    p.Rotate = 1;
    ASSERT_EQ(LXSetHWProcess(kTestCtrlId, &h, &p, 1), 0);
    EXPECT_EQ(sides(), std::make_pair(3, 2));
    EXPECT_TRUE(scanner.IsImageMayDeform());
    EXPECT_EQ(LXSetHWProcess(kTestCtrlId, &h, &p, 3), LX_ERR_PARAMETER);
    p.Version = 100;
    EXPECT_EQ(LXSetHWProcess(kTestCtrlId, &h, &p, 0), LX_ERR_PARAMETER);

    p.Version = 200;
    // As with the scan parameter, a call during a job returns 0 and changes nothing: the 9 does
    // not appear on either side.
    p.BlurLevel = 9;
    Item(h).blJobRunning = true;
    EXPECT_EQ(LXSetHWProcess(kTestCtrlId, &h, &p, 0), 0);
    EXPECT_EQ(sides(), std::make_pair(3, 2));
    Item(h).blJobRunning = false;
    EXPECT_TRUE(Transcript().empty());
}

TEST_F(ScanSetupTest, GammaTablesByHeadAndFilter)
{
    uint32_t h = StartAndOpen();
    CScannerManagerScannerItem& item = Item(h);
    // A copy of the tables as they were after opening, used to reset each case and to find which
    // tables a call changed.
    const std::vector<uint8_t> identity = item.Gamma;
    // A stride covers the four tables of one head, so a quarter of it is the size of one table.
    const uint32_t dwSize = item.wGammaStride / 4;
    ASSERT_EQ(dwSize, 256u);
    // Which of the eight tables (head 1: 0-3, head 2: 4-7) a call changes.
    struct Case {
        uint32_t dwHead, dwFilter;
        std::vector<int> changed;
        long lRet;
    } cases[] = {
        {0, 0, {1, 2, 3, 5, 6, 7}, 0}, {0, 2, {2, 6}, 0}, {1, 0, {0}, 0}, {2, 3, {7}, 0},
        {3, 1, {}, LX_ERR_PARAMETER},  {0, 4, {}, LX_ERR_PARAMETER},   {1, 4, {}, LX_ERR_PARAMETER},
    };
    std::vector<uint8_t> table(dwSize);
    for (uint32_t i = 0; i < dwSize; ++i)
        table[i] = static_cast<uint8_t>(255 - i);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dwHead << "/" << c.dwFilter);
        // Both the tables and the flag are reset, so the changes found below belong to this case
        // only.
        item.Gamma = identity;
        item.blBackgroundStale = false;
        EXPECT_EQ(LXSetGamma(kTestCtrlId, &h, table.data(), dwSize, 8, c.dwFilter, c.dwHead), c.lRet);
        std::vector<int> changed;
        for (int t = 0; t < 8; ++t)
            if (std::memcmp(&item.Gamma[t * dwSize], &identity[t * dwSize], dwSize) != 0)
                changed.push_back(t);
        EXPECT_EQ(changed, c.changed);
        // The background counts as stale exactly when a table was changed. A refused call must
        // leave the flag clear.
        EXPECT_EQ(item.blBackgroundStale.load(), !c.changed.empty());
    }

    // The same table again changes nothing; a different one during a job is not stored.
    item.Gamma = identity;
    item.blBackgroundStale = false;
    // Calls the inner function on the item itself, past the export. Storing equal values must not
    // mark the background as stale.
    EXPECT_EQ(IntenalSetGamma(item, identity.data(), dwSize, 8, 1, 1), 0);
    EXPECT_FALSE(item.blBackgroundStale.load());
    item.blJobRunning = true;
    EXPECT_EQ(IntenalSetGamma(item, table.data(), dwSize, 8, 1, 1), 0);
    EXPECT_EQ(item.Gamma, identity);
    item.blJobRunning = false;

    // An 8-bit device takes only tables of its size.
    EXPECT_EQ(LXSetGamma(kTestCtrlId, &h, table.data(), 128, 8, 1, 1), LX_ERR_PARAMETER);
    EXPECT_EQ(item.Gamma, identity);
}

// A device with 512-byte tables has 256 entries of two bytes, and the host may still give one byte
// for each entry.
TEST_F(ScanSetupTest, SixteenBitGammaFromEightBitValues)
{
    profile.blGamma512 = true;
    profile.ApplyTo(device);
    uint32_t h = StartAndOpen();
    CScannerManagerScannerItem& item = Item(h);
    ASSERT_EQ(item.wGammaStride / 4, 512u);
    // More than the 256 values needed; the 44 beyond them are ignored.
    std::vector<uint8_t> host(300);
    for (size_t i = 0; i < host.size(); ++i)
        host[i] = static_cast<uint8_t>(i * 3);
    ASSERT_EQ(LXSetGamma(kTestCtrlId, &h, host.data(), 300, 8, 2, 2), 0);
    // Head 2 starts one stride in, at 2048, and its table 2 lies 2 * 512 further, at 3072.
    const uint8_t* t = &item.Gamma[item.wGammaStride + 2 * 512];
    for (uint32_t i = 0; i < 256; ++i) {
        // Each host value goes into the second byte of its entry with zero before it: the value 3
        // at index 1 becomes 00 03 at bytes 2 and 3.
        ASSERT_EQ(t[2 * i], 0) << i;
        ASSERT_EQ(t[2 * i + 1], host[i]) << i;
    }
    // Fewer bytes than entries is refused; a table of the device's size is taken as it is.
    EXPECT_EQ(LXSetGamma(kTestCtrlId, &h, host.data(), 255, 8, 2, 2), LX_ERR_PARAMETER);
    std::vector<uint8_t> full(512, 0x5A);
    ASSERT_EQ(LXSetGamma(kTestCtrlId, &h, full.data(), 512, 16, 1, 1), 0);
    // First and last byte of table 1 on head 1, which covers 512 to 1023.
    EXPECT_EQ(item.Gamma[512], 0x5A);
    EXPECT_EQ(item.Gamma[1023], 0x5A);
}

// Puts a page's information into the item by hand and asks for it through the export, once for
// every mode bit and for two values that match none.
TEST_F(ScanSetupTest, ImageInformationOfTheLastPage)
{
    LogCapture log;
    uint32_t h = StartAndOpen();
    // The device gives the mode as a single bit and the host gets a small number: 16 becomes 2 and
    // 1024 becomes 6. Values that are no known bit, such as 3 or 4096, give 0 and the call still
    // succeeds.
    struct Case {
        uint32_t dwBits, dwKind;
    } cases[] = {{1, 0}, {2, 1}, {4, 5}, {8, 2}, {16, 2}, {32, 2}, {64, 4}, {128, 4}, {256, 4}, {512, 4},
                 {1024, 6}, {2048, 7}, {3, 0}, {4096, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dwBits);
        LXPipePageInformation page{};
        page.dwImageWidth = 2400;
        page.dwImageHeight = 3300;
        page.dwImageSize = 123456;
        page.dwBytesPerLine = 7200;
        page.dwImageScanMode = c.dwBits;
        page.wImageJPEGDRI = 9;
        Item(h).SetLastPageInformation(page);
        // A null pointer asks for a new block, which the test frees at the end of each case.
        IMAGEINFORMATION_UNION* pInfo = nullptr;
        ASSERT_EQ(LXRequestImageInfo(kTestCtrlId, &h, &pInfo), 0);
        ASSERT_NE(pInfo, nullptr);
        EXPECT_EQ(+pInfo->Version, 200);
        EXPECT_EQ(+pInfo->Size, 64);
        EXPECT_EQ(+pInfo->Width, 2400u);
        EXPECT_EQ(+pInfo->Height, 3300u);
        EXPECT_EQ(+pInfo->ImageSize, 123456u);
        EXPECT_EQ(+pInfo->BytesPerLine, 7200u);
        EXPECT_EQ(+pInfo->ScanMode, c.dwKind);
        EXPECT_EQ(+pInfo->JPEGDRI, 9);
        EXPECT_TRUE(log.Contains("ImageInformation.Width       = 2400"));
        // Refilled in place.
        IMAGEINFORMATION_UNION* pSame = pInfo;
        ASSERT_EQ(LXRequestImageInfo(kTestCtrlId, &h, &pSame), 0);
        EXPECT_EQ(pSame, pInfo);
        EXPECT_EQ(LXMemFree(kTestCtrlId, pInfo), 0);
    }
    // A block of another version is left alone.
    IMAGEINFORMATION_UNION foreign{};
    // The version in the caller's block is checked before anything is written, so Width stays 0.
    foreign.Version = 100;
    foreign.Size = 64;
    IMAGEINFORMATION_UNION* pForeign = &foreign;
    EXPECT_EQ(LXRequestImageInfo(kTestCtrlId, &h, &pForeign), LX_ERR_PARAMETER);
    EXPECT_EQ(+foreign.Width, 0u);
    EXPECT_EQ(LXRequestImageInfo(kTestCtrlId, &h, nullptr), LX_ERR_PARAMETER);
    EXPECT_TRUE(log.Contains("FW return unknow mode =0x00001000"));
}

// Sensor 0 is the paper, 1 the sense and 2 the selection. The dwType argument changes how the
// paper's answer is given.
TEST_F(ScanSetupTest, PaperSensorSenseAndSelection)
{
    profile.bPaper = 0x43;
    profile.bSelection = 7;
    profile.ApplyTo(device);
    uint32_t h = StartAndOpen();
    CScannerManagerScannerItem& item = Item(h);
    uint8_t bStatus = 0xEE;
    // Each query starts with a marker in bStatus and an empty log, so both show what this one call
    // did.
    auto sense = [&](uint64_t qwSensor, uint32_t dwType) {
        bStatus = 0xEE;
        device.ClearLog();
        return LXSensorStatus(kTestCtrlId, &h, &qwSensor, &bStatus, dwType);
    };
    // Paper: item type 0 masks the answer, item type 1 gives it whole.
    EXPECT_EQ(sense(0, 0), 0);
    EXPECT_EQ(bStatus, 0x41);
    // The host gets 0x41 but the item keeps 1, so the value stored for item type 0 is narrower
    // than the value handed out.
    EXPECT_EQ(item.bPaperStatus.load(), 1);
    EXPECT_EQ(Transcript(), std::vector<std::string>{"E8"});
    EXPECT_EQ(sense(0, 1), 0);
    EXPECT_EQ(bStatus, 0x43);
    EXPECT_EQ(item.bPaperStatus.load(), 0x43);
    // During a job: the stored status, no command; the sense and the selection are busy.
    item.blJobRunning = true;
    EXPECT_EQ(sense(0, 1), 0);
    EXPECT_EQ(bStatus, 0x43);
    EXPECT_EQ(sense(0, 0), 0);
    // The same query gives 1 now, not 0x41, because it is answered from the stored 0x43.
    EXPECT_EQ(bStatus, 1);
    EXPECT_EQ(sense(1, 0), LX_ERR_DEVICE_BUSY);
    EXPECT_EQ(sense(2, 0), LX_ERR_DEVICE_BUSY);
    EXPECT_TRUE(Transcript().empty());
    item.blJobRunning = false;

    EXPECT_EQ(sense(1, 0), 0);
    EXPECT_EQ(Transcript(), std::vector<std::string>{"E3"});
    EXPECT_EQ(sense(2, 0), 0);
    EXPECT_EQ(bStatus, 7);
    EXPECT_EQ(Transcript(), std::vector<std::string>{"E8"});
    // Paper and selection both use command E8; the value in byte 9 of the command identifies the
    // selection.
    EXPECT_EQ(device.Commands().back()[9], 3);
    // Selection exists for item type 0 only, the paper for 0 and 1, and there is no sensor 3.
    EXPECT_EQ(sense(2, 1), LX_ERR_PARAMETER);
    EXPECT_EQ(sense(0, 2), LX_ERR_PARAMETER);
    EXPECT_EQ(sense(3, 0), LX_ERR_PARAMETER);
    EXPECT_TRUE(Transcript().empty());
}

// Two kinds of device whose paper status is known without asking. The flatbed reports paper for
// both item types.
TEST_F(ScanSetupTest, FlatbedOnlyAndOneStackPerJobAskNoDevice)
{
    profile.wDeviceType = 0x0080;
    profile.ApplyTo(device);
    uint32_t h = StartAndOpen();
    uint64_t qwPaper = 0;
    uint8_t bStatus = 0;
    for (uint32_t dwType : {0u, 1u}) {
        ASSERT_EQ(LXSensorStatus(kTestCtrlId, &h, &qwPaper, &bStatus, dwType), 0);
        EXPECT_EQ(bStatus, 1);
    }
    EXPECT_TRUE(Transcript().empty());
    // The driver is shut down before the profile changes, so the next open reads the new device
    // type.
    LXTerminateDriver(0);

    // A one-stack model after its job: no paper until the next job.
    profile.wDeviceType = 0x00BC;
    profile.ApplyTo(device);
    h = StartAndOpen();
    CScannerManagerScannerItem& item = Item(h);
    // Replacing the scanner object discards its inquiry data, so both parts are copied out first
    // and given to the new model, which must accept them.
    LX_InquiryData_UNION q;
    LX_InquiryDataEAT_VER2 eat;
    item.pScanner->GetInquiryData(&q);
    item.pScanner->GetInquiryDataEAT(&eat);
    item.pScanner.reset(CRook_OneStackOfPaperPerJob::Create());
    ASSERT_TRUE(item.pScanner->SetInquiryData(&q, &eat));
    // While the flag is set the answer is 0 and no command is sent. Once it is cleared, the device
    // is asked again and its answer counts.
    item.blNoPaperAfterJob = true;
    ASSERT_EQ(LXSensorStatus(kTestCtrlId, &h, &qwPaper, &bStatus, 0), 0);
    EXPECT_EQ(bStatus, 0);
    EXPECT_TRUE(Transcript().empty());
    item.blNoPaperAfterJob = false;
    ASSERT_EQ(LXSensorStatus(kTestCtrlId, &h, &qwPaper, &bStatus, 0), 0);
    EXPECT_EQ(bStatus, 1);
    EXPECT_EQ(Transcript(), std::vector<std::string>{"E8"});
}

TEST_F(ScanSetupTest, ReleasePaperBlock)
{
    uint32_t h = StartAndOpen();
    // Only the low byte of 0x102 reaches the block, as 02, and the 5 does not appear in it.
    ASSERT_EQ(LXReleasePaper(kTestCtrlId, &h, 0x102, 5, 0), 0);
    EXPECT_EQ(device.SentData(0x99), (Bytes{0, 0, 1, 0x02, 0, 0, 0}));
    // Catching the paper needs the device's bit.
    EXPECT_EQ(LXReleasePaper(kTestCtrlId, &h, 3, 0, 1), LX_ERR_PARAMETER);
    // The block last sent is still the earlier one, so the refused call sent nothing.
    EXPECT_EQ(device.SentData(0x99), (Bytes{0, 0, 1, 0x02, 0, 0, 0}));
    LXTerminateDriver(0);

    profile.bEjectAndCatch = 0x10;
    profile.ApplyTo(device);
    h = StartAndOpen();
    ASSERT_EQ(LXReleasePaper(kTestCtrlId, &h, 3, 0, 1), 0);
    // The request to catch the paper is the 1 at byte 4, right after the direction.
    EXPECT_EQ(device.SentData(0x99), (Bytes{0, 0, 1, 3, 1, 0, 0}));
    Item(h).blJobRunning = true;
    device.ClearLog();
    EXPECT_EQ(LXReleasePaper(kTestCtrlId, &h, 3, 0, 0), LX_ERR_DEVICE_BUSY);
    EXPECT_TRUE(Transcript().empty());
    Item(h).blJobRunning = false;
}

// Describes an image to be sent and then collects its data. Everything stays in the item's memory,
// and no command goes out at any point.
TEST_F(ScanSetupTest, SendImageInformationAndData)
{
    uint32_t h = StartAndOpen();
    CScannerManagerScannerItem& item = Item(h);
    // Mode and depth together choose the type bit: mode 2 with 8 bits gives 16, mode 4 with 24
    // bits gives 128. A depth the mode does not know, such as 12 or 16 here, gives 0 without
    // failing.
    struct Case {
        uint32_t dwMode;
        uint8_t bBits;
        uint32_t dwType;
    } cases[] = {{0, 1, 1}, {3, 1, 1}, {1, 1, 2}, {2, 4, 8}, {2, 8, 16}, {2, 16, 32}, {2, 12, 0}, {4, 8, 64},
                 {4, 24, 128}, {4, 32, 256}, {4, 48, 512}, {4, 16, 0}, {5, 1, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dwMode << "/" << int(c.bBits));
        SENDIMAGEINFORMATION_UNION info{};
        info.Version = 200;
        info.Size = sizeof info;
        info.ImageMode = c.dwMode;
        info.ImageWidth = 1000;
        // Has non-zero digits in both halves, so the big-endian order 00 01 00 02 can be checked
        // in full.
        info.ImageHeight = 0x10002;
        info.BitsPerPixel = c.bBits;
        ASSERT_EQ(LXSendImageInfo(kTestCtrlId, &h, &info), 0);
        const uint8_t* b = item.bSendInformation;
        // Bytes of a line times lines, with no padding: one bit gives 125 * 65538 = 8192250. The
        // largest case, 48 bits, gives 393228000 and still fits 32 bits.
        const uint32_t dwBytes = c.bBits * 1000 / 8 * 0x10002;
        // Only 20 values are listed; the other 16 are zero by initialisation and are compared as
        // well. The fourth byte, 36, equals the block's length.
        const uint8_t want[36] = {0, 0, 100, 36,
                                  uint8_t(c.dwType >> 24), uint8_t(c.dwType >> 16), uint8_t(c.dwType >> 8),
                                  uint8_t(c.dwType), 0, 0, 0x03, 0xE8, 0, 1, 0, 2,
                                  uint8_t(dwBytes >> 24), uint8_t(dwBytes >> 16), uint8_t(dwBytes >> 8),
                                  uint8_t(dwBytes)};
        EXPECT_EQ(std::memcmp(b, want, sizeof want), 0);
    }
    SENDIMAGEINFORMATION_UNION info{};
    info.Version = 200;
    info.ImageMode = 6;
    EXPECT_EQ(LXSendImageInfo(kTestCtrlId, &h, &info), LX_ERR_PARAMETER);
    // The mode goes back to a valid one, so this refusal is due to the version alone.
    info.Version = 201;
    info.ImageMode = 0;
    EXPECT_EQ(LXSendImageInfo(kTestCtrlId, &h, &info), LX_ERR_PARAMETER);

    const uint8_t bData[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(LXStartSend(kTestCtrlId, &h), 0);
    // The data arrives in pieces of 3 and 2 bytes and must join in order. An empty piece with a
    // null pointer is accepted between them and adds nothing.
    ASSERT_EQ(LXSendImageData(kTestCtrlId, &h, bData, 3), 0);
    ASSERT_EQ(LXSendImageData(kTestCtrlId, &h, nullptr, 0), 0);
    ASSERT_EQ(LXSendImageData(kTestCtrlId, &h, bData + 3, 2), 0);
    EXPECT_EQ(item.SendBuffer, std::vector<uint8_t>(bData, bData + 5));
    ASSERT_EQ(LXStopSend(kTestCtrlId, &h), 0);
    // A new start empties the buffer, so data of the previous image cannot run into the next.
    ASSERT_EQ(LXStartSend(kTestCtrlId, &h), 0);
    EXPECT_TRUE(item.SendBuffer.empty());
    EXPECT_TRUE(Transcript().empty());
}
