// The split threads: interleaved two-sided data into a front and a rear
// stream, and pixel-packed infrared and ultraviolet data into their own pages.
#include "scan/LXStageThread.h"
#include "scan/LXStageThreads.h"

#include <algorithm>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// Duplex split

const LxStageTexts kDeMuxTexts = {"DeMuxThread:", "DeMuxThread:", true};

// Separates two-sided data whose units alternate front, rear, front, rear. The front pipe gets all
// packet headers, status packets and page framing, while the rear pipe receives bare image bytes
// with no headers. A reader of the rear stream therefore has to take its sizes and page ends from
// the front stream.
class DeDuplex : public LxStageThread {
public:
    explicit DeDuplex(CScannerManagerScannerItem& item)
        : LxStageThread(item, kDeMuxTexts), m_dwUnit(item.Job.dwDeMuxUnit),
          m_dwMode(item.Job.dwDuplexTransferMode)
    {
        m_pStatusOut = m_Job.pDuplexOut[0];
    }

    // Handles one packet per call. Data is split or, after a failure or cancel, discarded; all
    // other packets go to the front pipe unchanged. The result turns false on the release packet
    // that finishes the job, or when a pipe or the unit size is absent.
    bool Step() override
    {
        CExtPipe* pIn = m_Job.pIO[0];
        CExtPipe* pFront = m_Job.pDuplexOut[0];
        CExtPipe* pRear = m_Job.pDuplexOut[1];
        if (!pIn || !pFront || !pRear || m_dwUnit == 0)
            return false;
        PipePacketHeader h = ReadHeader(*pIn);
        bool blMore = true;
        if (IsData(h)) {
            if (!DataDropped(*pIn, h))
                Split(*pIn, *pFront, *pRear, h);
        } else {
            Forward(*pIn, *pFront, h);
            // The page count moves only when the end of page directly follows data, so an end of
            // page behind another kind of packet is not counted.
            if (h.dwType == PIPE_PACKET_EOP && m_dwPrevType == PIPE_PACKET_DATA)
                MovePage(*pIn, *pFront);
            if (h.dwType == PIPE_PACKET_RELEASE) {
                // Cancel is looked at only on a release packet, so a cancel never starts dropping
                // data in the middle of a page.
                TakeCancel();
                blMore = !h.blJobFinished;
            }
        }
        m_dwPrevType = h.dwType;
        return blMore;
    }

private:
    void Split(CExtPipe& in, CExtPipe& front, CExtPipe& rear, PipePacketHeader h)
    {
        const LxJobBuffer& buffer = m_Job.IOBuffer[LX_SIDE_REAR];
        const uint32_t dwSize = h.dwSize;
        if (h.dwEffectiveSize > dwSize || !ReadPayload(in, buffer)) {
            // A failed ReadPayload has already drained the packet. When the size test fails first,
            // nothing was read, and the payload must be skipped here to leave the input at the
            // next header.
            if (h.dwEffectiveSize > dwSize)
                DropPayload(in);
            WriteStatus(front, LX_ERR_FAILURE);
            return;
        }
        // Pages of open length: room for one unit at least.
        if (m_Device.LineNum == -1 && !GrowFor(rear, m_dwUnit)) {
            // The rear stream gets nothing more: the status stands for this packet's data.
            WriteStatus(front, LX_ERR_MEMORY);
            return;
        }
        const uint32_t dwHalf = h.dwEffectiveSize / 2;
        const uint8_t* p = buffer.pData;
        const bool blFixedBlock = m_dwMode == 2 || m_dwMode == 3;
        // Pairs of whole units, then the remainder: L front bytes and L rear bytes
        // right behind them, or (mode 3) a unit after the start of the front part.
        const uint32_t dwWhole = dwHalf / m_dwUnit * m_dwUnit;
        // With a unit of 100 and 500 effective bytes, each side gets 250: dwWhole is 200 and
        // dwRest is 50. The front remainder starts at 400 and the rear one at 450, or at 500 for
        // the last packet in mode 3.
        const uint32_t dwRest = dwHalf - dwWhole;
        const uint64_t qwRearAt = 2ull * dwWhole + (blFixedBlock && m_dwMode == 3 && h.blLastImage ? m_dwUnit : dwRest);
        // The limit is the full packet size, not the effective size, because the mode 3 rear
        // remainder can lie behind the effective bytes. In the example above it ends at 550. The
        // test precedes all writes, so a rejected packet leaves neither stream with half its data.
        if (dwRest && qwRearAt + dwRest > dwSize) {
            WriteStatus(front, LX_ERR_FAILURE);
            return;
        }
        // The front header must announce only the front's share, as just that many bytes follow it
        // in the pipe.
        h.dwSize = h.dwEffectiveSize = dwHalf;
        Write(front, h);
        for (uint32_t at = 0; at < dwWhole; at += m_dwUnit) {
            if (!front.Write(m_dwUnit, p + 2 * at) || !rear.Write(m_dwUnit, p + 2 * at + m_dwUnit))
                throw LxPipeBroken{};
        }
        if (dwRest && (!front.Write(dwRest, p + 2 * dwWhole) || !rear.Write(dwRest, p + qwRearAt)))
            throw LxPipeBroken{};
    }

