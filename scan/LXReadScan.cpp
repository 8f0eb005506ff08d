// The host read path: packets of the read pipes into the host's buffer, and
// the per-page delivery thread that calls the host's callback.
#include "scan/LXJob.h"

#include "core/CScannerManagerScannerItem.h"
#include "core/LXDrvByteOrder.h"
#include "core/LXExportFrame.h"
#include "core/dbg.h"
#include "core/lxstatus.h"
#include "scan/LXJFIF.h"
#include "scan/LXRawDump.h"

#include <algorithm>
#include <cstring>

namespace {

// One row expands a compound code: the first lCount entries of lCodes are what the host is told in
// its place. A row whose lCode is 0 ends the table.
struct MultipleErrorRow {
    int64_t lCode;
    int32_t lCount;
    int64_t lCodes[LX_STATUSLIST_CODES];
};

// The closing zero row must stay last, because AppendCode walks the table until it meets lCode 0.
// A code of 0 returns from AppendCode before any lookup, so it can't be confused with that row.
constexpr MultipleErrorRow kMultipleErrorTable[] = {
    {LX_ERR_EOP_MULTI_FEED, 2, {LX_ERR_END_OF_PAGE, LX_ERR_MULTI_FEED}},
    {LX_ERR_EOP_BLANK, 2, {LX_ERR_END_OF_PAGE, LX_ERR_BLANK_PAGE}},
    {0, 0, {}},
};

// Appends a code, or the codes a compound code stands for, as many as fit.
void AppendCode(STATUSLIST& list, size_t& n, int64_t lCode)
{
    // Zero means there is nothing to report, which lets AnalyzeStatusToList pass status and
    // message without testing them first.
    if (lCode == 0)
        return;
    // Codes below -59999 are taken as compound and reach the list only through the table. A new
    // code in that range therefore needs a row of its own, or it adds no entry.
    if (lCode < -59999) {
        for (const MultipleErrorRow* r = kMultipleErrorTable; r->lCode != 0; ++r) {
            if (r->lCode != lCode)
                continue;
            for (int32_t i = 0; i < r->lCount && n < LX_STATUSLIST_CODES; ++i)
                list.lCode[n++] = r->lCodes[i];
        }
        return;
    }
    if (n < LX_STATUSLIST_CODES)
        list.lCode[n++] = lCode;
}

// True for a duplex job of scan method 4 that delivers the front and then the rear as separate
// pages. The page state machine goes on to stage 4 for such a job, and multi-feed forwarding
// applies only to it.
bool IsTwoSided(const CScannerManagerScannerItem& item)
{
    return item.Job.DeviceParameter.ScanMethod == 4 && item.Job.blDuplex && !item.Job.blContinuousDuplex;
}

void LogHeader(const char* pszSide, const PipePacketHeader& h)
{
    DbgPrintf(1, " %sGet Packet type=%d ", pszSide, static_cast<int>(h.dwType));
    DbgPrintf(1, " %sGet Packet dwSize=%d ", pszSide, static_cast<int>(h.dwSize));
    DbgPrintf(1, " %sGet Packet bADFStatus=%d ", pszSide, h.bADFStatus);
    DbgPrintf(1, " %sGet Packet lStatusLong=%d ", pszSide, static_cast<int>(h.lStatusLong));
    DbgPrintf(1, " %sGet Packet lMessageStatusLong=%d ", pszSide, static_cast<int>(h.lMessageStatusLong));
}

// A header's status and message; false when a status ends the page.
bool TakeHeaderCodes(CScannerManagerScannerItem& item, const PipePacketHeader& h)
{
    LxReadState& R = item.Job.Read;
    const uint32_t dwStyle = item.pScanner->GetDuplexMultiFeedStyle();
    // Both styles 1 and 2 copy a multi-feed message to the rear page. Style 1 also takes it off
    // the front page, and is the only style that moves a multi-feed status as well.
    const bool blForward = IsTwoSided(item) && (dwStyle == 1 || dwStyle == 2);
    if (h.lMessageStatusLong != 0) {
        R.blMessagePending = true;
        R.lMessage = h.lMessageStatusLong;
        if (blForward && h.lMessageStatusLong == LX_ERR_MULTI_FEED) {
            DbgPrintf(1, " Get Multi Feed Message: Forward multi feed message to rear");
            // The record goes into the job, not into the read state, because the front page is
            // still being read. LxResetReadState copies it into the read state when the rear page
            // begins. Its fields are pending, message (true) or status (false), and the code.
            item.Job.Forward = LxForwardRecord{true, true, LX_ERR_MULTI_FEED};
            if (dwStyle == 1) {
                DbgPrintf(1, " Get Multi Feed Message: Reset front message");
                R.blMessagePending = false;
                R.lMessage = 0;
            }
        }
    }
    if (h.lStatusLong == 0)
        return true;
    // With style 1 the front page carries on as if no error had come: lLastError stays untouched
    // and the header counts as good. The rear page raises the status later through
    // RaiseForwardedMultiFeed.
    if (blForward && dwStyle == 1 && h.lStatusLong == LX_ERR_MULTI_FEED) {
        DbgPrintf(1, " Get Multi Feed error : Forward multi feed error to rear");
        item.Job.Forward = LxForwardRecord{true, false, LX_ERR_MULTI_FEED};
        return true;
    }
    // The error sticks: while lLastError is not LX_OK, ReadScanInternal refuses to read.
    item.lLastError = h.lStatusLong;
    return false;
}

// A multi-feed the front page handed on to the rear page comes after the rear
// side's bytes: a message with the page's end, a status (false) instead of it.
bool RaiseForwardedMultiFeed(CScannerManagerScannerItem& item)
{
    LxReadState& R = item.Job.Read;
    if (!R.Forward.blPending)
        return true;
    // Cleared before the code is raised, so one record is raised once. In the flows with rear
    // headers, the end packet at stage 4 raises it, and a later pass through stage 5 finds nothing
    // pending.
    R.Forward.blPending = false;
    if (R.Forward.blMessage) {
        DbgPrintf(1, " Raise forwarded message (2nd time) : set message");
        R.blMessagePending = true;
        R.lMessage = R.Forward.lCode;
        return true;
    }
    DbgPrintf(1, " Raise forwarded status (2nd time) : set status");
    item.lLastError = R.Forward.lCode;
    return false;
}

// The page information of the page; its two tables become the item's JPEG tables.
bool ReadPageInformation(CScannerManagerScannerItem& item, CExtPipe& pipe, const PipePacketHeader& h)
{
    LxReadState& R = item.Job.Read;
    // A body of another size can't be laid over the structure. It is still taken from the pipe, so
    // that the next read starts at a packet header.
    if (h.dwSize != sizeof R.PageInformation)
        return pipe.Read(h.dwSize, nullptr);
    if (!pipe.Read(sizeof R.PageInformation, &R.PageInformation))
        return false;
    // The stream writer is given pointers to these two item tables in SetWriterFields, so a page's
    // tables have to land here before its stream is finished.
    if (item.Job.blDeviceJpeg) {
        std::memcpy(item.bDQT_Y, R.PageInformation.bQuantY, sizeof R.PageInformation.bQuantY);
        std::memcpy(item.bDQT_C, R.PageInformation.bQuantC, sizeof R.PageInformation.bQuantC);
    }
    return true;
}

// Reads one header; with bNoWait a header that is not there yet fails.
bool ReadHeader(CExtPipe& pipe, PipePacketHeader* pHeader, bool blNoWait)
{
    if (!blNoWait)
        return pipe.Read(sizeof *pHeader, pHeader);
    // The no-wait mode belongs to the pipe, not to this one read. It is switched off again
    // whatever the result, since the packet bodies read afterwards must wait for their bytes.
    pipe.SetNoWait(true);
    const bool ok = pipe.Read(sizeof *pHeader, pHeader);
    pipe.SetNoWait(false);
    return ok;
}

} // namespace

