// The image-process thread: the job's chains on every data packet, in four
// variants by the job's plan.
#include "scan/LXStageThread.h"
#include "scan/LXStageThreads.h"

#include "scan/CImageProcess.h"

#include <algorithm>
#include <cstring>

namespace {

// The two texts and the flag are handed to the LxStageThread base by all the variants below, so
// their log lines share one prefix.
const LxStageTexts kTexts = {"ImageProcessThread :", "ImageProcessThread:", false};

// The chain's output for a payload; no chain passes the data unchanged.
bool RunChain(CImageProcess* pChain, const uint8_t* pData, uint32_t dwSize, const uint8_t** ppOut, uint32_t* pdwOut)
{
    // With no chain or no stages the output pointer is the input buffer itself: nothing is copied,
    // so the result lasts only until that buffer takes the next payload.
    if (!pChain || pChain->dwStageCount == 0) {
        *ppOut = pData, *pdwOut = dwSize;
        return true;
    }
    DbgPrintf(3, "ImageProcessThread : Process start");
    const bool blOk = pChain->Process(pData, dwSize, ppOut, pdwOut);
    DbgPrintf(3, "ImageProcessThread : Process end");
    return blOk;
}

// The code for the status packet of a failed chain. A chain that failed without setting lErrorCode
// still yields LX_ERR_GENERAL, so the failure is not reported as 0.
int32_t ChainError(const CImageProcess* pChain)
{
    return pChain && pChain->lErrorCode ? pChain->lErrorCode : LX_ERR_GENERAL;
}

void ResetChain(CImageProcess* pChain)
{
    if (pChain)
        pChain->Reset();
}

// The page information inside a forwarded payload, rewritten in place.
template <class Rewrite>
void RewritePageInformation(std::vector<uint8_t>& payload, Rewrite rewrite)
{
    // A payload too short for the structure is forwarded as it came. Bytes behind the structure
    // are kept in either case.
    if (payload.size() < sizeof(LXPipePageInformation))
        return;
    LXPipePageInformation info;
    // Copied out and back rather than cast, since the payload is a plain byte vector.
    std::memcpy(&info, payload.data(), sizeof info);
    rewrite(info);
    std::memcpy(payload.data(), &info, sizeof info);
}

// What the one-input variants share: a strip through a chain, and the page's byte count.
class ImageProcessThread : public LxStageThread {
protected:
    using LxStageThread::LxStageThread;

    // The header comes by value: the size set here for the output does not reach the caller, which
    // goes on using the header it read. A failed read or chain sends a status packet in place of
    // the data and leaves the page's byte count alone.
    void ProcessStrip(CExtPipe& in, CExtPipe& out, PipePacketHeader h, CImageProcess* pChain, const LxJobBuffer& buffer)
    {
        if (!ReadPayload(in, buffer)) {
            WriteStatus(out, LX_ERR_FAILURE);
            return;
        }
        const uint8_t* pResult = nullptr;
        uint32_t dwResult = 0;
        if (!RunChain(pChain, buffer.pData, h.dwSize, &pResult, &dwResult)) {
            WriteStatus(out, ChainError(pChain));
            return;
        }
        // Counts what the chain put out, not what came in, because the page information's height
        // and size are worked out from this total.
        m_qwPageBytes += dwResult;
        // A chain may change the length, so the header must give the bytes that really follow it.
        h.dwSize = h.dwEffectiveSize = dwResult;
        if (Dumping())
            DumpStages(pChain, pResult, dwResult);
        Write(out, h, pResult, dwResult);
    }

    // A page's dumps start empty.
    void StartDumps(CImageProcess* pChain) const
    {
        if (!Dumping())
            return;
        if (m_blNormalDump)
            DeleteDump("%s-IPRawNome-%03d.raw", m_dwPage);
        // One file per stage. Without a chain there is nothing to delete, and DumpStages then
        // writes nothing either unless m_blNormalDump is set.
        for (uint32_t i = 0; pChain && i < pChain->dwStageCount; ++i)
            DeleteDump("%s-IPRaw%02d-%03d.raw", i, m_dwPage);
    }

