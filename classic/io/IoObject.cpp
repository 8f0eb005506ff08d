/*
 * Fills 10-byte command blocks, sends them through the transport's DoIo and turns sense replies
 * into the long code kept in dwStatusLong. The blocks are members that hold their opcode from
 * construction on, and a method rewrites its variable bytes just before Run, so one object carries
 * one command at a time. SetWindow and StartScan leave flags that later choose the sense length
 * and decide whether a multi-feed is held back. FilterAfterIo stores such an event and a later
 * image Read reports it. ReadImage reads the front, then the rear, and folds both outcomes into
 * one code and one size.
 */
#include "classic/io/IoObject.h"

#include "classic/LXLLDGlobals.h"
#include "core/dbg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The largest length a 24-bit field of a block can carry, and a one-byte one.
constexpr uint32_t kMaxLength24 = 0xFFFFFF;
constexpr uint32_t kMaxLength8 = 0xFF;
// Five bytes just reach byte 4 of the inquiry reply, which counts the bytes that follow it.
constexpr uint32_t kInquiryHead = 5;
constexpr uint32_t kEndorserFeature = 47;
// This offset and the next count from the first byte of the list passed to SetWindow.
constexpr uint32_t kLongSenseOffset = 40;
constexpr uint32_t kHoldMultiFeedOffset = 65;
constexpr uint8_t kHoldMultiFeedBit = 0x40;

// Stores the high byte first: 0x012345 becomes 01 23 45. Bits above the 24th are dropped, so
// callers check kMaxLength24 before coming here.
void Put24(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
}

uint32_t Get24(const uint8_t* p)
{
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | Get24(p + 1);
}

// Cuts longer text to 15 characters and a 0. A copy onto itself is skipped because snprintf is
// undefined when source and target overlap.
void Copy16(char (&sz)[16], const char* psz)
{
    if (psz != sz)
        snprintf(sz, sizeof(sz), "%s", psz);
}

} // namespace

IoObject::IoObject()
{
    DbgPrintf(1, "=>IoObject::IoObject()");
    // The two text arrays have no initialiser in the class, so they must be filled here before
    // they can be read.
    SetInterfaceTexts("Unknown", "Unknown");
    SetTimeout(0, 0);
    m_TestUnitReady[0] = LXLLD_OP_TEST_UNIT_READY;
    m_RequestSense[0] = LXLLD_OP_REQUEST_SENSE;
    m_MediaCheck[0] = LXLLD_OP_MEDIA_CHECK;
    m_Inquiry[0] = LXLLD_OP_INQUIRY;
    m_ReserveUnit[0] = LXLLD_OP_RESERVE_UNIT;
    m_ReleaseUnit[0] = LXLLD_OP_RELEASE_UNIT;
    m_Scan[0] = LXLLD_OP_SCAN;
    m_SetWindow[0] = LXLLD_OP_SET_WINDOW;
    m_Read[0] = LXLLD_OP_READ;
    m_Send[0] = LXLLD_OP_SEND;
    m_ObjectPosition[0] = LXLLD_OP_OBJECT_POSITION;
    DbgPrintf(1, "<=IoObject::IoObject()");
}

IoObject::~IoObject()
{
    DbgPrintf(1, "=>IoObject::~IoObject()");
    // The base forms: a transport's destructor closed its device already.
    IoObject::IoLockEnd();
    // This calls IoLockEnd once more as a virtual; inside a destructor that still resolves to the
    // base form, since the derived part is gone.
    IoObject::TerminateDevice();
    DbgPrintf(1, "<=IoObject::~IoObject()");
}

void IoObject::SetTimeout(uint32_t dwIn, uint32_t dwOut)
{
    dwInTimeout = dwIn;
    dwOutTimeout = dwOut;
    DbgPrintf(1, "  Timeout--> In=%d Out=%d", dwIn, dwOut);
}

void IoObject::SetInterfaceTexts(const char* pszFirst, const char* pszSecond)
{
    Copy16(szInterface, pszFirst);
    Copy16(szInterface2, pszSecond);
}

