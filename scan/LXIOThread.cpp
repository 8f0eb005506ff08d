// The IO thread of a job: the one thread that talks to the device while the
// job runs. It sends the job's set-up, then page by page reserves the unit,
// reads image blocks into packets of the IO pipes, releases the unit and
// decides whether the job goes on. Every failure ends in one handler that
// leaves the pipes ending with a status, an end of page and a job-finished
// packet, so that no reader waits for ever.
#include "scan/LXJob.h"

#include "core/CScannerManagerScannerItem.h"
#include "core/LXDrvByteOrder.h"
#include "core/dbg.h"
#include "core/lxstatus.h"
#include "scan/LXDevicePrepare.h"
#include "scan/LXRawDump.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Type codes for the Send and Read calls: the two tune blocks and the quantisation tables each go
// under their own code.
constexpr uint16_t kDataTypeTuneBottom = 0x95;
constexpr uint16_t kDataTypeTuneTop = 0x96;
constexpr uint16_t kDataTypeQuant = 0x8B;
// Stands in for the page length when it can't be known before reading. It is not zero, so StopTest
// does not take the page as finished before its end is reported.
constexpr int64_t kOpenLengthMarker = 0x12D687;

// How the two sides of a sheet arrive. Separate reads both in one call into two buffers; the DeMux
// flows get both in one stream; Alternating delivers each side as a page of its own; EndOfFile
// sends one side after the other; QH740 switches side from block to block. Derive picks one per
// job.
enum class Flow { Simplex, Separate, DeMux, DeMuxFixed, Alternating, EndOfFile, QH740 };

// A failure that is not a device step: it takes the handler's path with its own status.
struct IOThreadFault {
    int32_t lStatus;
};

// The state of one job's run. Run is the entry: Derive and SetUp once, then PageSetUp, ReadBlocks
// and EndOfPage for each page. Values found in one step are left in members for a later one, so
// the order of the calls matters.
class IOThreadRun {
public:
    // Keeps references and dereferences pIoObject and pScanner at once: both must be set, and the
    // item must outlive the run.
    explicit IOThreadRun(CScannerManagerScannerItem& item)
        : m_item(item), J(item.Job), m_io(*item.pIoObject), m_scanner(*item.pScanner)
    {
    }

    void Run();

private:
    // How a block ended. Data means that the page goes on; Page, Sheet and File are ends the
    // device reported through a failed read; Failed is a real error.
    enum class End { Data, Page, Sheet, File, Failed };

    void Derive();
    void SetUp();
    void SendTuneBlocks(IOThreadStage eThrow);
    void PageSetUp();
    void ReadBlocks();
    End SortFailedRead(uint32_t dwRequest, uint32_t* pdwReceived);
    void EndOfPageBlock(End end, uint32_t dwRequest, uint32_t dwReceived);
    void EndOfFileBlock(uint32_t dwReceived);
    void WriteData(uint32_t dwHeaderSize, uint32_t dwEffective, bool blLast, uint32_t dwOffset);
    void WritePageEnd(CExtPipe& pipe, uint32_t dwType, int32_t lMessage);
    void WriteToFramePipes(const PipePacketHeader& h, bool blCountPage);
    bool StopTest(bool blFailedRead, int32_t lReadStatus);
    bool EndOfPage();
    bool PageModeStep();
    void Handler(uint32_t dwThrown, int32_t lFault);
    void NameDumps();
    void Dump(int iSide, const uint8_t* pData, uint32_t dwSize);
    void MoveDump(int iSide);
    // Throws the stage by value. Run catches it as a stage, apart from IOThreadFault, and passes
    // it to Handler, which compares it to decide on releasing the unit.
    void Throw(IOThreadStage e) { throw e; }
    // One device step: the device's exchanges are this thread's for its length,
    // and only for it (never across a pipe write or a wait).
    template <class Step>
    bool Device(Step&& step)
    {
        // Without the lock the step is not run, and the caller sees the same false as for a failed
        // step.
        if (!m_io.IoLockStart())
            return false;
        // The result is kept so that the lock is given back before the caller looks at it. Callers
        // read the object status after that.
        const bool ok = step();
        m_io.IoLockEnd();
        return ok;
    }
    // The front IO pipe's free space where this block's data packet can be
    // read in place (payload after the header's room), or null.
    uint8_t* FrontInPlace(uint32_t dwRequest);
    CExtPipe& Front() { return *J.pIO[0]; }
    // Null when the job has no rear pipe, so users test it before dereferencing.
    CExtPipe* Rear() { return J.pIO[1]; }
    // Separate is left out though it may have a rear pipe: that pipe gets bare image bytes without
    // headers, and a packet in it would be read as image.
    bool TwoFramePipes() const { return (m_flow == Flow::EndOfFile || m_flow == Flow::QH740) && J.pIO[1]; }

    CScannerManagerScannerItem& m_item;
    LxJobRecord& J;
    IoObject& m_io;
    CScanner& m_scanner;

    SCANPARAMETER_UNION d{};
    LX_InquiryData_UNION m_inquiry{};
    // Points into m_inquiry, so it sees what Derive fetches later. Copying the object would leave
    // the copy pointing at the first one's bytes.
    const uint8_t* inq = m_inquiry.bData;
    // Whole bytes in one image line, used to cut a page's last block to full lines. Zero turns the
    // cutting off and so avoids a division by zero.
    uint32_t m_dwLineBytes = 0;
    Flow m_flow = Flow::Simplex;
    bool m_blADF = false, m_blJpeg = false, m_blTruncEOP = false, m_blTruncEOF = false, m_blIRUV = false;
    bool m_blForwardMultiFeed = false, m_blPerPageSetUp = false, m_blPerPageGamma = false;
    bool m_blInPlace = false;
    uint8_t* m_pInPlace = nullptr;   // the block being read into the front IO pipe
    // The job's limit in device pages, not in sides; 0 means no limit.
    uint32_t m_dwMaxPages = 0;
    uint8_t m_bTune = 0;

    // Counts device pages from 1. It goes up in PageSetUp and, for a continuous job, in
    // EndOfPageBlock, where the next page starts without leaving the read loop.
    uint32_t m_dwPage = 0;
    // Zero tells StopTest that the page is over. EndOfPageBlock sets it to zero once the page's
    // sides have ended.
    int64_t m_llRemaining = 0;
    // Image bytes read for the page. In the Alternating flow a front page's total becomes the
    // expected length of the rear page after it.
    int64_t m_llPageBytes = 0;
    int64_t m_llFrontSideBytes = 0;
    // Sides ended so far in this page. In the EndOfFile flow an even count means that front data
    // is coming, an odd one rear data.
    uint32_t m_dwSide = 0;
    // QH740 state: which side the next block belongs to, and which side has already ended while
    // the other still delivers.
    bool m_blToggleRear = false, m_blFrontEnded = false, m_blRearEnded = false;
    // The part of the last block that lies behind the page's end, kept in the sub-buffer for the
    // next page when the Q7 style is on.
    uint32_t m_dwCarryOffset = 0, m_dwCarrySize = 0;
    // The step in progress, for the log and for the media check of a continuous job, which throws
    // it. Other throws name their stage themselves.
    IOThreadStage m_stage = IO_STAGE_SETUP;
    bool m_blEOPWritten = false, m_blEOS = false, m_blBlank = false, m_blMultiFeed = false, m_blSkew = false;
    bool m_blCancelSeen = false, m_blIOError = false, m_blHWCancel = false, m_blPageFailed = false;
    bool m_blMediaErrorPending = false;
    int32_t m_lMediaError = 0;
    int32_t m_lFailStatus = 0;
    // A warning for the reader that does not stop the job, such as a multi feed it may go on
    // after. The next data or release packet takes it along and clears it, so it is delivered
    // once.
    int32_t m_lPending = 0;
    // Paper status stamped on the packets. Bit 0 set means that there is paper for another page.
    uint8_t m_bADF = 1;
    LX_WindowDataSet_VER2 m_window{};
    // The page's raw dump files (debug level above 2), front and rear.
    char m_szDump[2][LX_DBG_PATH_MAX] = {};
};

