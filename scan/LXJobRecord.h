// The job state of one device: what StartJob decides, what the threads of a
// running job share, and the read state of the host read path. Set up by
// StartJob and StartPage, torn down by EndJob.
#pragma once

#include "core/CExtPipe.h"
#include "core/LXDrvThreadType.h"
#include "scan/CImageProcess.h"
#include "scan/LXPipePacket.h"
#include "scan/LXScanParameter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The memory plan of the job's pipes.
struct LxMemoryPlan {
    int64_t llUsageDivider = 2;
    int64_t llDiskModeHardLimit = 0;
    uint32_t dwPageRangeMinimum = 0;
    uint32_t dwPageRangeMaximum = 0;
    int64_t llDisableThreshold = 0;
};

// Bits of the thread plan.
constexpr uint32_t LX_PLAN_FRONT_CHAIN = 1;
constexpr uint32_t LX_PLAN_DEMUX = 2;
constexpr uint32_t LX_PLAN_TWO_SIDES = 4;
constexpr uint32_t LX_PLAN_CONTINUOUS_DUPLEX = 8;
constexpr uint32_t LX_PLAN_IRUV = 16;
constexpr uint32_t LX_PLAN_JPEG_REPROCESS = 32;
constexpr uint32_t LX_PLAN_JPEG_OVERLAP = 64;
constexpr uint32_t LX_PLAN_JPEG_TO_RAW = 128;

// Lets LXStartScan and DoCancel wake the IO thread that waits between the
// pages of a page-mode job. The flags are polled by the waker; blGo, under the
// mutex, is what the waiting side waits for, so that a spurious wake-up never
// starts a page.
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
    uint64_t qwBytes = 0;       // rear bytes of the page (delivery side)
    uint32_t dwRaise = 0;       // calls of the rear stage so far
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
    // Flags that StartJob sets.
    bool blContinuous = false;
    bool blUnknownLength = false;
    bool blContinuousDuplex = false;
    bool blDuplex = false;
    bool blIRUV = false;
    bool blDeMux = false;
    bool blJpegOverlap = false;
    bool blJpegReprocess = false;
    bool blJpegToRaw = false;
    bool blDeviceJpeg = false;
    bool blEOFFlow = false;
    bool blQH740Flow = false;
    bool blRearOnly = false;
    bool blQ7EOPStyle = false;
    bool blMultiFeedAsMessage = false;  // ExtParam0 bits 4-5 clear
    bool blSkewAsMessage = false;       // ExtParam0 bits 6-8 equal to 1
    uint32_t dwDeMuxUnit = 0;
    uint32_t dwDuplexMode = 0;
    uint32_t dwThreadPlan = 0;
    LxMemoryPlan Memory;
    uint32_t dwTransferSize = 0;
    uint32_t dwJpegDecodeBufferSize = 0;
    uint32_t dwLineBoundaryUnit = 0;
    uint32_t dwIOBlockSize = 0;
    int64_t llPageEstimate = 0;
    int64_t llHostPageBytes = 0;
    uint8_t bHarrowdenTrayStatus = 0;   // per device: two jobs never share it

    // Counters; the ending-page number is written under the critical section.
    std::atomic<uint32_t> dwSheetCount{0};
    uint32_t dwEndingPage = 0;
    std::atomic<bool> blThreadsStarted{false};
    std::atomic<uint8_t> bCancel{0};    // written under the critical section
    std::mutex CriticalSection;
    std::atomic<bool> blEOFSeen{false};  // the IO thread saw an end of file

    SCANPARAMETER_UNION DeviceParameter{};   // the job copy of the device-side parameter
    std::unique_ptr<CImageProcess> pChain[3];  // front, rear, IR/UV

    // What EndPage carries from page to page.
    bool blRearPagePending = false;
    std::atomic<uint8_t> bPaperStatus{1};
    uint8_t bFrontADFStatus = 1;
    LxForwardRecord Forward;
    std::atomic<bool> blPendingError{false};

    // Buffers: the job buffer of 16 transfer sizes (IO sub-buffers at 0 and
    // 4T, image sub-buffers at 8T and 12T), the IR/UV buffer, the JPEG-decode
    // buffers and the delivery buffer.
    std::vector<uint8_t> JobBuffer;
    uint8_t* pIOBuffer[2] = {nullptr, nullptr};
    uint8_t* pImageBuffer[2] = {nullptr, nullptr};
    std::vector<uint8_t> IRUVBuffer;
    std::vector<uint8_t> DecodeBuffer[2];
    std::vector<uint8_t> DeliveryBuffer;
    uint32_t dwBlockSize = 0;
    bool blFixedBlockSize = false;

    // Pipe slots by role ([0] front, [1] rear); the pipes themselves are in Pipes.
    CExtPipe* pIO[2] = {nullptr, nullptr};
    CExtPipe* pDecodeIn[2] = {nullptr, nullptr};
    CExtPipe* pDecodeOut[2] = {nullptr, nullptr};
    CExtPipe* pEncodeIn[2] = {nullptr, nullptr};
    CExtPipe* pEncodeOut[2] = {nullptr, nullptr};
    CExtPipe* pDuplexOut[2] = {nullptr, nullptr};
    CExtPipe* pIROut = nullptr;
    CExtPipe* pUVOut = nullptr;
    CExtPipe* pProcessIn = nullptr;
    CExtPipe* pProcessOut[2] = {nullptr, nullptr};
    CExtPipe* pRead[2] = {nullptr, nullptr};
    static constexpr int kMaxPipes = 8;
    std::unique_ptr<CExtPipe> Pipes[kMaxPipes];

    // Threads of the job. A handle is valid from its creation to its join.
    LXTHREAD hIOThread = 0;
    LXTHREAD hDeDuplexThread = 0;
    LXTHREAD hDeIRUVThread = 0;
    LXTHREAD hJpegDecodeThread = 0;
    LXTHREAD hJpegEncodeThread = 0;
    LXTHREAD hImageProcessThread = 0;
    LXTHREAD hAPReadThread = 0;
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
    uint8_t bFrontPaddingColor[3] = {0, 0, 0};
    uint8_t bRearPaddingColor[3] = {0, 0, 0};
    uint8_t bQuantBlock[2 * LX_QUANT_TABLE_SIZE] = {};  // the 128 bytes every page information carries
};
