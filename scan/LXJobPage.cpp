// Job and page control, on the host's thread: StartJob decides the pipeline
// of a job and starts its threads, StartPage and EndPage frame each page,
// EndJob stops the threads and frees what the job made.
#include "scan/LXJob.h"

#include "core/CScannerManagerScannerItem.h"
#include "core/LXDrvByteOrder.h"
#include "core/LXExportFrame.h"
#include "core/LXNVMData.h"
#include "core/dbg.h"
#include "core/lxstatus.h"
#include "scan/LXDevicePrepare.h"
#include "scan/LXJFIF.h"
#include "scan/LXRawDump.h"
#include "scan/LXStageThreads.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace {

// Runs a scan job from the device to the host's read pipes. StartJob has StartJobSteps prepare the
// device, derive a thread plan from the job's flags, size and create buffers and pipes, and start
// the stage threads with the IO thread last. Packets, each a header with an optional payload, then
// flow through the pipes until a release packet ends a page or the job. StartPage resets the read
// state, and EndPage drains the rest of the page and decides whether the job is over. EndJob must
// follow a failed StartJob too, as it alone frees what was made.
constexpr uint16_t kDataTypeHWProcess = 152;   // 0x98
constexpr uint16_t kDataTypeDuplexInfo = 178;  // 0xB2
constexpr uint16_t kDataTypeSendInfo = 154;    // 0x9A
// 0x3200000 is 52428800 bytes, or 50 MB. The size derived for the delivery buffer is kept below
// this value.
constexpr uint32_t kDeliveryBufferCap = 0x3200000;
// Fixed-length pages above this many bytes are refused; for the other jobs it bounds the page
// sizes from which the pipes are made.
constexpr int64_t kHugePage = 150000000000LL;

// The memory is zero-filled and an older block is not freed, so the buffer must be empty. If new
// throws, the fields keep their old values, which the fallback for the delivery buffer relies on.
void AllocateBuffer(LxJobBuffer& buffer, uint32_t dwSize)
{
    buffer.pData = new uint8_t[dwSize]();
    buffer.dwSize = dwSize;
}

// Only for buffers that own their memory. The reset makes a second call harmless, since delete[]
// accepts null.
void FreeBuffer(LxJobBuffer& buffer)
{
    delete[] buffer.pData;
    buffer = LxJobBuffer{};
}

// Methods 1, 4 and 5 get the paper check and the imprinter steps; for the others paper counts as
// present.
bool IsFeederMethod(uint32_t dwMethod)
{
    return dwMethod == 1 || dwMethod == 4 || dwMethod == 5;
}

uint32_t HighByte(uint32_t dwScanMode)
{
    return LxScanModeKind(dwScanMode);
}

bool IsDeviceJpegKind(uint32_t dwHigh)
{
    return dwHigh >= 3 && dwHigh <= 6;
}

void LogScanParameter(const char* pszPrefix, const SCANPARAMETER_UNION& p)
{
    DbgPrintf(1, "%s.ScanParameter.Size    = %i", pszPrefix, p.Size);
    DbgPrintf(1, "%s.ScanParameter.BaseRes    = %i", pszPrefix, p.BaseRes);
    DbgPrintf(1, "%s.ScanParameter.Left    = %i", pszPrefix, p.Left);
    DbgPrintf(1, "%s.ScanParameter.Top    = %i", pszPrefix, p.Top);
    DbgPrintf(1, "%s.ScanParameter.Width    = %i", pszPrefix, p.Width);
    DbgPrintf(1, "%s.ScanParameter.Length    = %i", pszPrefix, p.Length);
    DbgPrintf(1, "%s.ScanParameter.XRes    = %i", pszPrefix, p.XRes);
    DbgPrintf(1, "%s.ScanParameter.YRes    = %i", pszPrefix, p.YRes);
    DbgPrintf(1, "%s.ScanParameter.PixelNum    = %i", pszPrefix, p.PixelNum);
    DbgPrintf(1, "%s.ScanParameter.LineNum    = %i", pszPrefix, p.LineNum);
    DbgPrintf(1, "%s.ScanParameter.BytesPerLine    = %i", pszPrefix, p.BytesPerLine);
    DbgPrintf(1, "%s.ScanParameter.ScanMode    = 0x%08X", pszPrefix, p.ScanMode);
    DbgPrintf(1, "%s.ScanParameter.ScanMethod    = %i", pszPrefix, p.ScanMethod);
    DbgPrintf(1, "%s.ScanParameter.Compression    = 0x%04X", pszPrefix, p.Compression);
    DbgPrintf(1, "%s.ScanParameter.BitsPerPixel    = %i", pszPrefix, p.BitsPerPixel);
    DbgPrintf(1, "%s.ScanParameter.CtrlMode    = %i", pszPrefix, p.CtrlMode);
    DbgPrintf(1, "%s.ScanParameter.CacheMode    = %i", pszPrefix, p.CacheMode);
    DbgPrintf(1, "%s.ScanParameter.CacheSize    = %i", pszPrefix, static_cast<int>(p.CacheSize));
    DbgPrintf(1, "%s.ScanParameter.JobPages    = %i", pszPrefix, static_cast<int>(p.JobPages));
    DbgPrintf(1, "%s.ScanParameter.byBackgroundLines    = %i", pszPrefix, p.byBackgroundLines);
    DbgPrintf(1, "%s.ScanParameter.ExtParam0    = 0x%08X", pszPrefix, p.ExtParam0);
}

// The stage threads in their start order. A plan that needs a thread this
// build lacks is refused.
struct StageThreadRow {
    // Null means that no line is logged before the thread is created.
    const char* pszLog;
    // A pointer to member lets one constant table serve any job record: J.*t.phThread is the
    // handle in the job at hand.
    LXTHREAD LxJobRecord::*phThread;
    LxThreadProc pfnEntry;
    bool (*pfnNeeded)(uint32_t dwPlan);
};

// The order is the data path backwards, so that the reader of a pipe is created before the stage
// that fills it. The IO thread, which feeds them all, is not in the table and starts after the
// loop.
constexpr StageThreadRow kStageThreads[] = {
    {nullptr, &LxJobRecord::hJpegEncodeThread, JpegEncodeThread, LxPlanEncodesJpeg},
    {nullptr, &LxJobRecord::hImageProcessThread, ImageProcesingThread, [](uint32_t p) { return (p & LX_PLAN_FRONT_CHAIN) != 0; }},
    {nullptr, &LxJobRecord::hJpegDecodeThread, JpegDecodeThread, LxPlanDecodesJpeg},
    {nullptr, &LxJobRecord::hDeIRUVThread, DeIRUVThread, [](uint32_t p) { return (p & LX_PLAN_IRUV) != 0; }},
    {"Create DeMux thread", &LxJobRecord::hDeDuplexThread, DeDuplexThread, [](uint32_t p) { return (p & LX_PLAN_DEMUX) != 0; }},
};

// Looks the thread up by its handle member, so that buffers are allocated by the same conditions
// that start the threads. A handle without a row gives false.
bool PlanRuns(LXTHREAD LxJobRecord::*phThread, uint32_t dwPlan)
{
    for (const StageThreadRow& t : kStageThreads)
        if (t.phThread == phThread)
            return t.pfnNeeded(dwPlan);
    return false;
}

// Returns the slot by reference so that CreatePipes can store into it. Several slots may name the
// same pipe; ownership lies with pPipeList alone.
CExtPipe*& SlotOf(LxJobRecord& job, LxPipeRole role)
{
    switch (role) {
    case LxPipeRole::FrontIO: return job.pIO[0];
    case LxPipeRole::RearIO: return job.pIO[1];
    case LxPipeRole::FrontRead: return job.pRead[0];
    case LxPipeRole::RearRead: return job.pRead[1];
    case LxPipeRole::DecodeOut: return job.pDecodeOut[0];
    case LxPipeRole::RearDecodeOut: return job.pDecodeOut[1];
    case LxPipeRole::EncodeIn: return job.pEncodeIn[0];
    case LxPipeRole::RearEncodeIn: return job.pEncodeIn[1];
    case LxPipeRole::DuplexOut: return job.pDuplexOut[0];
    case LxPipeRole::RearDuplexOut: return job.pDuplexOut[1];
    case LxPipeRole::IROut: return job.pIROut;
    case LxPipeRole::IRUVOut: return job.pIRUVOut;
    case LxPipeRole::UVOut: return job.pUVOut;
    case LxPipeRole::ProcessIn: return job.pProcessIn[0];
    }
    return job.pIO[0];
}