// Sets the code and returns false in one step, for requests refused before anything is sent.
bool IoObject::Fail(uint32_t dwLong)
{
    dwStatusLong = dwLong;
    return false;
}

// Keeps the record so that IoLockStart can open the same device again. A null pointer leaves the
// earlier record in place, and the object's own record is not copied onto itself because memcpy
// needs separate areas.
bool IoObject::InitializeDevice(LxDrvDeviceInformation* pInfo)
{
    if (pInfo && pInfo != &DeviceInfo)
        memcpy(&DeviceInfo, pInfo, sizeof(DeviceInfo));
    return true;
}

bool IoObject::TerminateDevice()
{
    DbgPrintf(1, "=>IoObject::TerminateDevice()");
    IoLockEnd();
    DbgPrintf(1, "<=IoObject::TerminateDevice()");
    return true;
}

bool IoObject::CheckDevice()
{
    DbgPrintf(1, "=>IoObject::CheckDevice()");
    DbgPrintf(1, "<=IoObject::CheckDevice()");
    return true;
}

bool IoObject::TestUnit()
{
    return TestUnit(0);
}

bool IoObject::TestUnit(uint8_t bValue)
{
    // Written on each call, so a value from an earlier TestUnit(uint8_t) does not linger when
    // TestUnit() follows.
    m_TestUnitReady[5] = bValue;
    return Run(m_TestUnitReady, nullptr, 0, 0);
}

bool IoObject::Inquiry(void* pBuffer, uint32_t dwLength)
{
    return Inquiry(pBuffer, dwLength, 0);
}

// Asks twice: first for the five-byte head, then for the whole reply or the caller's length,
// whichever is smaller. With 91 in byte 4 and dwLength 255 the second request is for 96 bytes;
// with dwLength 36 it is for 36.
bool IoObject::Inquiry(void* pBuffer, uint32_t dwLength, uint8_t bUnit)
{
    DbgPrintf(1, "=>IoObject::Inquiry()");
    bool blResult = false;
    if (bUnit > 7 || dwLength < 1 || dwLength > kMaxLength8 || !pBuffer) {
        dwStatusLong = LXLLD_ERR_BAD_REQUEST;
    } else {
        // The first phase into a buffer of its own: the caller's may be shorter.
        uint8_t bHead[kInquiryHead] = {};
        // The unit number takes the top three bits of byte 1, hence the limit of 7: unit 3 gives
        // 0x60.
        m_Inquiry[1] = uint8_t(bUnit * 32);
        m_Inquiry[4] = kInquiryHead;
        if (Run(m_Inquiry, bHead, kInquiryHead, 0)) {
            // The sum is wider than a byte, so 255 + 5 gives 260 and does not wrap. The cap at
            // dwLength, itself at most 255, then makes the cast to one byte lossless.
            uint32_t dwWanted = std::min<uint32_t>(dwLength, bHead[4] + kInquiryHead);
            m_Inquiry[4] = uint8_t(dwWanted);
            blResult = Run(m_Inquiry, pBuffer, dwWanted, 0);
            if (blResult) {
                DbgPrintf(1, "Dump Inquiry");
                DbgDump(1, pBuffer, dwWanted);
            }
        }
    }
    DbgPrintf(1, "<=IoObject::Inquiry() Ret=%d", blResult);
    return blResult;
}

bool IoObject::RequestSense()
{
    // The 32-byte form needs both a window that selected it and a successfully started scan. False
    // from this method covers a failed transfer as well as a reply that reports an error.
    uint32_t dwLength = blLongSense && blScanStarted ? LXLLD_LONG_SENSE_SIZE : LXLLD_SENSE_SIZE;
    // A short reply must not leave the last command's sense behind.
    memset(bSense, 0, sizeof(bSense));
    m_RequestSense[4] = uint8_t(dwLength);
    if (!Run(m_RequestSense, bSense, dwLength, 0))
        return false;
    return ProcessSense();
}

