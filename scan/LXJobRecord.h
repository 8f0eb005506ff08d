// The job state of one device: what StartJob decides (thread plan, flows, sizes,
// memory plan), the pipes and buffers the job's threads share, and the state the
// host thread and the job's threads hand to each other. One record per item;
// StartJob fills it, EndJob clears it.
#pragma once

#include "scan/LXPipePacket.h"
#include "scan/LXScanParameter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CExtPipe;
class CImageProcess;

// Bits of the thread plan.
enum : uint32_t {
    LX_PLAN_FRONT_CHAIN = 1,
    LX_PLAN_DEMUX = 2,
    LX_PLAN_DUPLEX = 4,
    LX_PLAN_CONTINUOUS_DUPLEX = 8,
    LX_PLAN_IRUV = 16,
    LX_PLAN_JPEG_REPROCESS = 32,
    LX_PLAN_JPEG_OVERLAP = 64,
    LX_PLAN_JPEG_TO_RAW = 128,
};

// The plan decodes the device's JPEG pages; and encodes them again for the host.
constexpr bool LxPlanDecodesJpeg(uint32_t dwPlan)
{
    return (dwPlan & (LX_PLAN_JPEG_REPROCESS | LX_PLAN_JPEG_OVERLAP | LX_PLAN_JPEG_TO_RAW)) != 0;
}
constexpr bool LxPlanEncodesJpeg(uint32_t dwPlan)
{
    return (dwPlan & (LX_PLAN_JPEG_REPROCESS | LX_PLAN_JPEG_OVERLAP)) && !(dwPlan & LX_PLAN_JPEG_TO_RAW);
}

// Index of the two sides in the per-side slots.
enum : int { LX_SIDE_FRONT = 0, LX_SIDE_REAR = 1 };

// Index of the chains.
enum : int { LX_CHAIN_FRONT = 0, LX_CHAIN_REAR = 1, LX_CHAIN_IRUV = 2 };

constexpr int LX_JOB_PIPE_LIST_SIZE = 8;

// A work buffer: the bytes and how many there are.
struct LxJobBuffer {
    uint8_t* pData = nullptr;
    uint32_t dwSize = 0;
};


// Lets LXStartScan and DoCancel wake the IO thread that waits between the
// pages of a page-mode job. The flags are what the waker polls; blGo, under
// the mutex, is what the waiting side waits for, so that a spurious wake-up
// never starts a page.
struct LxPageModeEvent {
    std::mutex Mutex;
    std::condition_variable Condition;
    std::atomic<uint8_t> blArmed{0};
    std::atomic<uint8_t> blIOWaiting{0};
    std::atomic<uint8_t> blIOAcknowledged{0};
    std::atomic<uint8_t> blIOFinished{0};
    bool blGo = false;

    void Clear()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        blArmed = blIOWaiting = blIOAcknowledged = blIOFinished = 0;
        blGo = false;
    }
};

// A multi-feed of the front side that the rear page raises.
struct LxForwardRecord {
    bool blPending = false;
    bool blMessage = false;     // else a status
    int32_t lCode = 0;
};

// End kinds of the read path.
constexpr uint32_t LX_END_DATA = 0;
constexpr uint32_t LX_END_EOF = 1;
constexpr uint32_t LX_END_EOS = 2;
constexpr uint32_t LX_END_EOP = 3;

// The read state of the host read path, reset by StartPage.
struct LxReadState {
    uint64_t qwLeft = 0;                // bytes of the current packet not yet copied
    CExtPipe* pFrontSource = nullptr;
    CExtPipe* pRearSource = nullptr;
    uint8_t bADFStatus = 1;
    bool blEOPPadding = false;
    bool blMessagePending = false;
    int32_t lMessage = 0;
    bool blNotEnoughData = false;
    uint32_t dwPrevEnd = LX_END_DATA;
    uint32_t dwEnd = LX_END_DATA;
    uint32_t dwStage = 0;
    uint32_t dwContinuousStage = 0;
    uint64_t qwFrontBytes = 0;          // front bytes of a two-sided page
    bool blRearSide = false;            // the source is the rear read pipe
    bool blRearAfterFront = false;      // a sheet read side by side reaches the host as two pages
    LxForwardRecord Forward;
    bool blDeliveryStarted = false;
    bool blFirstHeader = true;          // first header of one ReadScanInternal call
    LXPipePageInformation PageInformation{};  // of the page being delivered
};

// An end of file inside a page: the page goes on in the next delivery.
struct LxPageContinues {
    bool blContinues = false;
    int64_t llLinesBefore = 0;
    int64_t llLastLines = 0;
};

struct LxJobRecord {
    // Thread plan and its flags.
    uint32_t dwThreadPlan = 0;
    bool blContinuous = false;        // CtrlMode bit 2 set and bit 0 clear
    bool blUnknownLength = false;     // LineNum -1
    bool blContinuousDuplex = false;
    bool blDuplex = false;            // two sides
    bool blIRUV = false;
    bool blDeMux = false;             // interleaved two-sided data to split
    bool blJpegOverlap = false;
    bool blJpegReprocess = false;
    bool blJpegToRaw = false;
    bool blDeviceJpeg = false;        // device ScanMode high byte 3..6