const char* RoleName(LxPipeRole role)
{
    switch (role) {
    case LxPipeRole::FrontIO: return "Front IO";
    case LxPipeRole::RearIO: return "Rear IO";
    case LxPipeRole::FrontRead: return "Front Read";
    case LxPipeRole::RearRead: return "Rear Read";
    case LxPipeRole::DecodeOut: return "Front Jpeg decode output";
    case LxPipeRole::RearDecodeOut: return "Rear Jpeg decode output";
    case LxPipeRole::EncodeIn: return "Front Jpeg encode input";
    case LxPipeRole::RearEncodeIn: return "Rear Jpeg encode input";
    case LxPipeRole::DuplexOut: return "Front DeDuplex output";
    case LxPipeRole::RearDuplexOut: return "Rear DeDuplex output";
    case LxPipeRole::IRUVOut: return "DeIRUV output";
    case LxPipeRole::IROut: return "DeIRUV output IR";
    case LxPipeRole::UVOut: return "DeIRUV output UV";
    case LxPipeRole::ProcessIn: return "Image process input";
    }
    return "";
}

// Points the input and output slots of each stage thread at the pipes of the
// plan, along the data path IO, split, JPEG decode, image process, JPEG
// encode, read.
void PointStageSlots(LxJobRecord& job)
{
    // For each side, cur is the pipe that holds the data after the stages handled so far. A stage
    // without an output pipe of its own writes to the read pipe. With decoding alone, the decoder
    // reads pIO and writes pRead.
    const uint32_t p = job.dwThreadPlan;
    const bool blDecode = LxPlanDecodesJpeg(p);
    const bool blEncode = LxPlanEncodesJpeg(p);
    const bool blProcess = (p & LX_PLAN_FRONT_CHAIN) != 0;
    for (int s = 0; s < 2; ++s) {
        CExtPipe* cur = job.pIO[s];
        if (p & LX_PLAN_DEMUX) {
            if (!job.pDuplexOut[s])
                job.pDuplexOut[s] = job.pRead[s];
            cur = job.pDuplexOut[s];
        }
        // The split takes the front side only. It writes straight into the image process's input
        // pipe when the plan has one, otherwise into the read pipe.
        if (s == 0 && (p & LX_PLAN_IRUV)) {
            job.pIRUVOut = job.pProcessIn[0] ? job.pProcessIn[0] : job.pRead[0];
            cur = job.pIRUVOut;
        }
        // A one-sided job has no rear pipe, so its rear slots stay null.
        if (!cur)
            continue;
        if (blDecode) {
            job.pDecodeIn[s] = cur;
            if (!job.pDecodeOut[s])
                job.pDecodeOut[s] = job.pRead[s];
            cur = job.pDecodeOut[s];
        }
        if (blProcess) {
            job.pProcessIn[s] = cur;
            // With an encoder behind it, the image process fills the encoder's input pipe; without
            // one, its output is what the host reads.
            job.pProcessOut[s] = blEncode && job.pEncodeIn[s] ? job.pEncodeIn[s] : job.pRead[s];
            cur = job.pProcessOut[s];
        }
        if (blEncode) {
            // The encoder keeps a pipe of its own only when the image process fills it. Otherwise
            // it must read where the previous stage left the data.
            if (!job.pEncodeIn[s] || !blProcess)
                job.pEncodeIn[s] = cur;
            job.pEncodeOut[s] = job.pRead[s];
        }
    }
}

// The pipes of the plan, sized from P, H, M and the transfer size.
void CreatePipes(LxJobRecord& job, const LxPlanRow& row, int64_t P, int64_t H, int64_t M)
{
    // P is the estimated size of one device page, H one and a half host pages, and M the upper
    // limit for a pipe that may hold several pages.
    const int64_t T = job.dwTransferSize;
    for (uint32_t i = 0; i < row.dwPipes; ++i) {
        const LxPlanPipe& pipe = row.Pipe[i];
        int64_t llMin = P, llMax = M;
        switch (pipe.size) {
        case LxPipeSize::PM: break;
        case LxPipeSize::HH: llMin = llMax = H; break;
        case LxPipeSize::HM: llMin = H; llMax = std::max(H, M); break;
        // 12 * T + 336 is 12 * (T + 28), room for twelve transfers with 28 bytes more for each,
        // the same 28 that P allows per transfer. T = 65536 gives 786768 to 1311280 bytes.
        case LxPipeSize::Intermediate: llMin = 12 * T + 336; llMax = 20 * T + 560; break;
        // The maximum is raised to the minimum when M is small, so the range never turns around.
        case LxPipeSize::IntermediateM: llMin = 12 * T + 336; llMax = std::max(M, llMin); break;
        }
        DbgPrintf(1, "  Allocate %s pipe (size: %lld-%lld) ", RoleName(pipe.role), static_cast<long long>(llMin),
                  static_cast<long long>(llMax));
        CExtPipe* pPipe = new CExtPipe(job.dwPipeMemoryUsageDivider, job.llPipeDiskModeHardLimit, llMin, llMax);
        // The list owns the pipe and is filled at once, so that EndJob also deletes it when a
        // later step of the job start fails.
        job.pPipeList[job.nPipeCount++] = pPipe;
        SlotOf(job, pipe.role) = pPipe;
    }
    // With no stage in between, the read slots are second names for the IO pipes. Code that walks
    // both sets must compare them first, as EndJob does.
    if (row.blReadIsIO) {
        job.pRead[0] = job.pIO[0];
        job.pRead[1] = job.pIO[1];
    }
    PointStageSlots(job);
}

// The 68-byte block of one side's hardware image-process settings.
void SendHWProcessBlock(CScannerManagerScannerItem& item, const HWIMAGEPROCPARAMETER_UNION& r, uint16_t wSide)
{
    uint8_t b[68] = {};
    b[2] = 100;
    b[3] = 68;
    // The side goes low byte first: side 1 gives b[4] = 1 and b[5] = 0.
    b[4] = static_cast<uint8_t>(wSide);
    b[5] = static_cast<uint8_t>(wSide >> 8);
    // Copies eleven bytes that start at AutoColor into b[6] to b[16], so those fields must stay
    // adjacent and in this order in the structure.
    std::memcpy(&b[6], &r.AutoColor, 11);
    WriteDeviceWORD(&b[17], r.CropDeskewMarginBottom);
    WriteDeviceWORD(&b[19], r.CropDeskewMarginRight);
    WriteDeviceWORD(&b[21], r.CropDeskewMarginTop);
    WriteDeviceWORD(&b[23], r.CropDeskewMarginLeft);
    b[25] = r.Rotate;
    WriteDeviceDWORD(&b[26], r.ImageWidthResize);
    WriteDeviceDWORD(&b[30], r.ImageHeightResize);
    b[34] = r.CropBgPaddingR;
    b[35] = r.CropBgPaddingG;
    b[36] = r.CropBgPaddingB;
    b[37] = r.EraseVerticalLine;
    b[38] = r.Descreen;
    b[39] = r.ColorMatrix;
    if (!item.pIoObject->Send(b, sizeof b, kDataTypeHWProcess))
        LxFailDevice(item);
}

// The image-process chains of the sides and of the IR/UV pages.
void BuildChains(CScannerManagerScannerItem& item, const SCANPARAMETER_UNION& host)
{
    // A chain is made only for a count above zero. The caller reads the result from pChain: a
    // front chain sets a bit of the thread plan.
    LxJobRecord& J = item.Job;
    CScanner& scanner = *item.pScanner;
    J.blJpegReprocess = false;
    auto build = [&](int iChain, uint32_t dwCount, const CImageProcess_InitializeParameter* pList, const char* pszLog) {
        if (dwCount == 0)
            return;
        DbgPrintf(1, pszLog, static_cast<int>(dwCount));
        DumpImageProcessVariables(1, dwCount, pList);
        CImageProcess* pChain = new CImageProcess;
        // Stored before Initialize, because a failure leaves this function at once and EndJob
        // finds the chain through this slot.
        J.pChain[iChain] = pChain;
        // The chain's own error code is preferred; without one the failure is reported as lack of
        // memory.
        if (!pChain->Initialize(dwCount, pList))
            LxFailItem(item, pChain->lErrorCode != LX_OK ? pChain->lErrorCode : LX_ERR_MEMORY);
    };
    uint32_t n = 0;
    const CImageProcess_InitializeParameter* p = nullptr;
    scanner.GetImageProcessVariable(0, &n, &p);
    build(LX_CHAIN_FRONT, n, p, "Front Page Image Process Count = %i");
    // Device JPEG data that must pass the front chain needs the reprocess plan, which rules out
    // the overlap plan later on.
    if (J.pChain[LX_CHAIN_FRONT] && J.blDeviceJpeg)
        J.blJpegReprocess = true;
    if (J.blDuplex) {
        scanner.GetImageProcessVariable(1, &n, &p);
        build(LX_CHAIN_REAR, n, p, "Rear Page Image Process Count = %i");
    }
    if (J.blIRUV) {
        scanner.GetIRUVImageProcessVariable(&n, &p);
        build(LX_CHAIN_IRUV, n, p, "IR & UV Image Process Count = %i");
    }
    (void)host;
}