// Judges what is already in bSense. Codes 0x70 and 0x7F go through ClassicSenseCode, whose 0
// counts as success; another non-zero response code becomes the long code itself, so 0x71 gives
// 113 and false.
bool IoObject::ProcessSense()
{
    DbgPrintf(1, "=>IoObject::ProcessSense() ");
    // Bit 7 is a validity flag and not part of the response code, so 0xF0 is handled as 0x70.
    uint32_t r = bSense[0] & 0x7F;
    dwStatusLong = r;
    bool blResult;
    if (r == 0) {
        dwSenseInfo = dwSenseValue2 = dwSenseValue3 = dwSenseValue4 = 0;
        blResult = true;
    } else {
        if (r == 0x70 || r == 0x7F)
            dwStatusLong = ClassicSenseCode(bSense);
        blResult = dwStatusLong == 0;
        if (blResult) {
            dwSenseInfo = dwSenseValue2 = dwSenseValue3 = dwSenseValue4 = 0;
        } else {
            // ReadSide uses this value as the page's size at an end of page.
            dwSenseInfo = Get32(bSense + 3);
            // This field and the two after it lie beyond a 22-byte reply; they then read as 0
            // because RequestSense cleared the buffer.
            dwSenseValue2 = Get24(bSense + 22);
            dwSenseValue3 = Get24(bSense + 25);
            dwSenseValue4 = Get32(bSense + 28);
        }
    }
    DbgPrintf(1, "Sense data -- ASC & ASCQ=%x sense errorcode=%d long-error=%i", uint32_t(bSense[12]) << 8 | bSense[13],
              bSense[2] & 0x0F, dwStatusLong);
    DbgPrintf(1, "<=IoObject::ProcessSense() Ret=%d", blResult);
    return blResult;
}

bool IoObject::MediaCheck(uint8_t bCode, uint32_t dwLength, void* pBuffer)
{
    if (dwLength > kMaxLength8)
        return Fail(LXLLD_ERR_BAD_REQUEST);
    m_MediaCheck[3] = bCode;
    m_MediaCheck[4] = uint8_t(dwLength);
    return Run(m_MediaCheck, pBuffer, dwLength, 0);
}

bool IoObject::ReleaseUnit(uint8_t bCode)
{
    m_ReleaseUnit[5] = bCode;
    // Lowered before the command, so a sense request made while it runs already takes the short
    // form. Both flags change even when the release fails.
    blScanStarted = 0;
    bool blResult = Run(m_ReleaseUnit, nullptr, 0, 0);
    blFirstRead = 1;
    return blResult;
}

bool IoObject::ReserveUnit()
{
    return Run(m_ReserveUnit, nullptr, 0, 0);
}

bool IoObject::StartScan(bool blFirst, bool blSecond)
{
    m_Scan[5] = uint8_t((blFirst ? 0x80 : 0) | (blSecond ? 0x40 : 0));
    bool blResult = Run(m_Scan, nullptr, 0, 0);
    // A failed start lowers the flag as well, which keeps later sense requests short.
    blScanStarted = blResult;
    return blResult;
}

// Besides sending the list, derives two flags from it. They are set before the command and stay
// set if it fails; a null list or one too short to reach the byte clears the flag concerned.
bool IoObject::SetWindow(const void* pList, uint32_t dwLength)
{
    if (dwLength > kMaxLength24)
        return Fail(LXLLD_ERR_BAD_REQUEST);
    const uint8_t* pb = static_cast<const uint8_t*>(pList);
    Put24(m_SetWindow + 6, dwLength);
    // Each byte is read only when the list reaches it.
    blLongSense = pb && dwLength > kLongSenseOffset && (pb[kLongSenseOffset] == 2 || pb[kLongSenseOffset] == 3);
    blHoldMultiFeed = pb && dwLength > kHoldMultiFeedOffset && (pb[kHoldMultiFeedOffset] & kHoldMultiFeedBit);
    bool blResult = Run(m_SetWindow, const_cast<void*>(pList), 0, dwLength);
    // Until the next read of data type 0, FilterAfterIo may hold back a multi-feed.
    blFirstRead = 1;
    return blResult;
}