    // Every stage's last output, or the data passed on unprocessed.
    void DumpStages(CImageProcess* pChain, const uint8_t* pResult, uint32_t dwResult) const
    {
        if (m_blNormalDump) {
            Dump(pResult, dwResult, "%s-IPRawNome-%03d.raw", m_dwPage);
            return;
        }
        for (uint32_t i = 0; pChain && i < pChain->dwStageCount; ++i) {
            uint32_t dwSize = 0;
            const uint8_t* pStage = nullptr;
            // A stage that has no result to give is left out of the dumps.
            if (pChain->GetStageResult(i, &dwSize, &pStage))
                Dump(pStage, dwSize, "%s-IPRaw%02d-%03d.raw", i, m_dwPage);
        }
    }

    // Output bytes of the current page. The simplex variant clears it once the page information
    // has used it, the IR/UV variant at the first data packet of a run.
    uint64_t m_qwPageBytes = 0;
    bool m_blNormalDump = false;   // the IR/UV variant's normal pages
};

// _Simplex, and _Duplex_JpegDecode: one input and output pair at a time, the
// rear pair for the even pages of a two-sided device.
class ImageProcessSimplex : public ImageProcessThread {
public:
    // Alternating needs both the flag and scan method 4; otherwise the front pair serves every
    // page.
    ImageProcessSimplex(CScannerManagerScannerItem& item, bool blAlternate)
        : ImageProcessThread(item, kTexts), m_blAlternate(blAlternate && item.Job.DeviceParameter.ScanMethod == 4)
    {
        m_pStatusOut = m_Job.pProcessOut[0];
    }

    bool Step() override
    {
        CExtPipe* pIn = m_Job.pProcessIn[m_iSide];
        CExtPipe* pOut = m_Job.pProcessOut[m_iSide];
        if (!pIn || !pOut)
            return false;
        // The status output follows the side in use, so it changes together with the input, chain
        // and buffer picked here.
        m_pStatusOut = pOut;
        CImageProcess* pChain = m_Job.pChain[m_iSide];
        PipePacketHeader h = ReadHeader(*pIn);
        bool blMore = true;
        if (IsData(h)) {
            // Only the first data packet after a packet of another kind starts the chain afresh.
            // Later strips of the page build on the state that the earlier ones left in the
            // stages.
            if (!m_blPrevData) {
                ResetChain(pChain);
                StartDumps(pChain);
            }
            // A dropped packet skips the chain but still counts as data below, so the next strip
            // does not reset the chain in mid-page.
            if (!DataDropped(*pIn, h))
                ProcessStrip(*pIn, *pOut, h, pChain, m_Job.ImageBuffer[m_iSide]);
        } else {
            LogForward(h);
            std::vector<uint8_t> payload = ReadPayload(*pIn);
            if (h.dwType == PIPE_PACKET_PAGE_INFO)
                RewritePageInformation(payload, [&](LXPipePageInformation& info) {
                    info.dwImageWidth = static_cast<uint32_t>(m_Host.PixelNum);
                    info.dwBytesPerLine = static_cast<uint32_t>(m_Host.BytesPerLine);
                    // Whole lines only: 5,100,000 bytes at 2,550 per line give 2,000 lines, and a
                    // part line is cut off. A line length of 0 or less gives height 0 instead of a
                    // division by zero.
                    info.dwImageHeight = m_Host.BytesPerLine > 0
                                             ? static_cast<uint32_t>(m_qwPageBytes / static_cast<uint32_t>(m_Host.BytesPerLine))
                                             : 0;
                    info.dwImageSize = static_cast<uint32_t>(m_qwPageBytes);
                    info.dwImageScanMode = ImageTypeBits(m_Host.ScanMode, m_Host.BitsPerPixel, info.dwImageScanMode);
                    // Cleared after the last use of the total, so the next page, which may be on
                    // the other side, counts from zero.
                    m_qwPageBytes = 0;
                });
            Write(*pOut, h, payload.data(), static_cast<uint32_t>(payload.size()));
            // An EOP ends a page only when it directly follows the page information; any other EOP
            // is just forwarded. The page is moved and counted after the packet itself has been
            // written.
            if (h.dwType == PIPE_PACKET_EOP && m_dwPrevType == PIPE_PACKET_PAGE_INFO) {
                MovePage(*pIn, *pOut);
                m_blPageDone = true;
                ++m_dwPage;
            }
            if (h.dwType == PIPE_PACKET_RELEASE) {
                TakeCancel();
                // The side may change in here, so this comes after everything that uses the
                // current pair.
                blMore = EndOfPage(h);
            }
        }
        // Updated last, as both branches above compare the packet with the one before it.
        m_blPrevData = IsData(h);
        m_dwPrevType = h.dwType;
        return blMore;
    }

private:
    // At a release packet; false when the job is over.
    bool EndOfPage(const PipePacketHeader& h)
    {
        // The job's end flag on a front page does not stop an alternating job, because the rear
        // page is still to come. The side then flips from 0 to 1, and the same flag on the rear's
        // release ends the job.
        const bool blFrontOfTwo = m_blAlternate && m_iSide == LX_SIDE_FRONT;
        if (h.blJobFinished && !blFrontOfTwo)
            return false;
        // A page's packets up to its release stay on its side's pair.
        if (m_blAlternate && m_blPageDone)
            m_iSide ^= 1;
        // Each finished page flips the side once. A release without a finished page in front of it
        // leaves the side as it is.
        m_blPageDone = false;
        return true;
    }