// Fetches the scan parameters and inquiry data and turns them into the fixed choices of the job.
// It has to run first, since the steps after it read d, inq, the flow and the flags set here.
void IOThreadRun::Derive()
{
    m_scanner.GetNewScanParameter(&d);
    m_scanner.GetInquiryData(&m_inquiry);
    // The product is taken in 64 bits so that wide lines don't overflow before the division. For
    // 24 bits and 2480 pixels it is 59520 / 8 = 7440 bytes.
    m_dwLineBytes = static_cast<uint32_t>(uint64_t(d.BitsPerPixel) * LxNonNegative(d.PixelNum) / 8);
    const uint32_t dwHigh = LxScanModeKind(d.ScanMode);
    const bool blDeform = m_scanner.IsImageMayDeform();
    m_blADF = d.ScanMethod == 1 || d.ScanMethod == 4 || d.ScanMethod == 5;
    m_blJpeg = (dwHigh >= 3 && dwHigh <= 7) || (dwHigh >= 11 && dwHigh <= 13);
    // Cutting to whole lines makes sense just where the data is plain lines of known width; the
    // higher modes and images that may deform are passed on as received.
    m_blTruncEOP = d.ScanMode <= 5 && !blDeform;
    m_blTruncEOF = d.ScanMode <= 4 && !blDeform;
    m_blIRUV = dwHigh == 8 || dwHigh == 9 || dwHigh == 10;
    // When set, a multi feed seen while reading is noted and reported with the release packet
    // instead of failing the read.
    m_blForwardMultiFeed = !J.blContinuous && m_scanner.GetFeature(DF_MultiFeedVirtualEOP);
    // A clear bit in the inquiry byte asks for the step on each page, a set bit means that once
    // per job is enough. The window and the gamma table have separate bits.
    m_blPerPageSetUp = !(inq[88] & 0x08);
    m_blPerPageGamma = !(inq[88] & 0x10);
    m_bTune = inq[91] & 0x3;
    // Other scan methods keep the Simplex flow from the initialiser.
    if (d.ScanMethod == 4) {
        switch (m_scanner.GetDuplexMode()) {
        case 1: m_flow = Flow::DeMux; break;
        case 2:
        case 3: m_flow = Flow::DeMuxFixed; break;
        case 4:
        case 5: m_flow = Flow::Alternating; break;
        case 6: m_flow = Flow::EndOfFile; break;
        case 7: m_flow = Flow::QH740; break;
        default: m_flow = Flow::Separate; break;
        }
    }
    // Blocks go straight into the front IO pipe in the flows that write a
    // block's front packet from its start, no longer than what was read, into
    // the front IO pipe, and leave nothing in the sub-buffer for later (the Q7
    // carry, a continuous page's rest).
    m_blInPlace = !J.blQ7EOPStyle && !J.blContinuous &&
                  (m_flow == Flow::Simplex || m_flow == Flow::Separate || m_flow == Flow::DeMux ||
                   m_flow == Flow::Alternating);
    m_dwMaxPages = d.JobPages;
    // JobPages counts sides while these flows deliver two sides per device page, so it is halved
    // and rounded up: 5 sides need 3 device pages. Alternating counts each side as a page and
    // keeps the number.
    if (d.ScanMethod == 4 && m_flow != Flow::Alternating && d.JobPages != 0)
        m_dwMaxPages = (d.JobPages + 1) / 2;
    // Starts from the paper status the item holds, which EndOfPage updates after its media checks.
    m_bADF = m_item.bPaperStatus;
}

// Sends the bottom/right and the top/left lengths as two 10-byte blocks. The caller names the
// stage to throw, because the same blocks are sent both at set-up and after a page's new window.
void IOThreadRun::SendTuneBlocks(IOThreadStage eThrow)
{
    auto block = [&](uint16_t wFirst, uint16_t wSecond, uint16_t wType) {
        uint8_t b[10] = {};
        b[2] = 1;
        b[3] = 10;
        uint16_t wFlags = 0;
        if (m_bTune & 1) {
            // The top bit of a length is a flag and the low 15 bits are the value. 0x8005 puts 1
            // into the flags and 5 into the block.
            wFlags |= wFirst >> 15;
            WriteDeviceWORD(&b[6], wFirst & 0x7FFF);
        }
        if (m_bTune & 2) {
            // Flag bit 1 says that the second length's top bit differs from the first one's; it is
            // not a copy of that bit. With 0x8005 and 0x0003 the flags are 3, with 0x8005 and
            // 0x8003 they are 1.
            if ((wFirst >> 15) != (wSecond >> 15))
                wFlags |= 2;
            WriteDeviceWORD(&b[8], wSecond & 0x7FFF);
        }
        WriteDeviceWORD(&b[4], wFlags);
        if (!Device([&] { return m_io.Send(b, sizeof b, wType) != 0; }))
            Throw(eThrow);
    };
    block(d.TuneScanLengthBottom, d.TuneScanLengthRight, kDataTypeTuneBottom);
    block(d.TuneScanLengthTop, d.TuneScanLengthLeft, kDataTypeTuneTop);
}

// Sends what the device needs once, before the first page. Each failing step throws, so the later
// ones are not tried. PageSetUp repeats some of these steps from the second page on.
void IOThreadRun::SetUp()
{
    m_stage = IO_STAGE_SETUP;
    const uint32_t dwHigh = LxScanModeKind(d.ScanMode);
    // The background is wanted for feeder scans with background lines, except where the device
    // makes the JPEG itself in modes 3 to 6.
    const bool blBackground = m_blADF && d.byBackgroundLines != 0 &&
                              (!m_scanner.GetFeature(DF_DeviceJPEG) || dwHigh < 3 || dwHigh > 6);
    // A device that can scan its background does it here, before the tables are sent. For others
    // the background is read further down, after the gamma table; a job takes one of the two ways
    // at most.
    if (blBackground && m_scanner.GetFeature(DF_BackgroundScan)) {
        DbgPrintf(1, "IOThread: ScanBackground");
        if (!Device([&] { return ScanBackgroundToBuffer(m_item) != 0; }))
            Throw(IO_STAGE_SETUP);
    }
    if (m_blADF && m_bTune)
        SendTuneBlocks(IO_STAGE_SETUP);
    if (dwHigh >= 3 && dwHigh <= 6) {
        // A header of 4 bytes and two tables of 64: 4 + 64 + 64 = 132, which is also the 0x84 in
        // byte 3.
        uint8_t b[132] = {};
        b[2] = 1;
        b[3] = 0x84;
        // With this compression value the job's own tables go to the device; otherwise the device
        // is asked for the ones it uses.
        if (d.Compression == 0x84) {
            std::memcpy(&b[4], m_item.bDQT_Y, LX_QUANT_TABLE_SIZE);
            std::memcpy(&b[68], m_item.bDQT_C, LX_QUANT_TABLE_SIZE);
            if (!Device([&] { return m_io.Send(b, sizeof b, kDataTypeQuant) != 0; }))
                Throw(IO_STAGE_SETUP);
        } else if (!Device([&] { return m_io.Read(b, sizeof b, kDataTypeQuant) != 0; })) {
            Throw(IO_STAGE_SETUP);
        }
        // Whichever way was taken, the tables in use end up here. WritePageEnd gives them to the
        // reader with each page's information.
        std::memcpy(J.bQuantBlock, &b[4], sizeof J.bQuantBlock);
    }
    if (!m_scanner.GetFeature(DF_NoPageCalibration) && !Device([&] { return DoCalibration(m_item, d) != 0; }))
        Throw(IO_STAGE_SETUP);
    if ((dwHigh == 1 || dwHigh == 2 || m_scanner.GetFeature(DF_YCCMatrix)) && !Device([&] { return DoSendYCCMatrix(m_item) != 0; }))
        Throw(IO_STAGE_SETUP);
    DbgPrintf(1, "IOThread:Send Gamma");
    if (!Device([&] { return DoSendGammaTable(m_item) != 0; }))
        Throw(IO_STAGE_SETUP);
    if (blBackground && !m_scanner.GetFeature(DF_BackgroundScan)) {
        DbgPrintf(1, "IOThread: ReadBackground");
        if (!Device([&] { return GetBackgroundToBuffer(m_item) != 0; }))
            Throw(IO_STAGE_SETUP);
    }
    if (m_blADF) {
        DbgPrintf(1, "IOThread: Counting Padding Values");
        // Runs outside Device, so the device lock is not held for it.
        if (!CountingPaddingValues(m_item))
            Throw(IO_STAGE_SETUP);
    }
}