    const uint32_t m_dwUnit;
    const uint32_t m_dwMode;
};

// ---------------------------------------------------------------------------
// IR/UV split

const LxStageTexts kIRUVTexts = {"DeIRUVThread:", "DeIRUVThread:", true};

// Which page kind the split makes, and how that moves at a page boundary.
// Devices whose every page is infrared and ultraviolet stay so; others alternate.
bool IsIRUVDevice(uint32_t dwDeviceMode)
{
    // Callers pass the mode without its top byte. 0x8000007 reduces to 7, so every page carries
    // both lights; 0x8000004 reduces to 4, so normal and light pages take turns.
    return dwDeviceMode == 6 || dwDeviceMode == 7;
}

// Turns each device page holding both lights into two output pages. The two parts arrive mixed
// pixel by pixel but must leave one page after the other, so both are collected in holding pipes
// until the release packet. Normal pages pass straight through.
class DeIRUV : public LxStageThread {
public:
    explicit DeIRUV(CScannerManagerScannerItem& item)
        : LxStageThread(item, kIRUVTexts), m_blIRUV(IsIRUVDevice(LxScanModeBase(item.Job.DeviceParameter.ScanMode)))
    {
        m_pStatusOut = m_Job.pIRUVOut;
        // Starting from this value, a release packet that comes before any end of page neither
        // counts a page nor flips the page kind.
        m_dwPrevType = PIPE_PACKET_RELEASE;
    }

