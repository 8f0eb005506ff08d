// Driver and device start-up and shut-down, the busy bracket and the device list.
#include "single/MobuApi.h"
#include "single/MobuApiSeams.h"
#include "single/MobuCommand.h"
#include "single/MobuExport.h"
#include "single/MobuScan.h"

#include <cstring>

namespace {

// InitializeDriver and TerminateDriver call through these pointers, so a test can replace the USB
// library without a device.
bool (*g_pfnOpenUsb)() = Initialize;
bool (*g_pfnCloseUsb)() = Terminate;

} // namespace

void MobuSeamSetUsbLibrary(bool (*pfnOpen)(), bool (*pfnClose)())
{
    // Each null restores its own default, so one side can be replaced alone.
    g_pfnOpenUsb = pfnOpen ? pfnOpen : Initialize;
    g_pfnCloseUsb = pfnClose ? pfnClose : Terminate;
}

bool StartLock()
{
    MobuCallLines lines(3, "StartLock");
    // The flag is tested before CheckDevice, so a running scan is not disturbed by a check from
    // another call.
    if (__atomic_load_n(&lScanFlag, __ATOMIC_ACQUIRE) != 0) {
        MobuSetErrCode(kMobuBusy);
        return lines.Result(false);
    }
    return lines.Result(CheckDevice());
}

void EndLock()
{
    // Nothing is released here, which is why MobuBracket may call it even after StartLock has
    // refused.
    MobuCallLines lines(3, "EndLock");
    lines.Result(true);
}

bool InitializeDriver()
{
    // Runs before the entry line, which needs the level and folder it sets; its result becomes
    // that line's entry number.
    const bool blDebug = DebugInitialize();
    return MobuExport(
        "InitializeDriver",
        [] {
            return MobuBracket([] {
                // Cleared inside the bracket, so a refused call leaves the current parameters as
                // they were.
                std::memset(&NewParam, 0, sizeof NewParam);
                std::memset(&OldParam, 0, sizeof OldParam);
                MobuSetErrCode(0);
                if (g_pfnOpenUsb())
                    return true;
                MobuSetErrCode(kMobuUsbLibraryFailure);
                return false;
            });
        },
        blDebug);
}

bool InitializeScanner()
{
    return MobuExport("InitializeScanner", [] {
        return MobuBracket([] {
            if (!FindScanner()) {
                MobuSetErrCode(kMobuNotFound);
                return false;
            }
            LogOutput(5, DebugFunctionFile, "Find New Device!");
            // The command layer's code gives way to the driver's own.
            if (Inquiry(InquiryData.bData, kMobuInquirySize, 0))
                return true;
            MobuSetErrCode(kMobuInquiryFailure);
            return false;
        });
    });
}

bool TerminateDriver()
{
    return MobuExport("TerminateDriver", [] {
        // No worker may outlive the driver: a running scan ends first.
        if (__atomic_load_n(&lScanFlag, __ATOMIC_ACQUIRE) != 0)
            StopScan();
        // StopScan's result is not needed: if the flag is still set, StartLock refuses and the USB
        // library stays open.
        return MobuBracket([] {
            const bool ok = g_pfnCloseUsb();
            if (!ok)
                MobuSetErrCode(kMobuUsbLibraryFailure);
            blSendInterrupt = 0;
            return ok;
        });
    });
}

bool ResetScanner()
{
    // The exit line shows 1 whatever the steps return; the caller gets the real result, and the
    // first failing step ends the chain.
    MobuCallLines lines(2, "ResetScanner", 1);
    lines.Result(true);
    return MobuGuard([] { return TerminateDriver() && InitializeDriver() && InitializeScanner(); });
}

bool GetDeviceList(uint64_t* pqwList, uint32_t* pdwCount)
{
    return MobuExport("GetDeviceList", [&] {
        if (!pqwList || !pdwCount) {
            MobuSetErrCode(kMobuParameterError);
            return false;
        }
        *pqwList = 0;
        *pdwCount = 0;
        // An empty list is the answer for valid pointers. The device is not touched, so there is
        // no bracket and the call works during a scan.
        return true;
    });
}