// Brings the device to the point where the page can be read: reports a pending media error, waits
// for room in the pipe, renews the settings where needed, reserves the unit and resets the page's
// state. A failure throws IO_STAGE_PAGE.
void IOThreadRun::PageSetUp()
{
    m_stage = IO_STAGE_PAGE;
    // An error that the media check met after the last page was put off until now, so that the
    // last page's packets could go out first. Multi feed and skew become a message if the job may
    // go on after them; other errors end the job.
    if (m_blMediaErrorPending) {
        m_blMediaErrorPending = false;
        DbgPrintf(1, "IOThread: Get error in Media Check");
        if (m_lMediaError == LX_ERR_MULTI_FEED && J.blContinueOnMultiFeed) {
            DbgPrintf(1, "IOThread: set multi feed message");
            m_lPending = LX_ERR_MULTI_FEED;
        } else if (m_lMediaError == LX_ERR_MULTI_FEED) {
            DbgPrintf(1, "IOThread: treat multi feed as error");
            // The handler takes the status from the IO object and not from m_lMediaError, so
            // nothing may reset that status between the media check and this throw.
            Throw(IO_STAGE_PAGE);
        } else if (m_lMediaError == LX_ERR_SKEW) {
            DbgPrintf(1, "IOThread: Get skew in Media Check");
            if (!J.blContinueOnSkew) {
                DbgPrintf(1, "IOThread: treat skew as error");
                Throw(IO_STAGE_PAGE);
            }
            DbgPrintf(1, "IOThread: set skew message");
            m_lPending = LX_ERR_SKEW;
        } else if (m_lMediaError == LX_ERR_CANCELLED) {
            DbgPrintf(1, "IOThread: *user press HW cancel");
            // Makes the handler report a cancel instead of the object's status.
            m_blCancelSeen = true;
            Throw(IO_STAGE_PAGE);
        } else {
            DbgPrintf(1, "IOThread: error = %ld", static_cast<long>(m_lMediaError));
            Throw(IO_STAGE_PAGE);
        }
    }
    // Counted before the dumps are named, because the names contain the page number.
    ++m_dwPage;
    NameDumps();
    DbgPrintf(1, "IOThread: Wait Pipe");
    // Waits for the reader to drain the pipe before the page's settings and reserve are sent, and
    // without holding the device lock.
    if (Front().IsHighUsage())
        Front().WaitToLowUsage();

    // Even pages of the Alternating flow are the rear side of the sheet whose front was just read,
    // so they are read without new settings or a reserve.
    const bool blAlternatingRear = m_flow == Flow::Alternating && (m_dwPage % 2) == 0;
    if (!blAlternatingRear) {
        // SetUp has already sent the first page's gamma table and calibration.
        if (m_dwPage > 1) {
            if (m_blPerPageSetUp) {
                std::memset(&m_window, 0, sizeof m_window);
                uint16_t wCtrlID = 0;
                m_io.GetCtrlID(&wCtrlID);
                m_scanner.GetWindowDescriptor(wCtrlID, &m_window);
                uint8_t* w = reinterpret_cast<uint8_t*>(&m_window);
                if (m_scanner.GetFeature(DF_IRUVComposition) && m_blIRUV) {
                    const uint32_t dwWord = ReadDeviceDWORD(&w[39]);
                    // Even pages get a fixed word in the descriptor, odd ones keep theirs with two
                    // bits added: a word of 0x400 becomes 0x3000400 on page 3 and 0x2000400 on
                    // page 2.
                    WriteDeviceDWORD(&w[39], m_dwPage % 2 == 0 ? 0x2000400 : dwWord | 0x3000000);
                }
                DbgPrintf(1, "Dump Window Descriptor");
                DbgDump(1, w, sizeof m_window);
                DbgPrintf(1, "IOThread:Set Window");
                if (!Device([&] { return m_io.SetWindow(w, sizeof m_window) != 0; }))
                    Throw(IO_STAGE_PAGE);
                // The tune blocks go out again behind each window set here, in the same order as
                // the job's start.
                if (m_blADF && m_bTune)
                    SendTuneBlocks(IO_STAGE_PAGE);
            }
            if (m_blPerPageGamma) {
                DbgPrintf(1, "IOThread:Send Gamma");
                if (!Device([&] { return DoSendGammaTable(m_item) != 0; }))
                    Throw(IO_STAGE_PAGE);
            }
            // Calibration per page is tied to the new window: a device that keeps its window is
            // not calibrated again.
            if (m_scanner.GetFeature(DF_CalibratePage) && !m_scanner.GetFeature(DF_NoPageCalibration) &&
                m_blPerPageSetUp && !Device([&] { return DoCalibration(m_item, d) != 0; }))
                Throw(IO_STAGE_PAGE);
        }
        const uint8_t bReserve = m_item.blSendMode ? 3 : 0;
        DbgPrintf(1, "IOThread: Reserve Unit(%d)", bReserve);
        if (!Device([&] { return m_io.ReserveUnit(bReserve) != 0; }))
            Throw(IO_STAGE_PAGE);
    }

    // Kept for JPEG and for images that may deform, whose size is not known ahead. The rear page
    // of the Alternating flow expects as many bytes as its front delivered; the DeMux flows carry
    // two sides in one stream, so an estimate of 1,000,000 becomes 2,000,000.
    m_llRemaining = kOpenLengthMarker;
    if (!m_blJpeg && !m_scanner.IsImageMayDeform()) {
        if (blAlternatingRear)
            m_llRemaining = m_llFrontSideBytes;
        else
            m_llRemaining = J.llPageSizeEstimate * (m_flow == Flow::DeMux || m_flow == Flow::DeMuxFixed ? 2 : 1);
    }
    m_llPageBytes = 0;
    // These flags belong to one page. The cancel flags are not reset here: once seen, a cancel
    // holds until the job ends.
    m_blEOPWritten = m_blEOS = m_blBlank = m_blMultiFeed = m_blSkew = false;
    m_blPageFailed = false;

    // The bytes behind the last page's end are the start of this one. They must be written before
    // the next read, which fills the same sub-buffer from its start.
    if (J.blQ7EOPStyle && m_dwCarrySize > 0) {
        DbgPrintf(1, "IOThread: Q7 EOP Mark=> put last result in first block , from shift %d size %d",
                  static_cast<int>(m_dwCarryOffset), static_cast<int>(m_dwCarrySize));
        m_llRemaining -= m_dwCarrySize;
        DbgPrintf(1, "IOThread: Remain %lld bytes", static_cast<long long>(m_llRemaining));
        WriteData(m_dwCarrySize, m_dwCarrySize, false, m_dwCarryOffset);
        m_dwCarryOffset = m_dwCarrySize = 0;
    }
}

