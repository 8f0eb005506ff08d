/*
 * Builds the 12-byte commands for a scanner, runs their exchanges over a link and turns device
 * replies into a status kept on the object. The command methods patch blocks prepared by the
 * constructor and hand them to DoIo, while RunExchange holds the sequence of one exchange:
 * command, optional data, status. A check condition leads to a sense request, whose decoded result
 * becomes the object status that ReadImage then sorts into page, file and feed events. IoLockStart
 * and IoLockEnd bracket use of the device by one thread, with a check and one re-open at the
 * start. The command blocks and the sense buffer are shared by all calls on an object.
 */
#include "device/IoObject.h"

#include "core/LXDrvByteOrder.h"
#include "core/dbg.h"
#include "core/lxstatus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// An object whose transport keeps failing its check after a re-open gives up:
// the step does not loop for ever on a device that is gone.
constexpr int kMaxReopen = 1;

// Stores the low 24 bits, most significant byte first: 0x012345 becomes 01 23 45. Bits above the
// 24th are dropped.
void Put24(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

} // namespace

// Opcode and control id are written once here, and the command methods later change just their own
// fields. A field set by one call therefore stays in its block until a later call overwrites it.
IoObject::IoObject(uint16_t wCtrlID) : wCtrlID(wCtrlID)
{
    std::memset(&DeviceInfo, 0, sizeof DeviceInfo);
    std::snprintf(szInterfaceName, sizeof szInterfaceName, "%s", "Unknown");
    std::snprintf(szInterfaceSpeed, sizeof szInterfaceSpeed, "%s", "Unknown");
    std::memset(bSenseData, 0, sizeof bSenseData);
    static const uint8_t kOpcodes[CMD_COUNT] = {
        LX_CMD_REQUEST_SENSE, LX_CMD_MEDIA_CHECK, LX_CMD_INQUIRY, LX_CMD_RESERVE_UNIT,
        LX_CMD_RELEASE_UNIT,  LX_CMD_SET_WINDOW,  LX_CMD_READ,    LX_CMD_SEND,
    };
    for (int i = 0; i < CMD_COUNT; ++i) {
        std::memset(bCommand[i], 0, LX_COMMAND_SIZE);
        bCommand[i][0] = kOpcodes[i];
        WriteDeviceWORD(&bCommand[i][1], wCtrlID);
    }
}

// The calls are qualified because a derived part is already destroyed at this point; no override
// could run from here. A lock still held by this thread is given back by one level.
IoObject::~IoObject()
{
    DbgPrintf(1, "=>IoObject::~IoObject()");
    IoObject::IoLockEnd();
    IoObject::TerminateDevice();
    DbgPrintf(1, "<=IoObject::~IoObject()");
}

bool IoObject::InitializeDevice(LxDrvDeviceInformation* pInfo)
{
    DbgPrintf(1, "=>IoObject::InitializeDevice()");
    // A caller may pass the object's own DeviceInfo, and memcpy must not be given overlapping
    // areas.
    if (pInfo && pInfo != &DeviceInfo)
        std::memcpy(&DeviceInfo, pInfo, sizeof DeviceInfo);
    DbgPrintf(1, "<=IoObject::InitializeDevice() ret=%d", 1);
    return true;
}

bool IoObject::TerminateDevice()
{
    // A close inside the take step (its re-open) keeps the device held.
    LogGiveBack();
    return true;
}

// This version accepts any state, so with it IoLockStart succeeds on its first pass and does not
// reach the re-open.
bool IoObject::CheckDevice()
{
    return true;
}

bool IoObject::GetCtrlID(uint16_t* pwCtrlID) const
{
    *pwCtrlID = wCtrlID;
    return true;
}

void IoObject::SetIOTimeout(uint32_t dwSeconds)
{
    dwIOTimeout = dwSeconds;
    DbgPrintf(1, "  IO Timeout--> %d", static_cast<int>(dwSeconds));
}

// Data of these types do not start with the control id, so RunExchange must not compare their
// first two bytes with it.
bool IoObject::IsRawDataType(uint16_t wDataType)
{
    return wDataType == LX_DATATYPE_IMAGE || wDataType == LX_DATATYPE_RAW || wDataType == LX_DATATYPE_BACKGROUND ||
           wDataType == LX_DATATYPE_STORAGE;
}

