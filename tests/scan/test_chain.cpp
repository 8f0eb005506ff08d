// The chain engine: building, per-page reset, running, stage results, failures and teardown,
// with the driver's table and with a second table plugged in.
#include "ChainHarness.h"

#include "scan/CImageProcessSeams.h"
#include "scan/ImageProcessStages.h"

#include <string>

namespace {

using namespace lxip;

// Takes CImageProcess through its life: Initialize builds stages from requests, Reset prepares a
// page, Process passes data from stage to stage, and destruction tears the stages down. The
// driver's table is tested with inputs whose output can be worked out by hand. A small second
// table then records its callbacks in g_Calls, which shows their order and where a failure stops
// them. The allocation seam is shared state outside the chain, so a test that arms it sets it back
// to 0 before other work.
CImageProcess_PixelParameter PixelRecord(uint32_t dwPixel)
{
    CImageProcess_PixelParameter p{};
    p.Pixel = dwPixel;
    return p;
}

TEST(ChainTable, EveryRowCopiesExactlyItsStageRecord)
{
    struct Case {
        uint32_t dwCode;
        size_t nRecord;
    } cases[] = {
        {IPStage_C24ToC48, sizeof(CImageProcess_PixelParameter)},
        {IPStage_C24ToG16, sizeof(CImageProcess_ColorToGrayParameter)},
        {IPStage_C24ToG8, sizeof(CImageProcess_ColorToGrayParameter)},
        {IPStage_G8ToG16, sizeof(CImageProcess_PixelParameter)},
        {IPStage_G8ToLineart, sizeof(CImageProcess_LineartParameter)},
        {IPStage_G8ToHalftone, sizeof(CImageProcess_HalftoneParameter)},
        {IPStage_G8ToErrorDiffusion, sizeof(CImageProcess_PixelParameter)},
        {IPStage_Q7YCCToC24, sizeof(CImageProcess_YCCDecodeParameter)},
        {IPStage_C24ToQ7YCC, sizeof(CImageProcess_YCCEncodeParameter)},
        {IPStage_TK551ColorPack, sizeof(CImageProcess_PixelParameter)},
        {IPStage_BiLinearScale, sizeof(CImageProcess_ScaleParameter)},
        {IPStage_NearestScale, sizeof(CImageProcess_ScaleParameter)},
        {IPStage_HighQualityScaleUp, sizeof(CImageProcess_ScaleParameter)},
        {IPStage_CutImage, sizeof(CImageProcess_CutImageParameter)},
        {IPStage_LineDifference, sizeof(CImageProcess_LineDifferenceParameter)},
        {IPStage_BackgroundColorUnpack, sizeof(CImageProcess_PixelParameter)},
        {IPStage_SWGamma, sizeof(CImageProcess_SWGammaParameter)},
        {IPStage_BenchYCC422ToC24, sizeof(CImageProcess_YCCDecodeParameter)},
        {IPStage_BenchYCC422ToTrueGray, sizeof(CImageProcess_TrueGrayParameter)},
        {IPStage_BenchCisPack, sizeof(CImageProcess_BenchCisPackParameter)},
        {IPStage_MagnoliaRgbCisPack, sizeof(CImageProcess_MagnoliaCisPackParameter)},
        {IPStage_HorizontalMirror, sizeof(CImageProcess_MirrorParameter)},
        {IPStage_LeftRightPadding, sizeof(CImageProcess_PaddingParameter)},
        {IPStage_ModifyWidth, sizeof(CImageProcess_ModifyWidthParameter)},
        {IPStage_NoProcessing, sizeof(CImageProcess_PixelParameter)},
    };
    // Cases and rows advance together, so the order of the table is checked too; a row added in
    // the middle needs its case at the same place.
    const CImageProcess_FunctionRow* pRow = CImageProcess_FunctionTable;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dwCode);
        EXPECT_EQ(pRow->dwStageCode, c.dwCode);
        // A request carries an untyped pointer without a size, so the row is what tells how long
        // the record is. Too small a size would lose fields, too large a one would read past the
        // caller's record.
        EXPECT_EQ(pRow->dwParameterSize, c.nRecord);
        EXPECT_NE(pRow->pfnDo, nullptr);
        ++pRow;
    }
    // The end mark must follow the last case directly, which also shows that no row was left out
    // of the list.
    EXPECT_EQ(pRow->dwStageCode, 0xFFFFu);
}