// Bit 0 of the paper status means paper is present: 17 passes, 16 ends in LX_ERR_NO_PAPER. The
// status is stored before the test, so the item holds it after a failure too.
void MediaCheckAtStart(CScannerManagerScannerItem& item, const SCANPARAMETER_UNION& host)
{
    if (!IsFeederMethod(host.ScanMethod)) {
        item.bPaperStatus = 1;
        return;
    }
    uint8_t bAnswer[5] = {};
    if (!item.pIoObject->MediaCheck(bAnswer, sizeof bAnswer, 0))
        LxFailDevice(item);
    item.bPaperStatus = bAnswer[4];
    if (!(bAnswer[4] & 1))
        LxFailItem(item, LX_ERR_NO_PAPER);
}

// The order of the steps carries dependencies: the window needs the transformed parameters, the
// thread plan needs the duplex mode and the chains, the pipes need the sizes, and the threads need
// all of it. A failing step leaves through LxFail or its variants; StartJob catches that, and
// nothing is freed here.
void StartJobSteps(CScannerManagerScannerItem& item)
{
    LxJobRecord& J = item.Job;
    CScanner& scanner = *item.pScanner;
    IoObject& io = *item.pIoObject;
    SCANPARAMETER_UNION host;
    scanner.GetAPScanParameter(&host);
    // The job start's exchanges are this thread's; the IO thread takes the
    // device for each of its steps once it runs.
    LxDeviceTake take(item);

    // 2-5: paper, reserve, NVM, paper again.
    MediaCheckAtStart(item, host);
    io.PrepareReadImage();
    // The longer timeout covers ReserveUnit only. It is put back before the result is tested, so
    // that a failure does not leave it set.
    if (io.DeviceInfo.dwInterface == LX_INTERFACE_VIRTUAL)
        io.SetIOTimeout(180);
    const bool blReserved = io.ReserveUnit(2);
    io.SetIOTimeout(0);
    if (!blReserved)
        LxFailDevice(item);
    LX_InquiryData_UNION inquiry;
    scanner.GetInquiryData(&inquiry);
    const uint8_t* inq = inquiry.bData;
    // The record is read only when the scanner has the feature and bit 0x10 of inquiry byte 89 is
    // set.
    if (scanner.GetFeature(DF_NVMAtJobStart) && (inq[89] & 0x10)) {
        uint8_t bRecord[LX_NVM_BUFFER_SIZE] = {};
        uint8_t bVersion = 0;
        uint32_t dwSize = 0;
        if (InternalReadNVMData_Full(item, bRecord, &bVersion, &dwSize) != LX_OK)
            LxFail(0);
        scanner.SetNVMData(bRecord, bVersion, dwSize);
    }
    // The paper may have changed during the reserve and the NVM read. The fresh status also feeds
    // the tray test further down.
    MediaCheckAtStart(item, host);
    // 6-7: lamp, device parameter.
    if (!DoLightCheck(item))
        LxFail(0);
    scanner.TransformScanParameter(item);
    SCANPARAMETER_UNION d;
    // From here on d holds what the device is told to scan and host what the application asked
    // for; the two may differ in mode, method and size.
    scanner.GetNewScanParameter(&d);
    LogScanParameter("IO", d);
    const uint32_t dwDeviceHigh = HighByte(d.ScanMode);
    const uint32_t dwHostHigh = HighByte(host.ScanMode);

    // 8: the quantisation tables of a device JPEG job, by resolution.
    if (IsDeviceJpegKind(dwDeviceHigh)) {
        // The limits are inclusive: 300 gives level 3, 301 gives 5, and anything above 500 gives
        // 8.
        const int32_t lLevel = d.XRes <= 100 ? 2 : d.XRes <= 300 ? 3 : d.XRes <= 500 ? 5 : 8;
        const int32_t lComponents = d.ScanMode == 0x6000002 ? 1 : 3;
        const int32_t lSampling = d.ScanMode == 0x6000002 ? 0 : d.ScanMode == 0x3000004 ? 3 : 1;
        const int iRet = LXJFIFGetQuantTb(lLevel, lComponents, lSampling, d.PixelNum, d.LineNum, item.bDQT_Y,
                                          item.bDQT_C);
        if (iRet != 1) {
            DbgPrintf(1, "LXJFIF Get Quantization Table return = %i", iRet);
            LxFailItem(item, LX_ERR_PARAMETER);
        }
    }

    // 9: flags of the job.
    item.dwPageCount = 0;
    J.dwSheetCount = 0;
    {
        std::lock_guard<std::mutex> lock(J.csCritical);
        J.dwEndingPage = 0;
    }
    // From here on a recorded error or message belongs to this job; EndPage takes a nonzero
    // lLastError as the end of the job.
    item.lLastError = 0;
    item.lLastStatus = 0;
    J.PageContinues = LxPageContinues{};
    // Page mode, bit 0x1, wins over bit 0x4: a CtrlMode of 4 is continuous, 5 is not.
    J.blContinuous = (host.CtrlMode & 0x4) && !(host.CtrlMode & 0x1);
    J.blUnknownLength = host.LineNum == -1;
    J.blDeviceJpeg = IsDeviceJpegKind(dwDeviceHigh);
    J.blIRUV = dwDeviceHigh == 8 || dwDeviceHigh == 9 || dwDeviceHigh == 10;
    J.blContinueOnMultiFeed = (host.ExtParam0 & 0x30) == 0;
    // Bits 6 to 8 form a number that must be exactly 1: 0x40 sets the flag, 0x80 gives 2 and does
    // not.
    J.blContinueOnSkew = ((host.ExtParam0 >> 6) & 0x7) == 1;
    // The device sends JPEG but the host did not ask for it, so the data must be decoded on the
    // way.
    J.blJpegToRaw = scanner.GetFeature(DF_DeviceJPEG) && !IsDeviceJpegKind(dwHostHigh) && J.blDeviceJpeg;
    if ((host.ExtParam0 & 0x30) == 0x10) {
        DbgPrintf(1, " Multiple feed detection, stop scan and eject current scan page => set multi-feed both side");
        // Style 2 also turns duplex modes 4 and 5 into 6 in step 13, and it has
        // ForwardDuplexMultiFeed report the sheet on both pages.
        scanner.SetDuplexMultiFeedStyle(2);
    }
    J.blQ7EOPStyle = scanner.IsQ7EOPStyle() != 0;

    // 10: the window.
    LX_WindowDataSet_VER2 window{};
    uint16_t wCtrlID = 0;
    io.GetCtrlID(&wCtrlID);
    scanner.GetWindowDescriptor(wCtrlID, &window);
    uint8_t* w = reinterpret_cast<uint8_t*>(&window);
    if (scanner.GetFeature(DF_IRUVComposition)) {
        // Kind 8 sets 0x1000000, kind 9 sets 0x2000000 and kind 10 sets both; other kinds leave
        // the value unchanged.
        const uint32_t dwOr = dwDeviceHigh == 10 ? 0x3000000 : dwDeviceHigh == 8 ? 0x1000000 : dwDeviceHigh == 9 ? 0x2000000 : 0;
        WriteDeviceDWORD(&w[39], ReadDeviceDWORD(&w[39]) | dwOr);
    }
    if (scanner.GetFeature(DF_HarrowdenTray)) {
        J.bHarrowdenTrayStatus = 0;
        const uint8_t bPaper = item.bPaperStatus;
        if (bPaper == 17 || bPaper == 33) {
            J.bHarrowdenTrayStatus = 1;
            const uint16_t wMethod = ReadDeviceWORD(&w[43]);
            // Methods 1 and 5 trade places in the window alone; d and host keep theirs. Method 4
            // passes unchanged.
            WriteDeviceWORD(&w[43], wMethod == 1 ? 5 : wMethod == 5 ? 1 : wMethod);
        }
    }
    DbgPrintf(1, "Dump Window Descriptor");
    DbgDump(1, w, sizeof window);
    DbgPrintf(1, "IOThread:Set Window");
    if (!io.SetWindow(w, sizeof window))
        LxFailDevice(item);
    // Kept for the running job: EndPage reads the page limit of DeviceParameter.
    J.DeviceParameter = d;
    J.HostParameter = host;

    // 11: the device's own image processing, one block per side.
    if (scanner.IsHWImageProcGiven()) {
        HWIMAGEPROCPARAMETER_UNION front, rear;
        scanner.GetAPHWImageProcParm(&front, 0);
        scanner.GetAPHWImageProcParm(&rear, 1);
        // One block is enough unless a method 4 job has different settings for its sides. A single
        // block carries side 1 for method 5 and side 0 otherwise.
        const bool blTwo = d.ScanMethod == 4 && std::memcmp(&front, &rear, sizeof front) != 0;
        SendHWProcessBlock(item, front, blTwo ? 0 : d.ScanMethod == 5 ? 1 : 0);
        if (blTwo)
            SendHWProcessBlock(item, rear, 1);
    }

    // 12: the imprinter's motor, and its head unless the job only prefires.
    CImprinter* pImprinter = item.pImprinter.get();
    if (pImprinter && pImprinter->IsFound() && IsFeederMethod(d.ScanMethod)) {
        const bool blPrefireOnly = (host.ExtParam0 & 0x4000) != 0;
        const bool blHead = pImprinter->bHeadStatus != 0;
        // The motor is started before the head is enabled, and a job that only prefires runs the
        // motor without the head.
        if (pImprinter->IsConfigured() && !pImprinter->StartImprinterMotor(blHead || blPrefireOnly))
            LxFailDevice(item);
        if (blHead && !blPrefireOnly && !pImprinter->EnableImprinterHead())
            LxFailDevice(item);
    }

    // 13: the duplex transfer mode.
    J.dwDuplexTransferMode = 0;
    // Cleared first, because a job with another method than 4 skips the block below and must not
    // inherit flags from the last job.
    J.blDuplex = J.blDeMux = J.blEOFFlow = J.blQH740Flow = J.blContinuousDuplex = false;
    if (d.ScanMethod == 4) {
        uint8_t b[7] = {};
        if (!io.Read(b, sizeof b, kDataTypeDuplexInfo))
            LxFailDevice(item);
        scanner.SetDuplexMode(b[4]);
        scanner.SetDeMuxDuplex(ReadDeviceWORD(&b[5]));
        uint32_t dwMode = scanner.GetDuplexMode();
        DbgPrintf(1, " - Get duplex transfer mode = %d", static_cast<int>(dwMode));
        if (J.blDeviceJpeg && J.blContinuous)
            LxFailItem(item, LX_ERR_PARAMETER);
        // Modes 4 and 5 do not count as duplex here. Under style 2 both pages must report a
        // multi-feed, so they become mode 6, which sets blDuplex and blEOFFlow.
        if (dwMode == 4 || dwMode == 5) {
            if (J.blContinuous)
                LxFailItem(item, LX_ERR_PARAMETER);
            if (scanner.GetDuplexMultiFeedStyle() == 2) {
                DbgPrintf(1, " duplex multi-feed: set both page(status), reset duplex transfer mode = %d", 6);
                dwMode = 6;
                scanner.SetDuplexMode(6);
            }
        }
        J.dwDuplexTransferMode = dwMode;
        J.blDuplex = !(dwMode == 4 || dwMode == 5);
        // Modes 1 to 3 carry both sides interleaved in one stream, mode 6 selects the EOF flow and
        // mode 7 the QH740 flow. Mode 0 sets none of these, which leaves the separate flow.
        J.blDeMux = dwMode >= 1 && dwMode <= 3;
        J.blEOFFlow = dwMode == 6;
        J.blQH740Flow = dwMode == 7;
        J.blContinuousDuplex = J.blDuplex && J.blContinuous && !scanner.GetFeature(DF_Duplex4KeepsFlagClear);
        // The rear stream of the separate flow carries payload only: the
        // JPEG stages, which read headers, cannot work on it.
        if (J.blDeviceJpeg && dwMode != 6 && dwMode != 7 && !J.blDeMux && J.blDuplex)
            LxFailItem(item, LX_ERR_PARAMETER);
    }
    // The device scans both sides although the host asked for method 5.
    J.blRearOnly = d.ScanMethod == 4 && host.ScanMethod == 5;

    // 14-15: the interleave unit and the chains.
    J.dwDeMuxUnit = 0;
    // The 64-bit product cannot wrap before the division. 24 bits and 2480 pixels give 7440 bytes.
    const uint32_t dwLineBytes = static_cast<uint32_t>(uint64_t(d.BitsPerPixel) * LxNonNegative(d.PixelNum) / 8);
    if (J.blDeMux) {
        uint8_t bKind = 0;
        uint32_t dwUnit = 0;
        scanner.GetDeMuxDuplexInformation(&bKind, &dwUnit);
        // Kind 1 states the unit in lines, other kinds in bytes: 16 lines of 7440 bytes make
        // 119040. The product is checked in 64 bits, before it is narrowed, and both zero and more
        // than 64 MB are refused.
        const uint64_t qwUnit = bKind == 1 ? uint64_t(dwUnit) * dwLineBytes : dwUnit;
        if (qwUnit == 0 || qwUnit > 0x4000000)
            LxFailItem(item, LX_ERR_FAILURE);
        J.dwDeMuxUnit = static_cast<uint32_t>(qwUnit);
    }
    // Must follow the duplex flags, which decide on the rear chain, and precede the overlap flag
    // and the thread plan, which use its results.
    BuildChains(item, host);
    J.blJpegOverlap = scanner.GetFeature(DF_JPEGOverlap) && J.blDeviceJpeg && !J.blJpegReprocess &&
                      (host.CtrlMode & 0x2);

    // 16-17: memory plan and thread plan.
    const LxMemoryPlan memory = LxPlanMemory(host.CacheMode, host.CacheSize, J.blDuplex);
    J.dwPipeMemoryUsageDivider = static_cast<uint32_t>(memory.llUsageDivider);
    J.llPipeDiskModeHardLimit = memory.llDiskModeHardLimit;
    J.dwBatchScanPageRangeMin = memory.dwPageRangeMinimum;
    J.dwBatchScanPageRangeMax = memory.dwPageRangeMaximum;
    J.llBatchScanDisableThreshold = memory.llDisableThreshold;
    DbgPrintf(1, " BatchScan - PipeMemoryUsageDivider = %d", static_cast<int>(J.dwPipeMemoryUsageDivider));
    DbgPrintf(1, " BatchScan - PipeDiskModeHardLimit = %d", static_cast<int>(J.llPipeDiskModeHardLimit));
    DbgPrintf(1, " BatchScan - BatchScanPageRange = %d ~ %d ", static_cast<int>(J.dwBatchScanPageRangeMin),
              static_cast<int>(J.dwBatchScanPageRangeMax));
    DbgPrintf(1, " BatchScan - BatchScanDisableThreshold = %d", static_cast<int>(J.llBatchScanDisableThreshold));
    auto bit = [](bool blOn, uint32_t dwBit) { return blOn ? dwBit : 0u; };
    // The plan is a set of bits, and only combinations with a row in the plan table can run;
    // LxFindPlan returns null for the others.
    J.dwThreadPlan = bit(J.pChain[0] != nullptr, LX_PLAN_FRONT_CHAIN) | bit(J.blDeMux, LX_PLAN_DEMUX) |
                     bit(J.blDuplex, LX_PLAN_DUPLEX) | bit(J.blContinuousDuplex, LX_PLAN_CONTINUOUS_DUPLEX) |
                     bit(J.blIRUV, LX_PLAN_IRUV) | bit(J.blJpegReprocess, LX_PLAN_JPEG_REPROCESS) |
                     bit(J.blJpegOverlap, LX_PLAN_JPEG_OVERLAP) | bit(J.blJpegToRaw, LX_PLAN_JPEG_TO_RAW);
    DbgPrintf(1, " - Thread plan number = %d", static_cast<int>(J.dwThreadPlan));
    const LxPlanRow* pRow = LxFindPlan(J.dwThreadPlan);
    if (!pRow)
        LxFailItem(item, LX_ERR_PARAMETER);
    for (const StageThreadRow& t : kStageThreads) {
        // Tested before buffers, pipes or threads exist, so a refused plan leaves little to undo.
        if (t.pfnNeeded(J.dwThreadPlan) && !t.pfnEntry)
            LxFailItem(item, LX_ERR_PARAMETER);
    }

    // 18: sizes.
    LxSizeInput in{d, host, J.blContinuous, J.blUnknownLength, J.blDeMux, J.blDeviceJpeg,
                   scanner.GetFeature(DF_DirectPipeSize), J.dwDuplexTransferMode, J.dwDeMuxUnit, scanner.GetTransferSize(),
                   scanner.GetLineBoundary(), scanner.GetJPEGSizeBoundary()};
    const LxJobSizes sizes = LxPlanSizes(in);
    // Both values are divisors below: T in the pipe sizes, BytesPerLine where a delivery is cut to
    // whole lines.
    if (sizes.dwTransferSize == 0 || host.BytesPerLine <= 0)
        LxFailItem(item, LX_ERR_PARAMETER);
    J.llPageSizeEstimate = sizes.llPageEstimate;
    J.llHostPageBytes = sizes.llHostPageBytes;
    J.dwTransferSize = sizes.dwTransferSize;
    J.dwLineBoundaryUnit = sizes.dwLineBoundaryUnit;
    J.dwIOBlockUnit = sizes.dwIOBlockUnit;
    const uint32_t T = J.dwTransferSize;

    // 19: buffers.
    if (J.llHostPageBytes > kHugePage && !J.blContinuous && !J.blUnknownLength)
        LxFailItem(item, LX_ERR_MEMORY);
    DbgPrintf(1, "Allocate buffer size=%d", static_cast<int>(16 * T));
    // One block of 16 * T bytes backs four windows of 4 * T: the IO buffers at 0 and 4 * T, the
    // image buffers at 8 * T and 12 * T. The windows own nothing and go when JobBuffer is freed.
    AllocateBuffer(J.JobBuffer, 16 * T);
    for (int i = 0; i < 2; ++i) {
        J.IOBuffer[i] = LxJobBuffer{J.JobBuffer.pData + size_t(4 * i) * T, 4 * T};
        J.ImageBuffer[i] = LxJobBuffer{J.JobBuffer.pData + size_t(8 + 4 * i) * T, 4 * T};
    }
    // A block size of 0 from the host means one whole host page per delivery.
    int64_t llDelivery = J.dwBlockSize ? J.dwBlockSize : J.llHostPageBytes;
    if (llDelivery >= kDeliveryBufferCap) {
        DbgPrintf(1, "AP buffer size more than 50MB , need adjust.");
        // Takes the largest number of whole lines below the cap. With 7440 bytes per line,
        // 52428799 / 7440 is 7046 lines, or 52422240 bytes.
        llDelivery = (kDeliveryBufferCap - 1) / host.BytesPerLine * host.BytesPerLine;
        DbgPrintf(1, "Reallocate AP buffer size=%lld", static_cast<long long>(llDelivery));
        // Keeps later page calls from putting the host's larger block size back while the buffer
        // stays small.
        J.blFixedBlockSize = true;
        J.dwBlockSize = static_cast<uint32_t>(llDelivery);
    }
    try {
        AllocateBuffer(J.DeliveryBuffer, static_cast<uint32_t>(std::max<int64_t>(llDelivery, 1)));
    } catch (const std::bad_alloc&) {
        const bool blRawHost = dwHostHigh < 1 || dwHostHigh > 7;
        uint32_t dwSize = J.dwIOBlockUnit;
        if (blRawHost) {
            // A host that takes raw data is given whole lines, so the remainder of the block is
            // cut off.
            dwSize = J.dwIOBlockUnit / host.BytesPerLine * host.BytesPerLine;
            if (J.blJpegToRaw)
                dwSize &= ~15u;
        }
        DbgPrintf(1, "Allocate AP buffer fail!! , adjust AP read size = %d", static_cast<int>(dwSize));
        DbgPrintf(1, "AP buffer size=%d", static_cast<int>(dwSize));
        AllocateBuffer(J.DeliveryBuffer, std::max<uint32_t>(dwSize, 1));
        J.blFixedBlockSize = true;
        J.dwBlockSize = dwSize;
    }
    const uint32_t dwSixteenLines = 16 * dwLineBytes;
    // The buffer is a multiple of sixteen lines and larger than one transfer. With strips of
    // 119040 bytes and T = 262144, two strips fit into T and three are allocated, 357120 bytes; a
    // smaller T gets a single strip.
    J.dwJpegDecodeBufferSize = T >= dwSixteenLines && dwSixteenLines ? dwSixteenLines * (T / dwSixteenLines + 1)
                                                                      : dwSixteenLines;
    DbgPrintf(1, "Jpeg decode buffer size=%d", static_cast<int>(J.dwJpegDecodeBufferSize));
    // The work buffers of the stage threads the plan runs: the decoder's
    // strips (D), the encoder's (2D), the IR/UV split's sheet (3T).
    if (PlanRuns(&LxJobRecord::hJpegDecodeThread, J.dwThreadPlan))
        AllocateBuffer(J.DecodeBuffer[0], J.dwJpegDecodeBufferSize);
    if (PlanRuns(&LxJobRecord::hJpegEncodeThread, J.dwThreadPlan))
        AllocateBuffer(J.DecodeBuffer[1], 2 * J.dwJpegDecodeBufferSize);
    if (PlanRuns(&LxJobRecord::hDeIRUVThread, J.dwThreadPlan))
        AllocateBuffer(J.IRUVBuffer, 3 * T);

    // 20-21: pipes.
    const int64_t E = J.llPageSizeEstimate;
    // Allows 28 bytes for each full transfer and 590 more per page. E = 26000000 and T = 262144
    // give 99 transfers, hence 2772 + 590 bytes on top, and P = 26003362.
    int64_t P = E + (E / T) * 28 + 590;
    int64_t H = J.llHostPageBytes + J.llHostPageBytes / 2;
    if (E > kHugePage)
        P = H = kHugePage;
    int64_t M;
    if ((host.CtrlMode & 0x1) || J.blUnknownLength) {
        // In page mode or with an unknown length the pipes are not sized for a batch, only for the
        // larger of the two page sizes.
        M = std::max(P, H);
    } else {
        M = P * J.dwBatchScanPageRangeMax;
        DbgPrintf(1, " BatchScan - BatchScanCachePage = %d", static_cast<int>(J.dwBatchScanPageRangeMax));
        // An interleaved stream holds both sides in one pipe, so it needs twice the room.
        if (J.blDeMux)
            M *= 2;
        if (J.llBatchScanDisableThreshold < M)
            M = std::max(J.llBatchScanDisableThreshold, P);
    }
    CreatePipes(J, *pRow, P, H, M);
    // In this cache mode CacheSize is a number of pages, and it limits the front IO pipe.
    if (host.CacheMode == 1)
        J.pIO[0]->SetMaximumPageCount(host.CacheSize);
    if (J.blContinuous) {
        DbgPrintf(1, "Continuous scan reset variables");
        // StartPage does nothing in continuous mode, so the read state is reset here, once for the
        // job.
        LxResetReadState(item, false);
        J.Read.dwContinuousStage = 0;
    }

    // The collected image of the send mode goes to the device before the reads.
    if (item.blSendMode) {
        if (!io.Send(item.bSendInformation, sizeof item.bSendInformation, kDataTypeSendInfo))
            LxFailDevice(item);
        if (!item.SendBuffer.empty() &&
            !io.Send(item.SendBuffer.data(), static_cast<uint32_t>(item.SendBuffer.size()), LX_DATATYPE_IMAGE))
            LxFailDevice(item);
        // The swap gives the memory back and leaves the buffer empty, so the next job does not
        // send the same image again.
        std::vector<uint8_t>().swap(item.SendBuffer);
    }

    // 22: background event.
    DbgPrintf(1, "Reset background event");
    {
        std::lock_guard<std::mutex> lock(J.BackgroundMutex);
        // Must happen before the threads start, or an event left over from the last job could be
        // taken for a new one.
        J.blBackgroundEvent[0] = J.blBackgroundEvent[1] = false;
    }

    // 23: threads, the IO thread last.
    for (const StageThreadRow& t : kStageThreads) {
        if (!t.pfnNeeded(J.dwThreadPlan))
            continue;
        if (t.pszLog)
            DbgPrintf(1, "%s", t.pszLog);
        unsigned long dwId = 0;
        if (!CreateLxThread(&(J.*t.phThread), t.pfnEntry, &item, &dwId))
            LxFailItem(item, LX_ERR_FAILURE);
    }
    DbgPrintf(1, "Create IO thread");
    J.PageMode.Clear();
    // Lowered before the thread exists, since it may already run before CreateLxThread returns. If
    // the creation fails the flag goes up again, and EndJob then ends the waiting stages itself.
    J.blIOThreadEnded = false;
    unsigned long dwId = 0;
    if (!CreateLxThread(&J.hIOThread, IOThread, &item, &dwId)) {
        J.blIOThreadEnded = true;
        LxFailItem(item, LX_ERR_FAILURE);
    }
    // Raised only now that every thread exists; a second StartJob returns true at once while it is
    // set.
    J.blThreadsStarted = true;
    item.blJobRunning = true;
}