void IoObject::LogCommand(const char* pszEntry, const uint8_t* c)
{
    DbgPrintf(1, "=>%s cmd=0x%02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X", pszEntry, c[0],
              c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11]);
}

// Sets the status and returns false in one step, so that a failing exchange cannot leave without a
// code.
bool IoObject::FailTransfer()
{
    SetObjStatus(LX_ERR_FAILURE);
    return false;
}

// Runs one exchange on the link. At most one data phase takes place: if both lengths are given,
// the data-in is done and the data-out is ignored. The first failing step ends the exchange, and
// the status bytes are then not read.
bool IoObject::RunExchange(IoLink& link, const uint8_t* pbCommand, void* pData, uint32_t dwInLength,
                           uint32_t dwOutLength)
{
    DbgPrintf(1, "IO Send command 12 bytes");
    if (!link.SendCommand(pbCommand)) {
        DbgPrintf(1, "DoIo: Write command error");
        return FailTransfer();
    }
    if (dwInLength > 0) {
        DbgPrintf(1, "IO total need to receive data %d bytes", static_cast<int>(dwInLength));
        if (!link.ReadIn(pData, dwInLength)) {
            DbgPrintf(1, "DoIo : Read data error");
            return FailTransfer();
        }
        // A data-in too short to carry the control id cannot match it.
        if (!IsRawDataType(ReadDeviceWORD(pbCommand + 3)) &&
            (dwInLength < 2 || ReadDeviceWORD(pData) != wCtrlID)) {
            DbgPrintf(1, "Control ID not match.");
            return FailTransfer();
        }
    } else if (dwOutLength > 0) {
        // The pause of one millisecond lies between the command and its data, and applies to
        // data-out alone.
        if (blDataOutPause)
            usleep(1000);
        DbgPrintf(1, "IO send data %d bytes", static_cast<int>(dwOutLength));
        if (!link.WriteOut(pData, dwOutLength)) {
            DbgPrintf(1, " DoIO: Write data error");
            return FailTransfer();
        }
    }
    DbgPrintf(1, "IO receieve status 3 bytes");
    uint8_t bStatus[LX_STATUS_SIZE];
    if (!link.ReadIn(bStatus, sizeof bStatus)) {
        DbgPrintf(1, "DoIO: Read status from error");
        return FailTransfer();
    }
    // The status is the control id in two bytes followed by the status code, so a reply that is
    // out of step with the command is caught here before its code is used.
    if (ReadDeviceWORD(bStatus) != wCtrlID) {
        DbgPrintf(1, "Control ID not match.");
        return FailTransfer();
    }
    switch (bStatus[2]) {
    case LX_STATUS_GOOD:
        return true;
    case LX_STATUS_CHECK_CONDITION:
        // A check condition on the sense command itself must not recurse.
        return pbCommand[0] == LX_CMD_REQUEST_SENSE || SenseAfterCheckCondition();
    default:
        DbgPrintf(1, "Status return %d, undefined value", static_cast<int>(bStatus[2]));
        return FailTransfer();
    }
}

// A check condition always reports a failure unless the sense says otherwise:
// a stale status must not stand for it, and an undecodable sense is no success.
bool IoObject::SenseAfterCheckCondition()
{
    SetObjStatus(LX_OK);
    if (!RequestSense(0))
        return false;
    // RequestSense fails with the status already set. If it succeeds without a decoded sense, a
    // general error is set below; a true result thus needs a decoded sense that reports no error.
    if (!blSenseDecoded) {
        SetObjStatus(LX_ERR_GENERAL);
        return false;
    }
    return true;
}

// Refills bSenseData and returns what ProcessSense makes of it, so false can mean either a failed
// transfer or a sense that reports a condition.
bool IoObject::RequestSense(uint8_t bFlag)
{
    uint8_t* c = bCommand[CMD_SENSE];
    c[10] = LX_SENSE_SIZE;
    c[11] = bFlag;
    if (!DoIo(c, bSenseData, LX_SENSE_SIZE, 0))
        return false;
    return ProcessSense();
}