// The order in the list is fixed: status, message, end of sheet, end of file, end of page. Codes
// that no longer fit are dropped and repeats are kept. With room enough, a message
// LX_ERR_EOP_MULTI_FEED on a page with blEOP gives end of page, multi feed, end of page. Unused
// entries stay 0.
void AnalyzeStatusToList(int64_t lStatus, int64_t lMessage, bool blEOP, bool blEOF, bool blEOS, STATUSLIST* pList)
{
    STATUSLIST& list = *pList;
    std::memset(&list, 0, sizeof list);
    list.wVersion = LX_STATUSLIST_VERSION;
    list.wSize = sizeof list;
    size_t n = 0;
    AppendCode(list, n, lStatus);
    AppendCode(list, n, lMessage);
    if (blEOS)
        AppendCode(list, n, LX_ERR_END_OF_SHEET);
    if (blEOF)
        AppendCode(list, n, LX_ERR_END_OF_FILE);
    if (blEOP)
        AppendCode(list, n, LX_ERR_END_OF_PAGE);
}

// Prepares the read state for the next page. A rear page keeps most of the front page's state,
// above all qwFrontBytes, which tells how much to read from a rear pipe without headers. Any other
// page starts from a fresh state.
void LxResetReadState(CScannerManagerScannerItem& item, bool blRearPage)
{
    LxJobRecord& J = item.Job;
    LxReadState& R = J.Read;
    if (blRearPage) {
        R.qwLeft = 0;
        // Stage 4 makes the next GetImageToBufferPageScan turn to the rear read pipe.
        R.dwStage = 4;
        R.blEOPPadding = false;
        // Both ends go back to data, because ReadScanInternal reports a page end only on the step
        // from data to an end. Left at the front page's end, the rear page's own end could be
        // missed.
        R.dwPrevEnd = R.dwEnd = LX_END_DATA;
        R.Forward = J.Forward;
        return;
    }
    // The page information is carried over the reset, so the last values stay readable until the
    // new page brings its own.
    const LXPipePageInformation info = R.PageInformation;
    R = LxReadState{};
    R.PageInformation = info;
    R.pFrontSource = J.pRead[0];
    // A rear source is set only when both sides are read in step, the same number of bytes from
    // each pipe. In the other duplex flows the rear pipe later takes the place of pFrontSource.
    R.pRearSource = J.blContinuousDuplex ? J.pRead[1] : nullptr;
    R.bADFStatus = item.bPaperStatus;
    R.dwStage = 0;
    R.dwContinuousStage = 3;
}

// Kinds 3 to 6 are the ones Run sends through the JPEG path, hence the .jpg ending. A rear page 7
// of another kind gives the device name followed by "-APRawRear007.raw".
void LxDeliveryDumpName(const CScannerManagerScannerItem& item, int iSide, uint32_t dwPage, char (&szName)[LX_DBG_PATH_MAX])
{
    SCANPARAMETER_UNION host;
    item.pScanner->GetAPScanParameter(&host);
    const uint32_t dwHigh = LxScanModeKind(host.ScanMode);
    const bool blJpeg = dwHigh >= 3 && dwHigh <= 6;
    const char* pszPattern = iSide == LX_SIDE_REAR ? (blJpeg ? "%s-APRawRear%03d.jpg" : "%s-APRawRear%03d.raw")
                                                   : (blJpeg ? "%s-APRawFront%03d.jpg" : "%s-APRawFront%03d.raw");
    LxDumpName(szName, pszPattern, item.DeviceInfo.szDeviceName, dwPage);
}

// Fills dwLength bytes with the padding colour, where pColor points to three component bytes. The
// pattern counts from pBuffer, so the components line up when pBuffer is at the start of a pixel.
void EOPPadding(const CScannerManagerScannerItem& item, uint8_t* pBuffer, uint32_t dwLength, const uint8_t* pColor)
{
    SCANPARAMETER_UNION host;
    item.pScanner->GetAPScanParameter(&host);
    // A page of the extra lights is 8-bit whatever the normal page is.
    const uint32_t dwKind = LxLightPageKind(host.ScanMode, item.dwPageCount) ? LX_SCANMODE_INFRARED
                                                                               : LxScanModeBase(host.ScanMode);
    if (dwKind == 2 && host.BitsPerPixel == 16) {
        // Both bytes of a 16-bit sample get the same value, so 0xF0 becomes 0xF0F0 and byte order
        // does not matter. The loop stops before an odd last byte, which is set on its own
        // afterwards.
        for (uint32_t i = 0; i + 1 < dwLength; i += 2) {
            pBuffer[i] = pColor[0];
            pBuffer[i + 1] = pColor[0];
        }
        if (dwLength % 2)
            pBuffer[dwLength - 1] = pColor[0];
    } else if (dwKind == 4 && (host.BitsPerPixel == 24 || host.BitsPerPixel == 48)) {
        // Bytes per colour component: 1 at 24 bits, 2 at 48 bits. At 48 bits the bytes 0 and 1
        // take pColor[0], 2 and 3 pColor[1], 4 and 5 pColor[2], and byte 6 starts again with
        // pColor[0].
        const uint32_t dwSample = host.BitsPerPixel / 24;
        for (uint32_t i = 0; i < dwLength; ++i)
            pBuffer[i] = pColor[(i / dwSample) % 3];
    } else {
        std::memset(pBuffer, pColor[0], dwLength);
    }
}

