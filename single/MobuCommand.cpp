/*
 * Sends SCSI-style commands to the scanner over libusb and turns its answers into true or false
 * plus an error code. Each command function fills a Cdb and passes it to DoIo, where Exchange
 * writes the block, moves data in one direction and reads a status byte. A check condition leads
 * on to RequestSense, which runs through DoIo again and lets ProcessSense derive the code from
 * SenseData. The device handle in pLxLibUsb is shared by all of them; FindScanner sets it on first
 * need, so no explicit opening call has to come first.
 */
#include "single/MobuCommand.h"
#include "single/LxLibUsb.h"
#include "single/MobuGlobals.h"
#include "single/MobuLog.h"
#include "single/MobuStatus.h"

#include <cstring>

namespace {

enum : uint8_t {
    kOpRequestSense = 0x03,
    kOpInquiry = 0x12,
    kOpReserveUnit = 0x16,
    kOpReleaseUnit = 0x17,
    kOpScan = 0x1B,
    kOpSetWindow = 0x24,
    kOpRead = 0x28,
    kOpSend = 0x2A,
};

constexpr uint8_t kStatusGood = 0;
constexpr uint8_t kStatusCheckCondition = 2;
// 16777215, the largest length that the three length bytes of a command block can carry.
constexpr uint32_t kLength24Max = 0xFFFFFF;
constexpr uint8_t kInquiryHeader = 5;
constexpr unsigned kButtonReportSize = 8;
// The caller's buffer receives only the first 7 of the report's 8 bytes.
constexpr unsigned kButtonBytes = 7;

// A command block: zero but the bytes a builder names.
struct Cdb {
    unsigned char b[kMobuCommandSize] = {};
    explicit Cdb(uint8_t bOpcode) { b[0] = bOpcode; }
    // High byte first: 0x012345 is stored as 0x01, 0x23, 0x45 in bytes 6 to 8.
    void Length24(uint32_t dwLength)
    {
        b[6] = static_cast<unsigned char>(dwLength >> 16);
        b[7] = static_cast<unsigned char>(dwLength >> 8);
        b[8] = static_cast<unsigned char>(dwLength);
    }
    void Typed(uint8_t bDataType, uint16_t wQualifier, uint32_t dwLength)
    {
        // Byte 3 is skipped and stays zero; Read puts its bExtra there afterwards.
        b[2] = bDataType;
        b[4] = static_cast<unsigned char>(wQualifier >> 8);
        b[5] = static_cast<unsigned char>(wQualifier);
        Length24(dwLength);
    }
};

// ASC/ASCQ to status code; a pair not listed is a general failure.
struct SenseRow {
    // ASC in the high byte and ASCQ in the low one: 0x15 with 0x02 is 0x1502.
    uint16_t wAscAscq;
    uint32_t dwCode;
};
constexpr SenseRow kSenseTable[] = {
    {0x1502, 3001}, {0x1503, 3002}, {0x1504, 2008}, {0x1A00, 2005}, {0x2000, 2005}, {0x2600, 2005},
    {0x2601, 2005}, {0x2602, 2005}, {0x2C02, 2005}, {0x4401, 3003}, {0x4402, 3004}, {0x4403, 3004},
    {0x6000, 2007}, {0x6001, 3005}, {0x6002, 3006}, {0x6200, 2021}, {0x8001, 2013}, {0x8002, 2014},
    {0x8003, 2015}, {0x8004, 2022}, {0x8005, 3101}, {0x8009, 2013}, {0x800A, 64001}, {0x800B, 64002},
    {0x800C, 64003}, {0x800D, 3201}, {0x800E, 3202}, {0x800F, 3203}, {0x8010, 3204}, {0x8011, 3205},
    {0x8012, 3206}, {0x8013, 3207}, {0x8015, 2027}, {0x8016, 3500}, {0x8017, 3501}, {0x8018, 3502},
    {0x8019, 3503}, {0x801A, 3504}, {0x801C, 2033}, {0x801D, 3211}, {0x801F, 3212}, {0x8023, 2040},
    {0x9000, 2001}, {0xA001, 2001}, {0x9001, 3012},
};

// The sense key's own code, before the ASC/ASCQ pair is looked at.
uint32_t KeyCode(uint8_t bKey)
{
    switch (bKey) {
    case 0: return 2999;
    case 2: return 2009;
    case 3: case 4: case 6: case 9: return 2004;
    case 5: return 2005;
    case 11: return 2010;
    // Keys not listed, such as 1, give 0, which ProcessSense accepts as success if the ASC/ASCQ
    // pair is zero too. Key 0 is not among them: it gives 2999.
    default: return 0;
    }
}

// The entry and exit lines of a command-layer function, at level 3.
class Lines : public MobuCallLines {
public:
    explicit Lines(const char* pszName, unsigned uLevel = 3) : MobuCallLines(uLevel, pszName) {}
};

// One exchange; fills blSense when the device reported a check condition.
bool Exchange(unsigned char* pbCommand, unsigned char* pData, uint32_t n, uint32_t m, bool& blSense)
{
    LxLibUsb& usb = pLxLibUsb;
    if (!usb.pHandle && !FindScanner())
        return false;
    LibUsbHandleStructure* h = usb.pHandle;
    if (!usb.WriteFile(h, pbCommand, kMobuCommandSize)) {
        LogOutput(3, DebugFunctionFile, "Send command error(A)");
        return false;
    }
    // Data moves one way at most: a read length takes precedence and the write length is then
    // ignored.
    if (n > 0) {
        if (!usb.ReadFile(h, pData, n)) {
            LogOutput(3, DebugFunctionFile, "Read data error(A)");
            return false;
        }
    } else if (m > 0 && !usb.WriteFile(h, pData, m)) {
        LogOutput(3, DebugFunctionFile, "Send data error");
        return false;
    }
    // The start value is neither good nor check condition, so it can never pass for an answer from
    // the device.
    unsigned char bStatus = 0xFF;
    if (!usb.ReadFile(h, &bStatus, 1)) {
        LogOutput(3, DebugFunctionFile, "Read status error(A)");
        return false;
    }
    if (bStatus == kStatusGood)
        return true;
    // Any other status fails with blSense still false, so DoIo records a transport failure.
    if (bStatus != kStatusCheckCondition)
        return false;
    // Set before the sense request, so that DoIo keeps the code which that request stores and does
    // not replace it with its own.
    blSense = true;
    // A check condition on Request Sense itself starts no further one, which ends the recursion.
    // For other commands the sense data decides, so the command can still succeed, for example
    // with key 1 and a zero ASC/ASCQ pair.
    return pbCommand[0] == kOpRequestSense || RequestSense();
}

} // namespace