    const bool m_blAlternate;
    // Index of the pipe pair, chain and image buffer in use.
    int m_iSide = LX_SIDE_FRONT;
    bool m_blPrevData = false;
    // Set at the EOP that ends a page and used up at the release that follows.
    bool m_blPageDone = false;
};

// The image state of _SimplexWithIRUV: the kind of the host page the packets
// belong to (a normal page, or the page of a light), from the page's number.
enum IRUVState : uint32_t { IRUV_NORMAL = 0, IRUV_INFRARED = 1, IRUV_ULTRAVIOLET = 2 };

// Pages count from 1. Kind 0 is a normal page, and a kind other than infrared is taken as
// ultraviolet.
IRUVState IRUVStateOfPage(uint32_t dwHostMode, uint32_t dwPage)
{
    const uint32_t dwKind = LxLightPageKind(dwHostMode, dwPage);
    return dwKind == 0 ? IRUV_NORMAL : dwKind == LX_SCANMODE_INFRARED ? IRUV_INFRARED : IRUV_ULTRAVIOLET;
}

// One pipe pair carries normal and light pages in turn. The state chosen for each page decides its
// chain, its dumps and how its page information is rewritten, and it moves on only at a release
// that directly follows an EOP.
class ImageProcessIRUV : public ImageProcessThread {
public:
    explicit ImageProcessIRUV(CScannerManagerScannerItem& item)
        : ImageProcessThread(item, kTexts), m_eState(IRUVStateOfPage(item.Job.HostParameter.ScanMode, 1))
    {
        m_pStatusOut = m_Job.pProcessOut[0];
        DbgPrintf(2, "ImageProcessThread : Init image state=%d", m_eState);
        // Starts as if a release had just passed, so a release at the very beginning is not taken
        // for the end of a page.
        m_dwPrevType = PIPE_PACKET_RELEASE;
    }

