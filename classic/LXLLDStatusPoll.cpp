// GetLastStatusCode and the two polls behind it: the lamp while the scanner
// warms up, the calibration while it runs.
#include "classic/ClassicDeviceExport.h"
#include "classic/lxlld_api.h"

#include <cstring>

// While this is non-zero, InitializeScanner refuses to enumerate again.
uint8_t blThreadScanning = 0;

namespace {

constexpr uint32_t kWarmingUp = 2009;
constexpr uint32_t kCalibrating = 3011;
// The two negative values are progress answers for the caller of GetLastStatusCode; they are not
// stored in the status pair.
constexpr int64_t kStillWarming = -2000;
constexpr int64_t kCalibrationBusy = -2002;
constexpr uint8_t kLampReady = 1;
constexpr uint8_t kLampWarming = 2;
constexpr uint8_t kLampDataType = 0xA0;
constexpr uint8_t kCalibrationStartType = 0x60;
constexpr uint8_t kCalibrationStatusType = 0x6D;
constexpr uint32_t kCalibrationBlock = 4;

// A poll's failure goes to its two pointers, not to the status pair.
bool PollFailed(ClassicStatusPair pair, unsigned int* pdwShort, unsigned int* pdwLong)
{
    // Either pointer may be null, and the result is always false so that callers can return it
    // directly.
    if (pdwShort)
        *pdwShort = pair.dwShort;
    if (pdwLong)
        *pdwLong = pair.dwLong;
    return false;
}

bool PollFailed(const IoObject& io, unsigned int* pdwShort, unsigned int* pdwLong)
{
    return PollFailed({io.GetStatus(), io.dwStatusLong}, pdwShort, pdwLong);
}

} // namespace

bool Internal_GetLightStatus(unsigned char* pbLamp, unsigned int* pdwShort, unsigned int* pdwLong)
{
    DbgPrintf(1, "=> Internal_GetLightStatus");
    bool ok = false;
    if (IoObject* p = pIo) {
        uint8_t bLamp = 0;
        // The read is tried only when the lock start succeeds, but IoLockEnd follows in both
        // cases.
        ok = p->IoLockStart() && p->Read(&bLamp, 1, kLampDataType, 0);
        p->IoLockEnd();
        // The host's byte is written only after a good read; a failed poll leaves it alone.
        if (ok && pbLamp)
            *pbLamp = bLamp;
        else if (!ok)
            PollFailed(*p, pdwShort, pdwLong);
    } else {
        PollFailed(kClassicNoDevice, pdwShort, pdwLong);
    }
    DbgPrintf(1, "<= Internal_GetLightStatus ret=%d", ok);
    return ok;
}

// The first poll passes blSendStart, takes the device and sends the start block. Later polls only
// read the state and rely on the device still being taken.
bool Internal_DoCalibrationData(unsigned char* pbBusy, bool blSendStart, unsigned int* pdwShort, unsigned int* pdwLong)
{
    IoObject* p = pIo;
    if (!p)
        return PollFailed(kClassicNoDevice, pdwShort, pdwLong);
    uint8_t bSend[kCalibrationBlock] = {};
    uint8_t bReply[kCalibrationBlock] = {};
    // While the device reports busy it stays taken between polls; the poll
    // that sees the end gives it back.
    if (blSendStart && !(p->IoLockStart() && p->Send(bSend, sizeof(bSend), kCalibrationStartType, 0))) {
        p->IoLockEnd();
        return PollFailed(*p, pdwShort, pdwLong);
    }
    // A failed read gives the device back at once, so an error in a later poll does not leave it
    // taken.
    if (!p->Read(bReply, sizeof(bReply), kCalibrationStatusType, 0)) {
        p->IoLockEnd();
        return PollFailed(*p, pdwShort, pdwLong);
    }
    if (pbBusy)
        *pbBusy = bReply[0];
    // A first reply byte of zero means the calibration has ended; any other value keeps the device
    // for the next poll.
    if (bReply[0] == 0)
        p->IoLockEnd();
    return true;
}

bool GetLastStatusCode(void*, int64_t* pqwStatus)
{
    DbgPrintf(1, "=> GetLastStatusCode");
    // The failure comes before the message, as in GetScannerStatusEx. The 64-bit signed type holds
    // any 32-bit code as well as the negative progress answers.
    int64_t qwCode = dwStatusLong ? dwStatusLong : dwMessageStatusLong;
    unsigned int dwShort = 0;
    unsigned int dwLong = 0;
    bool blPollFailed = false;
    if (qwCode == kWarmingUp) {
        uint8_t bLamp = 0;
        // Lamp state 1 turns 2009 into 0, state 2 into -2000; with any other state the code stays
        // 2009.
        if (!Internal_GetLightStatus(&bLamp, &dwShort, &dwLong))
            blPollFailed = true;
        else if (bLamp == kLampReady)
            qwCode = 0;
        else if (bLamp == kLampWarming)
            qwCode = kStillWarming;
    } else if (qwCode == kCalibrating) {
        uint8_t bState = 0;
        if (!Internal_DoCalibrationData(&bState, gblCalibration_AlreadySendCmdToFW == 0, &dwShort, &dwLong)) {
            blPollFailed = true;
        } else {
            // Set only after a poll that succeeded, so a start command that failed is sent again
            // by the next call.
            gblCalibration_AlreadySendCmdToFW = 1;
            if (bState == 0) {
                qwCode = 0;
                gblCalibration_Success = 1;
            } else {
                qwCode = kCalibrationBusy;
            }
        }
    }
    // The polls report through local values; here they become both the answer and the stored
    // status pair.
    if (blPollFailed) {
        qwCode = dwLong;
        SetClassicStatus({dwShort, dwLong});
    } else if (qwCode == 0) {
        // A finished wait resets the status pair too, so the old code is not reported again.
        SetClassicStatus({0, 0});
    }
    if (pqwStatus)
        *pqwStatus = qwCode;
    DbgPrintf(1, "Status=%d", static_cast<int>(qwCode));
    DbgPrintf(1, "<= GetLastStatusCode ");
    // The call itself succeeds even when a poll failed; the failure is in the code.
    return true;
}