    bool Step() override
    {
        CExtPipe* pIn = m_Job.pIO[0];
        CExtPipe* pOut = m_Job.pIRUVOut;
        if (!pIn || !pOut || !m_Job.pIROut || !m_Job.pUVOut)
            return false;
        PipePacketHeader h = ReadHeader(*pIn);
        DbgPrintf(3, m_blIRUV ? "DeIRUVThread: Image = IR + UV" : "DeIRUVThread: Image = Normal");
        bool blMore = true;
        if (IsData(h)) {
            if (!DataDropped(*pIn, h)) {
                if (m_blIRUV)
                    SplitData(*pIn, h);
                else
                    Pass(*pIn, *pOut, h);
            }
        } else if (h.dwType != PIPE_PACKET_RELEASE && !m_blIRUV) {
            // A normal page needs no holding, so its framing goes out at once, in order with its
            // data.
            Forward(*pIn, *pOut, h);
        } else if (h.dwType != PIPE_PACKET_RELEASE) {
            LogForward(h);
            std::vector<uint8_t> payload = ReadPayload(*pIn);
            if (h.dwType == PIPE_PACKET_PAGE_INFO && payload.size() >= sizeof(LXPipePageInformation)) {
                LXPipePageInformation info;
                std::memcpy(&info, payload.data(), sizeof info);
                // One third of the incoming bytes belongs to each light, one byte per 3-byte
                // pixel. A line of 7440 bytes is announced as 2480 on both pages. Any payload
                // bytes behind the structure are kept as they came.
                info.dwImageSize /= 3;
                info.dwBytesPerLine /= 3;
                std::vector<uint8_t> uv = payload;
                info.dwImageScanMode = LX_IMAGE_INFRARED;
                std::memcpy(payload.data(), &info, sizeof info);
                info.dwImageScanMode = LX_IMAGE_ULTRAVIOLET;
                std::memcpy(uv.data(), &info, sizeof info);
                Hold(*m_Job.pIROut, h, payload.data(), static_cast<uint32_t>(payload.size()), false);
                Hold(*m_Job.pUVOut, h, uv.data(), static_cast<uint32_t>(uv.size()), true);
            } else {
                Hold(*m_Job.pIROut, h, payload.data(), static_cast<uint32_t>(payload.size()), false);
                Hold(*m_Job.pUVOut, h, payload.data(), static_cast<uint32_t>(payload.size()), true);
            }
        } else {
            LogForward(h);
            DropPayload(*pIn);
            // Must run before m_blIRUV flips below, since the flag still describes the page that
            // is ending.
            if (m_blIRUV)
                EndSheet(*pOut, h);
            else
                Write(*pOut, h);
            if (m_dwPrevType == PIPE_PACKET_EOP) {
                // An infrared and ultraviolet sheet leaves as two pages.
                MovePage(*pIn, *pOut);
                // MovePage adds one page to the output, but this device page leaves as two, so the
                // second is counted here.
                if (m_blIRUV)
                    pOut->IncreasePageCount();
                ++m_dwPage;
                // For a device in colour mode the flag runs false, true, false, true: a normal
                // page, then its light page. For modes 6 and 7 it stays true.
                m_blIRUV = IsIRUVDevice(LxScanModeBase(m_Device.ScanMode)) || !m_blIRUV;
            }
            TakeCancel();
            blMore = !h.blJobFinished;
        }
        m_dwPrevType = h.dwType;
        return blMore;
    }

private:
    void Pass(CExtPipe& in, CExtPipe& out, const PipePacketHeader& h)
    {
        // A payload larger than the buffer has already been drained when this returns false, so
        // only the status remains to be sent.
        if (!ReadPayload(in, m_Job.IRUVBuffer)) {
            WriteStatus(out, LX_ERR_FAILURE);
            return;
        }
        if (Dumping())
            Dump(m_Job.IRUVBuffer.pData, h.dwSize, "%s-DeIRUVRaw%03d_Normal.raw", m_dwPage);
        Write(out, h, m_Job.IRUVBuffer.pData, h.dwSize);
    }

    // A holding pipe grows with the page, as far as the memory plan lets it.
    // Once one could not, the framing goes straight to the normal output, once.
    void Hold(CExtPipe& hold, const PipePacketHeader& h, const void* pData, uint32_t dwSize, bool blCopy)
    {
        const int64_t llNeed = static_cast<int64_t>(sizeof h) + dwSize;
        // This thread both fills and drains the holding pipes, so a write waiting for room would
        // wait on itself. Room for header and payload together is therefore made first, in as many
        // steps as it takes.
        while (!m_blHoldFailed && hold.IsBufferFull(llNeed))
            if (!hold.EnlargeBuffer(llNeed))
                m_blHoldFailed = true;
        if (!m_blHoldFailed)
            Write(hold, h, pData, dwSize);
        else if (!blCopy && !IsData(h))
            Write(*m_Job.pIRUVOut, h, pData, dwSize);
    }