TEST(Chain, EmptyChainHandsBackItsInput)
{
    // A chain can be empty in two ways: never initialized, or initialized with no stages, where a
    // null request list is accepted.
    for (bool blInitialized : {false, true}) {
        CImageProcess chain;
        if (blInitialized) {
            ASSERT_TRUE(chain.Initialize(0, nullptr));
        }
        const uint8_t data[5] = {1, 2, 3, 4, 5};
        const uint8_t* pOut = nullptr;
        uint32_t dwOut = 0;
        EXPECT_TRUE(chain.Reset());
        ASSERT_TRUE(chain.Process(data, sizeof data, &pOut, &dwOut));
        // The same pointer comes back, not a copy, so the output is valid only as long as the
        // caller's input.
        EXPECT_EQ(pOut, data);
        EXPECT_EQ(dwOut, sizeof data);
    }
}

TEST(Chain, RequestsThatNameNoRowOrNoRecordAreRefused)
{
    const CImageProcess_PixelParameter p = PixelRecord(4);
    // Codes with a display name but no row, and codes with neither.
    for (uint32_t dwCode : {1u, 2u, 3u, 7u, 8u, 9u, 10u, 11u, 24u, 25u, 27u, 0u, 36u, 0xFFFFu}) {
        SCOPED_TRACE(dwCode);
        // The first request is valid, so the refusal comes from the second and must still fail the
        // whole chain.
        const CImageProcess_InitializeParameter requests[] = {{IPStage_NoProcessing, &p}, {dwCode, &p}};
        CImageProcess chain;
        EXPECT_FALSE(chain.Initialize(2, requests));
        EXPECT_EQ(chain.lErrorCode, LX_IP_BAD_PARAMETER);
        // Both outputs start with other values, so the checks below prove that a refused Process
        // clears them.
        const uint8_t* pOut = reinterpret_cast<const uint8_t*>(&p);
        uint32_t dwOut = 1;
        EXPECT_FALSE(chain.Process(reinterpret_cast<const uint8_t*>(&p), 4, &pOut, &dwOut));
        EXPECT_EQ(pOut, nullptr);
        EXPECT_EQ(dwOut, 0u);
    }
    // The code has a row here; the missing record alone causes the refusal.
    const CImageProcess_InitializeParameter noRecord[] = {{IPStage_NoProcessing, nullptr}};
    CImageProcess chain;
    EXPECT_FALSE(chain.Initialize(1, noRecord));
    EXPECT_EQ(chain.lErrorCode, LX_IP_BAD_PARAMETER);
}

TEST(Chain, IsBuiltOnlyOnce)
{
    const CImageProcess_PixelParameter p = PixelRecord(4);
    const CImageProcess_InitializeParameter request = {IPStage_NoProcessing, &p};
    CImageProcess chain;
    ASSERT_TRUE(chain.Initialize(1, &request));
    EXPECT_FALSE(chain.Initialize(1, &request));
    // The refused second call leaves the first build as it was.
    EXPECT_EQ(chain.dwStageCount, 1u);
}

TEST(Chain, CopiesEachRecordAtInitialize)
{
    CImageProcess_ModifyWidthParameter p{};
    p.dwSrcBytesPerLine = 2;
    p.dwDstBytesPerLine = 3;
    p.bPaddingValue = 9;
    Chain c(IPStage_ModifyWidth, p);
    ASSERT_TRUE(c.Built());
    // Compares the chain's copy byte for byte, padding bytes of the record included.
    EXPECT_EQ(0, std::memcmp(c.Process.pStageInformation[0].pParameter, &p, sizeof p));
    // Each 2-byte line is widened to 3 with the value 9: 1 2 becomes 1 2 9.
    EXPECT_EQ(c.Run({1, 2, 3, 4}), (Bytes{1, 2, 9, 3, 4, 9}));
}

