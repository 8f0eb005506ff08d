// Whole jobs through the job exports for the job benchmarks: the driver, one
// simulated scanner on the direct link whose feeder never empties, an open
// device and a started job, pages scanned to a callback that only counts.
#pragma once

#include "TransportBench.h"

#include "SimPreparation.h"
#include "SimScannerProfile.h"
#include "support/JobParameter.h"
#include "support/TestDir.h"

#include "core/CDeviceDescription.h"
#include "core/CExtPipe.h"
#include "core/CScannerManager.h"
#include "core/CScannerManagerScannerItem.h"
#include "core/lxapi.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

// The memory a running job holds in its pipes, by the pipes' own accounting:
// what they hold now and the most the job's memory plan lets them hold (a
// pipe is a ring of at least two blocks).
struct BenchJobMemory {
    int64_t llPipes = 0;
    int64_t llPlan = 0;
};

// What one page gave the host.
struct BenchPage {
    bool blOk = false;                  // the page ended and its stop returned 0
    uint64_t qwBytes = 0;
    double dFirstCallbackSeconds = 0;   // from the page call to its first data
};

class BenchJob {
public:
    // The scanner of the default profile with its preparation unit, not yet on the link:
    // the benchmark sets what its job needs on Device(), then calls Start.
    BenchJob()
    {
        setenv("HOME", m_home.path().c_str(), 1);
        static const LxDirectLinkWaits waits = {3000, 5000, 0};
        LxSeamSetDirectLinkWaits(&waits);
        const auto& row = DeviceConfigurationArray[0].Ids.Usb;
        m_device.SetIds(row.wVendorID, row.wProductID, "BENCH01");
        lxsim::SimScannerProfile().ApplyTo(m_device);
        m_device.SetLogging(false);
        m_device.AttachUnit(std::make_shared<lxsim::SimPreparation>());
    }
    ~BenchJob()
    {
        LXStopJob(kBenchCtrlID, &m_dwHandle);
        LXTerminateDriver(kBenchCtrlID);
        m_server.Stop();
        LxSeamSetDirectLinkWaits(nullptr);
    }
    BenchJob(const BenchJob&) = delete;
    BenchJob& operator=(const BenchJob&) = delete;

    lxsim::SimDevice& Device() { return m_device; }

    // The running job's record: its block size, pipes and buffers.
    const LxJobRecord& Job() const { return pManager->GetTargetScannerItem(m_dwHandle)->Job; }

    BenchJobMemory Memory() const
    {
        BenchJobMemory m;
        const LxJobRecord& J = Job();
        for (int i = 0; i < J.nPipeCount; ++i) {
            const CExtPipe::Usage u = J.pPipeList[i]->GetUsage();
            m.llPipes += u.llTotal;
            m.llPlan += std::max(u.llMaximum, 2 * EXTPIPE_BLOCK_SIZE);
        }
        return m;
    }

    // Serves the page for every sheet, opens the device and starts a job of the parameters.
    bool Start(std::shared_ptr<lxsim::SimPage> page, const SCANPARAMETER_UNION& param)
    {
        m_device.SetPageSource([page](uint32_t) { return page; }, UINT32_MAX);
        m_server.SetLogging(false);
        m_server.Start();
        lxsim::WriteKTNDeviceFile(m_home.path(), m_device, m_server.Port());
        LXInitializeDriver(kBenchCtrlID);
        LXInitializeDevice(kBenchCtrlID, nullptr, &m_dwHandle);
        return LXSetParameter(kBenchCtrlID, &m_dwHandle, &param) == 0 && LXStartJob(kBenchCtrlID, &m_dwHandle) == 0;
    }

    // One page from the page call to its stop.
    BenchPage ScanPage(uint32_t dwBlock = 4u << 20)
    {
        Sink sink;
        sink.dwHandle = m_dwHandle;
        BenchPage out;
        const auto start = std::chrono::steady_clock::now();
        if (LXStartScan(kBenchCtrlID, &sink.dwHandle, &OnData, dwBlock) != 0)
            return out;
        {
            std::unique_lock<std::mutex> lock(sink.mutex);
            sink.cond.wait_for(lock, std::chrono::seconds(60), [&] { return sink.blEnded; });
        }
        out.blOk = LXStopScan(kBenchCtrlID, &sink.dwHandle, 0) == 0 && sink.blEnded;
        out.qwBytes = sink.qwBytes;
        out.dFirstCallbackSeconds = std::chrono::duration<double>(sink.first - start).count();
        return out;
    }

private:
    // Counts what the callback gets and tells the host when the page has ended.
    struct Sink {
        uint32_t dwHandle = 0;   // first member: the callback finds the sink through the handle pointer
        std::mutex mutex;
        std::condition_variable cond;
        bool blEnded = false;
        uint64_t qwBytes = 0;
        std::chrono::steady_clock::time_point first{};
    };

    static long OnData(uint32_t, uint32_t* pHandle, uint8_t*, uint32_t dwSize, int64_t, int64_t, STATUSLIST* pList)
    {
        Sink& sink = *reinterpret_cast<Sink*>(pHandle);
        bool blEnd = false;
        for (int64_t c : pList->lCode)
            blEnd = blEnd || c == -2022 || (c != 0 && (dwSize == 0 || dwSize == UINT32_MAX));
        std::lock_guard<std::mutex> lock(sink.mutex);
        if (sink.qwBytes == 0)
            sink.first = std::chrono::steady_clock::now();
        if (dwSize != UINT32_MAX)
            sink.qwBytes += dwSize;
        if (blEnd) {
            sink.blEnded = true;
            sink.cond.notify_all();
        }
        return 0;
    }

    TestDir m_home;
    lxsim::SimDevice m_device;
    lxsim::SimDirectLinkServer m_server{m_device};
    uint32_t m_dwHandle = 0;
};