// Takes the unread rest of the current data packet out of the pipes without keeping it. Otherwise
// the next header read would begin in the middle of image bytes. Both sources are advanced by the
// same amount, as they are read in step.
void ReadScanWithdrawBuffer(CScannerManagerScannerItem& item)
{
    LxReadState& R = item.Job.Read;
    DbgPrintf(1, "Skip pipe : Front=%d Rear=%d Size=%d", R.pFrontSource ? 1 : 0, R.pRearSource ? 1 : 0,
              static_cast<int>(R.qwLeft));
    if (R.qwLeft) {
        if (R.pFrontSource)
            R.pFrontSource->Read(static_cast<int64_t>(R.qwLeft), nullptr);
        if (R.pRearSource)
            R.pRearSource->Read(static_cast<int64_t>(R.qwLeft), nullptr);
    }
    R.qwLeft = 0;
}

// Moves the page's state machine one step and copies no image bytes: it only sets qwLeft, the
// source and dwEnd for the caller's loop. Stage 0 reads front headers, 1 closes the front, 4 opens
// the rear and 5 closes it. False means either an error in lLastError or, with blNotEnoughData, a
// header that has not arrived yet.
bool GetImageToBufferPageScan(CScannerManagerScannerItem& item)
{
    DbgPrintf(1, "=>GetImageToBufferPageScan");
    LxJobRecord& J = item.Job;
    LxReadState& R = J.Read;
    // The former end is kept so that the caller can tell a page end just reached from one it has
    // already reported.
    R.dwPrevEnd = R.dwEnd;
    bool ok = true;
    auto readFrameHeader = [&](CExtPipe& pipe, const char* pszSide, bool blRear) {
        PipePacketHeader h{};
        // Without a block size, only the first header of a call waits. If a later one is not there
        // yet, the call ends with the bytes it already has instead of holding them back.
        const bool blNoWait = J.dwBlockSize == 0 && !R.blFirstHeader;
        R.blFirstHeader = false;
        if (!ReadHeader(pipe, &h, blNoWait)) {
            if (blNoWait) {
                // This is no error: ReadScanInternal sees the flag, clears it and returns success
                // with a partly filled buffer.
                R.blNotEnoughData = true;
            } else {
                item.lLastError = LX_ERR_FAILURE;
            }
            return false;
        }
        LogHeader(pszSide, h);
        if (!TakeHeaderCodes(item, h))
            return false;
        if (h.dwType == PIPE_PACKET_PAGE_INFO) {
            // Page information counts as data without bytes, so the caller's loop simply comes
            // back for the next header.
            ReadPageInformation(item, pipe, h);
            R.qwLeft = 0;
            R.dwEnd = LX_END_DATA;
            return true;
        }
        // The running total of front bytes is the only length known for a rear side sent without
        // headers. Packets of 4000 and 2500 bytes make stage 4 read 6500 from the rear pipe.
        if (!blRear && IsTwoSided(item) && h.dwType == PIPE_PACKET_DATA)
            R.qwFrontBytes += h.dwSize;
        // Packet types up to LX_END_EOP are used directly as end values. Higher types say nothing
        // about the page's end and count as data.
        R.dwEnd = h.dwType <= LX_END_EOP ? h.dwType : LX_END_DATA;
        R.qwLeft = h.dwType == PIPE_PACKET_DATA ? h.dwSize : 0;
        R.bADFStatus = h.bADFStatus;
        if (h.dwType == PIPE_PACKET_EOF || h.dwType == PIPE_PACKET_EOS || h.dwType == PIPE_PACKET_EOP) {
            pipe.DecreasePageCount();
            R.dwStage = blRear ? 5 : 1;
            // A forwarded status must be raised before the end is reported, because it takes the
            // end's place. A forwarded message goes out together with the end.
            if (blRear && !RaiseForwardedMultiFeed(item))
                return false;
        } else if (h.dwSize && h.dwType != PIPE_PACKET_DATA) {
            // The body of a packet with no use here is still taken out, so that the pipe stands at
            // the next header.
            pipe.Read(h.dwSize, nullptr);
        }
        return true;
    };
    switch (R.dwStage) {
    case 0:
        R.pFrontSource = J.pRead[0];
        ok = readFrameHeader(*J.pRead[0], "(Front) ", false);
        break;
    case 1:
        R.qwLeft = 0;
        // The front's end header has already been read, so this step makes an end without touching
        // the pipe. Setting the former end to data lets the caller see a fresh step from data to
        // end of page.
        R.dwPrevEnd = LX_END_DATA;
        R.dwEnd = LX_END_EOP;
        R.blEOPPadding = true;
        R.dwStage = IsTwoSided(item) ? 4 : 0;
        break;
    case 4:
        // The rear read pipe of the end-of-file and QH740 flows carries packets.
        if ((J.blEOFFlow || J.blQH740Flow) && J.pRead[1]) {
            R.pFrontSource = J.pRead[1];
            R.blRearSide = true;
            ok = readFrameHeader(*J.pRead[1], "(Rear) ", true);
        } else {
            // The rear read pipe of the separate flow carries the rear side's
            // bytes without headers: as many as the front side had.
            R.pFrontSource = J.pRead[1];
            R.blRearSide = true;
            // The byte count replaces the missing headers. Once it is used up, stage 5 supplies
            // the end that no packet announces.
            R.qwLeft = R.qwFrontBytes;
            R.dwEnd = LX_END_DATA;
            R.dwStage = 5;
            if (R.Forward.blPending)
                DbgPrintf(1, " Raise Forwarded message/status (1st time) : Not send error");
            if (!J.pRead[1]) {
                item.lLastError = LX_ERR_FAILURE;
                ok = false;
            }
        }
        break;
    case 5:
    default:
        // Reached after the rear side's last byte, so a forwarded status can replace the end of
        // page here and a forwarded message can go with it.
        if (!RaiseForwardedMultiFeed(item)) {
            ok = false;
            break;
        }
        R.qwLeft = 0;
        R.dwEnd = LX_END_EOP;
        R.blEOPPadding = true;
        R.dwStage = 0;
        break;
    }
    DbgPrintf(1, "<=GetImageToBufferPageScan Ret=%d", ok);
    return ok;
}

