// The scan: a worker reads the page into a ring of 64 blocks while the host's
// reads take the blocks out in order and turn each back into the request
// (zoom, crop, the model's filters, scale, grey, lineart or halftone).
//
// The ring has no lock: a block's line count is the one word both threads
// write, always by an atomic read-modify-write. The worker adds the count
// (release) once the block's bytes are in; the reader tests it (acquire)
// before the copy and subtracts it (release) after, so that the worker refills
// a block only once it was copied. The write index is the worker's, the read
// index the reader's. blThread and lScanFlag are atomic flags.
#include "single/MobuScan.h"
#include "single/MobuScanSeams.h"

#include "single/ImagePostProcess.h"
#include "single/MobuCommand.h"
#include "single/MobuExport.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

constexpr uint32_t kWaitMs = 30000;
constexpr useconds_t kWorkerPollUs = 25;
constexpr useconds_t kReaderPollUs = 10;
constexpr uint32_t kDefaultMaxRead = 0x80000;
constexpr uint32_t kBufferlineTo300 = 48, kBufferlineTo600 = 16, kBufferlineAbove = 4;
constexpr uint8_t kReleaseCancelled = 3;
constexpr unsigned kProductOffset = 16;

uint32_t g_dwWaitMs = kWaitMs;
// Set by the worker when it ends: after its last block, at its first failed
// READ or when no block came free in time. The reader tests it after the ring.
bool g_blWorkerEnded = false;
// A block that could not be turned back into the request: the page has a gap,
// so no later read of this scan may succeed. The host's thread only.
bool g_blBlockLost = false;

