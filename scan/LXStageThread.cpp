/*
 * Gives the stage threads their common packet handling, and adds helpers for image types and
 * background padding. Packets are a header followed by its payload: ReadHeader notes how many
 * bytes are outstanding, and one of the payload calls must consume them before the next header is
 * read. A broken pipe is thrown as LxPipeBroken, whereas a processing error travels downstream as
 * a status packet. After such an error or a cancel, image data is drained while other packets can
 * still be forwarded.
 */
#include "scan/LXStageThread.h"
#include "scan/LXStageThreads.h"

#include <algorithm>
#include <mutex>

LxStageThread::LxStageThread(CScannerManagerScannerItem& item, const LxStageTexts& texts)
    : m_Item(item), m_Job(item.Job), m_Host(item.Job.HostParameter), m_Device(item.Job.DeviceParameter),
      m_Texts(texts)
{
}

// Drains the unread payload first so the input stands at a header again, then reports the status.
// Either step can throw on a broken pipe; that is swallowed, and the stage counts as failed
// regardless.
void LxStageThread::Fail(int32_t lStatus)
{
    try {
        if (m_pPendingIn)
            DropPayload(*m_pPendingIn);
        if (m_pStatusOut)
            WriteStatus(*m_pStatusOut, lStatus);
    } catch (...) {
    }
    m_blFailed = true;
}

PipePacketHeader LxStageThread::ReadHeader(CExtPipe& in)
{
    PipePacketHeader h{};
    if (!in.Read(sizeof h, &h))
        throw LxPipeBroken{};
    m_pPendingIn = h.dwSize ? &in : nullptr;
    m_dwPending = h.dwSize;
    return h;
}

bool LxStageThread::ReadPayload(CExtPipe& in, const LxJobBuffer& buffer)
{
    // A payload that does not fit is drained, not left behind, so after false the caller can go on
    // with the next header.
    if (m_dwPending > buffer.dwSize || !buffer.pData) {
        DropPayload(in);
        return false;
    }
    const uint32_t n = m_dwPending;
    // Cleared before the read: if it throws, Fail does not try to drain the same payload a second
    // time.
    m_pPendingIn = nullptr, m_dwPending = 0;
    if (!in.Read(n, buffer.pData))
        throw LxPipeBroken{};
    return true;
}

std::vector<uint8_t> LxStageThread::ReadPayload(CExtPipe& in)
{
    // Allocated while the payload is still noted as pending, so Fail can drain it if the
    // allocation throws.
    std::vector<uint8_t> payload(m_dwPending);
    m_pPendingIn = nullptr, m_dwPending = 0;
    if (!payload.empty() && !in.Read(static_cast<int64_t>(payload.size()), payload.data()))
        throw LxPipeBroken{};
    return payload;
}

void LxStageThread::DropPayload(CExtPipe& in)
{
    const uint32_t n = m_dwPending;
    m_pPendingIn = nullptr, m_dwPending = 0;
    if (n && !in.Read(n, nullptr))
        throw LxPipeBroken{};
}

// dwSize rules what is written here, not the size in the header. A caller may send the header
// alone and stream the payload afterwards.
void LxStageThread::Write(CExtPipe& out, const PipePacketHeader& h, const void* pData, uint32_t dwSize)
{
    if (!out.Write(sizeof h, &h) || (dwSize && !out.Write(dwSize, pData)))
        throw LxPipeBroken{};
}

void LxStageThread::WriteZeros(CExtPipe& out, uint64_t qwSize)
{
    static const uint8_t kZeros[4096] = {};
    while (qwSize > 0) {
        // 10000 bytes go out as 4096, 4096 and 1808.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(qwSize, sizeof kZeros));
        if (!out.Write(n, kZeros))
            throw LxPipeBroken{};
        qwSize -= n;
    }
}

// The status travels as a data packet without payload. Setting m_blFailed makes DataDropped
// discard all later image data.
void LxStageThread::WriteStatus(CExtPipe& out, int32_t lStatus)
{
    PipePacketHeader h{};
    h.dwType = PIPE_PACKET_DATA;
    h.bADFStatus = 1;
    h.lStatusLong = lStatus;
    Write(out, h);
    m_blFailed = true;
}

void LxStageThread::LogData(const PipePacketHeader& h) const
{
    DbgPrintf(2, "%s Get Image Packet size=%d", m_Texts.pszData, static_cast<int>(h.dwSize));
    if (m_Texts.blEffective) {
        DbgPrintf(2, "%s Effective size=%d", m_Texts.pszPrefix, static_cast<int>(h.dwEffectiveSize));
        DbgPrintf(2, "%s Is Last Image Packet=%d", m_Texts.pszPrefix, h.blLastImage);
    }
}

