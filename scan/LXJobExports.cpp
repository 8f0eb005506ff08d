// The job exports: a job starts at the first page call after LXStartJob and
// ends at the page call whose page ends it, or at LXStopJob.
#include "core/LXExportFrame.h"
#include "core/lxapi.h"
#include "scan/LXJob.h"

#include <cstring>

namespace {

// Each exported call runs its body inside LxDeviceExport, which hands it the scanner item of the
// handle; the item and its LxJobRecord are the state the calls share. StartScanWork starts the job
// when none runs, frames the page and creates the delivery thread last. StopScanWork joins that
// thread, ends the page and, once EndPage has cleared blJobRunning, ends the job. LXStartJob must
// come before the first page, since it resets what the job start reads. LXStopJob cancels, takes
// the same stop path and then halts the imprinter.
constexpr uint16_t kDataTypeHWProcess = 152;

// The delivery thread records its own id first thing: the host's callback may
// run before the thread that made it has stored the handle.
bool OnDeliveryThread(const LxJobRecord& J)
{
    return J.dwAPReadThreadId == GetCurrentLxThreadId();
}

// The flag goes up before the wait so that the thread can see it, and down afterwards so that the
// next page starts without it. With no valid handle only the fields are reset.
void JoinDeliveryThread(LxJobRecord& J)
{
    J.blStopRequest = true;
    if (IsValidLxThread(&J.hAPReadThread)) {
        WaitLxThread(&J.hAPReadThread);
        DestroyLxThread(&J.hAPReadThread);
    }
    J.dwAPReadThreadId = 0;
    J.blStopRequest = false;
}

bool PageModeWakeWanted(const CScannerManagerScannerItem& item, const SCANPARAMETER_UNION& host)
{
    return (host.CtrlMode & 0x1) && item.pScanner->GetFeature(DF_PageMode) && item.Job.PageMode.blArmed;
}

// Code 1 cancels, other codes end the page as it stands. With no active page and no cancel the
// call changes nothing and the job stays up for the next page.
void StopScanWork(CScannerManagerScannerItem& item, long lCtrlCode)
{
    LxJobRecord& J = item.Job;
    DbgPrintf(1, " Ctrl = %ld", lCtrlCode);
    // The delivery thread cannot join itself: a host must not stop its page
    // from inside the callback.
    if (OnDeliveryThread(J))
        LxFail(LX_ERR_DEVICE_BUSY);
    // The cancel comes before the join and before EndPage, which samples the flag at its start.
    if (lCtrlCode == 1)
        DoCancel(item);
    JoinDeliveryThread(J);
    // Cleared here so that the test at the end sees only what EndPage sets during this call.
    J.blPendingError = false;
    if (!item.blJobRunning) {
        DbgPrintf(1, " not in scanning state do nothing");
        return;
    }
    bool blPageOk = true;
    if (J.blPageActive) {
        blPageOk = EndPage(item);
        J.blPageActive = false;
        DbgPrintf(1, "  %d page end", static_cast<int>(item.dwPageCount.load()));
    } else if (LxCancelled(J)) {
        // Between pages only a cancel (LXStopJob) ends the job.
        item.blJobRunning = false;
    } else {
        return;
    }
    if (!item.blJobRunning) {
        DbgPrintf(1, "Do End Job ");
        const bool blJobOk = EndJob(item);
        if (item.pScanner->GetFeature(DF_OneStackPerJob)) {
            // The flag outlives the job; LXStartJob lowers it again for scanners with this
            // feature.
            item.blNoPaperAfterJob = true;
            DbgPrintf(1, " !!! after this flag , always return no paper");
        }
        // A failed page outranks a failed job end and is reported below, after EndJob has freed
        // the job.
        if (blPageOk && !blJobOk)
            LxFail(0);
    }
    if (!blPageOk || J.blPendingError)
        LxFail(0);
}

void StartScanWork(CScannerManagerScannerItem& item, uint32_t dwCtrlID, uint32_t* pHandle, ScanDataCallback pfn,
                   uint32_t dwBlockSize)
{
    LxJobRecord& J = item.Job;
    DbgPrintf(1, " block size = %d", static_cast<int>(dwBlockSize));
    // One delivery thread at a time reads the read pipes.
    if (IsValidLxThread(&J.hAPReadThread))
        LxFail(LX_ERR_DEVICE_BUSY);
    SCANPARAMETER_UNION host;
    item.pScanner->GetAPScanParameter(&host);
    // Once the job start has fixed a smaller block size, the host's value is ignored until EndJob
    // lowers the flag.
    if (!J.blFixedBlockSize)
        J.dwBlockSize = dwBlockSize;
    J.pfnCallback = pfn;
    J.dwCallbackCtrlID = dwCtrlID;
    J.pCallbackHandle = pHandle;
    const uint32_t dwHigh = LxScanModeKind(host.ScanMode);
    // False only when bit 0x2 of CtrlMode is set, the scan mode kind lies outside 1 to 7 and the
    // image cannot deform.
    J.blDeliverToEnd = !(host.CtrlMode & 0x2) || (dwHigh >= 1 && dwHigh <= 7) || item.pScanner->IsImageMayDeform();

    if (item.blJobRunning && PageModeWakeWanted(item, host) && !J.PageContinues.blContinues) {
        // With method 4 two page calls share one sheet. After one page the count is 1, 1 % 2 is 1
        // and the IO thread is left alone; after two pages it is 0 and the thread is woken for the
        // next sheet.
        const bool blSkip = host.ScanMethod == 4 &&
                            ((J.blEOFFlow ? J.dwSheetCount.load() : item.dwPageCount.load()) % 2) == 1;
        if (!blSkip) {
            DbgPrintf(1, J.blEOFFlow ? " (EOF)Page mode set event to let IOThread continue scan."
                                     : " Page mode set event to let IOThread continue scan.");
            // The new page starts without the cancel of the last one.
            if (!J.blRearPagePending && !J.blContinuous) {
                std::lock_guard<std::mutex> lock(J.csCritical);
                J.bCancel = 0;
            }
            if (!WakePageModeIOThread(J.PageMode))
                LxFail(LX_ERR_FAILURE);
        }
    }
    // StartJob leaves a half-built job behind when it fails, so EndJob must free it before the
    // error leaves this call.
    if (!item.blJobRunning && !StartJob(item)) {
        EndJob(item);
        item.dwPageCount = 0;
        J.dwSheetCount = 0;
        LxFail(0);
    }
    // StartPage runs before the count goes up because it names the dump files with dwPageCount +
    // 1.
    StartPage(item);
    J.blPageActive = true;
    ++item.dwPageCount;
    DbgPrintf(1, " Start scan page %d", static_cast<int>(item.dwPageCount.load()));
    DbgPrintf(1, "Create AP read thread");
    J.blStopRequest = false;
    unsigned long dwId = 0;
    // Created last: the thread may run at once and needs the callback fields, the pipes and the
    // page state in place.
    if (!CreateLxThread(&J.hAPReadThread, APReadThread, &item, &dwId))
        LxFail(LX_ERR_FAILURE);
}

// Two results are kept apart: lRet is that of the nested LXStopScan, lFrame that of this call's
// own frame, which wins when it is not LX_OK.
long StopJobOf(uint32_t dwCtrlID, uint32_t* pHandle)
{
    long lRet = LX_OK;
    const long lFrame = LxDeviceExport("LXStopJob", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem& item) {
        // A job is what StartJob made: its pipes and its IO thread.
        const LxJobRecord& J = item.Job;
        if (item.blJobRunning && (J.nPipeCount > 0 || IsValidLxThread(&J.hIOThread))) {
            DbgPrintf(1, "LXStopJob have job stop");
            // With an error already recorded no cancel is needed, since EndPage takes the error
            // itself as the end of the job.
            if (item.lLastError == LX_OK)
                DoCancel(item);
            lRet = LXStopScan(dwCtrlID, pHandle, 0);
        }
        // Then the imprinter stops, whether a job ran or not; the first failure is the result.
        CImprinter* pImprinter = item.pImprinter.get();
        if (!pImprinter || !pImprinter->IsFound())
            return;
        SCANPARAMETER_UNION host;
        item.pScanner->GetAPScanParameter(&host);
        LxDeviceTake take(item);
        bool ok = true;
        if (host.ScanMethod == 1 || host.ScanMethod == 4 || host.ScanMethod == 5) {
            if (pImprinter->bHeadStatus && !(host.ExtParam0 & 0x4000))
                ok = pImprinter->DisableImprinterHead() && pImprinter->StopImprinterMotor(true);
            else if (!pImprinter->bHeadStatus)
                ok = pImprinter->StopImprinterMotor(true);
        }
        pImprinter->ClearJobState();
        pImprinter->ClearAllData();
        // The call stands left of && so that the imprinter parameters are sent even when stopping
        // the motor failed.
        ok = pImprinter->InternalSetImprinterParameter() && ok;
        if (!ok && lRet == LX_OK)
            LxFailDevice(item);
    });
    return lFrame != LX_OK ? lFrame : lRet;
}

} // namespace