    bool Step() override
    {
        CExtPipe* pIn = m_Job.pProcessIn[0];
        CExtPipe* pOut = m_Job.pProcessOut[0];
        if (!pIn || !pOut)
            return false;
        // Infrared and ultraviolet pages share one chain. Choosing before the header is read is
        // sound because the state changes only at the end of a page.
        CImageProcess* pChain = m_Job.pChain[m_eState == IRUV_NORMAL ? LX_CHAIN_FRONT : LX_CHAIN_IRUV];
        PipePacketHeader h = ReadHeader(*pIn);
        bool blMore = true;
        if (IsData(h)) {
            if (!m_blPrevData) {
                ResetChain(pChain);
                // The total is cleared at the page's first strip, so it is still there when the
                // page information arrives after the data.
                m_qwPageBytes = 0;
                // Normal pages dump one file with the final result, light pages one file per
                // stage.
                m_blNormalDump = m_eState == IRUV_NORMAL;
                StartDumps(pChain);
            }
            if (!DataDropped(*pIn, h)) {
                if (!pChain || pChain->dwStageCount == 0)
                    DbgPrintf(3, "ImageProcessThread : No need process, pass data.");
                ProcessStrip(*pIn, *pOut, h, pChain, m_Job.ImageBuffer[0]);
            }
        } else {
            LogForward(h);
            std::vector<uint8_t> payload = ReadPayload(*pIn);
            if (h.dwType == PIPE_PACKET_PAGE_INFO) {
                // A normal page is the host's page; a light page is 8-bit.
                RewritePageInformation(payload, [&](LXPipePageInformation& info) {
                    // Negative host values become 0 here; cast directly they would turn into huge
                    // unsigned numbers.
                    const uint32_t dwPixels = static_cast<uint32_t>(std::max(m_Host.PixelNum, 0));
                    const bool blByte = m_Host.BitsPerPixel >= 8 && m_Host.BitsPerPixel <= 15;
                    const bool blLight = m_eState != IRUV_NORMAL;
                    // A light page keeps the host's line when that has 8 to 15 bits per pixel,
                    // otherwise it takes a third of it: a 24-bit line of 7,650 bytes becomes
                    // 2,550.
                    const uint32_t dwLine = static_cast<uint32_t>(std::max(m_Host.BytesPerLine, 0)) /
                                            (blLight && !blByte ? 3 : 1);
                    info.dwImageWidth = dwPixels;
                    info.dwImageSize = static_cast<uint32_t>(m_qwPageBytes);
                    info.dwImageHeight = dwLine ? static_cast<uint32_t>(m_qwPageBytes / dwLine) : 0;
                    info.dwBytesPerLine = dwLine;
                    // A light page's mode replaces the incoming bits altogether, while a normal
                    // page passes them to ImageTypeBits.
                    info.dwImageScanMode = !blLight                     ? ImageTypeBits(m_Host.ScanMode, m_Host.BitsPerPixel,
                                                                                        info.dwImageScanMode)
                                           : m_eState == IRUV_INFRARED ? LX_IMAGE_INFRARED
                                                                       : LX_IMAGE_ULTRAVIOLET;
                });
            }
            Write(*pOut, h, payload.data(), static_cast<uint32_t>(payload.size()));
            if (h.dwType == PIPE_PACKET_RELEASE) {
                // Here the page is moved at the release after the EOP, not at the EOP itself as in
                // the simplex variant.
                if (m_dwPrevType == PIPE_PACKET_EOP) {
                    MovePage(*pIn, *pOut);
                    ++m_dwPage;
                    // The page number has already been raised, so this is the state of the page
                    // that comes next.
                    m_eState = IRUVStateOfPage(m_Host.ScanMode, m_dwPage);
                    DbgPrintf(2, "ImageProcessThread : Set image state=%d", m_eState);
                }
                TakeCancel();
                blMore = !h.blJobFinished;
            }
        }
        m_blPrevData = IsData(h);
        m_dwPrevType = h.dwType;
        return blMore;
    }

private:
    IRUVState m_eState;
    bool m_blPrevData = false;
};

// _Duplex: both sides of every data packet, the rear payload first.
class ImageProcessDuplex : public LxStageThread {
public:
    // With rear headers the rear pipe carries full packets. Without them it holds bare payload
    // bytes, and the front header describes both sides.
    explicit ImageProcessDuplex(CScannerManagerScannerItem& item)
        : LxStageThread(item, kTexts), m_blRearHeaders(item.Job.blEOFFlow || item.Job.blQH740Flow)
    {
        m_pStatusOut = m_Job.pProcessOut[0];
    }

