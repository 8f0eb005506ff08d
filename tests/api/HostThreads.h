// Host threads that call the driver at once, as a multi-threaded host may.
#pragma once

#include "SimDevice.h"

#include "core/lxapi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

// Runs body(i) on n threads that all start together.
inline void RunTogether(int n, const std::function<void(int)>& body)
{
    std::atomic<int> waiting{n};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            body(i);
        });
    for (std::thread& t : threads)
        t.join();
}

// The device's wire log is a run of whole exchanges, each command followed by
// its own data-in and status: no exchange began before the one before it ended.
inline void ExpectWholeSenseExchanges(const lxsim::SimDevice& device, size_t nExchanges)
{
    using K = lxsim::SimLogEntry;
    const std::vector<K> log = device.Log();
    ASSERT_EQ(log.size(), 3 * nExchanges);
    for (size_t i = 0; i < log.size(); i += 3) {
        SCOPED_TRACE(i / 3);
        ASSERT_EQ(log[i].kind, K::Command);
        EXPECT_EQ(log[i].bytes.at(0), 0xE3);
        ASSERT_EQ(log[i + 1].kind, K::DataIn);
        EXPECT_EQ(log[i + 1].dwLength, 44u);
        ASSERT_EQ(log[i + 2].kind, K::Status);
    }
}

// Eight host threads ask one open device for its status and its abilities:
// every call succeeds and the device sees the exchanges one after the other.
template <class Driver>
void ExpectOneHandleServesEightThreads(Driver& d, lxsim::SimDevice& device, uint32_t dwCtrl, uint32_t dwHandle)
{
    constexpr int kThreads = 8;
    constexpr int kCalls = 25;
    device.ClearLog();
    std::atomic<int> failures{0};
    RunTogether(kThreads, [&](int) {
        for (int i = 0; i < kCalls; ++i) {
            uint32_t h = dwHandle;
            if (d.DeviceStatus(dwCtrl, &h, nullptr) != 0)
                ++failures;
            SCANNERDEVICEABILITY_UNION* pAbility = nullptr;
            if (d.GetDeviceAbility(dwCtrl, &h, &pAbility) != 0 || !pAbility) {
                ++failures;
                continue;
            }
            for (char* p : {pAbility->pszInquiryText[0], pAbility->pszInquiryText[1], pAbility->pszInquiryText[2],
                            pAbility->pszInterface, pAbility->pszInterfaceSpeed})
                d.MemFree(dwCtrl, p);
            d.MemFree(dwCtrl, pAbility);
        }
    });
    EXPECT_EQ(failures.load(), 0);
    ExpectWholeSenseExchanges(device, kThreads * kCalls);
}