LXAPI long LXStartJob(uint32_t dwCtrlID, uint32_t* pHandle)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXStartJob", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem& item) {
        // A running job's state belongs to its threads.
        if (item.blJobRunning)
            LxFail(LX_ERR_DEVICE_BUSY);
        item.Job.PageMode.Clear();
        std::memset(&item.Job.DeviceParameter, 0, sizeof item.Job.DeviceParameter);
        if (item.pScanner->GetFeature(DF_OneStackPerJob))
            item.blNoPaperAfterJob = false;
        if (item.blASICImageProcess) {
            HWIMAGEPROCPARAMETER_UNION none{};
            item.pScanner->SetAPHWImageProcParm(&none, 0);
            // With this flag down StartJobSteps sends no image-process blocks, unless new settings
            // are given before the first page.
            item.pScanner->SetHWImageProcGiven(false);
            item.pScanner->SetImageMayDeform(false);
            uint8_t bBlock[68] = {};
            bBlock[2] = 100;
            bBlock[3] = 68;
            LxDeviceTake take(item);
            if (!item.pIoObject->Send(bBlock, sizeof bBlock, kDataTypeHWProcess))
                LxFailDevice(item);
        }
    });
}

LXAPI long LXStartScan(uint32_t dwCtrlID, uint32_t* pHandle, ScanDataCallback pfnCallback, uint32_t dwBlockSize)
{
    return LxDeviceExport("LXStartScan", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem& item) {
        StartScanWork(item, dwCtrlID, pHandle, pfnCallback, dwBlockSize);
    });
}