// Leaves byte 3 alone, which Read fills afterwards. Qualifier 0x0A0D and length 0x010000 put 0A 0D
// 01 00 00 into bytes 4 to 8.
void IoObject::FillTransfer(uint8_t* pbBlock, uint8_t bDataType, uint16_t wQualifier, uint32_t dwLength)
{
    pbBlock[2] = bDataType;
    pbBlock[4] = uint8_t(wQualifier >> 8);
    pbBlock[5] = uint8_t(wQualifier);
    Put24(pbBlock + 6, dwLength);
}

bool IoObject::Read(void* pBuffer, uint32_t dwLength, uint8_t bDataType, uint16_t wQualifier, uint8_t bReadType)
{
    DbgPrintf(1, "=>IoObject::Read, dwSize=%d, bDataType=%d, wDTQ=%d, bReadType=%d", dwLength, bDataType, wQualifier,
              bReadType);
    if (dwLength > kMaxLength24)
        return Fail(LXLLD_ERR_BAD_REQUEST);
    FillTransfer(m_Read, bDataType, wQualifier, dwLength);
    m_Read[3] = bReadType;
    // Other data types touch neither the first-read flag nor a stored multi-feed, so they can be
    // read ahead of the image without using up the event.
    if (bDataType != 0)
        return Run(m_Read, pBuffer, dwLength, 0);
    // Lowered before the command, so that a multi-feed raised by this very read is reported at
    // once and not stored by FilterAfterIo.
    blFirstRead = 0;
    bool blResult = Run(m_Read, pBuffer, dwLength, 0);
    // Reports the stored event once, as a failure although the data has arrived. If the read
    // itself fails, its own code stands and the event stays stored.
    if (blHoldMultiFeed && blPendingMultiFeed && blResult) {
        blPendingMultiFeed = 0;
        return Fail(LXLLD_ERR_MULTIFEED);
    }
    return blResult;
}

bool IoObject::Read(void* pBuffer, uint32_t dwLength, uint8_t bDataType, uint8_t bReadType)
{
    return Read(pBuffer, dwLength, bDataType, LXLLD_DEFAULT_QUALIFIER, bReadType);
}

bool IoObject::Send(const void* pBuffer, uint32_t dwLength, uint8_t bDataType, uint16_t wQualifier)
{
    if (dwLength > kMaxLength24)
        return Fail(LXLLD_ERR_BAD_REQUEST);
    FillTransfer(m_Send, bDataType, wQualifier, dwLength);
    return Run(m_Send, const_cast<void*>(pBuffer), 0, dwLength);
}

bool IoObject::ObjectPosition(uint8_t bValue)
{
    m_ObjectPosition[1] = bValue & 0x07;
    return Run(m_ObjectPosition, nullptr, 0, 0);
}

// Kept per side because dwStatusLong holds just the latest code, and the rear read can overwrite
// the front's. A side that is not read keeps these defaults and adds nothing to the verdict.
struct IoObject::Side {
    uint32_t dwSize = 0;
    uint32_t dwCode = 0;      // a remembered code that lets the read go on
    bool blStopped = false;
    bool blEop = false;
    bool blMultiFeed = false;
    bool blAbort = false;
};

// The result says whether reading may go on, not whether this side succeeded: a plain end of page
// returns true.
bool IoObject::ReadSide(Side& side, void* pBuffer, uint32_t dwSize, uint8_t bReadType, const char* pszName)
{
    side.dwSize = dwSize;
    if (Read(pBuffer, dwSize, bReadType, 0))
        return true;
    uint32_t dwCode = dwStatusLong;
    auto eopSize = [&] {
        side.blEop = true;
        // The size comes from the sense data and is capped at the request, so the caller is not
        // told of more bytes than it asked for: 70000 reported on a request of 65536 becomes
        // 65536.
        side.dwSize = dwSenseInfo;
        if (dwSenseInfo > dwSize) {
            DbgPrintf(1, "IoObject::ReadImage() detect error : %s EOP size=%d exceed transfer size, change to %d", pszName,
                      dwSenseInfo, dwSize);
            side.dwSize = dwSize;
        }
    };
    switch (dwCode) {
    case LXLLD_ERR_EOP:
    // Not remembered in dwCode, so ReadImage reports this code as a normal end of page.
    case 64001:
        eopSize();
        break;
    case LXLLD_ERR_EOP_MULTIFEED:
        eopSize();
        side.blMultiFeed = true;
        // While multi-feeds are held, the page's data still counts and the other side is read;
        // otherwise the event ends the image read.
        side.blStopped = !blHoldMultiFeed;
        break;
    case LXLLD_ERR_MULTIFEED:
        side.blMultiFeed = true;
        side.blStopped = !blHoldMultiFeed;
        break;
    case 64002:
    case 64003:
        side.dwCode = dwCode;
        break;
    case LXLLD_ERR_ABORT:
        side.blAbort = true;
        side.blStopped = !(bEndorserStatus && ClassicCurrentScannerHasFeature(kEndorserFeature));
        break;
    default:
        side.dwCode = dwCode;
        side.blStopped = true;
        break;
    }
    return !side.blStopped;
}

