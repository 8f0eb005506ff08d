// Driver life cycle and status exports.
#include "classic/lxlld_api.h"

#include "classic/ClassicExport.h"
#include "classic/LXLLDDbg.h"
#include "classic/LXLLDGlobals.h"
#include "classic/LXLLDTeardown.h"
#include "classic/LXLLDUltraSonic.h"
#include "classic/LxThreadType.h"

#include <cstdlib>
#include <cstring>

namespace {

// The job locks have no validity flag of their own: they are made by the
// first start and destroyed by the stop after it, so that a second start
// leaves live objects alone and a stop without a start destroys nothing.
bool g_blJobLocksCreated = false;

// Later starts return at the flag, so each lock is initialised once until DestroyJobLocks clears
// it.
void CreateJobLocks()
{
    if (g_blJobLocksCreated)
        return;
    CreateLxCondition(&condBackgroundComplete);
    CreateLxMutex(&mutexBackgroundVars);
    CreateLxCriticalSection(&csScanningStatus);
    g_blJobLocksCreated = true;
}

void DestroyJobLocks()
{
    if (!g_blJobLocksCreated)
        return;
    // The locks go in the reverse order of their creation, and the flag is cleared last so that
    // the next start makes them again.
    DestroyLxCriticalSection(&csScanningStatus);
    DestroyLxMutex(&mutexBackgroundVars);
    DestroyLxCondition(&condBackgroundComplete);
    g_blJobLocksCreated = false;
}

// Clears pointer and size together with the free, so a second teardown frees null, which does
// nothing. Size is a template parameter because the page setting count is 16 bits wide and the
// other sizes are 32.
template <class Size> void FreeBlock(uint8_t*& pBlock, Size& size)
{
    std::free(pBlock);
    pBlock = nullptr;
    size = 0;
}

void FreeImprinterBlocks()
{
    FreeBlock(pDriverParameterImprinter_SendDigitFont, dwImprinterSendDigitFontSize);
    FreeBlock(pDriverParameterImprinter_SendDateTimeSymbolData, dwImprinterSendDateTimeSymbolSize);
    FreeBlock(pImprinterPrintOutDataBuffer, dwImprinterPrintOutDataSize);
    FreeBlock(pDriverParameterImprinter_PageSettingParameter, wDriverParameterImprinter_PageSettingparameter_Num);
    std::memset(DriverParameterImprinter_Enable, 0, sizeof DriverParameterImprinter_Enable);
}

// The code a host reads: the failure, else the pending message.
template <class Code>
bool ReportStatus(const ClassicTexts& texts, uint32_t dwFailure, uint32_t dwMessage, Code* pCode)
{
    // Both codes were copied as arguments before ClassicExport is entered, so the host gets the
    // values as they stood at the call. Code is one byte for GetScannerStatus and eight for
    // GetScannerStatusEx.
    return ClassicExport(texts, [&] {
        if (!pCode)
            return false;
        // A failure hides a pending message: failure 129 with any message gives 129, failure 0
        // gives the message.
        const uint32_t dwCode = dwFailure ? dwFailure : dwMessage;
        DbgPrintf(1, "ErrorCode=%d", static_cast<int>(dwCode));
        *pCode = static_cast<Code>(dwCode);
        return true;
    });
}

} // namespace

bool InitializeDriver()
{
    // The log is started before ClassicExport is entered with its entry text; TerminateDriver
    // mirrors this by ending the log after its own export.
    InitializeDbg();
    return ClassicExport({"InitializeDriver", "=> InitializeDriver "}, [] {
        std::memset(&gSaveScanParameter, 0, sizeof gSaveScanParameter);
        // Each table becomes the identity curve: entry 0 holds 0, entry 128 holds 128, entry 255
        // holds 255.
        for (auto& table : bGammaTable)
            for (uint32_t i = 0; i < LXLLD_GAMMA_ENTRIES; ++i)
                table[i] = static_cast<uint8_t>(i);
        dwStatus = dwStatusLong = 0;
        dwMessageStatus = dwMessageStatusLong = 0;
        std::memset(bMicrDataBuffer, 0, sizeof bMicrDataBuffer);
        std::memset(&gBatchScanParameter, 0, sizeof gBatchScanParameter);
        std::memset(bJ4ASICSend2DConvolutionData, 0, sizeof bJ4ASICSend2DConvolutionData);
        std::memset(DriverParameterImprinter_Enable, 0, sizeof DriverParameterImprinter_Enable);
        // With this flag at zero, the next calibration poll in GetLastStatusCode sends the start
        // command.
        gblCalibration_AlreadySendCmdToFW = 0;
        gblCalibration_Success = 0;
        CreateJobLocks();
        return true;
    });
}

bool TerminateDriver()
{
    const bool blResult = ClassicExport({"TerminateDriver"}, [] {
        // An open job ends first, while its device and the job locks still exist.
        if (dwScanningPage != 0)
            EndOpenScanJob();
        FreeUltraSonicConcernAreaArray();
        DeleteScannerManager();
        // Nothing may name the deleted objects.
        pManager = nullptr;
        // Both pointers name objects that went with the manager; the polls test pIo for null to
        // see that there is no device.
        pIo = nullptr;
        pScanner = nullptr;
        ClearStoredBackground();
        DestroyJobLocks();
        FreeImprinterBlocks();
        return true;
    });
    TerminateDbg();
    return blResult;
}

bool GetScannerStatus(void*, void*, void*, uint8_t* pbStatus)
{
    return ReportStatus({"GetScannerStatus", nullptr, "<= GetScannerStatus "}, dwStatus, dwMessageStatus, pbStatus);
}

bool GetScannerStatusEx(void*, void*, void*, uint64_t* pqwStatus)
{
    return ReportStatus({"GetScannerStatusEx", nullptr, "<= GetScannerStatusEx "}, dwStatusLong,
                        dwMessageStatusLong, pqwStatus);
}