    // Bytes 1 and 2 of each 3-byte pixel: the infrared and the ultraviolet part.
    void SplitData(CExtPipe& in, PipePacketHeader h)
    {
        const LxJobBuffer& all = m_Job.IRUVBuffer;
        // The buffer serves as three equal parts: raw pixels, infrared, ultraviolet. With 300
        // bytes a packet may hold up to 99, as it must fit the first 100 and consist of whole
        // pixels; each light then gets 33 bytes.
        const uint32_t dwPart = all.dwSize / 3;
        if (h.dwSize > dwPart || h.dwSize % 3 != 0 || !all.pData) {
            DropPayload(in);
            WriteStatus(*m_Job.pIRUVOut, LX_ERR_FAILURE);
            return;
        }
        if (!ReadPayload(in, LxJobBuffer{all.pData, dwPart}))
            throw LxPipeBroken{};
        uint8_t* pIR = all.pData + dwPart;
        uint8_t* pUV = all.pData + 2 * dwPart;
        const uint32_t n = h.dwSize / 3;
        for (uint32_t i = 0; i < n; ++i) {
            // Pixel 2 occupies bytes 6 to 8: byte 7 is infrared, byte 8 ultraviolet, and byte 6 is
            // not used.
            pIR[i] = all.pData[3 * i + 1];
            pUV[i] = all.pData[3 * i + 2];
        }
        if (Dumping()) {
            Dump(pIR, n, "%s-DeIRUVRaw%03d_IR.raw", m_dwPage);
            Dump(pUV, n, "%s-DeIRUVRaw%03d_UV.raw", m_dwPage);
        }
        h.dwSize = n;
        h.dwEffectiveSize /= 3;
        const bool blHeld = !m_blHoldFailed;
        Hold(*m_Job.pIROut, h, pIR, n, false);
        Hold(*m_Job.pUVOut, h, pUV, n, true);
        // Compares the state before and after, so the memory error is reported once, by the packet
        // on which holding first failed.
        if (blHeld && m_blHoldFailed)
            WriteStatus(*m_Job.pIRUVOut, LX_ERR_MEMORY);
    }

    // The sheet's infrared page, then its ultraviolet page, into the normal output.
    void EndSheet(CExtPipe& out, const PipePacketHeader& h)
    {
        PipePacketHeader ir = h;
        ir.bADFStatus = 1;
        // The infrared release must not end the job, because the ultraviolet page still follows.
        // The original flag travels with the ultraviolet release.
        ir.blJobFinished = 0;
        if (!m_blHoldFailed) {
            Hold(*m_Job.pIROut, ir, nullptr, 0, false);
            Hold(*m_Job.pUVOut, h, nullptr, 0, true);
        }
        if (m_blHoldFailed) {
            Write(out, h);
            return;
        }
        Drain(*m_Job.pIROut, out);
        Drain(*m_Job.pUVOut, out);
    }

    // Copies one held page to the output, packet by packet. It stops at the release packet, so
    // that packet must already be in the holding pipe.
    void Drain(CExtPipe& hold, CExtPipe& out)
    {
        for (;;) {
            PipePacketHeader h{};
            if (!hold.Read(sizeof h, &h))
                throw LxPipeBroken{};
            std::vector<uint8_t> payload(h.dwSize);
            if (h.dwSize && !hold.Read(h.dwSize, payload.data()))
                throw LxPipeBroken{};
            Write(out, h, payload.data(), h.dwSize);
            if (h.dwType == PIPE_PACKET_RELEASE)
                return;
        }
    }

    bool m_blIRUV;
    // Never cleared: after the first failure the holding pipes take nothing more for the rest of
    // the job.
    bool m_blHoldFailed = false;
};

} // namespace

void* DeDuplexThread(void* pItem)
{
    return LxRunStage<DeDuplex>(pItem);
}

void* DeIRUVThread(void* pItem)
{
    return LxRunStage<DeIRUV>(pItem);
}