// Puts one block into the pipe or pipes of the flow. dwHeaderSize is the number of bytes written,
// dwEffective how many of them are image; they differ for a fixed-size last block. dwOffset
// applies to the sub-buffers and not to a block read in place. A failed pipe write throws.
void IOThreadRun::WriteData(uint32_t dwHeaderSize, uint32_t dwEffective, bool blLast, uint32_t dwOffset)
{
    PipePacketHeader h = LxPacket(PIPE_PACKET_DATA, m_bADF);
    h.dwSize = dwHeaderSize;
    h.dwEffectiveSize = dwEffective;
    h.blLastImage = blLast ? 1 : 0;
    // The pending message travels with this block and is cleared, so a later packet does not
    // repeat it.
    h.lMessageStatusLong = m_lPending;
    m_lPending = 0;
    uint8_t* pInPlace = m_pInPlace;   // the in-place flows write the block whole from its start
    // Forgotten at once, so that a second write for the same block takes its data from the
    // sub-buffer.
    m_pInPlace = nullptr;
    // The front data: where the block was read in place, else in the IO sub-buffer.
    const uint8_t* pFront = pInPlace ? pInPlace : J.IOBuffer[0].pData + dwOffset;
    // A packet read in place gets its header in the room before it and is committed where it lies.
    auto front = [&] {
        if (!pInPlace)
            return LxWritePacket(Front(), h, pFront);
        std::memcpy(pInPlace - sizeof h, &h, sizeof h);
        return Front().Write(sizeof h + dwHeaderSize, nullptr);
    };
    bool ok = true;
    int iSide = LX_SIDE_FRONT;
    switch (m_flow) {
    case Flow::Separate:
        // The rear side goes out as bare bytes, as many as the front header names; the reader has
        // to take the rear size from the front packet. Without a rear pipe the front alone is
        // written.
        ok = front() && (!Rear() || Rear()->Write(dwHeaderSize, J.IOBuffer[1].pData + dwOffset));
        Dump(LX_SIDE_REAR, J.IOBuffer[1].pData + dwOffset, dwHeaderSize);
        break;
    case Flow::EndOfFile:
        // An even count of ended sides means that this is front data. With no rear pipe everything
        // goes to the front one.
        if (m_dwSide % 2 == 0 || !Rear()) {
            DbgPrintf(1, "IOThread: EOF duplex write data to (Front) pipe.");
            ok = LxWritePacket(Front(), h, pFront);
        } else {
            DbgPrintf(1, "IOThread: EOF duplex write data to (Rear) pipe.");
            ok = LxWritePacket(*Rear(), h, pFront);
            iSide = LX_SIDE_REAR;
        }
        break;
    case Flow::QH740: {
        bool blRear = m_blToggleRear;
        // Tray status 1 swaps the two sides for the block's data.
        if (J.bHarrowdenTrayStatus == 1)
            blRear = !blRear;
        DbgPrintf(1, blRear ? "IOThread: QH740 duplex write data to (Rear) pipe."
                            : "IOThread: QH740 duplex write data to (Front) pipe.");
        ok = LxWritePacket(blRear && Rear() ? *Rear() : Front(), h, pFront);
        iSide = blRear ? LX_SIDE_REAR : LX_SIDE_FRONT;
        break;
    }
    default:
        ok = front();
        break;
    }
    if (!ok)
        throw IOThreadFault{LX_ERR_MEMORY};
    Dump(iSide, pFront, dwHeaderSize);
}

// The dump names of the page: the second page of a sheet with the extra
// lights has names of its own. The front dump (the rear one too where the
// rear side is read with it) starts empty.
void IOThreadRun::NameDumps()
{
    if (!LxDumping())
        return;
    const char* pszSerial = m_item.DeviceInfo.SerialNumber;
    const bool blLights = m_blIRUV && m_dwPage % 2 == 0;
    LxDumpName(m_szDump[LX_SIDE_FRONT], blLights ? "%s-IORawFront%03d_IRUV.raw" : "%s-IORawFront%03d.raw", pszSerial,
               m_dwPage);
    LxDumpName(m_szDump[LX_SIDE_REAR], blLights ? "%s-IORawRear%03d_IRUV.raw" : "%s-IORawRear%03d.raw", pszSerial,
               m_dwPage);
    // Dump appends to its file, so one left by an earlier job under the same name has to go first.
    DeleteDebugRawFile(m_szDump[LX_SIDE_FRONT]);
    if (m_flow == Flow::Separate || m_flow == Flow::QH740)
        DeleteDebugRawFile(m_szDump[LX_SIDE_REAR]);
}

// Does nothing while dumping is off or before NameDumps has named the page.
void IOThreadRun::Dump(int iSide, const uint8_t* pData, uint32_t dwSize)
{
    if (LxDumping() && m_szDump[iSide][0])
        AppendDebugRawFile(m_szDump[iSide], pData, dwSize);
}

// A side that ended in the end-of-file flow keeps its dump under the side's count.
void IOThreadRun::MoveDump(int iSide)
{
    if (!LxDumping() || !m_szDump[iSide][0])
        return;
    char szTo[LX_DBG_PATH_MAX];
    // The name takes m_dwSide as it stands, so callers count the side first: the front that ends
    // first gets 001, the rear after it 002.
    LxDumpName(szTo, iSide == LX_SIDE_REAR ? "%s-IORawRear%03d_EOF%03d.raw" : "%s-IORawFront%03d_EOF%03d.raw",
               m_item.DeviceInfo.SerialNumber, m_dwPage, m_dwSide);
    MoveDebugRawFile(m_szDump[iSide], szTo);
}

uint8_t* IOThreadRun::FrontInPlace(uint32_t dwRequest)
{
    const int64_t llHeader = sizeof(PipePacketHeader);
    // Header and data are asked for as one run of bytes, so that the header can be set directly in
    // front of data that already lies in the pipe.
    char* p = m_blInPlace ? Front().FreeRegion(llHeader + dwRequest) : nullptr;
    return p ? reinterpret_cast<uint8_t*>(p) + llHeader : nullptr;
}

// Closes a page in one pipe: first its information, then the end packet of the given type. It is
// called after the block's read, when the IO object holds the size and line data for the page. A
// failed write throws.
void IOThreadRun::WritePageEnd(CExtPipe& pipe, uint32_t dwType, int32_t lMessage)
{
    LXPipePageInformation info{};
    info.dwImageWidth = m_io.dwImageWidth;
    info.dwImageHeight = m_io.dwImageHeight;
    info.dwImageSize = m_io.dwImageSize;
    info.wImageJPEGDRI = m_io.wImageJPEGDRI;
    info.dwBytesPerLine = m_io.dwImageBytesPerLine;
    info.dwImageScanMode = m_io.dwImageScanMode;
    // The block holds the Y table followed by the C table.
    std::memcpy(info.bQuantY, J.bQuantBlock, sizeof info.bQuantY);
    std::memcpy(info.bQuantC, J.bQuantBlock + LX_QUANT_TABLE_SIZE, sizeof info.bQuantC);
    PipePacketHeader h = LxPacket(PIPE_PACKET_PAGE_INFO, m_bADF);
    h.dwSize = sizeof info;
    PipePacketHeader e = LxPacket(dwType, m_bADF);
    e.lMessageStatusLong = lMessage;
    if (!LxWritePacket(pipe, h, &info) || !LxWritePacket(pipe, e))
        throw IOThreadFault{LX_ERR_MEMORY};
    // Raised after both packets are in the pipe, so a reader that goes by the count finds the page
    // complete.
    pipe.IncreasePageCount();
}

// End, status and release packets go into the front IO pipe and, in the
// flows whose rear IO pipe carries packets, into the rear one as well.
void IOThreadRun::WriteToFramePipes(const PipePacketHeader& h, bool blCountPage)
{
    LxWritePacket(Front(), h);
    if (blCountPage)
        Front().IncreasePageCount();
    if (TwoFramePipes()) {
        LxWritePacket(*Rear(), h);
        if (blCountPage)
            Rear()->IncreasePageCount();
    }
}

