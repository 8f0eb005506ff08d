/*
 * Builds and runs a chain of image stages, each looked up by its code in a table of function
 * pointers. Initialize resolves the codes, copies the parameter records into one block and runs
 * the Init functions; Process then feeds each stage's output buffer to the next stage without
 * copying it. Stages report failure through their own record, and the chain stops there and keeps
 * the first code it meets. The destructor undoes exactly the stages whose Init was started, so a
 * build that failed halfway is released by the same path.
 */
#include "scan/CImageProcess.h"

#include "scan/CImageProcessSeams.h"
#include "scan/ImageProcessStages.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Test seam: the n-th allocation from now fails (0: none).
std::atomic<uint32_t> g_dwFailAllocation{0};

// Parameter copies start on boundaries fit for any record (some hold doubles).
size_t SlotSize(uint32_t dwSize)
{
    // Rounds up to the next multiple of a; where a is 16, a 40-byte record takes 48 bytes and a
    // 4-byte one takes 16.
    constexpr size_t a = alignof(std::max_align_t);
    return (size_t(dwSize) + a - 1) / a * a;
}

} // namespace

void LxSeamFailImageProcessAllocation(uint32_t dwNth) { g_dwFailAllocation = dwNth; }

namespace lxip {

void* ImageProcessAlloc(size_t nSize)
{
    uint32_t n = g_dwFailAllocation.load();
    // A failed exchange reloads n, so concurrent callers each take a different count. Afterwards n
    // holds the value before the decrement: armed with 3, successive calls see 3, 2 and 1, and the
    // one that sees 1 fails.
    while (n != 0 && !g_dwFailAllocation.compare_exchange_weak(n, n - 1)) {
    }
    if (n == 1)
        return nullptr;
    // Memory comes back zeroed. A size of 0 still asks for one byte, so a null result means
    // failure and not an empty request.
    return std::calloc(1, nSize ? nSize : 1);
}

void ImageProcessFree(void* p) { std::free(p); }

} // namespace lxip

using namespace lxip;