// Reads and drops the packets of a read pipe up to its release packet; a
// status or message on the way lands in the item. Returns that packet.
PipePacketHeader DrainToRelease(CScannerManagerScannerItem& item, CExtPipe& pipe, const char* pszSide,
                                bool* pblFailed, uint64_t* pqwDataBytes)
{
    LxJobRecord& J = item.Job;
    PipePacketHeader h{};
    for (;;) {
        // A failed read is answered with a made-up release packet marked as the end of the job.
        // The caller then sees no paper and stops instead of waiting for packets that cannot come.
        if (!pipe.Read(sizeof h, &h)) {
            item.lLastError = LX_ERR_FAILURE;
            *pblFailed = true;
            h = LxPacket(PIPE_PACKET_RELEASE, 0);
            h.blJobFinished = 1;
            return h;
        }
        DbgPrintf(1, " %sGet Packet type=%d ", pszSide, static_cast<int>(h.dwType));
        DbgPrintf(1, " %sGet Packet dwSize=%d ", pszSide, static_cast<int>(h.dwSize));
        DbgPrintf(1, " %sGet Packet bADFStatus=%d ", pszSide, h.bADFStatus);
        DbgPrintf(1, " %sGet Packet lStatusLong=%d ", pszSide, static_cast<int>(h.lStatusLong));
        DbgPrintf(1, " %sGet Packet lMessageStatusLong=%d ", pszSide, static_cast<int>(h.lMessageStatusLong));
        if (h.dwType == PIPE_PACKET_RELEASE)
            return h;
        if (h.dwType == PIPE_PACKET_DATA) {
            // A status makes the page fail, while a message is only noted; when a packet carries
            // both, the status counts.
            if (h.lStatusLong != 0) {
                DbgPrintf(1, "  EndPage ImagePacket before ReleaseUnit packet get status %d.", static_cast<int>(h.lStatusLong));
                item.lLastError = h.lStatusLong;
                *pblFailed = true;
            } else if (h.lMessageStatusLong != 0) {
                item.lLastStatus = h.lMessageStatusLong;
            }
            if (pqwDataBytes)
                *pqwDataBytes += h.dwSize;
        } else if (h.dwType == PIPE_PACKET_EOP) {
            // The page leaves the pipe here, so the pipe's page count must follow.
            pipe.DecreasePageCount();
        } else if (h.dwType == PIPE_PACKET_PAGE_INFO) {
            LXPipePageInformation info;
            if (h.dwSize == sizeof info && pipe.Read(sizeof info, &info)) {
                J.Read.PageInformation = info;
                // The payload has already been read. Falling through to the drop below would
                // swallow bytes of the next packet.
                continue;
            }
        }
        // Reading into null discards the payload, so that the next read starts at a header again.
        if (h.dwSize)
            pipe.Read(h.dwSize, nullptr);
    }
}

