// The scan job engine of one device: job and page control on the host's
// thread, the IO thread that alone talks to the device while a job runs, and
// the host read path with its delivery thread.
#pragma once

#include "core/CExtPipe.h"
#include "core/LXDrvArith.h"
#include "core/LXDrvThreadType.h"
#include "core/dbg.h"
#include "scan/CImageProcess.h"
#include "scan/LXJobRecord.h"
#include "scan/LXPipePacket.h"

#include <cstdint>

struct CScannerManagerScannerItem;
class CScanner;

// Thrown inside the IO thread: where it was when a step failed.
enum IOThreadStage : uint32_t {
    IO_STAGE_SETUP = 0,      // before the first page
    IO_STAGE_PAGE = 1,       // window, gamma, calibration, reserve, carried media-check error
    IO_STAGE_READ = 2,
    IO_STAGE_RELEASE = 3,
};
static_assert(sizeof(IOThreadStage) == 4, "IO thread stage");

// Job and page control. Each returns false with the item's last error set.
bool StartJob(CScannerManagerScannerItem& item);
bool StartPage(CScannerManagerScannerItem& item);
bool EndPage(CScannerManagerScannerItem& item);
bool EndJob(CScannerManagerScannerItem& item);
// Logs each stage of a chain request: its display name and the fields of its record.
void DumpImageProcessVariables(uint32_t dwLevel, uint32_t dwCount, const CImageProcess_InitializeParameter* pStages);
// The cancel flag, read under the critical section.
bool LxCancelled(LxJobRecord& job);
// Sets the cancel flag of a running job; the IO thread sees it at its next
// block, the wake-up of a waiting IO thread is left to the host's thread.
void DoCancel(CScannerManagerScannerItem& item);
// Wakes the IO thread that waits between the pages of a page-mode job, once
// it waits (polled every 100 ms, for a bounded time). False when it neither
// waited nor ended within the bound.
bool WakePageModeIOThread(LxPageModeEvent& event);

void* IOThread(void* pItem);
void* APReadThread(void* pItem);

// Packets: a header and its payload in one pipe, as one writer writes them.
PipePacketHeader LxPacket(uint32_t dwType, uint8_t bADFStatus);
bool LxWritePacket(CExtPipe& pipe, const PipePacketHeader& header, const void* pPayload = nullptr);

// The memory plan of the job's pipes.
struct LxMemoryPlan {
    int64_t llUsageDivider = 2;
    int64_t llDiskModeHardLimit = 0;
    uint32_t dwPageRangeMinimum = 0;
    uint32_t dwPageRangeMaximum = 0;
    int64_t llDisableThreshold = 0;
};

// A count of a host or device record (a packed field, taken by value); below 0 counts as 0.
constexpr uint32_t LxNonNegative(int32_t lValue)
{
    return lValue > 0 ? static_cast<uint32_t>(lValue) : 0;
}

// Planning, as pure functions of the job's parameters.
LxMemoryPlan LxPlanMemory(uint8_t bCacheMode, uint32_t dwCacheSize, bool blTwoSides);

// The sizes of step 18 of the job start; 0 in dwTransferSize when a value
// (a zero line or a zero interleave unit) cannot be used.
struct LxJobSizes {
    int64_t llPageEstimate;
    int64_t llHostPageBytes;
    uint32_t dwTransferSize;
    uint32_t dwLineBoundaryUnit;
    uint32_t dwIOBlockUnit;
};
struct LxSizeInput {
    SCANPARAMETER_UNION device;
    SCANPARAMETER_UNION host;
    bool blContinuous, blUnknownLength, blDeMux, blDeviceJpeg, blDirectPipeSize;
    uint32_t dwDuplexMode, dwDeMuxUnit;
    uint32_t dwTransferSize, dwLineBoundary, dwJpegSizeBoundary;
};
LxJobSizes LxPlanSizes(const LxSizeInput& in);

// The pipes of a thread plan: which slots exist and how each is sized.
enum class LxPipeSize { PM, HH, HM, Intermediate, IntermediateM };
enum class LxPipeRole { FrontIO, RearIO, FrontRead, RearRead, DecodeOut, RearDecodeOut, EncodeIn, RearEncodeIn,
                        DuplexOut, RearDuplexOut, IRUVOut, IROut, UVOut, ProcessIn };
struct LxPlanPipe {
    LxPipeRole role;
    LxPipeSize size;
};
struct LxPlanRow {
    uint32_t dwPlan;
    uint32_t dwPipes;
    LxPlanPipe Pipe[8];
    bool blReadIsIO;      // the IO pipes are the read pipes
};
// The row of a handled plan, or null.
const LxPlanRow* LxFindPlan(uint32_t dwPlan);

// Host read path.
void AnalyzeStatusToList(int64_t lStatus, int64_t lMessage, bool blEOP, bool blEOF, bool blEOS, STATUSLIST* pList);
bool ReadScanInternal(CScannerManagerScannerItem& item, READSCAN_PARAM* pParam);
bool GetImageToBufferPageScan(CScannerManagerScannerItem& item);
bool GetImageToBufferContinuousScan(CScannerManagerScannerItem& item);
void EOPPadding(const CScannerManagerScannerItem& item, uint8_t* pBuffer, uint32_t dwLength, const uint8_t* pColor);
void ReadScanWithdrawBuffer(CScannerManagerScannerItem& item);
// Resets the read state for a new front page (stage 0), or for a rear page (stage 4).
void LxResetReadState(CScannerManagerScannerItem& item, bool blRearPage);
// The raw dump of a page's deliveries (debug level above 2): the device's
// name, the side and the page number, ".jpg" for the JPEG kinds.
void LxDeliveryDumpName(const CScannerManagerScannerItem& item, int iSide, uint32_t dwPage, char (&szName)[LX_DBG_PATH_MAX]);