TEST(Chain, StagesFeedEachOtherAndKeepTheirResults)
{
    CImageProcess_PaddingParameter pad{};
    pad.dwSourceBytesPerLine = 2;
    pad.dwLeftPaddingBytes = 1;
    pad.bPaddingValue = 0xAA;
    CImageProcess_MirrorParameter mirror{};
    mirror.dwPixelPerLine = 3;
    mirror.dwBytePerPixel = 1;
    Chain c({{IPStage_LeftRightPadding, pad}, {IPStage_HorizontalMirror, mirror}});
    ASSERT_TRUE(c.Built());
    EXPECT_EQ(c.Run({1, 2, 3, 4}), (Bytes{2, 1, 0xAA, 4, 3, 0xAA}));

    uint32_t dwSize = 0;
    const uint8_t* pBuffer = nullptr;
    // Each stage writes to a buffer of its own, so the first result is still there after the
    // second stage has run.
    ASSERT_TRUE(c.Process.GetStageResult(0, &dwSize, &pBuffer));
    EXPECT_EQ(Bytes(pBuffer, pBuffer + dwSize), (Bytes{0xAA, 1, 2, 0xAA, 3, 4}));
    // Index 2 is one past the last stage; the values left by the call above must be cleared.
    EXPECT_FALSE(c.Process.GetStageResult(2, &dwSize, &pBuffer));
    EXPECT_EQ(dwSize, 0u);
    EXPECT_EQ(pBuffer, nullptr);
}

TEST(Chain, OutputBuffersAreAlignedKeepTheirSlackAndOnlyGrow)
{
    Chain c(IPStage_G8ToG16, PixelRecord(1));
    // A reference into the chain, so the checks see the stage's state after each Run.
    const CImageProcess_StageInformation& s = c.Process.pStageInformation[0];
    struct Step {
        size_t nInput;
        uint32_t dwCapacity;   // output + 32 whenever it grows
    } steps[] = {{100, 232}, {10, 232}, {116, 264}, {0, 264}, {117, 266}};
    // The stage doubles its input, and the 32 spare bytes count when deciding to grow. 100 bytes
    // need 200 + 32 = 232. 116 give 232 of output, which alone would fit, but with the spare bytes
    // need 264. 117 need 266, while 10 and 0 keep what is there.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.nInput);
        const Bytes out = c.Run(Bytes(step.nInput, 7));
        EXPECT_EQ(out.size(), 2 * step.nInput);
        EXPECT_EQ(s.dwBufferSize, step.dwCapacity);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(s.pDst) % 16, 0u);
        EXPECT_LT(s.pDst - s.pBuffer, 16);
        // Aligning pDst to 16 uses at most 15 of the 32 spare bytes, so at least 17 remain behind
        // the output.
        EXPECT_GE(s.pBuffer + s.dwBufferSize - (s.pDst + s.dwDstSize), 17);
    }
}