// Drops every packet of the read pipes up to the job-finished one. The rear
// read pipe of the separate flow carries payload only: as many bytes as the
// front data packets announce, in the same order.
void DrainToJobFinished(CScannerManagerScannerItem& item)
{
    LxJobRecord& J = item.Job;
    ReadScanWithdrawBuffer(item);
    // Non-null only for the separate flow. In the other flows the rear pipe has its own headers or
    // is not drained here.
    CExtPipe* pPayloadRear = J.pRead[1] && !J.blEOFFlow && !J.blQH740Flow && !J.blContinuousDuplex ? J.pRead[1]
                                                                                                     : nullptr;
    auto drain = [&](CExtPipe& pipe, CExtPipe* pRear) {
        for (;;) {
            PipePacketHeader h{};
            if (!pipe.Read(sizeof h, &h))
                return;
            if (h.dwSize)
                pipe.Read(h.dwSize, nullptr);
            // The rear bytes are dropped in step with the front ones, so that neither pipe fills
            // up and holds its writer while the other is read.
            if (pRear && h.dwType == PIPE_PACKET_DATA && h.dwSize)
                pRear->Read(h.dwSize, nullptr);
            // A release packet without the mark ends just a page, so the loop goes on past it.
            if (h.dwType == PIPE_PACKET_RELEASE && h.blJobFinished)
                return;
        }
    };
    drain(*J.pRead[0], pPayloadRear);
    // Here the rear pipe has its own release packets and is drained by itself, unless both slots
    // name the same pipe.
    if (J.pRead[1] && !pPayloadRear && J.pRead[1] != J.pRead[0] && (J.blEOFFlow || J.blQH740Flow))
        drain(*J.pRead[1], nullptr);
}