uint64_t NowMs()
{
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

bool WaitExpired(uint64_t qwStart)
{
    return NowMs() - qwStart > __atomic_load_n(&g_dwWaitMs, __ATOMIC_RELAXED);
}

int64_t LinesOf(unsigned uBlock)
{
    return __atomic_load_n(&bLineLeftOfBlock[uBlock], __ATOMIC_ACQUIRE);
}

bool Flag(const uint8_t& b)
{
    return __atomic_load_n(&b, __ATOMIC_ACQUIRE) != 0;
}

bool Scanning()
{
    return __atomic_load_n(&lScanFlag, __ATOMIC_ACQUIRE) != 0;
}

// The n-th buffer from now fails (the seam); 0: none.
std::atomic<uint32_t> g_dwFailAllocation{0};
bool (*g_pfnCreateWorker)(LXTHREAD*, LxThreadProc, void*, unsigned long*) = CreateLxThread;

void FreeBuffers()
{
    for (unsigned char*& p : pBlock) {
        std::free(p);
        p = nullptr;
    }
    std::free(m_blockbuffer);
    m_blockbuffer = nullptr;
    std::free(pBlockbuffer);
    pBlockbuffer = nullptr;
}

bool AllocateBuffers()
{
    pBlockbuffer = MobuScanBuffer(Buffersize);
    m_blockbuffer = MobuScanBuffer(size_t(2) * Buffersize);
    bool ok = pBlockbuffer && m_blockbuffer;
    for (unsigned char*& p : pBlock)
        ok = (p = MobuScanBuffer(Buffersize)) && ok;
    return ok;
}

void ResetRing()
{
    for (int64_t& n : bLineLeftOfBlock)
        __atomic_store_n(&n, 0, __ATOMIC_RELAXED);
    bRFSThreadControlFlag = 0;
    bBlockReadFlag = 0;
    finalsize = 0;
    Imagestore = 0;
    g_blBlockLost = false;
}

uint32_t FullLines(const tagScanParameter& p)
{
    return uint32_t(p.HiWordLineNum) << 16 | p.LineNum;
}

// The state of a started scan, undone when a later step fails.
bool BeginScan()
{
    MobuLogScanParameter("IO.ScanParameter", NewParam);
    dwBytesperline = uint32_t(NewParam.BitPerPixel) * NewParam.PixelNum / 8;
    const uint16_t wRes = sacdimension.XRes;
    Bufferline = wRes <= 300 ? kBufferlineTo300 : wRes <= 600 ? kBufferlineTo600 : kBufferlineAbove;
    Buffersize = dwBytesperline * Bufferline;
    if (!AllocateBuffers()) {
        FreeBuffers();
        MobuSetErrCode(kMobuNoMemory);
        return false;
    }
    ResetRing();
    const bool blReserved = ReserveUnit();
    const bool blStarted = blReserved && Scan(true, false);
    ResetRing();
    if (!blStarted) {
        if (blReserved)
            ReleaseUnit(0);
        FreeBuffers();
        return false;
    }
    Imagesize = dwBytesperline * FullLines(NewParam);
    __atomic_store_n(&g_blWorkerEnded, false, __ATOMIC_RELEASE);
    __atomic_store_n(&blThread, 1, __ATOMIC_SEQ_CST);
    __atomic_store_n(&lScanFlag, 1, __ATOMIC_SEQ_CST);
    threadScanImage = 0;   // an earlier worker's handle is forgotten
    if (!g_pfnCreateWorker(&threadScanImage, ScanImageThread, nullptr, &threadIdScanImage)) {
        MobuSetErrCode(kMobuGeneralFailure);
        __atomic_store_n(&blThread, 0, __ATOMIC_SEQ_CST);
        __atomic_store_n(&lScanFlag, 0, __ATOMIC_SEQ_CST);
        threadScanImage = 0;
        ReleaseUnit(0);
        FreeBuffers();
        return false;
    }
    LogOutput(2, DebugVarFile, "Resolution = %3d, Pixelnum = %4d, Linenum = %4d, Imagesize = %d", wRes,
              NewParam.PixelNum, FullLines(NewParam), Imagesize);
    return true;
}

void RaisePriority()
{
    int iPolicy = 0;
    struct sched_param param{};
    if (pthread_getschedparam(pthread_self(), &iPolicy, &param) != 0)
        return;
    param.sched_priority = sched_get_priority_max(iPolicy);
    (void)pthread_setschedparam(pthread_self(), iPolicy, &param);
}

// Waits until block w is free: false when the scan stops or the wait expires.
bool WaitForFreeBlock(unsigned w)
{
    const uint64_t qwStart = NowMs();
    while (LinesOf(w) != 0) {
        if (!Flag(blThread) || WaitExpired(qwStart))
            return false;
        usleep(kWorkerPollUs);
    }
    return true;
}

// The page into the ring; ends at the page's end, at the first failed READ, when
// no block comes free in time or when the scan stops.
void FillRing()
{
    const uint32_t dwMaxRead = MaxSizeRead ? MaxSizeRead : kDefaultMaxRead;
    uint32_t dwTotal = 0;
    uint32_t n = std::min(Buffersize, Imagesize);
    while (dwTotal < Imagesize && Flag(blThread)) {
        const unsigned w = static_cast<unsigned>(bRFSThreadControlFlag);
        if (!WaitForFreeBlock(w))
            return;
        for (uint32_t dwDone = 0; dwDone < n;) {
            const uint32_t dwChunk = std::min(dwMaxRead, n - dwDone);
            LogOutput(4, DebugImageThread, "ScanImageThread : Read image %d bytes remain %d bytes", MaxSizeRead,
                      n - dwDone);
            if (!Read(pBlock[w] + dwDone, dwChunk, 0, kMobuReadQualifier, 0))
                return;
            ImageOutput(DebugRawImageFile, pBlock[w] + dwDone, dwChunk);
            dwDone += dwChunk;
        }
        __atomic_add_fetch(&bLineLeftOfBlock[w], int64_t(Bufferline), __ATOMIC_RELEASE);
        dwTotal += n;   // counted once published
        bRFSThreadControlFlag = (w + 1) % kMobuBlockCount;
        n = std::min(Buffersize, Imagesize - dwTotal);
    }
}

// The read path's state of one block.
struct Block {
    uint32_t g;   // lines
};

bool IsFilterModel()
{
    const unsigned char* p = InquiryData.bData + kProductOffset;
    return std::memcmp(p, "Teton", 6) == 0 || std::memcmp(p, "Ozark", 6) == 0;
}

bool ZoomApplies()
{
    return gApplicationType != 1 && sacdimension.XRes >= 50 && gModelType == 1;
}

bool FiltersApply()
{
    return gApplicationType != 1 && NewParam.ScanMode == 4 && sacdimension.XRes == 300;
}

bool ScaleApplies()
{
    return sacdimension.XRes != 300 && sacdimension.XRes != 600;
}

const int8_t kColorPack[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
const int8_t kDenoise[9] = {1, 1, 1, 1, 16, 1, 1, 1, 1};
const int8_t kSharpen[9] = {0, -1, 0, 0, 7, 0, 0, -1, 0};
const int8_t kShadow[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
using Filter = uint16_t (*)(uint8_t*, uint16_t, uint16_t, uint16_t, uint8_t, const int8_t*, int16_t);
struct FilterStep {
    Filter fn;
    const int8_t* pCoefficients;
};
const FilterStep kFilters[] = {{ColorPack_Filter3x3, kColorPack},
                               {Denoise_Filter_GraySemiGrayPixels_3x3, kDenoise},
                               {Filter_SharpenGrayPixels_3x3, kSharpen},
                               {Filter_ShadowHighlight_3x3, kShadow}};

// The zoom scales each line by `scale` and keeps its first L bytes; a line
// shorter than L is filled up with its last pixel. Only where the output fits
// m_blockbuffer and has a pixel.
void Zoom(const Block& b, uint32_t L)
{
    const tagScanParameter& P = NewParam;
    const double dScale = scale;
    if (!(dScale > 0 && dScale <= 2))
        return;
    const uint32_t dwOut = static_cast<uint32_t>(P.PixelNum * dScale * 0.25) * 4;
    const uint32_t dwPixelBytes = P.BitPerPixel / 8;
    if (dwOut == 0 || P.PixelNum == 0 || dwPixelBytes == 0)
        return;
    ScaleProcessEx(pBlockbuffer, P.PixelNum, b.g, m_blockbuffer, dwOut, double(dwOut) / P.PixelNum, 1.0, P.BitPerPixel);
    const uint32_t Lo = dwOut * P.BitPerPixel / 8;
    if (Lo >= L) {
        for (uint32_t i = 1; i < b.g; ++i)
            std::memmove(m_blockbuffer + size_t(i) * L, m_blockbuffer + size_t(i) * Lo, L);
    } else {
        // Backwards: each line moves up, over lines already moved.
        for (uint32_t i = b.g; i-- > 0;) {
            unsigned char* pLine = m_blockbuffer + size_t(i) * L;
            std::memmove(pLine, m_blockbuffer + size_t(i) * Lo, Lo);
            for (uint32_t x = Lo; x + dwPixelBytes <= L; x += dwPixelBytes)
                std::memcpy(pLine + x, pLine + Lo - dwPixelBytes, dwPixelBytes);
        }
    }
    std::memcpy(pBlockbuffer, m_blockbuffer, Buffersize);
}

void Crop(const Block& b, uint32_t L)
{
    const tagScanParameter& P = NewParam;
    const tagSacDimension& R = sacdimension;
    const uint32_t C = MobuDevicePixels(R.PixelNum, P.XRes, R.XRes) * P.BitPerPixel / 8;
    const uint32_t S = (uint32_t(R.Left) * P.XRes / 300) * P.BitPerPixel / 8;
    if (S + C > L)   // the check keeps the area on the device line
        return;
    bitCrop = 1;
    for (uint32_t i = 0; i < b.g; ++i)
        std::memmove(pBlockbuffer + size_t(i) * C, pBlockbuffer + S + size_t(i) * L, C);
    Imagestore -= b.g * (L - C);
    finalsize = Imagestore;
}

bool CropApplies()
{
    const tagSacDimension& R = sacdimension;
    return (R.XRes >= 50 && (R.Left != 0 || R.PixelNum != MobuFullWidth())) || (R.PixelNum != R.Width && bitBW);
}

bool Scale(Block& b)
{
    const tagScanParameter& P = NewParam;
    const tagSacDimension& R = sacdimension;
    MobuScanBufferPtr out(MobuScanBuffer(Buffersize));
    if (!out) {
        MobuSetErrCode(kMobuWorkBufferFailure);
        return false;
    }
    const uint32_t dwIn = bitCrop ? MobuDevicePixels(R.PixelNum, P.XRes, R.XRes) : P.PixelNum;
    b.g = ScaleProcess(pBlockbuffer, dwIn, b.g, out.get(), R.PixelNum, R.Ratio, R.Ratio, P.BitPerPixel);
    const uint32_t n = std::min<uint32_t>(uint32_t(uint64_t(P.BitPerPixel) * R.PixelNum * b.g / 8), Buffersize);
    std::memcpy(pBlockbuffer, out.get(), n);
    Imagestore = finalsize = n;
    return true;
}

void ToGrey(const Block& b)
{
    const tagScanParameter& P = NewParam;
    const uint32_t dwPixels = sacdimension.PixelNum;
    const uint32_t dwLine = P.BitPerPixel * dwPixels / 8;
    if (bitTrueGray)
        ColortoGray(pBlockbuffer, pBlockbuffer, 3, dwLine, dwPixels, b.g);
    else
        ColortoOneChannelGray(pBlockbuffer, pBlockbuffer, 3, dwLine, dwPixels, b.g, P.ColorFilter);
    Imagestore -= 2 * dwPixels * b.g;
    finalsize = Imagestore;
}

void ToOneBit(const Block& b)
{
    const uint32_t dwPixels = sacdimension.PixelNum;
    if (bitHafltone)
        TransferGrayToHalftone(pBlockbuffer, pBlockbuffer, dwPixels / 8, 0, dwPixels, b.g, NewParam.HTPatternNo);
    else
        GrayToLineart(pBlockbuffer, pBlockbuffer, dwPixels / 8, 128, dwPixels, b.g);
    Imagestore >>= 3;
    finalsize = Imagestore;
}

// One block from the ring, in pBlockbuffer, turned back into the request.
bool ProcessBlock()
{
    const tagScanParameter& P = NewParam;
    const tagSacDimension& R = sacdimension;
    Block b{Bufferline};
    const uint32_t L = dwBytesperline;
    if (ZoomApplies())
        Zoom(b, L);
    if (CropApplies())
        Crop(b, L);
    if (FiltersApply() && IsFilterModel())
        for (const FilterStep& f : kFilters)
            if (f.fn != ColorPack_Filter3x3 || P.XRes < 1200)
                b.g = f.fn(pBlockbuffer, R.PixelNum, uint16_t(b.g), uint16_t(b.g), P.BitPerPixel, f.pCoefficients, 3);
    if (ScaleApplies() && !Scale(b))
        return false;
    if (bitTrueGray || bitOneChanelGray)
        ToGrey(b);
    if (bitHafltone || bitBW)
        ToOneBit(b);
    return true;
}

bool ReadInto(unsigned char* pOut, uint32_t dwCount)
{
    // Outside a scan there is no ring to read.
    if (!Scanning()) {
        MobuSetErrCode(kMobuReadFailure);
        return false;
    }
    if (!pOut && dwCount) {
        MobuSetErrCode(kMobuParameterError);
        return false;
    }
    if (g_blBlockLost) {
        MobuSetErrCode(kMobuWorkBufferFailure);
        return false;
    }
    uint32_t dwRemaining = dwCount;
    for (;;) {
        if (Imagestore) {
            const unsigned char* pFrom = pBlockbuffer + (finalsize - Imagestore);
            if (dwRemaining <= Imagestore) {
                std::memcpy(pOut, pFrom, dwRemaining);
                Imagestore -= dwRemaining;
                return true;
            }
            std::memcpy(pOut, pFrom, Imagestore);
            pOut += Imagestore;
            dwRemaining -= Imagestore;
            Imagestore = 0;
        }
        if (!GetOriginalData(pBlockbuffer)) {
            MobuSetErrCode(kMobuReadFailure);
            return false;
        }
        Imagestore = finalsize = Buffersize;
        if (!ProcessBlock()) {
            // Nothing of the unprocessed block may reach the host.
            Imagestore = finalsize = 0;
            g_blBlockLost = true;
            return false;
        }
    }
}

// The streaming functions forget the page.
void ResetPostProcessing()
{
    const tagSacDimension& R = sacdimension;
    if (ScaleApplies())
        ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
    if (gApplicationType != 1 && R.XRes >= 50)
        ScaleProcessEx(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
    if (NewParam.XRes < 1200 && FiltersApply())
        for (const FilterStep& f : kFilters)
            f.fn(nullptr, 0, 0, 0, 0, nullptr, 0);
}

bool EndScan()
{
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    __atomic_store_n(&lScanFlag, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&blThread, 0, __ATOMIC_SEQ_CST);
    if (threadScanImage) {
        WaitLxThread(&threadScanImage);
        threadScanImage = 0;
    }
    bool ok = false;
    if (__atomic_load_n(&bitUserCancel, __ATOMIC_RELAXED)) {
        ReleaseUnit(kReleaseCancelled);
        MobuSetErrCode(kMobuCancelled);
    } else {
        ok = ReleaseUnit(0);
    }
    __atomic_store_n(&bitUserCancel, 0, __ATOMIC_RELAXED);
    bitTrueGray = bitBW = bitCrop = bitHafltone = 0;
    FreeBuffers();
    ResetRing();
    ResetPostProcessing();
    __atomic_store_n(&lScanFlag, 0, __ATOMIC_SEQ_CST);
    EndLock();
    return ok;
}

} // namespace

void MobuSeamFailScanAllocation(uint32_t dwNth)
{
    g_dwFailAllocation = dwNth;
}

void MobuSeamSetWorkerStart(bool (*pfnCreate)(LXTHREAD*, LxThreadProc, void*, unsigned long*))
{
    g_pfnCreateWorker = pfnCreate ? pfnCreate : CreateLxThread;
}

unsigned char* MobuScanBuffer(size_t n)
{
    uint32_t dwNth = g_dwFailAllocation.load();
    while (dwNth != 0 && !g_dwFailAllocation.compare_exchange_weak(dwNth, dwNth - 1)) {
    }
    if (dwNth == 1)
        return nullptr;
    return static_cast<unsigned char*>(std::calloc(std::max<size_t>(n, 1), 1));
}

void MobuSeamSetScanWait(uint32_t dwMilliseconds)
{
    __atomic_store_n(&g_dwWaitMs, dwMilliseconds ? dwMilliseconds : kWaitMs, __ATOMIC_RELAXED);
}

bool StartScan()
{
    return MobuExport("StartScan", [] {
        // The bracket stays entered until StopScan, unless the start fails.
        if (!StartLock()) {
            EndLock();
            return false;
        }
        // A cancel before this scan is not this scan's.
        __atomic_store_n(&bitUserCancel, 0, __ATOMIC_RELAXED);
        const bool ok = BeginScan();
        if (!ok)
            EndLock();
        return ok;
    });
}

void* ScanImageThread(void*)
{
    LogOutput(4, DebugImageThread, "In   %d : ScanImageThread :", 0);
    RaisePriority();
    DeleteImageFile(DebugRawImageFile);
    MobuGuard([] {
        FillRing();
        return true;
    });
    __atomic_store_n(&g_blWorkerEnded, true, __ATOMIC_RELEASE);
    LogOutput(4, DebugImageThread, "Out  1 : ScanImageThread :");
    return nullptr;
}

bool GetOriginalData(unsigned char* pOut)
{
    MobuCallLines lines(3, "GetOriginalData");
    const uint64_t qwStart = NowMs();
    const unsigned r = static_cast<unsigned>(bBlockReadFlag);
    int64_t n = 0;
    for (;;) {
        if ((n = LinesOf(r)) != 0)
            break;
        // Published blocks come out first; then a worker that ended has no more.
        if (__atomic_load_n(&g_blWorkerEnded, __ATOMIC_ACQUIRE)) {
            if ((n = LinesOf(r)) != 0)
                break;
            return lines.Result(false);
        }
        if (!Scanning())
            return lines.Result(false);
        if (WaitExpired(qwStart)) {
            if ((n = LinesOf(r)) > 0)
                break;
            return lines.Result(false);
        }
        usleep(kReaderPollUs);
    }
    std::memcpy(pOut, pBlock[r], Buffersize);
    __atomic_sub_fetch(&bLineLeftOfBlock[r], n, __ATOMIC_RELEASE);
    bBlockReadFlag = (r + 1) % kMobuBlockCount;
    return lines.Result(true);
}

bool ReadScan(void*, void* pBuffer, uint32_t dwCount)
{
    LogOutput(2, DebugFunctionFile, "In   %d : ReadScan :", 0);
    const bool ok = MobuGuard([&] { return ReadInto(static_cast<unsigned char*>(pBuffer), dwCount); });
    if (ok)
        LogOutput(2, DebugFunctionFile, "Out  %d : ReadScan : %d", 1, dwCount);
    else
        LogOutput(2, DebugFunctionFile, "Out  %d : ReadScan :", 0);
    return ok;
}

bool StopScan()
{
    return MobuExport("StopScan", [] { return EndScan(); });
}

bool DoCancel()
{
    return MobuExport("DoCancel", [] {
        __atomic_store_n(&bitUserCancel, 1, __ATOMIC_RELAXED);
        return true;
    });
}