bool DoIo(unsigned char* pbCommand, unsigned char* pData, uint32_t dwReadLength, uint32_t dwWriteLength, unsigned char)
{
    LogOutput(3, DebugFunctionFile, "In   %d : DoIo : Code = 0x%02X 0x%02X 0x%02X", 0, pbCommand[0], pbCommand[1],
              pbCommand[2]);
    bool blSense = false;
    bool ok = false;
    try {
        ok = Exchange(pbCommand, pData, dwReadLength, dwWriteLength, blSense);
        if (!ok && !blSense)
            MobuSetErrCode(kMobuTransportFailure);
    } catch (...) {
        ok = false;
        if (!blSense)
            MobuSetErrCode(kMobuGeneralFailure);
    }
    LogOutput(3, DebugFunctionFile, "Out  %d : DoIo :", ok);
    return ok;
}

bool RequestSense()
{
    // Clears what an earlier failure left, since ProcessSense reads this shared buffer.
    std::memset(SenseData, 0, sizeof SenseData);
    Cdb c(kOpRequestSense);
    c.b[4] = kMobuSenseSize;
    return DoIo(c.b, SenseData, kMobuSenseSize, 0, 0) && ProcessSense();
}

bool ProcessSense()
{
    // Drops the top bit, so 0xF0 counts as 0x70.
    const uint8_t bResponse = SenseData[0] & 0x7F;
    MobuSetErrCode(bResponse);
    // For other response codes the code itself stays as the error, and only 0 counts as success.
    if (bResponse != 0x70 && bResponse != 0x7F)
        return bResponse == 0;
    const uint32_t dwKeyCode = KeyCode(SenseData[2] & 0x0F);
    MobuSetErrCode(dwKeyCode);
    const uint16_t wAscAscq = static_cast<uint16_t>(SenseData[12] << 8 | SenseData[13]);
    // Without an ASC/ASCQ pair the key's code stands. With one, the table decides: bytes 0x80 and
    // 0x04 give 0x8004 and so 2022, whatever the key was.
    if (wAscAscq == 0)
        return dwKeyCode == 0;
    uint32_t dwCode = kMobuGeneralFailure;
    for (const SenseRow& r : kSenseTable)
        if (r.wAscAscq == wAscAscq)
            dwCode = r.dwCode;
    MobuSetErrCode(dwCode);
    return false;
}