// Turns the status of a failed read into the way the block ended. Ends of page, sheet and file
// arrive as failures too, and multi feed or skew may be allowed, so a false from ReadImage is not
// yet an error. pdwReceived is corrected where the block counts as read.
IOThreadRun::End IOThreadRun::SortFailedRead(uint32_t dwRequest, uint32_t* pdwReceived)
{
    const int32_t lStatus = m_io.GetObjStatus();
    auto handled = [&](End e) {
        // An outcome dealt with here must not stay in the IO object, or the handler would report
        // it for a later, unrelated failure. For End::Failed the status is left as it is.
        m_io.SetObjStatus(LX_OK);
        return e;
    };
    // The block counts as read, and ends the page when the other side ended it there.
    auto blockRead = [&] {
        if (m_io.EndOfPageBeside(pdwReceived))
            return handled(End::Page);
        *pdwReceived = dwRequest;
        return handled(End::Data);
    };
    switch (lStatus) {
    case LX_ERR_END_OF_PAGE:
        DbgPrintf(1, "IOThread: Set EOP for get EOP");
        return handled(End::Page);
    case LX_ERR_BLANK_PAGE:
        DbgPrintf(1, "IOThread: Set BlankPaper as EOP");
        // The page ends normally, but its end packet carries the blank-page message.
        m_blBlank = true;
        return handled(End::Page);
    case LX_ERR_END_OF_SHEET:
        DbgPrintf(1, "IOThread: Set EOS for get EOS");
        return handled(End::Sheet);
    case LX_ERR_END_OF_FILE:
        DbgPrintf(1, "IOThread: Set EOF for get EOF");
        // In duplex an end of file can mean just the end of one side, so it is not recorded for
        // the job.
        if (d.ScanMethod != 4)
            J.blEOFSeen = true;
        return handled(End::File);
    case LX_ERR_MULTI_FEED:
        DbgPrintf(1, "IOThread: Get multi feed in read image");
        // Two settings make four cases. Continue and forward: flagged now, told with the release
        // packet. Continue alone: told with this block. Forward alone: the block is dropped and
        // the page ends as if the device had ended it, and EndOfPage then stops the job. Neither:
        // the read has failed.
        if (J.blContinueOnMultiFeed && m_blForwardMultiFeed) {
            DbgPrintf(1, "IOThread: Foward multifeed to release uit");
            m_blMultiFeed = true;
            return blockRead();
        }
        if (J.blContinueOnMultiFeed) {
            m_lPending = LX_ERR_MULTI_FEED;
            DbgPrintf(1, "IOThread: set multi feed message");
            return blockRead();
        }
        if (m_blForwardMultiFeed) {
            *pdwReceived = 0;
            DbgPrintf(1, "IOThread: Foward multifeed status and virtual set EOP");
            m_blMultiFeed = true;
            return handled(End::Page);
        }
        return End::Failed;
    case LX_ERR_EOP_MULTI_FEED:
        DbgPrintf(1, "IOThread: Get EOP with multi feed in read image");
        if (J.blContinueOnMultiFeed) {
            if (m_blForwardMultiFeed) {
                DbgPrintf(1, "IOThread: Foward multifeed to release uit");
                m_blMultiFeed = true;
            } else {
                m_lPending = LX_ERR_MULTI_FEED;
                DbgPrintf(1, "IOThread: set multi feed message");
            }
            return handled(End::Page);
        }
        // Set before the failure is returned, so that ReadBlocks reports a plain multi feed rather
        // than this combined status.
        m_blMultiFeed = true;
        if (m_blForwardMultiFeed) {
            DbgPrintf(1, "IOThread: Foward multifeed status and virtual set EOP");
            return handled(End::Page);
        }
        return End::Failed;
    case LX_ERR_SKEW:
        DbgPrintf(1, "IOThread: Get skew error in read image");
        if (J.blContinueOnSkew) {
            m_lPending = LX_ERR_SKEW;
            DbgPrintf(1, "IOThread: set skew error message");
            // The device sent the whole block: a failed read reports none of it.
            return blockRead();
        }
        return End::Failed;
    default:
        return End::Failed;
    }
}

// Handles a block in which the page or sheet ended: writes its data, then the end packets for the
// flow. A single-page job marks the page as finished; a continuous job stays in the read loop, so
// the release, media check and start of the next page happen here.
void IOThreadRun::EndOfPageBlock(End end, uint32_t dwRequest, uint32_t dwReceived)
{
    DbgPrintf(1, "IOThread: Get EOP/EOS size=%d", static_cast<int>(dwReceived));
    // A line that is not complete is cut off. With 7440 bytes per line, 20000 received bytes
    // become 14880, two full lines.
    if (m_blTruncEOP && m_dwLineBytes)
        dwReceived -= dwReceived % m_dwLineBytes;
    const bool blLast = m_flow == Flow::QH740 ? m_llRemaining == 0 : true;
    // DeMuxFixed keeps its packets at the full block size and lets the effective size tell how
    // much is image, so the reader can split the sides by fixed positions.
    WriteData(m_flow == Flow::DeMuxFixed ? dwRequest : dwReceived, dwReceived, blLast, 0);
    m_llPageBytes += dwReceived;
    if (m_flow == Flow::EndOfFile || m_dwSide > 0) {
        const int iSide = m_flow == Flow::EndOfFile && m_dwSide % 2 == 1 ? LX_SIDE_REAR : LX_SIDE_FRONT;
        // Counted before MoveDump, which puts the number into the file name.
        ++m_dwSide;
        MoveDump(iSide);
    }
    if (!J.blContinuous) {
        // In the EndOfFile and QH740 flows this ends one side, so an ordinary page end is written
        // even if the device reported the end of the sheet.
        const uint32_t dwType =
            (m_flow == Flow::EndOfFile || m_flow == Flow::QH740 || end == End::Page) ? PIPE_PACKET_EOP : PIPE_PACKET_EOS;
        const int32_t lMessage = m_blBlank ? LX_ERR_BLANK_PAGE : 0;
        if (m_flow == Flow::QH740) {
            bool blRear = m_blToggleRear;
            WritePageEnd(blRear && Rear() ? *Rear() : Front(), dwType, lMessage);
            // The first side to end sends all later blocks to the other one; the second end closes
            // the page. Front first: toggle and front-ended are set, then the rear's end clears
            // both and zeroes the remainder. Rear first: rear-ended is set and the toggle goes
            // back, then the front's end zeroes the remainder.
            if (!m_blToggleRear && !m_blRearEnded) {
                m_blToggleRear = true;
                m_blFrontEnded = true;
            } else if (m_blToggleRear && m_blFrontEnded) {
                m_blFrontEnded = m_blRearEnded = false;
                m_llRemaining = 0;
                m_blToggleRear = false;
            } else if (m_blToggleRear) {
                m_blRearEnded = true;
                m_blToggleRear = false;
            } else {
                m_blRearEnded = false;
                m_llRemaining = 0;
            }
            m_blEOPWritten = m_llRemaining == 0;
        } else if (m_flow == Flow::EndOfFile) {
            // The side was already counted above, so an even number means that the rear has just
            // ended and the sheet is complete. After the front's end the remainder stays as it is
            // and the loop reads on.
            if (m_dwSide % 2 == 0 && Rear()) {
                WritePageEnd(*Rear(), dwType, lMessage);
                m_dwSide = 0;
                m_llRemaining = 0;
                m_blEOPWritten = true;
            } else {
                WritePageEnd(Front(), dwType, lMessage);
            }
        } else {
            WritePageEnd(Front(), dwType, lMessage);
            m_dwSide = 0;
            m_llRemaining = 0;
            m_blEOPWritten = true;
        }
        // Lets EndOfPage go to the next page without a media check.
        if (end == End::Sheet)
            m_blEOS = true;
    } else {
        // Devices that need a release for each page get it here, inside the read loop; EndOfPage
        // then leaves its own release out unless the job ends.
        if (m_scanner.GetFeature(DF_NoTransferCap) || m_scanner.GetFeature(DF_ReleaseEachPage)) {
            if (!Device([&] { return m_io.ReleaseUnit(0) != 0; }))
                Throw(IO_STAGE_RELEASE);
            m_stage = IO_STAGE_RELEASE;
        }
        // After a sheet end the check is left out and the paper status stays as it was.
        if (end == End::Page) {
            DbgPrintf(1, "IOThread: Continuous scan media check ");
            uint8_t b[5] = {};
            if (!Device([&] { return m_io.MediaCheck(b, sizeof b, 0) != 0; })) {
                const int32_t lStatus = m_io.GetObjStatus();
                m_bADF = b[4];
                if (lStatus == LX_ERR_MULTI_FEED && J.blContinueOnMultiFeed) {
                    DbgPrintf(1, "IOThread: Continuous scan get multi feed and continue");
                    m_lPending = LX_ERR_MULTI_FEED;
                } else if (lStatus == LX_ERR_SKEW && J.blContinueOnSkew) {
                    DbgPrintf(1, "IOThread: Continuous scan get skew error and continue");
                    m_lPending = LX_ERR_SKEW;
                } else {
                    Throw(m_stage);
                }
            }
            m_bADF = b[4];
        }
        // Written after the media check, so the end packets already tell whether another page
        // follows.
        WritePageEnd(Front(), end == End::Page ? PIPE_PACKET_EOP : PIPE_PACKET_EOS,
                     m_blBlank ? LX_ERR_BLANK_PAGE : 0);
        // What lies behind the page's end belongs to the next page and is written as its first
        // data: of a 65536-byte block with 14880 bytes used, 50656 go out from offset 14880. With
        // fixed blocks the rest is not passed on.
        const bool blFixed = m_flow == Flow::DeMuxFixed || (d.ScanMethod != 4 && m_scanner.GetFeature(DF_FixedBlockSimplex));
        if (!blFixed && dwRequest > dwReceived)
            WriteData(dwRequest - dwReceived, dwRequest - dwReceived, false, dwReceived);
        // PageSetUp does not run between the pages of a continuous job, so its wait, page count,
        // dump names, window and reserve are done here when there is more paper.
        if (m_bADF & 1) {
            DbgPrintf(1, "IOThread: Continuous scan in EOP/EOS Wait Pipe");
            Front().WaitToLowUsage();
            ++m_dwPage;
            NameDumps();
            if (m_scanner.GetFeature(DF_NoTransferCap) || m_scanner.GetFeature(DF_ReleaseEachPage)) {
                m_stage = IO_STAGE_PAGE;
                if (m_scanner.GetFeature(DF_ContinuousRewindow)) {
                    DbgPrintf(1, "IOThread: continuous scan simulate Set Window");
                    if (!Device([&] { return m_io.SetWindow(&m_window, sizeof m_window) != 0; }))
                        Throw(IO_STAGE_PAGE);
                    if (m_scanner.GetFeature(DF_CalibratePage) && !Device([&] { return DoCalibration(m_item, d) != 0; }))
                        Throw(IO_STAGE_PAGE);
                    if ((LxScanModeBase(d.ScanMode) == 6 || m_scanner.GetFeature(DF_YCCMatrix)) &&
                        !Device([&] { return DoSendYCCMatrix(m_item) != 0; }))
                        Throw(IO_STAGE_PAGE);
                }
                DbgPrintf(1, "IOThread: Reserve Unit");
                if (!Device([&] { return m_io.ReserveUnit(0) != 0; }))
                    Throw(IO_STAGE_PAGE);
                // Back to the read stage, since the caller goes on with the next block.
                m_stage = IO_STAGE_READ;
            }
        }
        m_blBlank = m_blEOS = m_blEOPWritten = false;
    }
    if (J.blQ7EOPStyle) {
        // Remembers the unused part of the block for PageSetUp, which writes it before the next
        // page's first read.
        m_dwCarrySize = dwRequest - dwReceived;
        m_dwCarryOffset = dwReceived;
        DbgPrintf(1, "IOThread: Q7 EOP Mark=> Shift from %d size %d", static_cast<int>(m_dwCarryOffset),
                  static_cast<int>(m_dwCarrySize));
    }
}