// False does not always mean lost data: an end of page returns false with its code and a usable
// size, so callers must look at dwStatusLong. The checks run by priority: stop, end of page,
// multi-feed, abort, remembered code. With both buffers null it returns true and size 0.
bool IoObject::ReadImage(void* pFront, void* pRear, uint32_t dwSize, uint8_t bReadType, uint32_t* pdwSizeOut)
{
    DbgPrintf(1, "=>IoObject::ReadImage()");
    DbgPrintf(1, "Front=%x Rear=%x Read type=%d size=%d", unsigned(uintptr_t(pFront)), unsigned(uintptr_t(pRear)),
              bReadType, dwSize);
    if (pdwSizeOut)
        *pdwSizeOut = dwSize;
    Side front, rear;
    bool blGoOn = true;
    if (pFront)
        blGoOn = ReadSide(front, pFront, dwSize, bReadType, "Front");
    if (pRear && blGoOn) {
        ReadSide(rear, pRear, dwSize, bReadType, "Rear");
        // A rear abort stops the read even where ReadSide would let a front abort pass.
        rear.blStopped = rear.blStopped || rear.blAbort;
    }
    uint32_t dwOut = pFront ? front.dwSize : rear.dwSize;
    bool blResult = false;
    // dwStatusLong needs no setting here: a front stop skips the rear read, so the latest code
    // belongs to the side that stopped.
    if (front.blStopped || rear.blStopped) {
        dwOut = 0;
        DbgPrintf(1, "IoObject::ReadImage() Error Code Front=%d, Rear=%d", front.dwCode, rear.dwCode);
    } else if (front.blEop || rear.blEop) {
        if (pFront && pRear) {
            if (front.blEop != rear.blEop)
                DbgPrintf(1, "IoObject::ReadImage() detect error : Front EOP=%d RearEOP=%d, not both page have EOP",
                          front.blEop, rear.blEop);
            else if (front.dwSize != rear.dwSize)
                DbgPrintf(1,
                          "IoObject::ReadImage() detect error : Front EOP size=%d RearEOP size=%d, both page does "
                          "different EOP size",
                          front.dwSize, rear.dwSize);
        }
        // Built from both sides, since the event and the end of page may come from different ones:
        // a front multi-feed with a rear end of page gives LXLLD_ERR_EOP_MULTIFEED.
        dwStatusLong = front.blMultiFeed || rear.blMultiFeed ? LXLLD_ERR_EOP_MULTIFEED : LXLLD_ERR_EOP;
    } else if (front.blMultiFeed || rear.blMultiFeed) {
        dwStatusLong = LXLLD_ERR_MULTIFEED;
    } else if (front.blAbort || rear.blAbort) {
        dwStatusLong = LXLLD_ERR_ABORT;
    } else if (front.dwCode || rear.dwCode) {
        dwStatusLong = front.dwCode ? front.dwCode : rear.dwCode;
        DbgPrintf(1, "IoObject::ReadImage() Error Code Front=%d, Rear=%d", front.dwCode, rear.dwCode);
    } else {
        blResult = true;
    }
    if (pdwSizeOut)
        *pdwSizeOut = dwOut;
    DbgPrintf(1, "<=IoObject::ReadImage() ret=%d", blResult);
    return blResult;
}

bool IoObject::ProcessEndoserData()
{
    DbgPrintf(1, "=>IoObject::ProcessEndoserData()");
    DbgPrintf(1, "<=IoObject::ProcessEndoserData()");
    return true;
}