// Mode 2 sends the buffer to the device, the other modes fill it. The length field is one byte, so
// dwLength has to stay below 256 for the command and the data phase to agree.
bool IoObject::MediaCheck(void* pBuffer, uint32_t dwLength, uint8_t bMode)
{
    uint8_t* c = bCommand[CMD_MEDIA];
    c[9] = bMode;
    c[10] = static_cast<uint8_t>(dwLength);
    return bMode == 2 ? DoIo(c, pBuffer, 0, dwLength) : DoIo(c, pBuffer, dwLength, 0);
}

bool IoObject::Inquiry(void* pRecord, uint32_t dwRecordSize, void* pTable, uint16_t wTableSize)
{
    return Inquiry(pRecord, dwRecordSize, pTable, wTableSize, 0);
}

// Reads the record in two phases: five bytes to learn its length, then the record again from its
// start. With a 256-byte buffer and a reported length of 180, the second phase asks for 180 bytes.
// A missing or misplaced ability table leaves pTable untouched and does not make the call fail.
bool IoObject::Inquiry(void* pRecord, uint32_t dwRecordSize, void* pTable, uint16_t wTableSize, uint8_t bUnit)
{
    DbgPrintf(1, "=>IoObject::Inquiry()");
    uint8_t* r = static_cast<uint8_t*>(pRecord);
    uint8_t* c = bCommand[CMD_INQUIRY];
    bool ok = false;
    // The first phase always writes five bytes, so a smaller buffer is refused before anything is
    // sent.
    if (!r || dwRecordSize < 5) {
        SetObjStatus(LX_ERR_PARAMETER);
    } else {
        c[4] = bUnit;
        WriteDeviceWORD(&c[9], 5);
        ok = DoIo(c, r, 5, 0);
    }
    if (ok) {
        // The second phase asks for exactly what it reads, so nothing of the
        // record is left on the link to be taken for the status.
        // A record longer than the buffer is read as far as the buffer goes:
        // the caller keeps what it can hold.
        const uint32_t dwLength = ReadDeviceWORD(r + 3);
        const uint32_t n = std::min(dwRecordSize, dwLength);
        // The cast loses nothing, since n is at most the 16-bit length the device reported.
        WriteDeviceWORD(&c[9], static_cast<uint16_t>(n));
        ok = DoIo(c, r, n, 0);
        if (ok) {
            DbgPrintf(1, "Dump Inquiry  --  Version = %d", static_cast<int>(r[2]));
            DbgDump(1, r, n);
            // The extended ability table: offset big-endian in bytes 126-127,
            // its own length least significant byte first; only a table that
            // lies inside the bytes read is copied.
            if (n >= 128 && (r[125] & 0x80) && pTable) {
                const uint32_t dwOffset = ReadDeviceWORD(r + 126);
                // The two length bytes must themselves lie inside the data read before they are
                // used. With offset 128 and bytes 40 00 (hex) the table is 64 bytes long; if it is
                // not shortened by the limits below, it is copied when n is 192 and skipped when n
                // is 180.
                if (dwOffset + 2 <= n) {
                    const uint32_t dwTableLength = r[dwOffset] | (static_cast<uint32_t>(r[dwOffset + 1]) << 8);
                    const uint32_t dwCopy =
                        std::min({dwTableLength, static_cast<uint32_t>(wTableSize), LX_INQUIRY_EAT_MAX_SIZE});
                    if (dwOffset + dwCopy <= n) {
                        std::memcpy(pTable, r + dwOffset, dwCopy);
                        DbgPrintf(1, "Dump Inquiry extend ability table");
                        DbgDump(1, pTable, dwCopy);
                    }
                }
            }
        }
    }
    DbgPrintf(1, "<=IoObject::Inquiry() Ret=%d", ok);
    return ok;
}

bool IoObject::ReserveUnit(uint8_t bFlag)
{
    bCommand[CMD_RESERVE][11] = bFlag;
    return DoIo(bCommand[CMD_RESERVE], nullptr, 0, 0);
}

bool IoObject::ReleaseUnit(uint8_t bFlag)
{
    bCommand[CMD_RELEASE][11] = bFlag;
    return DoIo(bCommand[CMD_RELEASE], nullptr, 0, 0);
}