// One step of a continuous job, whose pages follow one another without a reset between them. It
// reads one header, or, while blRearSide is set, makes up the steps of a rear page that has no
// headers. As in the page version, image bytes are left to the caller through qwLeft.
bool GetImageToBufferContinuousScan(CScannerManagerScannerItem& item)
{
    DbgPrintf(1, "=>GetImageToBufferContinuousScan");
    LxJobRecord& J = item.Job;
    LxReadState& R = J.Read;
    DbgPrintf(1, "  Continous mode, entry stage=%d", static_cast<int>(R.dwContinuousStage));
    R.dwPrevEnd = R.dwEnd;
    if (R.blRearSide) {
        // The rear page of a sheet: as many bytes from the rear read pipe as
        // its front page had, then its end.
        if (R.dwStage == 4) {
            // A rear page takes two calls. The first points the source at the rear pipe with the
            // front's byte count; the second reports end of page, returns to the front pipe and
            // clears the count, so the next sheet starts from 0.
            R.pFrontSource = J.pRead[1];
            R.qwLeft = R.qwFrontBytes;
            R.dwEnd = LX_END_DATA;
            R.dwStage = 5;
        } else {
            R.pFrontSource = J.pRead[0];
            R.qwFrontBytes = 0;
            R.dwEnd = LX_END_EOP;
            R.blRearSide = false;
            R.dwStage = 0;
        }
        DbgPrintf(1, "  Continous mode, exit stage=%d", static_cast<int>(R.dwContinuousStage));
        return true;
    }
    PipePacketHeader h{};
    if (!J.pRead[0]->Read(sizeof h, &h)) {
        item.lLastError = LX_ERR_FAILURE;
        return false;
    }
    LogHeader("", h);
    // The message is noted before the status is tested, so a header that carries both keeps both.
    if (h.lMessageStatusLong != 0) {
        R.blMessagePending = true;
        R.lMessage = h.lMessageStatusLong;
    }
    if (h.lStatusLong != 0) {
        item.lLastError = h.lStatusLong;
        return false;
    }
    R.qwLeft = h.dwType == PIPE_PACKET_DATA ? h.dwSize : 0;
    R.dwEnd = h.dwType <= LX_END_EOP ? h.dwType : LX_END_DATA;
    R.bADFStatus = h.bADFStatus;
    R.blEOPPadding = false;
    switch (h.dwType) {
    case PIPE_PACKET_DATA:
        // Counted only when the rear follows as a page of its own; when both sides are read in
        // step the length is not needed.
        if (R.blRearAfterFront)
            R.qwFrontBytes += h.dwSize;
        break;
    case PIPE_PACKET_PAGE_INFO:
        ReadPageInformation(item, *J.pRead[0], h);
        break;
    case PIPE_PACKET_EOS:
    case PIPE_PACKET_EOP:
        // The paper status is saved on the item because LxResetReadState starts the next read
        // state from it.
        item.bPaperStatus = h.bADFStatus;
        J.pRead[0]->DecreasePageCount();
        // The front page's end is reported first. The next call then finds blRearSide with stage 4
        // and opens the rear page without reading a header.
        if (R.blRearAfterFront) {
            R.blRearSide = true;
            R.dwStage = 4;
        }
        break;
    case PIPE_PACKET_MICR: {
        LXPipeMicrData micr{};
        // The record has to leave the pipe although nothing of it is stored, or its bytes would be
        // read as the next header. A body of another size is discarded whole.
        if (h.dwSize == sizeof micr && J.pRead[0]->Read(sizeof micr, &micr)) {
            // The MICR line holds account numbers: only the record's kind is logged.
            DbgPrintf(1, "AP get micr data ");
            DbgPrintf(1, "RecordNo=%d", static_cast<int>(micr.qwRecordNumber));
            DbgPrintf(1, "FontType=%d", static_cast<int>(micr.dwFontType));
        } else if (h.dwSize) {
            J.pRead[0]->Read(h.dwSize, nullptr);
        }
        break;
    }
    default:
        DbgPrintf(1, "  [Error] Continous image to %d Packet Type", static_cast<int>(h.dwType));
        if (h.dwSize)
            J.pRead[0]->Read(h.dwSize, nullptr);
        break;
    }
    DbgPrintf(1, "  Continous mode, exit stage=%d", static_cast<int>(R.dwContinuousStage));
    return true;
}