bool Inquiry(unsigned char* pBuffer, uint32_t dwLength, uint8_t bLogicalUnit)
{
    Lines lines("Inquiry", 2);
    // The length travels in the single byte 4 of the block and the unit in the top three bits of
    // byte 1, hence the limits 255 and 7.
    if (bLogicalUnit > 7 || dwLength < 1 || dwLength > 255) {
        MobuSetErrCode(kMobuParameterError);
        return lines.Result(false);
    }
    Cdb c(kOpInquiry);
    c.b[1] = static_cast<unsigned char>(bLogicalUnit << 5);
    // The first pass asks for the header alone, because its byte 4 tells how many bytes follow.
    c.b[4] = kInquiryHeader;
    if (!DoIo(c.b, pBuffer, kInquiryHeader, 0, 0))
        return lines.Result(false);
    // The whole record as the device announces it, never more than the caller holds.
    const uint32_t dwWhole = static_cast<uint32_t>(pBuffer[4]) + kInquiryHeader;
    // A byte 4 of 91 makes a record of 96 bytes; a caller with room for 165 gets 96, one with room
    // for 64 gets 64.
    const uint32_t dwAsk = dwWhole < dwLength ? dwWhole : dwLength;
    c.b[4] = static_cast<unsigned char>(dwAsk);
    return lines.Result(DoIo(c.b, pBuffer, dwAsk, 0, 0));
}

bool ReserveUnit()
{
    Cdb c(kOpReserveUnit);
    return DoIo(c.b, nullptr, 0, 0, 0);
}

bool ReleaseUnit(uint8_t bCode)
{
    Cdb c(kOpReleaseUnit);
    c.b[5] = bCode;
    return DoIo(c.b, nullptr, 0, 0, 0);
}

bool Scan(bool blFirst, bool blSecond)
{
    Cdb c(kOpScan);
    // Both flags together give 0xC0.
    c.b[5] = static_cast<unsigned char>((blFirst ? 0x80 : 0) | (blSecond ? 0x40 : 0));
    return DoIo(c.b, nullptr, 0, 0, 0);
}

bool SetWindow(unsigned char* pList, uint32_t dwLength)
{
    Cdb c(kOpSetWindow);
    c.Length24(dwLength);
    return DoIo(c.b, pList, 0, dwLength, 0);
}

bool Read(unsigned char* pBuffer, uint32_t dwLength, uint8_t bDataType, uint16_t wQualifier, uint8_t bExtra)
{
    // Length24 would silently drop the bits above 24, so a longer request is refused before
    // anything is sent.
    if (dwLength > kLength24Max) {
        MobuSetErrCode(kMobuParameterError);
        return false;
    }
    Cdb c(kOpRead);
    c.Typed(bDataType, wQualifier, dwLength);
    c.b[3] = bExtra;
    return DoIo(c.b, pBuffer, dwLength, 0, 0);
}