// The length goes into bytes 8 to 10 of the command. Bit 3 of window byte 62 also decides how
// later image reads treat a multi-feed: clear means ReadImage keeps the block, set or a block too
// short to hold the byte means the read counts as failed.
bool IoObject::SetWindow(const void* pBlock, uint32_t dwLength)
{
    uint8_t* c = bCommand[CMD_WINDOW];
    Put24(&c[8], dwLength);
    blKeepMultiFeed = dwLength > 62 && (static_cast<const uint8_t*>(pBlock)[62] & 0x08) == 0;
    return DoIo(c, const_cast<void*>(pBlock), 0, dwLength);
}

// Byte 11 is left as it stands, which lets ReadWithControlLink set it beforehand.
bool IoObject::Read(void* pBuffer, uint32_t dwLength, uint16_t wDataType)
{
    uint8_t* c = bCommand[CMD_READ];
    WriteDeviceWORD(&c[3], wDataType);
    WriteDeviceDWORD(&c[7], dwLength);
    return DoIo(c, pBuffer, dwLength, 0);
}

bool IoObject::ReadWithControlLink(void* pBuffer, uint32_t dwLength, uint16_t wDataType, uint8_t bLink)
{
    bCommand[CMD_READ][11] = bLink;
    const bool ok = Read(pBuffer, dwLength, wDataType);
    // Cleared whatever the result, because the block is reused and the next plain Read would
    // otherwise carry the link value.
    bCommand[CMD_READ][11] = 0;
    return ok;
}

bool IoObject::Send(const void* pBuffer, uint32_t dwLength, uint16_t wDataType)
{
    uint8_t* c = bCommand[CMD_SEND];
    WriteDeviceWORD(&c[3], wDataType);
    WriteDeviceDWORD(&c[7], dwLength);
    return DoIo(c, const_cast<void*>(pBuffer), 0, dwLength);
}

namespace {

// What one side of an image read ended with.
enum class SideEnd { None, EndOfPage, EndOfFile, EndOfSheet, MultiFeed, EndOfPageMultiFeed, Failed };

// Outcome of one side. lError is filled for Failed alone; the other ends are described by end and
// dwValid. Accepted includes page, file and sheet ends, since their data still count.
struct SideRead {
    bool blRead = false;
    SideEnd end = SideEnd::None;
    uint32_t dwValid = 0;
    int32_t lError = 0;

    bool Accepted() const { return blRead && end != SideEnd::Failed; }
    bool EndOfPage() const { return end == SideEnd::EndOfPage || end == SideEnd::EndOfPageMultiFeed; }
    bool MultiFeed() const { return end == SideEnd::MultiFeed || end == SideEnd::EndOfPageMultiFeed; }
};

} // namespace