void SetEndingPage(LxJobRecord& J, uint32_t dwPage)
{
    std::lock_guard<std::mutex> lock(J.csCritical);
    J.dwEndingPage = dwPage;
}

} // namespace

// All other fields are zero: no payload, no status, no message and no end of job. Callers set what
// they need afterwards.
PipePacketHeader LxPacket(uint32_t dwType, uint8_t bADFStatus)
{
    PipePacketHeader h{};
    h.dwType = dwType;
    h.bADFStatus = bADFStatus;
    return h;
}

// The header's dwSize must be the exact length of the payload, since readers use it to find the
// next header. With size 0 the payload pointer is not looked at.
bool LxWritePacket(CExtPipe& pipe, const PipePacketHeader& header, const void* pPayload)
{
    if (header.dwSize == 0)
        return pipe.Write(sizeof header, &header);
    return pipe.Write(sizeof header, &header, header.dwSize, pPayload);
}

// Turns any exception of the job start into lLastError and false, so none reaches the caller. What
// was built by then stays in the job record until EndJob runs.
bool StartJob(CScannerManagerScannerItem& item)
{
    DbgPrintf(1, "=>StartJob()");
    LxJobRecord& J = item.Job;
    if (J.blThreadsStarted) {
        DbgPrintf(1, "<=StartJob() ret=%d", 1);
        return true;
    }
    bool ok = false;
    try {
        StartJobSteps(item);
        ok = true;
    } catch (const LxFailure& f) {
        // A failure with a code replaces the recorded error; code 0 keeps it. If none is recorded,
        // the status of the IO object is taken, and failing that LX_ERR_FAILURE, so a failed start
        // never leaves LX_OK.
        if (f.lCode != LX_OK)
            item.lLastError = f.lCode;
        if (item.lLastError == LX_OK)
            item.lLastError = item.pIoObject->GetObjStatus() != LX_OK ? item.pIoObject->GetObjStatus() : LX_ERR_FAILURE;
        DbgPrintf(1, "Get error code=%d", static_cast<int>(item.lLastError));
    } catch (const std::bad_alloc& e) {
        DbgPrintf(1, "memory allocation failed : %s", e.what());
        item.lLastError = LX_ERR_MEMORY;
    } catch (...) {
        item.lLastError = LX_ERR_GENERAL;
    }
    if (!ok) {
        J.blThreadsStarted = false;
        item.blJobRunning = false;
    }
    DbgPrintf(1, "<=StartJob() ret=%d", ok);
    return ok;
}

// Frames one page by one of three cases: a continuous job needs nothing, a rear page gets a new
// read state alone, and a front page also drops the last message, cancel and forward record.
bool StartPage(CScannerManagerScannerItem& item)
{
    DbgPrintf(1, "=>StartPage()");
    LxJobRecord& J = item.Job;
    if (J.blContinuous) {
        DbgPrintf(1, "Start Page Do nothing in continous mode");
    } else if (J.blRearPagePending) {
        DbgPrintf(1, "StartPage rear page do nothing");
        // The cancel flag and the forward record stay as they are, because this page belongs to
        // the same sheet and EndPage may still have to report the front page's multi-feed.
        LxResetReadState(item, true);
    } else {
        DbgPrintf(1, " StartPage (1) Reset variable");
        LxResetReadState(item, false);
        // The message of the last page is not this one's.
        item.lLastStatus = LX_OK;
        std::lock_guard<std::mutex> lock(J.csCritical);
        J.bCancel = 0;
        J.Forward = LxForwardRecord{};
    }
    if (LxDumping()) {
        // The page this call starts: its number is counted right after.
        for (int iSide : {LX_SIDE_FRONT, LX_SIDE_REAR}) {
            char szName[LX_DBG_PATH_MAX];
            LxDeliveryDumpName(item, iSide, item.dwPageCount + 1, szName);
            DeleteDebugRawFile(szName);
        }
    }
    return true;
}