// Like the other base forms down to ImprinterDoIo, answers with zeroed output and success, so a
// caller gets defined data when no derived class overrides it.
bool IoObject::EndorserInquiry(void* pBuffer, uint32_t dwLength)
{
    if (pBuffer)
        memset(pBuffer, 0, dwLength);
    return true;
}

uint8_t IoObject::GetEndorserStatus()
{
    return 0;
}

bool IoObject::EndoserDoIo(uint8_t*, void* pBuffer, uint32_t dwIn, uint32_t)
{
    if (pBuffer)
        memset(pBuffer, 0, dwIn);
    return true;
}

bool IoObject::IsEndorserError()
{
    return false;
}

bool IoObject::IsMicrOK()
{
    return false;
}

uint8_t IoObject::GetMicrStatus()
{
    return 0;
}

bool IoObject::IsMicrReady()
{
    return false;
}

bool IoObject::GetMicrData(T_MICR_DATA* pData)
{
    if (pData)
        *pData = T_MICR_DATA{};
    return true;
}

uint8_t IoObject::GetImprinterStatus()
{
    return 0;
}

bool IoObject::SetImprinterParameter(ImprinterParameter*, void*, void*)
{
    return true;
}

bool IoObject::ImprinterDoIo(uint8_t*, void* pBuffer, uint32_t dwIn, uint32_t)
{
    if (pBuffer)
        memset(pBuffer, 0, dwIn);
    return true;
}

bool IoObject::ImprinterSend(uint8_t bDataType, uint32_t dwLength, const void* pData)
{
    return ImprinterSend(bDataType, 0, dwLength, pData);
}

// Shares the m_Send block with Send but goes out through ImprinterDoIo. The form without a
// qualifier passes 0, not LXLLD_DEFAULT_QUALIFIER.
bool IoObject::ImprinterSend(uint8_t bDataType, uint16_t wQualifier, uint32_t dwLength, const void* pData)
{
    if (dwLength > kMaxLength24)
        return Fail(LXLLD_ERR_BAD_REQUEST);
    FillTransfer(m_Send, bDataType, wQualifier, dwLength);
    // With dwIn 0 the base ImprinterDoIo clears nothing, so the caller's const data stays
    // untouched.
    return ImprinterDoIo(m_Send, const_cast<void*>(pData), 0, dwLength);
}

void IoObject::FilterBeforeIo(uint8_t*, void*, uint32_t, uint32_t) {}

// Turns a multi-feed failure that comes before the first image read into a success and stores the
// event. pblDone works both ways: it must arrive false, and is set true when the event is stored.
void IoObject::FilterAfterIo(uint8_t*, void*, uint32_t, uint32_t, bool* pblDone)
{
    if (blFirstRead && blHoldMultiFeed && pblDone && !*pblDone && dwStatusLong == LXLLD_ERR_MULTIFEED) {
        blPendingMultiFeed = 1;
        dwStatusLong = 0;
        *pblDone = true;
        DbgPrintf(1, " IoObject::FilterAfterIo() ==> Multifeed before 1st read image, store multifeed event and reset error");
    }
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

bool IoObject::IoLockStart()
{
    DbgPrintf(1, "=>IoObject::IoLockStart()");
    dwStatusLong = 0;
    // One re-open of a device that stopped answering, never a loop of them.
    if (!CheckDevice()) {
        IoLockEnd();
        TerminateDevice();
        // A copy goes to InitializeDevice, so an override that writes DeviceInfo while opening
        // does not alter the record it reads from.
        LxDrvDeviceInformation info = DeviceInfo;
        if (!InitializeDevice(&info) || !CheckDevice()) {
            // On false the lock has already been ended here.
            IoLockEnd();
            return false;
        }
    }
    DbgPrintf(1, "<=IoObject::IoLockStart()");
    return true;
}

bool IoObject::IoLockEnd()
{
    DbgPrintf(1, "=>IoObject::IoLockEnd()");
    DbgPrintf(1, "<=IoObject::IoLockEnd()");
    return true;
}
