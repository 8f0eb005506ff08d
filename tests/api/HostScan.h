// A host that scans pages through the job exports and keeps what its
// callback was given. It takes the four exports as function pointers, so that
// the same host runs in the test's process and through dlopen.
#pragma once

#include "scan/LXPipePacket.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// Bytes that differ from page to page and from side to side.
inline std::vector<uint8_t> PagePattern(size_t n, uint32_t dwSeed)
{
    std::vector<uint8_t> b(n);
    uint32_t x = dwSeed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

struct JobExports {
    long (*StartJob)(uint32_t, uint32_t*);
    long (*StartScan)(uint32_t, uint32_t*, ScanDataCallback, uint32_t);
    long (*StopScan)(uint32_t, uint32_t*, long);
    long (*StopJob)(uint32_t, uint32_t*);
};

// One callback as the host saw it.
struct ScanCall {
    uint32_t dwSize;
    int64_t lLines;
    int64_t lPixels;
    std::vector<int64_t> codes;   // the status list's filled slots
};

struct HostPage {
    long lStart = 0;
    long lStop = 0;
    std::vector<uint8_t> bytes;   // the data of every call, in order
    std::vector<ScanCall> calls;
    bool blEnded = false;         // a call ended the page (end mark, error or the host's stop)

    // Codes of the page's last call.
    std::vector<int64_t> LastCodes() const { return calls.empty() ? std::vector<int64_t>{} : calls.back().codes; }
};

class HostScan {
public:
    // First member: the callback finds its host through the handle pointer.
    uint32_t dwHandle = 0;

    HostScan(const JobExports& exports, uint32_t dwCtrl, uint32_t dwHandleValue)
        : dwHandle(dwHandleValue), m_exports(exports), m_dwCtrl(dwCtrl)
    {
    }
    HostScan(const HostScan&) = delete;
    HostScan& operator=(const HostScan&) = delete;

    // Decides the callback's result from the call and its number in the page.
    std::function<long(const ScanCall&, size_t)> decide;
    // Called on the delivery thread inside the callback, after decide.
    std::function<void()> inCallback;
    // Stops each page with this control code.
    long lStopCode = 0;

    long StartJob() { return m_exports.StartJob(m_dwCtrl, &dwHandle); }
    long StopJob() { return m_exports.StopJob(m_dwCtrl, &dwHandle); }

    // LXStartScan, wait until the page has ended (or the time is up), LXStopScan.
    HostPage ScanPage(uint32_t dwBlockSize, std::chrono::milliseconds wait = std::chrono::seconds(30))
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_page = HostPage{};
        }
        HostPage out;
        out.lStart = m_exports.StartScan(m_dwCtrl, &dwHandle, &HostScan::Callback, dwBlockSize);
        if (out.lStart == 0) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cond.wait_for(lock, wait, [&] { return m_page.blEnded; });
        }
        out.lStop = m_exports.StopScan(m_dwCtrl, &dwHandle, lStopCode);
        std::lock_guard<std::mutex> lock(m_mutex);
        HostPage page = std::move(m_page);
        page.lStart = out.lStart;
        page.lStop = out.lStop;
        return page;
    }

    static bool IsEndCode(int64_t c) { return c == -2022 || c == -2038 || c == -2045; }

private:
    static long Callback(uint32_t, uint32_t* pHandle, uint8_t* pData, uint32_t dwSize, int64_t lLines, int64_t lPixels,
                         STATUSLIST* pList)
    {
        HostScan& host = *reinterpret_cast<HostScan*>(pHandle);
        ScanCall call{dwSize, lLines, lPixels, {}};
        for (int64_t c : pList->lCode) {
            if (c != 0)
                call.codes.push_back(c);
        }
        long lRet = 0;
        size_t nIndex;
        {
            std::lock_guard<std::mutex> lock(host.m_mutex);
            nIndex = host.m_page.calls.size();
        }
        if (host.decide)
            lRet = host.decide(call, nIndex);
        if (host.inCallback)
            host.inCallback();
        std::lock_guard<std::mutex> lock(host.m_mutex);
        HostPage& page = host.m_page;
        // Error calls carry no data whatever their size says.
        if (pData && dwSize != 0 && dwSize != UINT32_MAX)
            page.bytes.insert(page.bytes.end(), pData, pData + dwSize);
        bool blEnd = lRet != 0 || dwSize == 0 || dwSize == UINT32_MAX;
        for (int64_t c : call.codes)
            blEnd = blEnd || IsEndCode(c);
        page.calls.push_back(std::move(call));
        if (blEnd) {
            page.blEnded = true;
            host.m_cond.notify_all();
        }
        return lRet;
    }

    JobExports m_exports;
    uint32_t m_dwCtrl;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    HostPage m_page;
};