namespace {

// The front page of a sheet ended with a multi-feed. Style 1 lets the front
// page succeed and fails the rear page; style 2 reports it on both pages and,
// when the host asked for the sheet to be ejected, releases the unit at once;
// style 0 ends the job with the front page (a status) or reports it at the
// page's stop (a message).
void ForwardDuplexMultiFeed(CScannerManagerScannerItem& item, const SCANPARAMETER_UNION& host, bool* pblFailed)
{
    // A multi-feed in lLastError is a status, which would end the job; one in lLastStatus is a
    // message. The first half of the function handles the status, the second the message.
    LxJobRecord& J = item.Job;
    const uint32_t dwStyle = item.pScanner->GetDuplexMultiFeedStyle();
    auto forward = [&](bool blMessage) {
        // The front page's paper status is saved because the rear EndPage puts it back before it
        // decides whether the job goes on.
        J.bFrontADFStatus = item.bPaperStatus;
        J.blRearPagePending = true;
        J.Forward = LxForwardRecord{true, blMessage, LX_ERR_MULTI_FEED};
    };
    if (item.lLastError == LX_ERR_MULTI_FEED) {
        if (dwStyle == 1) {
            DbgPrintf(1, "  duplex multi-feed: forward to rear page. (status)");
            forward(false);
            // The rear page reports it: the front page and the job go on.
            if (J.blEOFFlow) {
                DbgPrintf(1, "  EOF/QH740 duplex mode, reset status.");
                // Without this the rear EndPage would skip its wait for the release packet in the
                // rear pipe.
                J.blThreadsStarted = true;
            }
            // Moving the code from the error to the message keeps EndPage from ending the job
            // before the rear page has been delivered.
            item.lLastError = LX_OK;
            item.lLastStatus = LX_ERR_MULTI_FEED;
            *pblFailed = false;
        } else if (dwStyle == 2) {
            DbgPrintf(1, "  duplex multi-feed: set both page. (status)");
            DbgPrintf(1, "  set front page error as message. (status)");
            forward(false);
            item.lLastError = LX_OK;
            item.lLastStatus = LX_ERR_MULTI_FEED;
            // EndPage returns true for this page, yet StopScanWork still fails the host's call
            // because of this flag.
            J.blPendingError = true;
            *pblFailed = false;
            if ((host.ExtParam0 & 0x30) == 0x10 && item.pIoObject->IoLockStart()) {
                item.pIoObject->ReleaseUnit(2);
                item.pIoObject->IoLockEnd();
            }
        } else {
            *pblFailed = true;
        }
        return;
    }
    if (dwStyle == 1) {
        DbgPrintf(1, "  duplex multi-feed: forward to rear page. (message) Reset front page message.");
        forward(true);
        // The host sees a clean front page; the forward record brings the message back when the
        // rear page ends.
        item.lLastStatus = LX_OK;
    } else if (dwStyle == 2) {
        DbgPrintf(1, "  duplex multi-feed: forward to rear page. (message)");
        forward(true);
        J.blPendingError = true;
    } else {
        J.blPendingError = true;
    }
}

} // namespace

// Returns false when the page failed, and separately clears blJobRunning when no page is to
// follow; callers must look at both. The page's remaining packets are read first, because the
// release packet at their end carries the paper status and any late error.
bool EndPage(CScannerManagerScannerItem& item)
{
    DbgPrintf(1, "=>EndPage");
    LxJobRecord& J = item.Job;
    bool blFailed = false;
    bool blOver = false;
    bool blFrontPage = false;
    const bool blCancel = LxCancelled(J);
    SCANPARAMETER_UNION host;
    item.pScanner->GetAPScanParameter(&host);
    const bool blTwoSided = J.blDuplex && !J.blContinuousDuplex;

    if (J.blContinuous || (J.PageContinues.blContinues && !blCancel && item.lLastError == LX_OK)) {
        // The rear page of the last sheet is still to come.
        blOver = !((item.bPaperStatus & 1 || J.Read.blRearSide) && !LxCancelled(J) && item.lLastError == LX_OK);
        if (blOver)
            item.blJobRunning = false;
        DbgPrintf(1, "<=EndPage Ret=%d", 1);
        return true;
    }
    if (J.blEOFFlow || J.blQH740Flow)
        ++J.dwSheetCount;

    if (J.blRearPagePending) {
        DbgPrintf(1, "  EndPage rear page.");
        DbgPrintf(1, "  EndPage withdraw rear image data in pipe.");
        ReadScanWithdrawBuffer(item);
        // Only the EOF and QH740 flows have a release packet for the rear side, which then
        // overwrites this value. The other flows go by the front page's status.
        item.bPaperStatus = J.bFrontADFStatus;
        if ((J.blEOFFlow || J.blQH740Flow) && J.blThreadsStarted && J.pRead[1]) {
            DbgPrintf(1, "  (EOF/QH740 duplex mode) EndPage wait release unit packet.");
            SetEndingPage(J, J.blEOFFlow ? J.dwSheetCount.load() : item.dwPageCount.load());
            const PipePacketHeader h = DrainToRelease(item, *J.pRead[1], "(Rear) ", &blFailed, nullptr);
            if (h.lStatusLong != 0) {
                item.lLastError = h.lStatusLong;
                blFailed = true;
            } else if (h.lMessageStatusLong != 0) {
                item.lLastStatus = h.lMessageStatusLong;
            }
            item.bPaperStatus = h.bADFStatus;
            J.blThreadsStarted = !h.blJobFinished;
        } else if (blCancel) {
            DbgPrintf(1, "  Cancel in (rear) Page wait release unit.");
        }
        // A forwarded message lets the page succeed but marks the call as pending; a forwarded
        // status fails the page and so ends the job.
        if (J.Forward.blPending) {
            if (J.Forward.blMessage) {
                DbgPrintf(1, "  forward message(%d) in rear Page.", static_cast<int>(J.Forward.lCode));
                item.lLastStatus = J.Forward.lCode;
                J.blPendingError = true;
            } else {
                DbgPrintf(1, "  forward status(%d) in rear Page.", static_cast<int>(J.Forward.lCode));
                item.lLastError = J.Forward.lCode;
                blFailed = true;
            }
            // Cleared so that the multi-feed is reported once and not again on the next sheet.
            J.Forward = LxForwardRecord{};
        }
        J.blRearPagePending = false;
    } else if (J.blThreadsStarted) {
        blFrontPage = true;
        DbgPrintf(1, "  EndPage withdraw image data in pipe.");
        ReadScanWithdrawBuffer(item);
        DbgPrintf(1, "  EndPage wait release unit packet.");
        SetEndingPage(J, J.blEOFFlow ? J.dwSheetCount.load() : item.dwPageCount.load());
        // Front data the host did not take: in the separate flow its rear
        // bytes stay for the rear page, which then delivers the whole side.
        uint64_t qwSkipped = 0;
        const PipePacketHeader h = DrainToRelease(item, *J.pRead[0], "", &blFailed, &qwSkipped);
        if (blTwoSided && !J.blEOFFlow && !J.blQH740Flow)
            J.Read.qwFrontBytes += qwSkipped;
        if (h.lStatusLong != 0) {
            DbgPrintf(1, "  EndPage release unit packet get status %d.", static_cast<int>(h.lStatusLong));
            item.lLastError = h.lStatusLong;
            blFailed = true;
        } else if (h.lMessageStatusLong != 0) {
            DbgPrintf(1, "  EndPage release unit packet get message %d.", static_cast<int>(h.lMessageStatusLong));
            item.lLastStatus = h.lMessageStatusLong;
        }
        item.bPaperStatus = h.bADFStatus;
        if ((J.blEOFFlow || J.blQH740Flow) && J.pRead[1]) {
            if (blCancel)
                DbgPrintf(1, "  Cancel in (front) Page.");
            else if (blFailed || item.lLastError != LX_OK)
                DbgPrintf(1, "  Error in (front) Page.");
        }
        // In the QH740 flow the front pipe may announce the end of the job while the rear pipe
        // still holds its page. The flag therefore stays up, unless a cancel or failure means that
        // no rear page follows.
        J.blThreadsStarted = !h.blJobFinished || (J.blQH740Flow && !blCancel && !blFailed);
        if (blTwoSided && !blCancel && !blFailed) {
            // The next page call is for the rear side. The paper status waits here, as it must not
            // end the job while that side is outstanding.
            J.bFrontADFStatus = h.bADFStatus;
            J.blRearPagePending = true;
        }
    }

    // A multi-feed: a one-sided page reports it at its end; the front page of
    // a sheet hands it on to its rear page by the model's duplex style.
    if (item.lLastError == LX_ERR_MULTI_FEED || item.lLastStatus == LX_ERR_MULTI_FEED) {
        if (!blTwoSided) {
            DbgPrintf(1, "  simplex multi-feed (message)");
            J.blPendingError = true;
        } else if (blFrontPage && !blCancel) {
            // May clear blFailed and lLastError, so it has to run before the test for the end of
            // the job.
            ForwardDuplexMultiFeed(item, host, &blFailed);
        }
    }

    const uint32_t dwPages = J.blEOFFlow ? J.dwSheetCount.load() : item.dwPageCount.load();
    const uint32_t dwJobPages = host.JobPages;
    if (!J.blRearPagePending) {
        // A page limit of 0 means no limit; with JobPages = 10 the tenth page ends the job. The
        // host's and the device's limits are both tested, and the first one reached counts.
        blOver = !(item.bPaperStatus & 1) || LxCancelled(J) || item.lLastError != LX_OK || blFailed ||
                 (dwJobPages != 0 && dwPages == dwJobPages) ||
                 (J.DeviceParameter.JobPages != 0 && dwPages == J.DeviceParameter.JobPages);
    } else {
        // With a rear page pending, an empty feeder or a reached page limit must not end the job;
        // only a cancel or an error does.
        blOver = LxCancelled(J) || item.lLastError != LX_OK || blFailed;
    }
    if (blOver)
        item.blJobRunning = false;
    DbgPrintf(1, "<=EndPage Ret=%d", !blFailed);
    return !blFailed;
}