// Ends one side or file inside the page: its data, an end-of-file packet in that side's pipe, and
// the side count. The remainder is left alone, so an end of file does not by itself stop the read
// loop.
void IOThreadRun::EndOfFileBlock(uint32_t dwReceived)
{
    const bool blRearSide = m_flow == Flow::EndOfFile && m_dwSide % 2 == 1;
    DbgPrintf(1, blRearSide ? "IOThread: Get EOF(R) size=%d" : "IOThread: Get EOF(F) size=%d",
              static_cast<int>(dwReceived));
    // Counted before the cut to whole lines, and for the front side alone.
    if (!blRearSide)
        m_llPageBytes += dwReceived;
    if (m_blTruncEOF && m_dwLineBytes)
        dwReceived -= dwReceived % m_dwLineBytes;
    WriteData(dwReceived, dwReceived, true, 0);
    CExtPipe& pipe = m_flow == Flow::EndOfFile && blRearSide && Rear() ? *Rear() : Front();
    WritePageEnd(pipe, PIPE_PACKET_EOF, 0);
    ++m_dwSide;
    MoveDump(blRearSide ? LX_SIDE_REAR : LX_SIDE_FRONT);
}

// Asked after each block whether the read loop should stop. The lock covers bCancel and
// dwEndingPage, the requests that reach this thread from outside, and is not held during a device
// step.
bool IOThreadRun::StopTest(bool blFailedRead, int32_t lReadStatus)
{
    std::lock_guard<std::mutex> lock(J.csCritical);
    if (J.bCancel) {
        DbgPrintf(1, "IOThread: Remaining size=%lld *User Cancel", static_cast<long long>(m_llRemaining));
        // The cancel is noted at once, but reading goes on to the page's end unless the device can
        // stop the transfer through the release's control link. EndOfPage then ends the job.
        m_blCancelSeen = true;
        if (m_llRemaining == 0 || m_scanner.GetFeature(DF_ReleaseControlLink))
            return true;
    }
    if (!J.blContinuous || (m_bADF & 1)) {
        if (m_llRemaining == 0) {
            DbgPrintf(1, "IOThread: Remaining size=0");
            return true;
        }
        // The read error was already sent as a packet by ReadBlocks. What remains is to tell a
        // cancel at the device from an IO error, as EndOfPage sends a cancel packet for the first
        // and not for the second.
        if (blFailedRead) {
            if (lReadStatus == LX_ERR_CANCELLED) {
                DbgPrintf(1, "IOThread: *user press HW cancel");
                m_blHWCancel = true;
            } else {
                DbgPrintf(1, "IOThread: *IoErrorCancel");
                m_blIOError = true;
            }
            DbgPrintf(1, "IOThread: Remaining size=%lld *IoErrorCancel", static_cast<long long>(m_llRemaining));
            m_blCancelSeen = true;
            return true;
        }
        if (J.dwEndingPage != 0) {
            uint32_t n = J.dwEndingPage;
            // The request counts sides, while m_dwPage counts sheets in these flows: side 5 is on
            // sheet 3.
            if (d.ScanMethod == 4 && m_flow != Flow::Alternating)
                n = (n + 1) / 2;
            // A sheet with the extra lights is two device pages and two or
            // three host pages: the host's page maps to the device page it
            // comes from, so that ending a sheet's normal page never cuts
            // the page of its lights.
            n = LxDevicePageOfHostPage(J.HostParameter.ScanMode, n);
            bool blStop = n == m_dwPage;
            // These two flows end their sides separately, so there is no stop while the front has
            // ended and the rear has not.
            if (m_flow == Flow::QH740)
                blStop = blStop && (!m_blFrontEnded || m_blRearEnded);
            else if (m_flow == Flow::EndOfFile)
                blStop = blStop && m_dwSide % 2 == 0;
            J.dwEndingPage = 0;
            if (blStop) {
                DbgPrintf(1, "IOThread: AP end current scanning page (page %d)", static_cast<int>(m_dwPage));
                return true;
            }
        }
    }
    // A continuous job gets here once its last media check found no paper; that is its normal end.
    if (J.blContinuous && !(m_bADF & 1)) {
        DbgPrintf(1, "IOThread: Continuous scan no paper");
        return true;
    }
    return false;
}