LXAPI long LXStopScan(uint32_t dwCtrlID, uint32_t* pHandle, long lCtrlCode)
{
    (void)dwCtrlID;
    return LxDeviceExport("LXStopScan", pHandle, LxDeviceAccess::None,
                          [&](CScannerManagerScannerItem& item) { StopScanWork(item, lCtrlCode); });
}

LXAPI long LXStopJob(uint32_t dwCtrlID, uint32_t* pHandle)
{
    return StopJobOf(dwCtrlID, pHandle);
}

LXAPI long LXStartRead(uint32_t dwCtrlID, uint32_t* pHandle, ScanDataCallback pfnCallback, uint32_t dwBlockSize)
{
    const long lFrame = LxDeviceExport("LXStartRead", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem& item) {
        // Set before the scan starts, because StartJobSteps sends the collected image to the
        // device when it finds blSendMode.
        item.blSendMode = true;
        item.blReadLess = pfnCallback == nullptr;
    });
    return lFrame != LX_OK ? lFrame : LXStartScan(dwCtrlID, pHandle, pfnCallback, dwBlockSize);
}

LXAPI long LXStopRead(uint32_t dwCtrlID, uint32_t* pHandle)
{
    // The flags are dropped after the stop, whether it succeeded or not, and the caller gets the
    // result of the stop.
    const long lRet = LXStopScan(dwCtrlID, pHandle, 0);
    LxDeviceExport("LXStopRead", pHandle, LxDeviceAccess::None, [&](CScannerManagerScannerItem& item) {
        item.blSendMode = false;
        item.blReadLess = false;
    });
    return lRet;
}