// Fills pBuffer up to dwBufferSize: image bytes first, then padding or zeros. dwEffectiveSize
// counts the image bytes alone. False can mean an error or just a message that came with good
// data; Run asks GetLastStatusCode which it was. lStatusLong stays 0, as errors are left in
// lLastError.
bool ReadScanInternal(CScannerManagerScannerItem& item, READSCAN_PARAM* pParam)
{
    DbgPrintf(1, "=> ReadScanInternal");
    LxJobRecord& J = item.Job;
    LxReadState& R = J.Read;
    READSCAN_PARAM& p = *pParam;
    DbgPrintf(1, "ReadScanInternal: ->pBuffer=%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p.pBuffer)));
    DbgPrintf(1, "ReadScanInternal: ->pBufferRear=%x",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(p.pBufferRear)));
    DbgPrintf(1, "ReadScanInternal: ->dwBufferSize=%d", static_cast<int>(p.dwBufferSize));
    SCANPARAMETER_UNION host;
    item.pScanner->GetAPScanParameter(&host);
    // Both sides side by side need a rear buffer; the rear-only job has its
    // rear in the one buffer; else each sheet is a front and a rear page.
    uint8_t* pRearDest = nullptr;
    if (J.blContinuousDuplex)
        pRearDest = p.pBufferRear ? p.pBufferRear : J.blRearOnly ? p.pBuffer : nullptr;
    // With continuous duplex but no place for the rear, the rear pipe is read after the front
    // page, as a second page of the same sheet.
    R.blRearAfterFront = J.blContinuousDuplex && !pRearDest && J.pRead[1];
    p.dwEffectiveSize = 0;
    p.blEOP = p.blEOF = p.blEOS = 0;
    p.lStatusLong = 0;
    p.lMessageLong = 0;
    R.blDeliveryStarted = true;
    // Set anew for each call, so that a job without a block size waits for at least one header
    // before it gives up.
    R.blFirstHeader = true;
    // An earlier error ends the call before the buffer is touched; the sizes and end flags are
    // already zero.
    if (item.lLastError != LX_OK) {
        DbgPrintf(1, "<= ReadScanInternal ret=%d", 0);
        return false;
    }
    const bool blFeeder = host.ScanMethod == 1 || host.ScanMethod == 4 || host.ScanMethod == 5;
    // bPaddingValue holds six bytes: three components for the front, then three for the rear.
    const uint8_t* pColor = J.blRearPagePending || R.blRearSide ? item.bPaddingValue + 3 : item.bPaddingValue;
    uint32_t dwFilled = 0;
    bool ok = true;
    while (dwFilled < p.dwBufferSize) {
        const uint32_t dwSpace = p.dwBufferSize - dwFilled;
        // In a page job the flag stays set until LxResetReadState, so further calls for this page
        // return full buffers of padding with dwEffectiveSize 0.
        if (R.blEOPPadding) {
            DbgPrintf(1, "ReadScanInternal : EOP padding to AP buffer size = %d", static_cast<int>(dwSpace));
            EOPPadding(item, p.pBuffer + dwFilled, dwSpace, pColor);
            // A rear-only job has both destinations in the same buffer, which the call above has
            // already padded.
            if (pRearDest && pRearDest != p.pBuffer)
                EOPPadding(item, pRearDest + dwFilled, dwSpace, item.bPaddingValue + 3);
            dwFilled = p.dwBufferSize;
            break;
        }
        // For scan methods 1, 4 and 5: when bit 0 of the paper status is clear, the last packet
        // ended a page and no bytes or rear side are left, the rest is zeroed. No further header
        // is read in this case.
        if (blFeeder && !(R.bADFStatus & 1) && R.qwLeft == 0 && R.dwEnd != LX_END_DATA && !R.blRearSide) {
            DbgPrintf(1, "ReadScanInternal : Do useless data padding to AP buffer size = %d", static_cast<int>(dwSpace));
            std::memset(p.pBuffer + dwFilled, 0, dwSpace);
            dwFilled = p.dwBufferSize;
            break;
        }
        if (R.qwLeft > 0) {
            // The minimum is taken in 64 bits and is never above dwSpace, so the cast loses
            // nothing. With 10000 bytes left and a 4096-byte buffer, three calls copy 4096, 4096
            // and 1808.
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(R.qwLeft, dwSpace));
            if (!R.pFrontSource || !R.pFrontSource->Read(n, p.pBuffer + dwFilled)) {
                item.lLastError = LX_ERR_FAILURE;
                ok = false;
                break;
            }
            // The rear is read after the front at the same offset. In a rear-only job both go to
            // the same place, so this order leaves the rear bytes in the buffer; the front read is
            // still needed to empty its pipe.
            if (R.pRearSource && pRearDest)
                R.pRearSource->Read(n, pRearDest + dwFilled);
            DbgPrintf(1, "ReadScanInternal : Copy from pipe to AP buffer size = %d", static_cast<int>(n));
            R.qwLeft -= n;
            dwFilled += n;
            p.dwEffectiveSize += n;
            continue;
        }
        // A status the front page handed on fails the rear page after its
        // last bytes, which leave in a call of their own.
        if (dwFilled > 0 && R.dwStage == 5 && R.Forward.blPending && !R.Forward.blMessage)
            break;
        DbgPrintf(1, "=>GetImageToBuffer");
        ok = J.blContinuous ? GetImageToBufferContinuousScan(item) : GetImageToBufferPageScan(item);
        DbgPrintf(1, "<=GetImageToBuffer Ret=%d", ok);
        if (!ok)
            break;
        // Only the step from data to an end counts, so an end that is met again in a row is not
        // reported twice.
        if (R.dwEnd >= LX_END_EOF && R.dwEnd <= LX_END_EOP && R.dwPrevEnd == LX_END_DATA) {
            p.blEOF = R.dwEnd == LX_END_EOF;
            p.blEOS = R.dwEnd == LX_END_EOS;
            p.blEOP = R.dwEnd == LX_END_EOP;
            // These jobs stop at the page's end and fill with zeros, since what follows in the
            // pipe belongs to the next page. Other jobs set blEOPPadding, and the next pass fills
            // the rest with the padding colour.
            if (J.blContinuous || J.blDeliverToEnd) {
                DbgPrintf(1, "ReadScanInternal : Do useless data padding to AP buffer size = %d",
                          static_cast<int>(p.dwBufferSize - dwFilled));
                std::memset(p.pBuffer + dwFilled, 0, p.dwBufferSize - dwFilled);
                dwFilled = p.dwBufferSize;
                break;
            }
            R.blEOPPadding = true;
        }
    }
    // A header that has not arrived yet is turned back into success; the caller sees only a
    // smaller dwEffectiveSize.
    if (R.blNotEnoughData) {
        DbgPrintf(1, "Not enought data!!");
        R.blNotEnoughData = false;
        ok = true;
    }
    if (dwFilled < p.dwBufferSize) {
        DbgPrintf(1, "ReadScanInternal : Do useless data padding to AP buffer size = %d",
                  static_cast<int>(p.dwBufferSize - dwFilled));
        // Covers the ways out of the loop that leave a gap, such as a failed read or a missing
        // header, so no bytes of an earlier call stay in the buffer.
        std::memset(p.pBuffer + dwFilled, 0, p.dwBufferSize - dwFilled);
    }
    // A message is handed over once, and only when no error stopped the call; after an error it
    // stays pending. The result turns false to draw attention to it, although the buffer and the
    // end flags are valid.
    if (ok && R.blMessagePending) {
        DbgPrintf(1, "ReadScanInternal : Have Message = %d", static_cast<int>(R.lMessage));
        item.lLastStatus = R.lMessage;
        p.lMessageLong = R.lMessage;
        R.blMessagePending = false;
        R.lMessage = 0;
        ok = false;
    }
    DbgPrintf(1, "ReadScanInternal : ->dwEffectiveSize = %d", static_cast<int>(p.dwEffectiveSize));
    DbgPrintf(1, "ReadScanInternal : ->blEOP = %d", static_cast<int>(p.blEOP));
    DbgPrintf(1, "ReadScanInternal : ->blEOF = %d", static_cast<int>(p.blEOF));
    DbgPrintf(1, "ReadScanInternal : ->blEOS = %d", static_cast<int>(p.blEOS));
    DbgPrintf(1, "ReadScanInternal : ->lStatusLong = %ld", static_cast<long>(p.lStatusLong));
    DbgPrintf(1, "ReadScanInternal : ->lMessageLong = %ld", static_cast<long>(p.lMessageLong));
    DbgPrintf(1, "<= ReadScanInternal ret=%d", ok);
    return ok;
}