// Reads blocks of one size until StopTest ends the loop. Each pass picks the target, reads under
// the device lock, sorts the result and writes to the pipes with the lock given back, so a full
// pipe does not hold up other users of the device.
void IOThreadRun::ReadBlocks()
{
    m_stage = IO_STAGE_READ;
    const bool blSeparate = m_flow == Flow::Separate;
    const bool blRearOnly = d.ScanMethod == 5 || d.ScanMethod == 12;
    for (;;) {
        const uint32_t dwRequest = J.dwIOBlockUnit;
        // The side whose data makes the front packet is read into the front IO pipe when it can be.
        m_pInPlace = FrontInPlace(dwRequest);
        uint8_t* pSide0 = m_pInPlace ? m_pInPlace : J.IOBuffer[0].pData;
        // The main buffer is handed over as the front, or as the rear when just the rear is
        // scanned. Separate is the one flow that fills both pointers with different buffers.
        void* pFront = blRearOnly ? nullptr : pSide0;
        void* pRear = blSeparate ? J.IOBuffer[1].pData : blRearOnly ? pSide0 : nullptr;
        DbgPrintf(1, "IOThread: Read image %d Bytes remain %lld bytes", static_cast<int>(dwRequest),
                  static_cast<long long>(m_llRemaining));
        uint32_t dwReceived = 0;
        End end = End::Data;
        int32_t lReadStatus = LX_OK;
        if (!Device([&] { return m_io.ReadImage(&m_item, pFront, pRear, dwRequest, LX_DATATYPE_IMAGE, &dwReceived) != 0; })) {
            // Taken before SortFailedRead, which may reset the object's status.
            lReadStatus = m_io.GetObjStatus();
            end = SortFailedRead(dwRequest, &dwReceived);
        } else {
            dwReceived = dwRequest;
        }
        switch (end) {
        case End::Page:
        case End::Sheet:
            EndOfPageBlock(end, dwRequest, dwReceived);
            break;
        case End::File:
            EndOfFileBlock(dwReceived);
            break;
        case End::Failed: {
            // A flagged multi feed goes before the raw status, and a failure without any status
            // still becomes an error, so the packet below does not look like a success.
            m_lFailStatus = m_blMultiFeed ? LX_ERR_MULTI_FEED : lReadStatus;
            if (m_lFailStatus == LX_OK)
                m_lFailStatus = LX_ERR_FAILURE;
            // An empty data packet brings the error to the reader, in the pipe whose side was due.
            // EndOfPage closes the page afterwards.
            PipePacketHeader h = LxPacket(PIPE_PACKET_DATA, m_bADF);
            h.lStatusLong = m_lFailStatus;
            CExtPipe& pipe = m_flow == Flow::QH740 && m_blToggleRear && Rear() ? *Rear() : Front();
            LxWritePacket(pipe, h);
            m_blPageFailed = true;
            break;
        }
        case End::Data:
            if (!(m_flow == Flow::EndOfFile && m_dwSide % 2 == 1))
                m_llPageBytes += dwRequest;
            WriteData(dwReceived, dwReceived, m_llRemaining == 0, 0);
            // Blocks change sides one by one until one side has ended; from then on they all
            // belong to the other.
            if (m_flow == Flow::QH740 && !m_blFrontEnded && !m_blRearEnded)
                m_blToggleRear = !m_blToggleRear;
            break;
        }
        m_pInPlace = nullptr;   // a failed block leaves its place to the next write
        if (StopTest(end == End::Failed, lReadStatus))
            return;
    }
}

// Closes a page that ReadBlocks has left: decides whether the job goes on, releases the unit,
// looks for more paper and writes the closing packets. Those come last because they carry the
// paper status, any release error and the job's end. Returns true when the job is over.
bool IOThreadRun::EndOfPage()
{
    m_stage = IO_STAGE_RELEASE;
    const char* pszReason = nullptr;
    bool blEnds = false, blMedia = false;
    // After the front page of the Alternating flow the rear of the same sheet follows, so there is
    // no media check and the paper status is kept.
    const bool blAlternatingFront = m_flow == Flow::Alternating && m_dwPage % 2 == 1;
    // The first matching reason wins. Just a feeder job that has met none of the others asks for a
    // media check.
    if (m_blEOS) {
        pszReason = "EOS scan next without media check";
    } else if (!m_blADF) {
        pszReason = "Not ADF mode";
        blEnds = true;
    } else if (m_blMultiFeed && !J.blContinueOnMultiFeed) {
        pszReason = "Stop for Multi feed";
        blEnds = true;
        m_blPageFailed = true;
    } else if (m_blPageFailed) {
        pszReason = "Have Error (After Release)";
        blEnds = true;
    } else if (m_blCancelSeen) {
        pszReason = "(User/IoError) Cancel";
        blEnds = true;
    } else if (m_dwMaxPages != 0 && m_dwPage == m_dwMaxPages) {
        pszReason = "till max scan count";
        blEnds = true;
    } else if (!J.blContinuous) {
        blMedia = true;
    } else {
        pszReason = "Continuous scan end job";
        blEnds = true;
    }

    // A continuous job has released inside the loop, and duplex mode 5 holds the unit from the
    // front page to the rear one. When the job ends, the release is done in any case.
    const bool blSkipRelease =
        (J.blContinuous && (m_scanner.GetFeature(DF_NoTransferCap) || m_scanner.GetFeature(DF_ReleaseEachPage))) ||
        (blAlternatingFront && m_scanner.GetDuplexMode() == 5);
    if (!blSkipRelease || blEnds) {
        // Control link 1 is sent for a cancel by the user or at the device, if the device knows
        // the feature.
        const uint8_t bLink = m_scanner.GetFeature(DF_ReleaseControlLink) && (LxCancelled(J) || m_blHWCancel) ? 1 : 0;
        DbgPrintf(1, "IOThread: Release unit Control link = %d", bLink);
        if (!Device([&] { return m_io.ReleaseUnit(bLink) != 0; })) {
            const int32_t lStatus = m_io.GetObjStatus();
            bool blFails = true;
            // Multi feed and skew can come to light as late as the release. If the job may go on
            // after them they become a message in the release packet below; otherwise the page has
            // failed.
            if (lStatus == LX_ERR_MULTI_FEED) {
                DbgPrintf(1, "IOThread: Get multi feed in Release unit");
                if (J.blContinueOnMultiFeed) {
                    m_lPending = LX_ERR_MULTI_FEED;
                    DbgPrintf(1, "IOThread: set multi feed message");
                    blFails = false;
                } else {
                    DbgPrintf(1, "IOThread: treat multi feed as error");
                    m_blMultiFeed = true;
                }
            } else if (lStatus == LX_ERR_SKEW) {
                DbgPrintf(1, "IOThread: Get skew in Release unit");
                if (J.blContinueOnSkew) {
                    m_lPending = LX_ERR_SKEW;
                    DbgPrintf(1, "IOThread: set skew message");
                    blFails = false;
                } else {
                    DbgPrintf(1, "IOThread: treat skew as error");
                    m_blSkew = true;
                }
            }
            if (blFails) {
                m_blPageFailed = true;
                m_lFailStatus = lStatus != LX_OK ? lStatus : LX_ERR_FAILURE;
                // After a failed release the media check is not needed, as the job ends.
                blMedia = false;
            }
        }
    }

    // The end of a sheet counts as paper present, so the next page is read. Otherwise there is
    // none until the media check says so.
    if (!blAlternatingFront)
        m_bADF = m_blEOS ? 1 : 0;
    if (!blAlternatingFront && (blMedia || (m_scanner.GetFeature(DF_MediaCheckPage) && !m_blPageFailed))) {
        uint8_t b[5] = {};
        if (!Device([&] { return m_io.MediaCheck(b, sizeof b, 0) != 0; })) {
            DbgPrintf(1, "IOThread: Get error in Media Check and push error to next page.");
            // Held back until the next PageSetUp, so that this page is still closed normally.
            m_blMediaErrorPending = true;
            m_lMediaError = m_io.GetObjStatus();
        }
        m_bADF = b[4];
        m_item.bPaperStatus = b[4];
    }
    // Tested again because the release may have failed after the reason was chosen.
    if (m_blPageFailed) {
        pszReason = "Have Error (After Release)";
        blEnds = true;
    } else if (!blEnds && !(m_bADF & 1)) {
        pszReason = "No paper in ADF";
        J.PageMode.blIOFinished = 1;
        blEnds = true;
    }
    if (blEnds)
        DbgPrintf(1, "IOTHREAD: Do End Job , Reason=%s", pszReason);

    // Tells the reader that the page was cut short by a cancel. After an IO error this is left
    // out, since the error packet is already in the pipe.
    if (m_blCancelSeen && !m_blIOError) {
        PipePacketHeader h = LxPacket(PIPE_PACKET_DATA, m_bADF);
        h.lStatusLong = LX_ERR_CANCELLED;
        h.blJobFinished = blEnds ? 1 : 0;
        WriteToFramePipes(h, false);
    }
    // A page that stopped without its end, by a cancel or an error, is closed here. Without this
    // packet and count the reader would go on waiting for it.
    if (!m_blEOPWritten)
        WriteToFramePipes(LxPacket(PIPE_PACKET_EOP, m_bADF), true);
    PipePacketHeader r = LxPacket(PIPE_PACKET_RELEASE, m_bADF);
    r.blJobFinished = blEnds ? 1 : 0;
    r.lMessageStatusLong = m_lPending;
    m_lPending = 0;
    if (m_blPageFailed) {
        // The named paper errors come before the general status, and an unset status becomes a
        // failure, so a failed page is not reported as good.
        r.lStatusLong = m_blMultiFeed && !J.blContinueOnMultiFeed ? LX_ERR_MULTI_FEED
                        : m_blSkew && !J.blContinueOnSkew         ? LX_ERR_SKEW
                                                                 : m_lFailStatus;
        if (r.lStatusLong == LX_OK)
            r.lStatusLong = LX_ERR_FAILURE;
    } else if (m_blMultiFeed && J.blContinueOnMultiFeed) {
        r.lMessageStatusLong = LX_ERR_MULTI_FEED;
    }
    WriteToFramePipes(r, false);
    if (blAlternatingFront)
        m_llFrontSideBytes = m_llPageBytes;
    return blEnds;
}

