// The push buttons, the scan-length tuning and the power times.
#include "single/MobuService.h"
#include "single/MobuApi.h"
#include "single/MobuCommand.h"
#include "single/MobuExport.h"

#include "core/LXDrvByteOrder.h"

#include <cstring>

namespace {

// Event codes of the interrupt report that name their button by themselves.
struct ButtonCode {
    uint8_t bCode;
    uint8_t bButton;
};
constexpr ButtonCode kButtonCodes[] = {{5, 2}, {6, 3}, {3, 1}};
constexpr uint8_t kDeviceEvents = 0x80;   // codes from here on are left as read
constexpr uint8_t kButtonPressed = 0x81;
constexpr unsigned kButtonFlag = 6;

constexpr unsigned kInquiryButtons = 50;       // bit 6: the device has buttons
constexpr unsigned kInquiryButtonCount = 92;
constexpr uint32_t kButtonInfoKind = 3;
constexpr uint16_t kButtonInfoWord6 = 4;

// Each SEND carries the length of its first portion and, when the device
// tunes both ends (INQUIRY byte 128 bit 4), that of its second.
struct TuneSend {
    uint8_t bDataType;
    uint8_t bFirst;
    uint8_t bSecond;
};
constexpr TuneSend kTuneSends[] = {{0x95, 0, 3}, {0x96, 1, 2}};
constexpr unsigned kInquiryTuning = 128;

bool SendTuning(const TuneSend& t, bool blBoth)
{
    unsigned char b[4];
    const uint16_t wDirection = wTuneScanDirection[t.bFirst];
    WriteDeviceWORD(b, wTuneScanLength[t.bFirst]);
    uint16_t wQualifier = wDirection & 1;
    if (blBoth) {
        WriteDeviceWORD(b + 2, wTuneScanLength[t.bSecond]);
        if ((wDirection ^ wTuneScanDirection[t.bSecond]) & 1)
            wQualifier += 2;
    }
    return Send(b, blBoth ? 4 : 2, t.bDataType, wQualifier);
}

bool SendTime(const char* pszName, uint8_t bDataType, uint16_t wTime)
{
    return MobuExport(pszName, [&] {
        return MobuBracket([&] {
            unsigned char b[2];
            WriteDeviceWORD(b, wTime);
            return Send(b, sizeof b, bDataType, 0);
        });
    });
}

} // namespace

bool ReadPushButton(unsigned char* pButton)
{
    return MobuExport("ReadPushButton", [&] {
        if (!pButton)
            return MobuParameterRefused();
        std::memset(pButton, 0, kMobuButtonRecordSize);
        if (!MobuBracket([&] { return GetButtonStatus(pButton); }))
            return false;
        if (pButton[0] >= kDeviceEvents)
            return true;
        for (const ButtonCode& c : kButtonCodes)
            if (pButton[0] == c.bCode)
                pButton[1] = c.bButton;
        if (pButton[1] != 0) {
            pButton[0] = kButtonPressed;
            pButton[kButtonFlag] = 1;
        }
        return true;
    });
}

bool InitialButton(unsigned char* pInfo)
{
    return MobuExport("InitialButton", [&] {
        if (!pInfo)
            return MobuParameterRefused();
        std::memset(pInfo, 0, kMobuButtonInfoSize);
        return MobuBracket([&] {
            // A running page reads InquiryData: it changes only for a whole new record.
            LX_InquiryData fresh{};
            if (!Inquiry(fresh.bData, kMobuInquirySize, 0))
                return false;
            InquiryData = fresh;
            if (fresh.bData[kInquiryButtons] & 0x40) {
                const uint16_t wCount = fresh.bData[kInquiryButtonCount];
                std::memcpy(pInfo, &kButtonInfoKind, sizeof kButtonInfoKind);
                std::memcpy(pInfo + 4, &wCount, sizeof wCount);
                std::memcpy(pInfo + 6, &kButtonInfoWord6, sizeof kButtonInfoWord6);
            }
            return true;
        });
    });
}

bool TuneScanLength(uint16_t wDirection, uint16_t wLine, uint8_t bPortion)
{
    LogOutput(2, DebugFunctionFile, "In   %d : TuneScanLength : Portion = %d, Direction = %d, Line = %d", 0, bPortion,
              wDirection, wLine);
    const bool ok = MobuGuard([&] {
        if (bPortion < kMobuTunePortions) {
            wTuneScanLength[bPortion] = wLine;
            wTuneScanDirection[bPortion] = wDirection;
        }
        // In the bracket: a scan's READs use the same pipes.
        return MobuBracket([] {
            const bool blBoth = InquiryData.bData[kInquiryTuning] & 0x10;
            // The first SEND's failure shows only in gErrCode.
            SendTuning(kTuneSends[0], blBoth);
            return SendTuning(kTuneSends[1], blBoth);
        });
    });
    LogOutput(2, DebugFunctionFile, "Out  %d : TuneScanLength :", ok);
    return ok;
}

bool SetPowerSaveTime(uint16_t wTime)
{
    return SendTime("SetPowerSaveTime", 0xA2, wTime);
}

bool SendPowerOffTime(uint16_t wTime)
{
    return SendTime("SendPowerOffTime", 0xA9, wTime);
}