// Initialize searches the rows from the top and stops at the last one, so the end row must stay
// last. The second column is the number of bytes copied from the caller's record and has to match
// the size of the struct that the stage reads. Every row before the end row needs a Do function,
// because Process calls it without a null check.
const CImageProcess_FunctionRow CImageProcess_FunctionTable[26] = {
    {IPStage_C24ToC48, 4, nullptr, nullptr, DoDuplicateBytes, nullptr, "Color 24 to Color 48"},
    {IPStage_C24ToG16, 40, CImageProcess::InitColorToGray, nullptr, DoC24ToG16, nullptr,
     "Color 24 to Gray 16"},
    {IPStage_C24ToG8, 40, CImageProcess::InitColorToGray, nullptr, DoC24ToG8, nullptr,
     "Color 24 to Gray 8"},
    {IPStage_G8ToG16, 4, nullptr, nullptr, DoDuplicateBytes, nullptr, "Gray 8 to Gray 16"},
    {IPStage_G8ToLineart, 8, nullptr, nullptr, DoG8ToLineart, nullptr, "Gray 8 to Lineart"},
    {IPStage_G8ToHalftone, 72, InitG8ToHalftone, ResetLineCounter, DoG8ToHalftone, nullptr,
     "Gray 8 to Halftone"},
    {IPStage_G8ToErrorDiffusion, 4, InitG8ToErrorDiffusion, ResetLineCounter, DoG8ToErrorDiffusion,
     TerminateG8ToErrorDiffusion, "Gray 8 to Error Diffusion"},
    {IPStage_Q7YCCToC24, 1064, InitQ7YCCToC24, nullptr, DoQ7YCCToC24, nullptr, "Q7 YCC to Color 24"},
    {IPStage_C24ToQ7YCC, 32, InitC24ToQ7YCC, nullptr, DoC24ToQ7YCC, nullptr, "Color 24 to Q7 YCC"},
    {IPStage_TK551ColorPack, 4, InitPixelLine, nullptr, DoTK551ColorPack, nullptr, "TK551 Color Pack"},
    {IPStage_BiLinearScale, 32, InitBiLinearScale, ResetBiLinearScale, DoBiLinearScale,
     TerminateBiLinearScale, "Bilinear Scale"},
    {IPStage_NearestScale, 32, InitNearestScale, ResetNearestScale, DoNearestScale,
     TerminateNearestScale, "Nearest Scale"},
    {IPStage_HighQualityScaleUp, 32, InitHighQualityScaleUp, nullptr, DoHighQualityScaleUp, nullptr,
     "High Quality Scale up"},
    {IPStage_CutImage, 20, InitCutImage, ResetCutImage, DoCutImage, TerminateCutImage, "Cut Image"},
    {IPStage_LineDifference, 16, InitLineDifference, ResetLineDifference, DoLineDifference,
     TerminateLineDifference, "Line Difference"},
    {IPStage_BackgroundColorUnpack, 4, InitPixelLine, nullptr, DoBackgroundColorUnpack, nullptr,
     "Background Color Unpack"},
    {IPStage_SWGamma, 776, InitSWGamma, nullptr, DoSWGamma, nullptr, "Software gamma"},
    {IPStage_BenchYCC422ToC24, 1064, InitBenchYCC422ToC24, nullptr, DoBenchYCC422ToC24, nullptr,
     "Bench YCC422 to C24"},
    {IPStage_BenchYCC422ToTrueGray, 264, InitBenchYCC422ToTrueGray, nullptr, DoBenchYCC422ToTrueGray,
     nullptr, "Bench YCC422 to TrueGray"},
    {IPStage_BenchCisPack, 28, InitBenchCisPack, nullptr, DoBenchCisPack, nullptr, "Bench Cis Pack"},
    {IPStage_MagnoliaRgbCisPack, 32, InitMagnoliaRgbCisPack, nullptr, DoMagnoliaRgbCisPack, nullptr,
     "Magnolia RGB Cis Pack"},
    {IPStage_HorizontalMirror, 8, InitHorizontalMirror, nullptr, DoHorizontalMirror, nullptr,
     "Horizontal Mirror"},
    {IPStage_LeftRightPadding, 16, InitLeftRightPadding, nullptr, DoLeftRightPadding, nullptr,
     "Left Right Padding"},
    {IPStage_ModifyWidth, 12, InitModifyWidth, nullptr, DoModifyWidth, nullptr, "Modify Width"},
    {IPStage_NoProcessing, 4, nullptr, nullptr, DoNoProcessing, nullptr, "No Processing"},
    {IPStage_EndOfTable, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const CImageProcess_StageSet CImageProcess_DriverStages = {CImageProcess_FunctionTable,
                                                           LX_IP_BAD_PARAMETER, LX_IP_NO_MEMORY};

CImageProcess::CImageProcess() : CImageProcess(CImageProcess_DriverStages) {}

// Only the address is kept, so the stage set and its table must outlive the chain.
CImageProcess::CImageProcess(const CImageProcess_StageSet& Stages) : m_pStages(&Stages) {}

CImageProcess::~CImageProcess()
{
    for (uint32_t i = 0; i < m_dwInitialized; ++i) {
        CImageProcess_StageInformation& s = pStageInformation[i];
        // Terminate goes before the work data is freed, because it reaches nested allocations
        // through it, such as the error rows of error diffusion.
        if (Row(i).pfnTerminate)
            Row(i).pfnTerminate(&s);
        ImageProcessFree(s.pWorkData);
        ImageProcessFree(s.pBuffer);
    }
    ImageProcessFree(pStageInformation);
    ImageProcessFree(pParameterBlock);
    // Freed after the loop, since Row needs this index to find each Terminate.
    ImageProcessFree(pStageTableIndex);
}

const CImageProcess_FunctionRow& CImageProcess::Row(uint32_t dwStage) const
{
    return m_pStages->pFunctionTable[pStageTableIndex[dwStage]];
}

// The first code stays for the life of the chain; Reset clears the stages' codes but not this one.
// The constant false lets callers fail and return in one statement.
bool CImageProcess::Fail(int32_t lCode)
{
    if (lErrorCode == 0)
        lErrorCode = lCode;
    return false;
}

bool CImageProcess::Initialize(uint32_t dwCount, const CImageProcess_InitializeParameter* pRequests)
{
    // A second build would leak the first one's stages.
    if (m_blBuilt)
        return Fail(m_pStages->lBadRequest);
    // Set before the requests are checked, so a failed attempt also uses up the object.
    m_blBuilt = true;
    // An empty chain is valid: Process then hands back the caller's own input pointer and size.
    if (dwCount == 0)
        return true;
    if (!pRequests)
        return Fail(m_pStages->lBadRequest);

    // Set ahead of the allocations, so that a failure before the last stage's Init leaves
    // m_dwInitialized short of it and Reset and Process refuse to run.
    dwStageCount = dwCount;
    pStageInformation = static_cast<CImageProcess_StageInformation*>(
        ImageProcessAlloc(sizeof(CImageProcess_StageInformation) * dwCount));
    pStageTableIndex = static_cast<uint32_t*>(ImageProcessAlloc(sizeof(uint32_t) * dwCount));
    if (!pStageInformation || !pStageTableIndex)
        return Fail(m_pStages->lNoMemory);

    size_t nBlock = 0;
    // The first pass checks every request and adds up the slots before any Init runs. With 16-byte
    // slots, C24ToG8 (40) followed by G8ToLineart (8) gives 48 + 16 = 64 bytes.
    for (uint32_t i = 0; i < dwCount; ++i) {
        const CImageProcess_FunctionRow* pRows = m_pStages->pFunctionTable;
        uint32_t r = 0;
        while (pRows[r].dwStageCode != IPStage_EndOfTable && pRows[r].dwStageCode != pRequests[i].dwStageCode)
            ++r;
        if (pRows[r].dwStageCode == IPStage_EndOfTable || !pRequests[i].pParameter)
            return Fail(m_pStages->lBadRequest);
        pStageTableIndex[i] = r;
        nBlock += SlotSize(pRows[r].dwParameterSize);
    }

    pParameterBlock = static_cast<uint8_t*>(ImageProcessAlloc(nBlock));
    if (!pParameterBlock)
        return Fail(m_pStages->lNoMemory);

    uint8_t* pSlot = pParameterBlock;
    for (uint32_t i = 0; i < dwCount; ++i) {
        const CImageProcess_FunctionRow& row = Row(i);
        CImageProcess_StageInformation& s = pStageInformation[i];
        s = CImageProcess_StageInformation{};
        s.pParameter = pSlot;
        std::memcpy(pSlot, pRequests[i].pParameter, row.dwParameterSize);
        pSlot += SlotSize(row.dwParameterSize);
        // Counted before Init is called, so the destructor also releases whatever a failing Init
        // had already allocated. Terminate must therefore cope with a half-prepared stage.
        m_dwInitialized = i + 1;
        if (row.pfnInit)
            row.pfnInit(&s);
        if (s.lErrorCode != 0)
            return Fail(s.lErrorCode);
    }
    return true;
}

bool CImageProcess::Reset()
{
    if (m_dwInitialized != dwStageCount)
        return Fail(m_pStages->lBadRequest);
    for (uint32_t i = 0; i < dwStageCount; ++i) {
        CImageProcess_StageInformation& s = pStageInformation[i];
        s.lErrorCode = 0;
        if (Row(i).pfnReset)
            Row(i).pfnReset(&s);
        if (s.lErrorCode != 0)
            return Fail(s.lErrorCode);
    }
    return true;
}

bool CImageProcess::Process(const uint8_t* pInput, uint32_t dwInputSize, const uint8_t** ppOutput,
                            uint32_t* pdwOutputSize)
{
    *ppOutput = nullptr;
    *pdwOutputSize = 0;
    if (m_dwInitialized != dwStageCount)
        return Fail(m_pStages->lBadRequest);
    for (uint32_t i = 0; i < dwStageCount; ++i) {
        CImageProcess_StageInformation& s = pStageInformation[i];
        s.pSrc = pInput;
        s.dwSrcSize = dwInputSize;
        // Stages write this field only on failure, so a code from an earlier strip has to be
        // cleared first.
        s.lErrorCode = 0;
        Row(i).pfnDo(&s);
        if (s.lErrorCode != 0)
            return Fail(s.lErrorCode);
        // For example, 800 gray bytes entering G8ToLineart leave as 100, and the next stage sees
        // those as its source.
        pInput = s.pDst;
        dwInputSize = s.dwDstSize;
    }
    *ppOutput = pInput;
    *pdwOutputSize = dwInputSize;
    return true;
}

// Unlike the other calls, a refusal here records no error in the chain. The pointer leads into the
// stage's own buffer, so a later strip can overwrite or free it.
bool CImageProcess::GetStageResult(uint32_t dwIndex, uint32_t* pdwSize, const uint8_t** ppBuffer) const
{
    *pdwSize = 0;
    *ppBuffer = nullptr;
    if (dwIndex >= m_dwInitialized || pStageInformation[dwIndex].lErrorCode != 0)
        return false;
    *pdwSize = pStageInformation[dwIndex].dwDstSize;
    *ppBuffer = pStageInformation[dwIndex].pDst;
    return true;
}

// Makes room for qwSize bytes from pDst on; the buffer grows but never shrinks. Success leaves
// dwDstSize for the caller to set.
bool CImageProcess::ResizeStageBuffer(CImageProcess_StageInformation* pStage, uint64_t qwSize)
{
    // Aligning pDst uses up to 15 of these bytes, so at least 17 remain behind the requested size.
    constexpr uint64_t kSlack = 32;
    // Checked in 64 bits so that adding the slack cannot wrap in the 32-bit capacity below.
    if (qwSize > UINT32_MAX - kSlack) {
        pStage->lErrorCode = LX_IP_NO_MEMORY;
        return false;
    }
    const uint32_t dwNeeded = static_cast<uint32_t>(qwSize + kSlack);
    if (pStage->dwBufferSize >= dwNeeded)
        return true;
    // The old contents need not survive growth.
    ImageProcessFree(pStage->pBuffer);
    pStage->pBuffer = static_cast<uint8_t*>(ImageProcessAlloc(dwNeeded));
    if (!pStage->pBuffer) {
        // With zero capacity and a null buffer, the next call allocates afresh and the destructor
        // has nothing to free twice.
        pStage->dwBufferSize = 0;
        pStage->pDst = nullptr;
        pStage->dwDstSize = 0;
        pStage->lErrorCode = LX_IP_NO_MEMORY;
        return false;
    }
    pStage->dwBufferSize = dwNeeded;
    // Rounds up to a multiple of 16: an address ending in 0x18 becomes 0x20, which skips 8 bytes.
    // pBuffer keeps the original address because that is the one to free.
    pStage->pDst = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(pStage->pBuffer) + 15) &
                                              ~uintptr_t(15));
    return true;
}