    bool Step() override
    {
        LxJobRecord& j = m_Job;
        // Both sides' pipes are needed at once; the rear read pipe only matters when the rear has
        // headers of its own to forward.
        if (!j.pProcessIn[0] || !j.pProcessIn[1] || !j.pProcessOut[0] || !j.pProcessOut[1] || !j.pRead[0] ||
            (m_blRearHeaders && !j.pRead[1]))
            return false;
        PipePacketHeader h = ReadHeader(*j.pProcessIn[0]);
        PipePacketHeader hRear = h;
        if (m_blRearHeaders) {
            // The rear header's payload is the front's length, read below with it.
            CExtPipe& rear = *j.pProcessIn[1];
            if (!rear.Read(sizeof hRear, &hRear))
                throw LxPipeBroken{};
        }
        bool blMore = true;
        if (IsData(h)) {
            LogData(h);
            Data(h, hRear);
        } else {
            LogForward(h);
            if (h.dwType == PIPE_PACKET_EOP) {
                // Both chains and both counts start anew at the EOP, not at the first strip as in
                // the one-input variants.
                ResetChain(j.pChain[0]), ResetChain(j.pChain[1]);
                m_qwBytes[0] = m_qwBytes[1] = 0;
            }
            // Packets other than data go to the pRead pipes, while Data writes strips to the
            // pProcessOut pipes.
            Forward(*j.pProcessIn[0], *j.pRead[0], h);
            if (m_blRearHeaders)
                ForwardRear(hRear);
            if (h.dwType == PIPE_PACKET_EOP && m_dwPrevType == PIPE_PACKET_PAGE_INFO)
                MovePage(*j.pProcessIn[0], *j.pRead[0]);
            // The cancel flag is not taken: a cancelled page is still processed.
            blMore = !(h.dwType == PIPE_PACKET_RELEASE && h.blJobFinished);
        }
        m_dwPrevType = h.dwType;
        return blMore;
    }

private:
    // Only the scan mode is rewritten; the width, height and size in the page information stay as
    // they came.
    void Forward(CExtPipe& in, CExtPipe& out, PipePacketHeader h)
    {
        std::vector<uint8_t> payload = ReadPayload(in);
        if (h.dwType == PIPE_PACKET_PAGE_INFO)
            RewritePageInformation(payload, [&](LXPipePageInformation& info) {
                info.dwImageScanMode = ImageTypeBits(m_Host.ScanMode, m_Host.BitsPerPixel, info.dwImageScanMode);
            });
        Write(out, h, payload.data(), static_cast<uint32_t>(payload.size()));
    }

    void ForwardRear(const PipePacketHeader& hRear)
    {
        std::vector<uint8_t> payload(hRear.dwSize);
        // An empty rear payload is not read, but its header is still forwarded.
        if (!payload.empty() && !m_Job.pProcessIn[1]->Read(hRear.dwSize, payload.data()))
            throw LxPipeBroken{};
        if (hRear.dwType == PIPE_PACKET_PAGE_INFO)
            RewritePageInformation(payload, [&](LXPipePageInformation& info) {
                info.dwImageScanMode = ImageTypeBits(m_Host.ScanMode, m_Host.BitsPerPixel, info.dwImageScanMode);
            });
        Write(*m_Job.pRead[1], hRear, payload.data(), static_cast<uint32_t>(payload.size()));
    }

    // One side's payload through its chain; false on a failed chain or a payload too large.
    bool Side(int iSide, uint32_t dwSize, const uint8_t** ppOut, uint32_t* pdwOut)
    {
        const LxJobBuffer& buffer = m_Job.ImageBuffer[iSide];
        CExtPipe& in = *m_Job.pProcessIn[iSide];
        if (dwSize > buffer.dwSize || !buffer.pData) {
            // The read is still issued for the full length, with no destination, before the
            // failure is reported.
            if (!in.Read(dwSize, nullptr))
                throw LxPipeBroken{};
            m_lError = LX_ERR_FAILURE;
            return false;
        }
        if (!in.Read(dwSize, buffer.pData))
            throw LxPipeBroken{};
        if (!RunChain(m_Job.pChain[iSide], buffer.pData, dwSize, ppOut, pdwOut)) {
            m_lError = ChainError(m_Job.pChain[iSide]);
            return false;
        }
        return true;
    }