// Also runs after a StartJob that failed midway, so each step tolerates missing threads, pipes and
// buffers. The threads must have ended before the buffers, pipes and chains they use are freed.
// The result is false only when a continuous job's last packets bring an error.
bool EndJob(CScannerManagerScannerItem& item)
{
    DbgPrintf(1, "=>EndJob()");
    LxJobRecord& J = item.Job;
    bool ok = true;
    // A job ended while its IO thread still runs is cancelled: the thread is
    // woken when it waits between the pages of a page-mode job, and its
    // packets are read and dropped until it has ended, so that no pipe it
    // writes stays full.
    if (!J.blIOThreadEnded && J.blThreadsStarted && IsValidLxThread(&J.hIOThread) && !J.blContinuous) {
        {
            std::lock_guard<std::mutex> lock(J.csCritical);
            J.bCancel = 1;
        }
        // The cancel is set first, so the woken thread finds it instead of starting on another
        // page.
        if (J.PageMode.blArmed)
            WakePageModeIOThread(J.PageMode);
        if (J.pRead[0])
            DrainToJobFinished(item);
    }
    // Without an IO thread nothing ends the stages: the head of the chain gets
    // the job-finished packet the IO thread would have written.
    if (J.blIOThreadEnded && !IsValidLxThread(&J.hIOThread)) {
        PipePacketHeader h = LxPacket(PIPE_PACKET_RELEASE, 0);
        h.blJobFinished = 1;
        for (CExtPipe* p : J.pIO) {
            // A pipe that is also a read pipe has no stage behind it, so it needs no packet.
            if (p && p != J.pRead[0] && p != J.pRead[1])
                LxWritePacket(*p, h);
        }
    }
    if (J.blContinuous && !J.blIOThreadEnded && J.pRead[0]) {
        DbgPrintf(1, "  EndJob continuous scan withdraw image data in pipe.");
        ReadScanWithdrawBuffer(item);
        bool blFailed = false;
        const PipePacketHeader h = DrainToRelease(item, *J.pRead[0], "", &blFailed, nullptr);
        J.blThreadsStarted = false;
        // The release packet's status becomes the job's result, and replaces an earlier error even
        // when it is 0.
        item.lLastError = h.lStatusLong;
        ok = h.lStatusLong == 0 && !blFailed;
    }
    // The order follows the feeding side: the IO thread goes first. The test of each handle skips
    // threads that the plan did not need or that were never created.
    for (LXTHREAD LxJobRecord::*ph : {&LxJobRecord::hIOThread, &LxJobRecord::hDeIRUVThread,
                                      &LxJobRecord::hDeDuplexThread, &LxJobRecord::hJpegDecodeThread,
                                      &LxJobRecord::hJpegEncodeThread, &LxJobRecord::hImageProcessThread,
                                      &LxJobRecord::hAPReadThread}) {
        if (IsValidLxThread(&(J.*ph))) {
            WaitLxThread(&(J.*ph));
            DestroyLxThread(&(J.*ph));
        }
    }
    J.blIOThreadEnded = true;
    for (LxJobBuffer* p : {&J.JobBuffer, &J.IRUVBuffer, &J.DecodeBuffer[0], &J.DecodeBuffer[1], &J.DeliveryBuffer})
        FreeBuffer(*p);
    // These are windows into JobBuffer, already freed above, so they are only reset and not
    // deleted.
    for (int i = 0; i < 2; ++i)
        J.IOBuffer[i] = J.ImageBuffer[i] = LxJobBuffer{};
    J.blRearPagePending = false;
    J.blPageActive = false;
    item.dwPageCount = 0;
    J.dwSheetCount = 0;
    {
        std::lock_guard<std::mutex> lock(J.csCritical);
        J.bCancel = 0;
    }
    J.blFixedBlockSize = false;
    J.PageMode.Clear();
    // Several slots can name one pipe, so they are set to null here, and each pipe is deleted
    // exactly once through the list below.
    for (CExtPipe** pp : {&J.pIO[0], &J.pIO[1], &J.pDecodeIn[0], &J.pDecodeIn[1], &J.pDecodeOut[0], &J.pDecodeOut[1],
                          &J.pEncodeIn[0], &J.pEncodeIn[1], &J.pEncodeOut[0], &J.pEncodeOut[1], &J.pDuplexOut[0],
                          &J.pDuplexOut[1], &J.pIRUVOut, &J.pIROut, &J.pUVOut, &J.pProcessIn[0], &J.pProcessIn[1],
                          &J.pProcessOut[0], &J.pProcessOut[1], &J.pRead[0], &J.pRead[1]})
        *pp = nullptr;
    for (int i = 0; i < J.nPipeCount; ++i) {
        delete J.pPipeList[i];
        J.pPipeList[i] = nullptr;
    }
    J.nPipeCount = 0;
    for (CImageProcess*& c : J.pChain) {
        delete c;
        c = nullptr;
    }
    LxResetReadState(item, false);
    J.blThreadsStarted = false;
    item.blJobRunning = false;

    SCANPARAMETER_UNION host;
    item.pScanner->GetAPScanParameter(&host);
    // For these ExtParam0 bits StartJobSteps sets style 2, under which ForwardDuplexMultiFeed
    // releases the unit itself. The job then only finishes the read instead of releasing a second
    // time. blDuplex still holds the ended job's value here.
    const bool blKeepUnit = (host.ExtParam0 & 0x30) == 0x10 && J.blDuplex && !J.blContinuousDuplex &&
                            item.lLastError == LX_ERR_MULTI_FEED;
    if (blKeepUnit) {
        item.pIoObject->FinishReadImage();
    } else if (item.pIoObject->IoLockStart()) {
        item.pIoObject->ReleaseUnit(2);
        item.pIoObject->IoLockEnd();
    }
    DbgPrintf(1, "<=EndJob() ret=%d", ok);
    return ok;
}

// Takes csCritical itself, so it must not be called with that mutex held: std::mutex cannot be
// locked twice by one thread.
bool LxCancelled(LxJobRecord& job)
{
    std::lock_guard<std::mutex> lock(job.csCritical);
    return job.bCancel != 0;
}

// Only sets a flag, which other code polls through LxCancelled; nothing is stopped here. Before
// the first page has been counted the call has no effect.
void DoCancel(CScannerManagerScannerItem& item)
{
    DbgPrintf(1, "=> DoCancel");
    LxJobRecord& J = item.Job;
    {
        std::lock_guard<std::mutex> lock(J.csCritical);
        if (item.dwPageCount != 0)
            J.bCancel = 1;
    }
    DbgPrintf(1, "<= DoCancel ");
}

// A handshake in two waits: first until the IO thread waits, then until it acknowledges the go.
// Both share one deadline of 60 seconds, after which the result is false. A thread that has
// finished counts as success, as there is nothing left to wake.
bool WakePageModeIOThread(LxPageModeEvent& event)
{
    using namespace std::chrono;
    // Long enough for any page the device still has to finish.
    const auto deadline = steady_clock::now() + seconds(60);
    std::unique_lock<std::mutex> lock(event.Mutex);
    // The flags are tested again after each wakeup, so a spurious one does no harm, and the wait
    // of 100 ms bounds the delay if a notification is missed.
    while (!event.blIOWaiting && !event.blIOFinished) {
        if (event.Condition.wait_for(lock, milliseconds(100)) == std::cv_status::timeout &&
            steady_clock::now() > deadline)
            return false;
    }
    if (event.blIOFinished && !event.blIOWaiting)
        return true;
    // Cleared by the waker, so that the next call cannot mistake this wait for a new one.
    event.blIOWaiting = 0;
    event.blGo = true;
    event.Condition.notify_all();
    // The caller goes on only once the thread has taken the go, or has ended meanwhile.
    while (!event.blIOAcknowledged && !event.blIOFinished) {
        if (event.Condition.wait_for(lock, milliseconds(100)) == std::cv_status::timeout &&
            steady_clock::now() > deadline)
            return false;
    }
    event.blIOAcknowledged = 0;
    return true;
}