// Every allocation of building and running, failed in turn: -2006, nothing leaks, and the
// chain works again once memory returns.
TEST(Chain, EveryAllocationFailureIsReportedAndCleanedUp)
{
    CImageProcess_CutImageParameter cut{};
    cut.blColor = 1;
    cut.blDelayCutTop = 1;
    // The first five records fit together: 10 pixels less one on each side leave the 8 of the line
    // difference, and scaling from 8 to 12 gives the 12 of the gray and diffusion records.
    cut.Pixel = 10;
    cut.dwCutLeft = 1;
    cut.dwCutRight = 1;
    cut.dwCutTop = 2;
    CImageProcess_LineDifferenceParameter diff{};
    diff.Pixel = 8;
    diff.dwSkipLines[1] = 1;
    diff.dwSkipLines[2] = 3;
    const CImageProcess_ScaleParameter scale = ScaleRecord(8, 40, 12, 30, 24);
    CImageProcess_ColorToGrayParameter gray{};
    gray.Pixel = 12;
    gray.CofficientR = gray.CofficientG = gray.CofficientB = 1.0 / 3;
    const CImageProcess_PixelParameter diffusion = PixelRecord(12);
    CImageProcess_YCCDecodeParameter ycc{};
    ycc.Pixel = 4;
    ycc.fYCCRPart = 0.299;
    ycc.fYCCGPart = 0.587;
    ycc.fYCCBPart = 0.114;
    CImageProcess_BenchCisPackParameter cis{};
    cis.dwPixelSize = 1;
    cis.dwPixels = 8;
    CImageProcess_MagnoliaCisPackParameter magnolia{};
    magnolia.dwPixelsPerSection = 4;
    magnolia.dwBytesPerPixel = 3;
    magnolia.blNotReorderSection = 1;
    CImageProcess_ScaleParameter nearest = scale;
    nearest.dwBitsPerPixel = 8;
    // Flowing stages first, so that Process runs them; the rest only need to build.
    const std::vector<StageRequest> stages = {
        {IPStage_CutImage, cut},          {IPStage_LineDifference, diff}, {IPStage_BiLinearScale, scale},
        {IPStage_C24ToG8, gray},          {IPStage_G8ToErrorDiffusion, diffusion},
        {IPStage_Q7YCCToC24, ycc},        {IPStage_BenchYCC422ToC24, ycc}, {IPStage_BenchCisPack, cis},
        {IPStage_MagnoliaRgbCisPack, magnolia}, {IPStage_NearestScale, nearest},
    };

    uint32_t dwBuilt = 0;
    // Fails allocation n of a fresh build. The build succeeds once it needs fewer than n
    // allocations, so each earlier one has been failed exactly once by then.
    for (uint32_t n = 1; dwBuilt == 0; ++n) {
        LxSeamFailImageProcessAllocation(n);
        Chain c(stages);
        if (c.Built()) {
            dwBuilt = n;
            break;
        }
        EXPECT_EQ(c.Process.lErrorCode, LX_IP_NO_MEMORY) << "allocation " << n;
    }
    // The last armed failure was not reached; left on, it would hit an allocation of the next
    // part.
    LxSeamFailImageProcessAllocation(0);
    EXPECT_GT(dwBuilt, 12u);

    // After a first strip, a bigger one makes all five stages grow their buffers.
    const std::vector<StageRequest> flowing(stages.begin(), stages.begin() + 5);
    // The strip is 10 lines of 10 colour pixels, 300 bytes; big holds 20 lines.
    const Bytes strip(30 * 10, 0x40), big(2 * strip.size(), 0x40);
    Bytes expected;
    for (uint32_t n = 1; expected.empty(); ++n) {
        Chain c(flowing);
        ASSERT_TRUE(c.Built());
        ASSERT_FALSE(c.Run(strip).empty());
        // Armed only around Process, so building the chain and the first strip cannot use up the
        // count.
        LxSeamFailImageProcessAllocation(n);
        const uint8_t* pOut = nullptr;
        uint32_t dwOut = 1;
        const bool blOk = c.Process.Process(big.data(), static_cast<uint32_t>(big.size()), &pOut, &dwOut);
        LxSeamFailImageProcessAllocation(0);
        if (blOk) {
            // One growth per stage makes five allocations, so the first n that nothing reaches is
            // 6.
            EXPECT_EQ(n, 6u);
            expected.assign(pOut, pOut + dwOut);
            continue;
        }
        EXPECT_EQ(c.Process.lErrorCode, LX_IP_NO_MEMORY);
        EXPECT_EQ(pOut, nullptr);
        EXPECT_EQ(dwOut, 0u);
        // The stage that could not grow works again on the next call.
        EXPECT_FALSE(c.Run(big).empty());
    }
}

// A second table with its own status values runs on the same engine.
std::vector<std::string> g_Calls;

// The name marks the stage in the call log and in the output; the two status values let a test
// make any one stage fail.
struct FakeRecord {
    char cName;
    int32_t lInitError;
    int32_t lResetError;
};

// Reads the record through the stage, so a change to the caller's record is not seen by the
// callbacks.
const FakeRecord& Fake(const IPStage* s) { return StageParameter<FakeRecord>(s); }
void Note(const char* pszWhat, const IPStage* s) { g_Calls.push_back(std::string(pszWhat) + Fake(s).cName); }

// Allocates before it reports its status, so a stage whose init fails already holds memory.
void FakeInit(IPStage* s)
{
    Note("init ", s);
    s->pWorkData = ImageProcessAlloc(16);
    s->lErrorCode = Fake(s).lInitError;
}
void FakeReset(IPStage* s)
{
    Note("reset ", s);
    s->lErrorCode = Fake(s).lResetError;
}
// Appends one byte, its name, to the input: "x" becomes "xa" in the first stage and "xab" in the
// second. When the output cannot be sized nothing is written.
void FakeDo(IPStage* s)
{
    Note("do ", s);
    if (SizeOutput(s, s->dwSrcSize + 1)) {
        std::memcpy(s->pDst, s->pSrc, s->dwSrcSize);
        s->pDst[s->dwSrcSize] = static_cast<uint8_t>(Fake(s).cName);
    }
}
void FakeTerminate(IPStage* s) { Note("terminate ", s); }