// Reads the front block, then the rear one, and merges both outcomes into one status. True means
// that each side asked for delivered a full block with no event. A page end also returns false,
// with its code in the object status and the usable bytes in pdwValidSize, so callers must look at
// the status before treating false as an error.
bool IoObject::ReadImage(void* pContext, void* pFront, void* pRear, uint32_t dwSize, uint16_t wDataType,
                         uint32_t* pdwValidSize)
{
    (void)pContext;
    DbgPrintf(1, "=>IoObject::ReadImage()");
    DbgPrintf(1, "Front=%x Rear=%x type=%d Read size=%d", static_cast<unsigned>(reinterpret_cast<uintptr_t>(pFront)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(pRear)), static_cast<int>(wDataType),
              static_cast<int>(dwSize));
    *pdwValidSize = dwSize;

    auto readSide = [&](void* pBuffer, bool blFront) {
        SideRead s;
        s.blRead = true;
        s.dwValid = dwSize;
        if (Read(pBuffer, dwSize, wDataType))
            return s;
        // Taken at once, because the read of the other side replaces the object status.
        const int32_t lStatus = GetObjStatus();
        const char* pszLabel = nullptr;
        if (lStatus == LX_ERR_END_OF_PAGE) {
            s.end = SideEnd::EndOfPage;
            pszLabel = blFront ? "Front EOP" : "Rear EOP";
        } else if (lStatus == LX_ERR_END_OF_FILE) {
            s.end = SideEnd::EndOfFile;
            pszLabel = blFront ? "Front EOF" : "Rear EOF";
        } else if (lStatus == LX_ERR_END_OF_SHEET && blFront) {
            // Accepted from the front side alone; the same status on a rear read falls through to
            // the failed case.
            s.end = SideEnd::EndOfSheet;
            pszLabel = "Front S_EOS";
        } else if (lStatus == LX_ERR_MULTI_FEED && blKeepMultiFeed) {
            // No label is set, so dwValid stays at the full block size: a multi-feed by itself
            // does not shorten the data.
            s.end = SideEnd::MultiFeed;
        } else if (lStatus == LX_ERR_EOP_MULTI_FEED && blKeepMultiFeed) {
            s.end = SideEnd::EndOfPageMultiFeed;
            pszLabel = blFront ? "Front EOP" : "Rear EOP";
        } else {
            s.end = SideEnd::Failed;
            s.lError = lStatus;
        }
        if (pszLabel) {
            s.dwValid = dwSenseInfo;
            // The count comes from the device and must not lead the caller past its buffer. For a
            // 65536-byte block, 4096 is taken as it is and 70000 is cut to 65536.
            if (s.dwValid > dwSize) {
                DbgPrintf(1, "IoObject::ReadImage() detect error : %s size=%d exceed transfer size, change to %d",
                          pszLabel, static_cast<int>(s.dwValid), static_cast<int>(dwSize));
                s.dwValid = dwSize;
            }
        }
        return s;
    };

    SideRead front, rear;
    if (pFront)
        front = readSide(pFront, true);
    // A front block with a skew or a multi-feed, which the job may report and
    // go on with, still has its rear block: reading it keeps the sides in step.
    auto goesOn = [](const SideRead& s) {
        // A multi-feed ends as Failed just when blKeepMultiFeed is false, so this covers the
        // blocks that were not accepted as they are.
        return s.end == SideEnd::Failed && (s.lError == LX_ERR_SKEW || s.lError == LX_ERR_MULTI_FEED);
    };
    if (pRear && (!pFront || front.Accepted() || goesOn(front)))
        rear = readSide(pRear, false);
    *pdwValidSize = pFront ? front.dwValid : rear.dwValid;

    // The tests below run by rank: failure, end of file, end of sheet, end of page, multi-feed. An
    // event of lower rank on the other side is not reported, apart from the page end kept beside a
    // failure and the combined page end with multi-feed.
    int32_t lResult = LX_OK;
    dwEndOfPageBeside = 0;
    blEndOfPageBeside = false;
    if (front.end == SideEnd::Failed || rear.end == SideEnd::Failed) {
        // A side the job may go on after does not hide the end of page the
        // other side reached in the same block: the caller ends the page.
        blEndOfPageBeside = (goesOn(front) && rear.end == SideEnd::EndOfPage) ||
                            (front.end == SideEnd::EndOfPage && goesOn(rear));
        // For example, a front skew with a rear page end after 3000 bytes gives the skew as
        // status, a valid size of 0 and 3000 here.
        if (blEndOfPageBeside)
            dwEndOfPageBeside = front.end == SideEnd::EndOfPage ? front.dwValid : rear.dwValid;
        *pdwValidSize = 0;
        DbgPrintf(1, "IoObject::ReadImage() Error Code Front=%d, Rear=%d", static_cast<int>(front.lError),
                  static_cast<int>(rear.lError));
        // If both sides failed, the front error is the one reported.
        lResult = front.end == SideEnd::Failed ? front.lError : rear.lError;
    } else if (front.end == SideEnd::EndOfFile || rear.end == SideEnd::EndOfFile) {
        lResult = LX_ERR_END_OF_FILE;
    } else if (front.end == SideEnd::EndOfSheet) {
        lResult = LX_ERR_END_OF_SHEET;
    } else if (front.EndOfPage() || rear.EndOfPage()) {
        // A disagreement between the sides is logged and the page still ends. The size returned is
        // the front's: 4096 in front and 5000 at the rear give 4096.
        if (front.blRead && rear.blRead) {
            if (front.EndOfPage() != rear.EndOfPage())
                DbgPrintf(1, "IoObject::ReadImage() detect error : Front EOP=%d RearEOP=%d, not both page have EOP",
                          front.EndOfPage(), rear.EndOfPage());
            else if (front.dwValid != rear.dwValid)
                DbgPrintf(1,
                          "IoObject::ReadImage() detect error : Front EOP size=%d RearEOP size=%d, both page does "
                          "different EOP size",
                          static_cast<int>(front.dwValid), static_cast<int>(rear.dwValid));
        }
        // The two events may come from different sides: a page end in front and a multi-feed at
        // the rear give the combined code.
        lResult = front.MultiFeed() || rear.MultiFeed() ? LX_ERR_EOP_MULTI_FEED : LX_ERR_END_OF_PAGE;
    } else if (front.MultiFeed() || rear.MultiFeed()) {
        lResult = LX_ERR_MULTI_FEED;
    }
    if (lResult != LX_OK)
        SetObjStatus(lResult);
    DbgPrintf(1, "<=IoObject::ReadImage() ret=%d", lResult == LX_OK);
    return lResult == LX_OK;
}