    void Data(PipePacketHeader h, PipePacketHeader hRear)
    {
        const uint32_t dwSize = h.dwSize;
        const uint32_t dwRearSize = m_blRearHeaders ? hRear.dwSize : dwSize;
        // Both payloads are read here, the rear one first.
        ClaimPayload();
        // Once m_blFailed is set, later strips are read from both pipes in the usual order and
        // nothing is written for them.
        if (m_blFailed) {
            if (!m_Job.pProcessIn[1]->Read(dwRearSize, nullptr) || !m_Job.pProcessIn[0]->Read(dwSize, nullptr))
                throw LxPipeBroken{};
            return;
        }
        const uint8_t* pRear = nullptr;
        uint32_t dwRear = 0;
        if (!Side(LX_SIDE_REAR, dwRearSize, &pRear, &dwRear)) {
            // The front payload is still waiting when the rear fails, so it is read before the
            // status goes out. When the front fails, both payloads have already been read.
            if (!m_Job.pProcessIn[0]->Read(dwSize, nullptr))
                throw LxPipeBroken{};
            WriteStatus(*m_Job.pProcessOut[0], m_lError);
            return;
        }
        // Each chain keeps its own stage buffers: the rear output stays valid.
        const uint8_t* pFront = nullptr;
        uint32_t dwFront = 0;
        if (!Side(LX_SIDE_FRONT, dwSize, &pFront, &dwFront)) {
            WriteStatus(*m_Job.pProcessOut[0], m_lError);
            return;
        }
        // The counts move only when both chains succeeded, so a failed packet does not shift the
        // padding.
        m_qwBytes[0] += dwFront;
        m_qwBytes[1] += dwRear;
        // At the page's last packet the side that is behind gets zeros.
        uint64_t qwFrontPad = 0, qwRearPad = 0;
        if (h.blLastImage) {
            // With totals of 1,000 front and 1,200 rear, the front gets 200 zeros; equal totals
            // give no padding on either side.
            if (m_qwBytes[0] < m_qwBytes[1])
                qwFrontPad = m_qwBytes[1] - m_qwBytes[0];
            else
                qwRearPad = m_qwBytes[0] - m_qwBytes[1];
        }
        CExtPipe& rearOut = *m_Job.pProcessOut[1];
        // Room for the rear data and its padding is claimed before this packet is written
        // anywhere, so a failure leaves no half-written pair.
        if (!m_blRearHeaders && !GrowFor(rearOut, dwRear + qwRearPad)) {
            // The rear stream gets nothing more: the status stands for this packet's data.
            WriteStatus(*m_Job.pProcessOut[0], LX_ERR_MEMORY);
            m_blFailed = true;
            return;
        }
        if (m_blRearHeaders) {
            // The header's size must include the zeros, which follow the data as part of the same
            // packet.
            hRear.dwSize = hRear.dwEffectiveSize = static_cast<uint32_t>(dwRear + qwRearPad);
            Write(rearOut, hRear, pRear, dwRear);
            WriteZeros(rearOut, qwRearPad);
        } else if (dwRear && !rearOut.Write(dwRear, pRear)) {
            throw LxPipeBroken{};
        }
        h.dwSize = h.dwEffectiveSize = static_cast<uint32_t>(dwFront + qwFrontPad);
        Write(*m_Job.pProcessOut[0], h, pFront, dwFront);
        WriteZeros(*m_Job.pProcessOut[0], qwFrontPad);
        if (!m_blRearHeaders)
            WriteZeros(rearOut, qwRearPad);
        // After the last packet both totals are equal: 1,000 plus 200 matches 1,200.
        m_qwBytes[0] += qwFrontPad;
        m_qwBytes[1] += qwRearPad;
    }

    const bool m_blRearHeaders;
    uint64_t m_qwBytes[2] = {0, 0};
    // Set by Side when it fails and read by Data straight after for the status packet.
    int32_t m_lError = 0;
};

// Fixes the flag in the type, because LxRunStage is given only the item.
struct ImageProcessOneSide : ImageProcessSimplex {
    explicit ImageProcessOneSide(CScannerManagerScannerItem& item) : ImageProcessSimplex(item, false) {}
};

struct ImageProcessJpegSides : ImageProcessSimplex {
    explicit ImageProcessJpegSides(CScannerManagerScannerItem& item) : ImageProcessSimplex(item, true) {}
};

} // namespace

void* ImageProcesingThread(void* pItem)
{
    const LxJobRecord& j = static_cast<CScannerManagerScannerItem*>(pItem)->Job;
    // The order matters: an IR/UV job takes its own variant whatever the duplex flag says, and the
    // JPEG flag counts only for duplex jobs.
    if (j.blIRUV)
        return LxRunStage<ImageProcessIRUV>(pItem);
    if (!j.blDuplex)
        return LxRunStage<ImageProcessOneSide>(pItem);
    if (j.blJpegReprocess)
        return LxRunStage<ImageProcessJpegSides>(pItem);
    return LxRunStage<ImageProcessDuplex>(pItem);
}