// Row one has no terminate callback, so the engine must accept a null there; row two differs from
// it only by having one.
const CImageProcess_FunctionRow kFakeTable[] = {
    {1, sizeof(FakeRecord), FakeInit, FakeReset, FakeDo, nullptr, "one"},
    {2, sizeof(FakeRecord), FakeInit, FakeReset, FakeDo, FakeTerminate, "two"},
    {0xFFFF, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};
// The two numbers are the statuses the engine itself reports, 151 for a refused request and 152
// for a failed allocation; a stage's own status is passed on as it is.
const CImageProcess_StageSet kFakeStages = {kFakeTable, 151, 152};

class SecondTable : public ::testing::Test {
protected:
    void SetUp() override { g_Calls.clear(); }
    // The records are moved into the fixture first, because the requests point at the elements of
    // m_Records; adding elements after that loop starts could leave those pointers dangling.
    bool Build(CImageProcess& chain, std::vector<std::pair<uint32_t, FakeRecord>> stages)
    {
        m_Records = std::move(stages);
        std::vector<CImageProcess_InitializeParameter> requests;
        for (const auto& s : m_Records)
            requests.push_back({s.first, &s.second});
        return chain.Initialize(static_cast<uint32_t>(requests.size()), requests.data());
    }
    std::vector<std::pair<uint32_t, FakeRecord>> m_Records;
};

TEST_F(SecondTable, RunsItsStagesInOrderWithItsOwnStatusValues)
{
    {
        // The inner block destroys the chain before g_Calls is compared, so the terminate call is
        // in the list.
        CImageProcess chain(kFakeStages);
        ASSERT_TRUE(Build(chain, {{1, {'a', 0, 0}}, {2, {'b', 0, 0}}}));
        const uint8_t* pOut = nullptr;
        uint32_t dwOut = 0;
        ASSERT_TRUE(chain.Reset());
        ASSERT_TRUE(chain.Process(reinterpret_cast<const uint8_t*>("x"), 1, &pOut, &dwOut));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(pOut), dwOut), "xab");
    }
    // Every stage is reset before any runs, and only b appears at teardown because a's row has no
    // terminate.
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"init a", "init b", "reset a", "reset b", "do a", "do b",
                                                 "terminate b"}));

    CImageProcess unknown(kFakeStages);
    EXPECT_FALSE(Build(unknown, {{1, {'a', 0, 0}}, {6, {'b', 0, 0}}}));
    EXPECT_EQ(unknown.lErrorCode, 151);
    // Armed before the build, so the first allocation the chain makes through the seam fails.
    LxSeamFailImageProcessAllocation(1);
    CImageProcess noMemory(kFakeStages);
    EXPECT_FALSE(Build(noMemory, {{1, {'a', 0, 0}}}));
    LxSeamFailImageProcessAllocation(0);
    EXPECT_EQ(noMemory.lErrorCode, 152);
}

TEST_F(SecondTable, InitFailureStopsTheBuildAndOnlyBuiltStagesAreTornDown)
{
    {
        CImageProcess chain(kFakeStages);
        EXPECT_FALSE(Build(chain, {{2, {'a', 0, 0}}, {2, {'b', 77, 0}}, {2, {'c', 0, 0}}}));
        EXPECT_EQ(chain.lErrorCode, 77);
        // A chain that was built only in part refuses Reset; the list below holds no reset call,
        // so not even stage a was reached.
        EXPECT_FALSE(chain.Reset());
    }
    // b is terminated although its init failed, since init may have allocated by then. c was never
    // started and must not be terminated.
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"init a", "init b", "terminate a", "terminate b"}));
}

TEST_F(SecondTable, ResetStopsAtTheFirstFailingStageAndTheChainKeepsTheFirstError)
{
    CImageProcess chain(kFakeStages);
    // b and c would both fail their reset, with 5 and 6, so the error shows which one stopped it.
    ASSERT_TRUE(Build(chain, {{1, {'a', 0, 0}}, {1, {'b', 0, 5}}, {1, {'c', 0, 6}}}));
    // Drops the init entries, so the lists below hold reset calls only.
    g_Calls.clear();
    EXPECT_FALSE(chain.Reset());
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"reset a", "reset b"}));
    EXPECT_EQ(chain.lErrorCode, 5);

    m_Records[1].second.lResetError = 0;   // the caller's record: the chain holds copies
    g_Calls.clear();
    EXPECT_FALSE(chain.Reset());
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"reset a", "reset b"}));

    // Changing the chain's own copy does take effect: b now passes and c is reached for the first
    // time.
    static_cast<FakeRecord*>(chain.pStageInformation[1].pParameter)->lResetError = 0;
    g_Calls.clear();
    EXPECT_FALSE(chain.Reset());
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"reset a", "reset b", "reset c"}));
    // c reported 6, but the chain still holds the 5 of the earlier Reset.
    EXPECT_EQ(chain.lErrorCode, 5);
}

} // namespace