// Accepts the request without moving any data; the buffer is left as it was.
bool IoObject::DoIoPass(LXUSBIOTYPE dwKind, void* pData, uint32_t dwLength, uint32_t dwTimeout)
{
    (void)dwKind;
    (void)pData;
    (void)dwLength;
    (void)dwTimeout;
    return true;
}

bool IoObject::PrepareReadImage()
{
    DbgPrintf(1, "=>IoObject::PrepareReadImage()");
    DbgPrintf(1, "<=IoObject::PrepareReadImage()");
    return true;
}

bool IoObject::FinishReadImage()
{
    DbgPrintf(1, "=>IoObject::FinishReadImage()");
    DbgPrintf(1, "<=IoObject::FinishReadImage()");
    return true;
}

// Waits until the device is free or already held by this thread. The depth lets a thread that
// holds it take it again without blocking itself; each take needs its own Give from the same
// thread.
void IoExchangeLock::Take()
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [&] { return m_iDepth == 0 || m_owner == self; });
    m_owner = self;
    ++m_iDepth;
}

void IoExchangeLock::Give()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A call from a thread that does not hold the lock changes nothing, as the decrement comes
        // last in the test. At depth 2 a Give leaves 1 and the device stays held; at depth 1 it
        // becomes free.
        if (m_iDepth == 0 || m_owner != std::this_thread::get_id() || --m_iDepth > 0)
            return;
        m_owner = std::thread::id();
    }
    // Sent after the mutex is released, so the woken thread can get it. One wake-up is enough
    // because a single thread can hold the device at a time.
    m_cv.notify_one();
}

// The check and a re-open run with the device already held, so that no other
// thread's exchange meets a device half closed.
bool IoObject::IoLockStart()
{
    DbgPrintf(1, "=>IoObject::IoLockStart()");
    m_ExchangeLock.Take();
    bool ok = false;
    // With kMaxReopen at 1 the device is checked at most twice: a first failure leads to a
    // re-open, a second one ends with the no-device status.
    for (int iReopen = 0;; ++iReopen) {
        SetObjStatus(LX_OK);
        if (CheckDevice()) {
            ok = true;
            break;
        }
        LogGiveBack();
        if (iReopen == kMaxReopen) {
            SetObjStatus(LX_ERR_NO_DEVICE);
            break;
        }
        TerminateDevice();
        // The re-open works from a copy, so that InitializeDevice does not read its input from the
        // member it may be filling.
        LxDrvDeviceInformation info = DeviceInfo;
        if (!InitializeDevice(&info)) {
            LogGiveBack();
            // A transport that left no code must still not look successful.
            if (GetObjStatus() == LX_OK)
                SetObjStatus(LX_ERR_NO_DEVICE);
            break;
        }
    }
    // On failure the lock is given back here, so IoLockEnd belongs to a successful start alone. An
    // extra call after a nested failure would take one level from the outer holder.
    if (!ok)
        m_ExchangeLock.Give();
    DbgPrintf(1, "<=IoObject::IoLockStart() ret=%d", ok);
    return ok;
}

bool IoObject::IoLockEnd()
{
    LogGiveBack();
    m_ExchangeLock.Give();
    return true;
}

// Writes the trace lines of a give-back without touching the lock, so the log can show one while
// the device is still held during a re-open.
void IoObject::LogGiveBack()
{
    DbgPrintf(1, "=>IoObject::IoLockEnd()");
    DbgPrintf(1, "<=IoObject::IoLockEnd()");
}