bool Send(unsigned char* pBuffer, uint32_t dwLength, uint8_t bDataType, uint16_t wQualifier)
{
    if (dwLength > kLength24Max) {
        MobuSetErrCode(kMobuParameterError);
        return false;
    }
    Cdb c(kOpSend);
    c.Typed(bDataType, wQualifier, dwLength);
    return DoIo(c.b, pBuffer, 0, dwLength, 0);
}

bool Initialize()
{
    Lines lines("Initialize");
    return lines.Result(pLxLibUsb.Open());
}

bool Terminate()
{
    Lines lines("Terminate");
    pLxLibUsb.Close();
    return lines.Result(true);
}

bool CheckDevice()
{
    Lines lines("CheckDevice");
    return lines.Result(pLxLibUsb.CheckDevice(pLxLibUsb.pHandle));
}

bool FindScanner()
{
    Lines lines("FindScanner");
    LxLibUsb& usb = pLxLibUsb;
    if (!usb.blOpened && !Initialize())
        return lines.Result(false);
    libusb_device** ppList = nullptr;
    const ssize_t nCount = libusb_get_device_list(usb.pContext, &ppList);
    // Holds the device count on success and the negative libusb error otherwise.
    usb.iResult = static_cast<int32_t>(nCount);
    if (nCount < 0) {
        LogOutput(3, DebugFunctionFile, "libusb_get_device_list failure to get device list");
        Terminate();
        return lines.Result(false);
    }
    LogOutput(3, DebugFunctionFile, "List device count = %d", static_cast<int>(nCount));
    // The search ends as soon as a device has been accepted into pHandle, so the first usable
    // match wins.
    for (ssize_t i = 0; i < nCount && !usb.pHandle; ++i) {
        libusb_device_descriptor d{};
        if ((usb.iResult = libusb_get_device_descriptor(ppList[i], &d)) < 0) {
            LogOutput(3, DebugFunctionFile, "libusb_get_device_descriptor failure to get device descriptor");
            break;
        }
        LogOutput(3, DebugFunctionFile, "Device %d, USB ID = %04X:%04X", static_cast<int>(i), d.idVendor, d.idProduct);
        if (d.idVendor != kMobuVendorID || d.idProduct != kMobuProductID)
            continue;
        LibUsbHandleStructure* h = usb.CreateDeviceHandle(ppList[i]);
        if (!h)
            break;
        // A matching device whose interface cannot be set up is closed again and the search goes
        // on, whereas a failed CreateDeviceHandle ends it.
        if (usb.InitializeInterface(h))
            usb.pHandle = h;
        else
            usb.CloseDeviceHandle(h);
    }
    // The 1 also drops the list's reference to each device; a handle opened by libusb holds a
    // reference of its own.
    libusb_free_device_list(ppList, 1);
    // A failed search closes the library: the next command opens it again.
    const bool ok = usb.pHandle != nullptr;
    if (!ok)
        Terminate();
    return lines.Result(ok);
}

bool GetButtonStatus(unsigned char* pbOut)
{
    Lines lines("GetButtonStatus");
    LxLibUsb& usb = pLxLibUsb;
    if (!usb.pHandle && !FindScanner()) {
        MobuSetErrCode(kMobuTransportFailure);
        return lines.Result(false);
    }
    // Nothing is sent to address 0 of a device without an interrupt endpoint.
    if (!usb.pHandle->dwInterruptInPipe) {
        MobuSetErrCode(kMobuTransportFailure);
        return lines.Result(false);
    }
    unsigned char bReport[kButtonReportSize] = {};
    uint32_t dwReceived = 0;
    const bool ok = usb.InterruptRead(usb.pHandle, bReport, kButtonReportSize, &dwReceived);
    // Copied before the result is judged, so pbOut needs room for 7 bytes in every case. After a
    // time-out with nothing received it holds zeros and the call succeeds; a time-out after some
    // bytes counts as a failure.
    std::memcpy(pbOut, bReport, kButtonBytes);
    // No report within the time-out: no button was pressed.
    if (ok || (usb.iResult == LIBUSB_ERROR_TIMEOUT && dwReceived == 0))
        return lines.Result(true);
    MobuSetErrCode(kMobuTransportFailure);
    return lines.Result(false);
}