namespace {

// Delivers one run of image data to the host from APReadThread. Run works out the sizes, then
// either loops over ReadScanInternal and Deliver or leaves the page to RunJpegPage. It holds
// references only, so the item must outlive it.
class APReadRun {
public:
    explicit APReadRun(CScannerManagerScannerItem& item) : m_item(item), J(item.Job) {}
    void Run();

private:
    // A JPEG page: every data packet is one device strip for the stream
    // writer; the finished stream is delivered in chunks at the page's end.
    void RunJpegPage(const SCANPARAMETER_UNION& host, int64_t llChunk);
    void SetWriterFields(_JFIF& jfif, const SCANPARAMETER_UNION& host, const LXPipePageInformation& info);
    // Calls the host; false when the page's delivery ends here.
    bool Deliver(uint8_t* pData, uint32_t dwSize, int64_t lLines, int64_t lPixels, int64_t lStatus, int64_t lMessage,
                 bool blEOP, bool blEOF, bool blEOS);

    CScannerManagerScannerItem& m_item;
    LxJobRecord& J;
};

bool APReadRun::Deliver(uint8_t* pData, uint32_t dwSize, int64_t lLines, int64_t lPixels, int64_t lStatus,
                        int64_t lMessage, bool blEOP, bool blEOF, bool blEOS)
{
    STATUSLIST list;
    AnalyzeStatusToList(lStatus, lMessage, blEOP, blEOF, blEOS, &list);
    if (lStatus != 0)
        DbgPrintf(1, " *** CallBack --> Has error lStatus=%ld", static_cast<long>(lStatus));
    DbgPrintf(1, " *** CallBack --> dwReceivedSize=%d, lReceivedLines=%ld, lReceivedPixels=%ld", static_cast<int>(dwSize),
              static_cast<long>(lLines), static_cast<long>(lPixels));
    DbgPrintf(1, " *** CallBack --> lStatus=%d, lMessage=%ld, blEOP=%d, blEOF=%d, blEOS=%d", static_cast<int>(lStatus),
              static_cast<long>(lMessage), blEOP, blEOF, blEOS);
    // UINT32_MAX is the size passed along with a stream writer error. It is not a length, and
    // dumping by it would run far past the buffer.
    if (LxDumping() && pData && dwSize != 0 && dwSize != UINT32_MAX) {
        char szName[LX_DBG_PATH_MAX];
        LxDeliveryDumpName(m_item, J.Read.blRearSide ? LX_SIDE_REAR : LX_SIDE_FRONT, m_item.dwPageCount, szName);
        AppendDebugRawFile(szName, pData, dwSize);
    }
    const long lRet = J.pfnCallback(J.dwCallbackCtrlID, J.pCallbackHandle, pData, dwSize, lLines, lPixels, &list);
    DbgPrintf(1, " *** AP return --> lAPRet=%ld", lRet);
    // A host answer of 2 cancels the job as well. Any other value but 0 just ends this delivery,
    // as does a stop request made meanwhile.
    if (lRet == 2)
        DoCancel(m_item);
    if (lRet != 0 || J.blStopRequest) {
        DbgPrintf(1, " AP call exit!!");
        return false;
    }
    return true;
}

// What the stream writer needs of the page: depth, size, resolutions,
// sampling, restart interval and the item's tables.
void APReadRun::SetWriterFields(_JFIF& jfif, const SCANPARAMETER_UNION& host, const LXPipePageInformation& info)
{
    jfif.lBitsPerPixel = host.ScanMode == 0x6000002 ? 8 : 24;
    // The page information's width wins when it is set. For headered strips SetWriterFields is
    // called with empty information, so the host's pixel count is used.
    jfif.lWidth = static_cast<int32_t>(info.dwImageWidth ? info.dwImageWidth : static_cast<uint32_t>(host.PixelNum));
    const uint32_t dwHeight = info.dwImageHeight;   // a packed field: read by value
    // A JPEG frame header stores the height in 16 bits, so a page of 70000 lines is written as
    // 65535.
    jfif.lHeight = static_cast<int32_t>(std::min<uint32_t>(dwHeight, 0xFFFF));
    jfif.sXDensity = static_cast<int16_t>(host.XRes);
    jfif.sYDensity = static_cast<int16_t>(host.YRes);
    jfif.lSampling = host.ScanMode == 0x3000004 ? 3 : host.ScanMode == 0x4000004 ? 1 : 0;
    jfif.lRestartInterval = info.wImageJPEGDRI;
    // The writer gets pointers into the item, not copies, so the tables must stay in place until
    // the stream is finished.
    jfif.pLuminance = m_item.bDQT_Y;
    jfif.pChrominance = m_item.bDQT_C;
}

// Gathers whole packets up to the page's end, finishes the JPEG stream and only then sends image
// data, in pieces of at most llChunk bytes. An error on the way makes a single call without image
// data instead.
void APReadRun::RunJpegPage(const SCANPARAMETER_UNION& host, int64_t llChunk)
{
    LxReadState& R = J.Read;
    _JFIF jfif{};
    // Headered strips (each a JPEG file of its own) join with restart markers
    // whatever the page reports: the writer takes them as they come, and the
    // page information at the page's end adds what they do not tell. Raw
    // strips wait for the page information, which brings the restart interval
    // that decides how they join; each is then written as the one strip it
    // is. A page of the driver's own encoder is one JPEG file sent in chunks
    // of the transfer size: its chunks make one strip.
    const bool blOneFile = LxPlanEncodesJpeg(J.dwThreadPlan);
    std::vector<std::vector<uint8_t>> strips;
    std::vector<uint8_t> strip;   // the packet being read
    bool blStreamed = false;
    int iRet = LXJFIF_OK;
    int64_t lMessage = 0;
    bool blEnd = false, blEOF = false, blEOS = false;
    // Every early exit goes through here, so that the host hears of the error once and the
    // writer's memory is released. lLines also serves as the pixel count.
    auto fail = [&](uint32_t dwSize, int64_t lLines, int64_t lStatus) {
        Deliver(J.DeliveryBuffer.pData, dwSize, lLines, lLines, lStatus, 0, false, false, false);
        LXJFIFFree(&jfif);
    };
    // After the first error further strips are ignored, which keeps that first code in iRet for
    // the check after the loop.
    auto write = [&](const std::vector<uint8_t>& s) {
        if (iRet != LXJFIF_OK)
            return;
        DbgPrintf(1, " *** Write to LXJFIF size=%d", static_cast<int>(s.size()));
        iRet = LXJFIFWrite(&jfif, s.data(), static_cast<int32_t>(s.size()), 0);
    };
    while (!blEnd) {
        if (R.qwLeft > 0) {
            // Chunks of a single file are appended: after 65536 bytes, a chunk of 1000 is read at
            // offset 65536. Otherwise each packet starts at 0 and replaces the one before.
            const size_t nAt = blOneFile ? strip.size() : 0;
            strip.resize(nAt + static_cast<size_t>(R.qwLeft));
            if (!R.pFrontSource || !R.pFrontSource->Read(static_cast<int64_t>(R.qwLeft), strip.data() + nAt))
                return fail(0, 0, LX_ERR_FAILURE);
            R.qwLeft = 0;
            if (blOneFile)
                continue;
            // Only the page's first strip is tested. A raw first strip is kept in strips, so the
            // test is not made again and the page does not change its way halfway.
            if (strips.empty() && !blStreamed && LxJfifStripIsHeadered(strip.data(), strip.size())) {
                SetWriterFields(jfif, host, LXPipePageInformation{});
                // The true interval is not known yet, so 1 stands in until the page information at
                // the end supplies another.
                jfif.lRestartInterval = 1;
                blStreamed = true;
            }
            // Moving the packet leaves strip valid for reuse, since the next packet resizes it
            // from offset 0.
            if (blStreamed)
                write(strip);
            else
                strips.push_back(std::move(strip));
            continue;
        }
        // Nothing is delivered in part here, so every header may wait. Without this, a job with no
        // block size would take a late header for a failure.
        R.blFirstHeader = true;
        // A continuous job's pages follow one another in one read state.
        if (!(J.blContinuous ? GetImageToBufferContinuousScan(m_item) : GetImageToBufferPageScan(m_item))) {
            bool blFromStatus = false;
            long lCode = 0;
            GetLastStatusCode(&m_item, &blFromStatus, &lCode);
            // If no code is on record, a general failure is sent, so the host never sees status 0
            // for a page that broke off.
            return fail(0, 0, lCode ? lCode : LX_ERR_FAILURE);
        }
        // Kept aside until the last piece is delivered; a later message on the same page replaces
        // an earlier one.
        if (R.blMessagePending) {
            lMessage = R.lMessage;
            R.blMessagePending = false;
        }
        if (R.dwEnd >= LX_END_EOF && R.dwEnd <= LX_END_EOP && R.dwPrevEnd == LX_END_DATA) {
            blEnd = true;
            blEOF = R.dwEnd == LX_END_EOF;
            blEOS = R.dwEnd == LX_END_EOS;
        }
    }
    const LXPipePageInformation& info = R.PageInformation;
    // Height and restart interval must be in place before the closing write below. A reported
    // interval of 0 leaves the 1 set at the first strip.
    if (blStreamed) {
        const uint32_t dwHeight = info.dwImageHeight;   // a packed field: read by value
        jfif.lHeight = static_cast<int32_t>(std::min<uint32_t>(dwHeight, 0xFFFF));
        if (info.wImageJPEGDRI != 0)
            jfif.lRestartInterval = info.wImageJPEGDRI;
    } else {
        // Raw strips were held back for this: the fields, with the restart interval, are set
        // before the first of them is written.
        SetWriterFields(jfif, host, info);
        if (blOneFile && !strip.empty())
            strips.push_back(std::move(strip));
        for (const std::vector<uint8_t>& s : strips)
            write(s);
    }
    // The closing call, with no data and the last argument 1, must come before lLength and pStream
    // are used.
    if (iRet == LXJFIF_OK)
        iRet = LXJFIFWrite(&jfif, nullptr, 0, 1);
    if (iRet != LXJFIF_OK) {
        DbgPrintf(1, " *** LXJFIFRet=%d", iRet);
        DbgPrintf(1, " ****** LXJFIFRet has error = %d", AnalyzeLXJFIFWriterErr(iRet));
        return fail(UINT32_MAX, -1, AnalyzeLXJFIFWriterErr(iRet));
    }
    // The size becomes that of the finished stream, and the item receives the information before
    // the first piece goes to the host.
    LXPipePageInformation last = info;
    last.dwImageSize = static_cast<uint32_t>(jfif.lLength);
    J.Read.PageInformation = last;
    m_item.SetLastPageInformation(last);
    const uint8_t* pStream = jfif.pStream;
    int64_t llLeft = jfif.lLength;
    // A stream of 150000 bytes with a chunk of 65536 goes out as 65536, 65536 and 18928. Run has
    // limited llChunk to the delivery buffer, so each copy fits.
    while (llLeft > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min(llLeft, llChunk));
        std::memcpy(J.DeliveryBuffer.pData, pStream, n);
        pStream += n;
        llLeft -= n;
        const bool blLast = llLeft == 0;
        DbgPrintf(1, " *** CallBack --> dwReceivedSize=%d, lReceivedLines=-1, lReceivedPixels=-1", static_cast<int>(n));
        // Pieces before the last report -1 for lines and pixels and no end flags. The page's real
        // size, its message and its end go with the last piece.
        if (!blLast) {
            STATUSLIST list;
            AnalyzeStatusToList(0, 0, false, false, false, &list);
            const long lRet = J.pfnCallback(J.dwCallbackCtrlID, J.pCallbackHandle, J.DeliveryBuffer.pData, n, -1, -1,
                                            &list);
            if (lRet == 2)
                DoCancel(m_item);
            // Leaves the loop rather than the method, so that the stream is still released below.
            if (lRet != 0 || J.blStopRequest)
                break;
        } else {
            Deliver(J.DeliveryBuffer.pData, n, info.dwImageHeight, info.dwImageWidth, 0, lMessage, !blEOF && !blEOS,
                    blEOF, blEOS);
        }
    }
    LXJFIFFree(&jfif);
}