// Holds the thread between pages until the next page is asked for. Returns false when the job was
// cancelled during the wait; the finishing packet has then been written.
bool IOThreadRun::PageModeStep()
{
    LxPageModeEvent& e = J.PageMode;
    if (!m_scanner.GetFeature(DF_PageMode))
        return true;
    // The first call just arms the event: the start of the job is itself the request for the first
    // page.
    if (!e.blArmed) {
        e.blArmed = 1;
        return true;
    }
    // The rear of an Alternating sheet follows its front without a new request.
    if (!m_blADF || (m_flow == Flow::Alternating && m_dwPage % 2 == 1))
        return true;
    DbgPrintf(1, "IOTHREAD: waiting for StartScan");
    {
        std::unique_lock<std::mutex> lock(e.Mutex);
        e.blIOWaiting = 1;
        e.Condition.notify_all();
        // The condition guards against wake-ups without a request. It looks at blGo alone, so
        // whoever cancels must set blGo too, or the thread stays here.
        e.Condition.wait(lock, [&] { return e.blGo; });
        // Used up here, so that one request lets one page through; the acknowledgement tells the
        // requester that it was taken.
        e.blGo = false;
        e.blIOAcknowledged = 1;
        e.Condition.notify_all();
    }
    if (LxCancelled(J)) {
        DbgPrintf(1, "IOTHREAD: Do End Job , Reason=(User/IoError) Cancel");
        PipePacketHeader h = LxPacket(PIPE_PACKET_RELEASE, 0);
        h.blJobFinished = 1;
        // No page is open at this point, so the finishing packet needs no end of page before it.
        WriteToFramePipes(h, false);
        return false;
    }
    return true;
}

// Ends the job after a throw. A fault brings its own status; for a device step the status comes
// from the IO object, and it is read before the release below, which may change it.
void IOThreadRun::Handler(uint32_t dwThrown, int32_t lFault)
{
    DbgPrintf(1, "IOTHREAD: Get Exception stage %d", static_cast<int>(m_stage));
    int32_t lStatus = lFault != LX_OK ? lFault : m_io.GetObjStatus();
    if (dwThrown <= IO_STAGE_RELEASE) {
        DbgPrintf(1, "IOTHREAD: Get Exception stage Scanning Withdraw paper");
        // The result is not looked at: the job is ending with an error already.
        Device([&] { return m_io.ReleaseUnit(0) != 0; });
    }
    // A cancel explains the failure better than the device's status, and a missing status becomes
    // a failure, so the packet always names an error.
    if (m_blCancelSeen)
        lStatus = LX_ERR_CANCELLED;
    if (lStatus == LX_OK)
        lStatus = LX_ERR_FAILURE;
    PipePacketHeader s = LxPacket(PIPE_PACKET_DATA, m_bADF);
    s.lStatusLong = lStatus;
    PipePacketHeader f = LxPacket(PIPE_PACKET_RELEASE, m_bADF);
    f.blJobFinished = 1;
    // The order is fixed: the status first, then the end of page that frees a reader in the middle
    // of a page, and the job's end last.
    WriteToFramePipes(s, false);
    WriteToFramePipes(LxPacket(PIPE_PACKET_EOP, m_bADF), true);
    WriteToFramePipes(f, false);
}

void IOThreadRun::Run()
{
    try {
        m_lPending = 0;
        Derive();
        SetUp();
        // Page mode is used when bit 0 of CtrlMode is set; otherwise the step is skipped and the
        // pages follow each other directly.
        bool blGo = !(d.CtrlMode & 0x1) || PageModeStep();
        while (blGo) {
            PageSetUp();
            if (m_item.blReadLess) {
                // The job only sent its image: nothing comes back to read.
                DbgPrintf(1, "IOThread: Release unit Control link = %d", 0);
                if (!Device([&] { return m_io.ReleaseUnit(0) != 0; }))
                    Throw(IO_STAGE_RELEASE);
                DbgPrintf(1, "IOTHREAD: Do End Job , Reason=%s", "Send only");
                m_bADF = 0;
                PipePacketHeader r = LxPacket(PIPE_PACKET_RELEASE, m_bADF);
                r.blJobFinished = 1;
                // The reader gets an end of page and a finished job even though no image data was
                // written.
                WriteToFramePipes(LxPacket(PIPE_PACKET_EOP, m_bADF), true);
                WriteToFramePipes(r, false);
                break;
            }
            ReadBlocks();
            if (EndOfPage())
                break;
            blGo = !(d.CtrlMode & 0x1) || PageModeStep();
        }
    } catch (IOThreadStage e) {
        // A failed device step keeps its stage, and its status is still in the IO object. The
        // catches below supply a status of their own, because there the object's status need not
        // describe the failure.
        Handler(e, LX_OK);
    } catch (const IOThreadFault& f) {
        Handler(IO_STAGE_RELEASE, f.lStatus);
    } catch (const std::bad_alloc&) {
        Handler(IO_STAGE_RELEASE, LX_ERR_MEMORY);
    } catch (...) {
        Handler(IO_STAGE_RELEASE, LX_ERR_GENERAL);
    }
}

} // namespace

// The thread's entry; pItem is the scanner item of the job and must stay valid until
// blIOThreadEnded is set. No exception leaves the function, whatever happens in the run.
void* IOThread(void* pItem)
{
    CScannerManagerScannerItem& item = *static_cast<CScannerManagerScannerItem*>(pItem);
    const unsigned long dwId = GetCurrentLxThreadId();
    DbgNewThread(dwId);
    try {
        IOThreadRun(item).Run();
    } catch (...) {
        // The handler writes into the pipes; a failure there leaves nothing more to do.
    }
    {
        // Set under the mutex so that a thread between its test and its wait on the condition
        // can't miss the wake-up.
        std::lock_guard<std::mutex> lock(item.Job.PageMode.Mutex);
        item.Job.PageMode.blIOFinished = 1;
        item.Job.PageMode.Condition.notify_all();
    }
    // The last access to the item here: what follows uses just the thread's number.
    item.Job.blIOThreadEnded = true;
    DbgDelThread(dwId);
    return nullptr;
}