    // Two-sided flows.
    bool blEOFFlow = false;           // duplex mode 6
    bool blQH740Flow = false;         // duplex mode 7
    bool blRearOnly = false;          // device ScanMethod 4, host ScanMethod 5
    bool blQ7EOPStyle = false;
    bool blContinueOnMultiFeed = false;
    bool blContinueOnSkew = false;
    uint32_t dwDuplexTransferMode = 0;
    uint32_t dwDeMuxUnit = 0;         // bytes

    // Memory plan of the pipes.
    uint32_t dwPipeMemoryUsageDivider = 2;
    int64_t llPipeDiskModeHardLimit = 0;
    uint32_t dwBatchScanPageRangeMin = 0;
    uint32_t dwBatchScanPageRangeMax = 0;
    int64_t llBatchScanDisableThreshold = 0;

    // Sizes.
    uint32_t dwTransferSize = 0;      // T: bytes of one device read
    uint32_t dwJpegDecodeBufferSize = 0;
    uint32_t dwLineBoundaryUnit = 0;
    uint32_t dwIOBlockUnit = 0;       // B
    int64_t llPageSizeEstimate = 0;

    // The job's copy of the device-side and host scan parameters, taken at the start.
    SCANPARAMETER_UNION DeviceParameter{};
    SCANPARAMETER_UNION HostParameter{};

    // Chains: front, rear, IR/UV; null when the side has no stages.
    CImageProcess* pChain[3] = {nullptr, nullptr, nullptr};

    // Work buffers. The job buffer holds 16 T: IO sub-buffers at 0 and 4T,
    // image sub-buffers at 8T and 12T, each 4T long.
    LxJobBuffer JobBuffer;
    LxJobBuffer IOBuffer[2];
    LxJobBuffer ImageBuffer[2];
    LxJobBuffer IRUVBuffer;           // 3T: input, IR part, UV part
    LxJobBuffer DecodeBuffer[2];      // JPEG decode (D), JPEG encode (2D)
    LxJobBuffer DeliveryBuffer;

    // Pipe slots by role; several slots may name the same pipe. Null: not in the plan.
    CExtPipe* pIO[2] = {nullptr, nullptr};          // written by the IO thread
    CExtPipe* pDecodeIn[2] = {nullptr, nullptr};
    CExtPipe* pDecodeOut[2] = {nullptr, nullptr};
    CExtPipe* pEncodeIn[2] = {nullptr, nullptr};
    CExtPipe* pEncodeOut[2] = {nullptr, nullptr};
    CExtPipe* pDuplexOut[2] = {nullptr, nullptr};   // rear: payload only
    CExtPipe* pIRUVOut = nullptr;                   // normal output of the IR/UV split
    CExtPipe* pIROut = nullptr;
    CExtPipe* pUVOut = nullptr;
    CExtPipe* pProcessIn[2] = {nullptr, nullptr};
    CExtPipe* pProcessOut[2] = {nullptr, nullptr};
    CExtPipe* pRead[2] = {nullptr, nullptr};        // read by the delivery thread
    // Every pipe the job made, freed at EndJob.
    CExtPipe* pPipeList[LX_JOB_PIPE_LIST_SIZE] = {};
    int nPipeCount = 0;

    // The item's critical section: the cancel flag and the ending-page number.
    std::mutex csCritical;
    uint8_t bCancel = 0;              // under csCritical
    uint32_t dwEndingPage = 0;        // under csCritical

    // Page control: what EndPage carries from page to page.
    std::atomic<uint32_t> dwSheetCount{0};     // end-of-file flows
    std::atomic<bool> blThreadsStarted{false};
    std::atomic<bool> blEOFSeen{false};        // the IO thread saw an end of file
    int64_t llHostPageBytes = 0;
    uint8_t bHarrowdenTrayStatus = 0;          // per device: two jobs never share it
    bool blRearPagePending = false;
    bool blPageActive = false;                 // a page call not yet ended by its stop
    uint8_t bFrontADFStatus = 1;
    LxForwardRecord Forward;
    std::atomic<bool> blPendingError{false};
    uint32_t dwBlockSize = 0;                  // the host's block size
    bool blFixedBlockSize = false;
    uint8_t bQuantBlock[2 * 64] = {};          // the tables every page information carries

    // Threads of the job (0: none); a handle is valid from its creation to its join.
    unsigned long hIOThread = 0;
    unsigned long hDeDuplexThread = 0;
    unsigned long hDeIRUVThread = 0;
    unsigned long hJpegDecodeThread = 0;
    unsigned long hJpegEncodeThread = 0;
    unsigned long hImageProcessThread = 0;
    unsigned long hAPReadThread = 0;
    std::atomic<bool> blIOThreadEnded{true};
    std::atomic<unsigned long> dwAPReadThreadId{0};

    // The background event, cleared at each job start.
    std::mutex BackgroundMutex;
    bool blBackgroundEvent[2] = {false, false};

    LxPageModeEvent PageMode;

    // The host side of the current page.
    ScanDataCallback pfnCallback = nullptr;
    uint32_t dwCallbackCtrlID = 0;
    uint32_t* pCallbackHandle = nullptr;
    bool blDeliverToEnd = false;
    std::atomic<bool> blStopRequest{false};
    LxReadState Read;
    LxPageContinues PageContinues;
};