// True means the payload is already consumed and the caller must not read it.
bool LxStageThread::DataDropped(CExtPipe& in, const PipePacketHeader& h)
{
    LogData(h);
    if (!m_blFailed && !m_blCancelled)
        return false;
    DropPayload(in);
    return true;
}

void LxStageThread::Forward(CExtPipe& in, CExtPipe& out, const PipePacketHeader& h)
{
    LogForward(h);
    std::vector<uint8_t> payload = ReadPayload(in);
    Write(out, h, payload.data(), static_cast<uint32_t>(payload.size()));
}

void LxStageThread::LogForward(const PipePacketHeader& h) const
{
    DbgPrintf(2, "%s Forward Packet (Type=%d)", m_Texts.pszPrefix, static_cast<int>(h.dwType));
}

void LxStageThread::TakeCancel()
{
    // bCancel is read under the job's lock. Once seen, the cancel sticks in this stage even if the
    // job's flag is reset.
    std::lock_guard<std::mutex> lock(m_Job.csCritical);
    m_blCancelled = m_blCancelled || m_Job.bCancel != 0;
}

void LxStageThread::MovePage(CExtPipe& in, CExtPipe& out)
{
    in.DecreasePageCount();
    out.IncreasePageCount();
}

bool LxStageThread::GrowFor(CExtPipe& rear, uint64_t qwBytes)
{
    const int64_t llBytes = static_cast<int64_t>(qwBytes);
    // One enlargement may not give enough room, so the test is repeated until it does or the pipe
    // refuses.
    while (rear.IsBufferFull(llBytes))
        if (!rear.EnlargeBuffer(llBytes))
            return false;
    return true;
}

// ---------------------------------------------------------------------------

namespace {

// Offsets of the three background colours in the inquiry record.
constexpr uint32_t kBackgroundColor[3] = {103, 106, 109};

struct ImageTypeRow {
    uint32_t dwScanMode;
    uint8_t bBitsPerPixel;   // 0: any depth
    uint32_t dwBits;
};

constexpr ImageTypeRow kImageTypes[] = {
    {0, 0, LX_IMAGE_LINEART},         {3, 0, LX_IMAGE_LINEART},        {1, 0, LX_IMAGE_HALFTONE},
    {5, 0, LX_IMAGE_ERROR_DIFFUSION}, {2, 4, LX_IMAGE_GRAY4},          {2, 8, LX_IMAGE_GRAY8},
    {2, 16, LX_IMAGE_GRAY16},         {4, 8, LX_IMAGE_COLOR8},         {4, 24, LX_IMAGE_COLOR24},
    {4, 32, LX_IMAGE_COLOR32},        {4, 48, LX_IMAGE_COLOR48},       {6, 0, LX_IMAGE_INFRARED},
    {7, 0, LX_IMAGE_ULTRAVIOLET},
};

} // namespace

// Kind bits are ignored: 0x3000004 at 24 bits is looked up as mode 4 and gives LX_IMAGE_COLOR24.
// Gray at 12 bits has no row and falls back to dwDeviceValue, while modes above 7 give 0.
uint32_t ImageTypeBits(uint32_t dwScanMode, uint8_t bBitsPerPixel, uint32_t dwDeviceValue)
{
    const uint32_t m = LxScanModeBase(dwScanMode);
    if (m > 7)
        return 0;
    for (const ImageTypeRow& row : kImageTypes)
        if (row.dwScanMode == m && (row.bBitsPerPixel == 0 || row.bBitsPerPixel == bBitsPerPixel))
            return row.dwBits;
    return dwDeviceValue;   // gray or colour of another depth
}

void PaddingLines(uint8_t* pBuffer, uint32_t dwLength, BGPADDINGTYPE eType, const LX_InquiryData_UNION& inquiry,
                  uint32_t dwScanMode)
{
    // The type indexes the three entries of kBackgroundColor, so a larger value must stop here.
    if (eType > BGPADDING_FLATBED)
        return;
    const uint8_t* c = inquiry.bData + kBackgroundColor[eType];
    const uint32_t m = LxScanModeBase(dwScanMode);
    if (m == 2) {
        // Gray takes the mean of the three components: 250, 240 and 230 give 240.
        std::fill(pBuffer, pBuffer + dwLength, static_cast<uint8_t>((c[0] + c[1] + c[2]) / 3));
    } else if (m == 4) {
        // Writes whole pixels only: with a length of 10, nine bytes are filled and the last keeps
        // its value. Modes other than 2 and 4 leave the buffer untouched.
        for (uint32_t i = 0; i + 3 <= dwLength; i += 3)
            std::copy(c, c + 3, pBuffer + i);
    }
}