void APReadRun::Run()
{
    DbgPrintf(1, " *** AP thread start!");
    if (!J.pfnCallback) {
        DbgPrintf(1, " *** CallBackFunc is NULL!");
        return;
    }
    SCANPARAMETER_UNION host;
    m_item.pScanner->GetAPScanParameter(&host);
    const uint32_t dwHigh = LxScanModeKind(host.ScanMode);
    // A page of infrared or ultraviolet light is 8-bit, a byte a pixel.
    const uint32_t dwLight = LxLightPageKind(host.ScanMode, m_item.dwPageCount);
    const uint32_t dwKind = dwLight ? dwLight : LxScanModeBase(host.ScanMode);
    // A light page has one byte a pixel, so its line is PixelNum bytes long. For 2480 pixels that
    // is 2480 bytes, where a 24-bit colour line takes 7440.
    const int64_t llBytesPerLine = dwLight ? host.PixelNum : host.BytesPerLine;
    // A negative LineNum means the page's length is not known in advance; the page then ends where
    // the pipe says so.
    const bool blKnownLength = host.LineNum >= 0;
    const int64_t llPageBytes = blKnownLength ? int64_t(host.LineNum) * llBytesPerLine : -1;
    const int64_t llPixels = host.PixelNum;
    // A chunk never exceeds the delivery buffer, whatever the page's length.
    const int64_t llBuffer = J.DeliveryBuffer.dwSize;
    int64_t llChunk = J.dwBlockSize ? J.dwBlockSize : (llPageBytes > 0 ? llPageBytes : llBuffer);
    // The lower limit of 1 keeps the loop moving. Without a block size, a page of 8000000 bytes
    // and a buffer of 1048576 give chunks of 1048576.
    llChunk = std::max<int64_t>(1, std::min(llChunk, llBuffer));
    auto linesOf = [&](int64_t llSize) { return llBytesPerLine > 0 ? llSize / llBytesPerLine : 0; };
    const bool blRaw = !(dwHigh >= 1 && dwHigh <= 7) && !(dwHigh >= 0xB && dwHigh <= 0xD);
    // Lines times bytes per line gives the delivered size only for uncompressed kinds, so only
    // those can be padded or cut to a fixed length.
    const bool blFixed = !J.blDeliverToEnd && blRaw && blKnownLength;
    if (dwHigh >= 3 && dwHigh <= 6) {
        RunJpegPage(host, llChunk);
        DbgPrintf(1, " *** AP thread end!");
        return;
    }

    int64_t llDelivered = 0;
    bool blHeightSet = dwHigh != LX_SCANKIND_JBIG;
    for (;;) {
        READSCAN_PARAM p{};
        p.pBuffer = J.DeliveryBuffer.pData;
        p.dwBufferSize = static_cast<uint32_t>(llChunk);
        // Cuts the last request to what the page still needs: 100000 bytes in chunks of 65536 end
        // with a request for 34464.
        if (blFixed && llPageBytes - llDelivered < llChunk)
            p.dwBufferSize = static_cast<uint32_t>(std::max<int64_t>(llPageBytes - llDelivered, 0));
        int64_t lStatus = 0, lMessage = 0;
        // A message leaves lStatus at 0, so the data read with it is still delivered below. An
        // error ends the page with a call that carries no data.
        if (!ReadScanInternal(m_item, &p)) {
            bool blFromStatus = false;
            long lCode = 0;
            GetLastStatusCode(&m_item, &blFromStatus, &lCode);
            if (blFromStatus)
                lMessage = lCode;
            else
                lStatus = lCode;
        }
        if (lStatus != 0) {
            Deliver(p.pBuffer, 0, 0, 0, lStatus, lMessage, false, false, false);
            break;
        }
        const bool blEnd = p.blEOP || p.blEOF || p.blEOS;
        uint32_t dwSize;
        bool blEOP = p.blEOP;
        if (blFixed) {
            // The page is padded or cut to its fixed length.
            dwSize = p.dwBufferSize;
            llDelivered += dwSize;
            // The fixed length ends the page even when the pipe has not reported an end yet.
            if (llDelivered >= llPageBytes)
                blEOP = true;
        } else {
            dwSize = p.dwEffectiveSize;
            llDelivered += dwSize;
        }
        if (blEOP || blEnd) {
            LXPipePageInformation info = J.Read.PageInformation;
            info.dwImageWidth = static_cast<uint32_t>(llPixels);
            info.dwBytesPerLine = static_cast<uint32_t>(llBytesPerLine);
            // Counted in whole lines of what was delivered; a started last line is left out.
            info.dwImageHeight = static_cast<uint32_t>(linesOf(llDelivered));
            info.dwImageSize = static_cast<uint32_t>(llDelivered);
            if (dwKind == LX_SCANMODE_GRAY)
                info.dwImageScanMode = LX_IMAGE_GRAY8;
            else if (dwKind == LX_SCANMODE_COLOR)
                info.dwImageScanMode = LX_IMAGE_COLOR24;
            else if (dwKind == LX_SCANMODE_INFRARED)
                info.dwImageScanMode = LX_IMAGE_INFRARED;
            else if (dwKind == LX_SCANMODE_ULTRAVIOLET)
                info.dwImageScanMode = LX_IMAGE_ULTRAVIOLET;
            // Stored before the last Deliver, so the information is complete by the time the host
            // is told of the page's end.
            J.Read.PageInformation = info;
            m_item.SetLastPageInformation(info);
        }
        if (!blHeightSet && dwSize > 0) {
            // The device does not know the page's height when its JBIG header
            // leaves; the host gets the header with the page's lines, when the
            // first delivery holds the field (bytes 8-11).
            blHeightSet = true;
            // Only the first delivery may be changed. In later ones the bytes 8 to 11 are coded
            // image data.
            if (dwSize >= 12)
                WriteDeviceDWORD(p.pBuffer + 8, static_cast<uint32_t>(host.LineNum));
        }
        if (!Deliver(p.pBuffer, dwSize, linesOf(dwSize), llPixels, 0, lMessage, blEOP, p.blEOF, p.blEOS))
            break;
        if (blEOP || blEnd || (blFixed && llDelivered >= llPageBytes))
            break;
    }
    DbgPrintf(1, " *** AP thread end!");
}

} // namespace

// Entry point of the delivery thread; pItem is the scanner item, which must outlive the thread.
// Exceptions are caught because one that left a thread's start function would end the process, and
// so DbgDelThread runs for each DbgNewThread.
void* APReadThread(void* pItem)
{
    CScannerManagerScannerItem& item = *static_cast<CScannerManagerScannerItem*>(pItem);
    const unsigned long dwId = GetCurrentLxThreadId();
    item.Job.dwAPReadThreadId = dwId;
    DbgNewThread(dwId);
    try {
        APReadRun(item).Run();
    } catch (...) {
        // The host's callback is the only way out of this thread: nothing more to tell it.
    }
    DbgDelThread(dwId);
    return nullptr;
}
