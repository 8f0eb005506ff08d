// The relay-service front end of the device model: the local service that
// owns a scanner, met through two System V message queues (keys from the
// device file's path with 77 for requests and 78 for replies) and five POSIX
// shared-memory windows. It creates them (0600) and removes them when it ends.
#pragma once

#include "SimDevice.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lxsim {

// A request as the relay took it.
struct SimRelayRequest {
    long lType;
    uint8_t bWait;        // text byte 0
    uint32_t dwLength;    // text bytes 8-11
};

enum class SimRelayFaultKind {
    Pending,   // answers "pending" (0x40000000) instead of serving
    Silent,    // takes the request and never answers it; every later request too
    Length,    // answers done with dwValue as its length: a data-in shorter than asked
               // serves that much of the device's data, any other leaves the device untouched
    Status,    // answers with the status dwValue
    Exit,      // ends the relay (its objects removed) instead of answering
};

// Applies dwTimes times to the requests of lType (0: any) after dwSkip of them.
struct SimRelayFault {
    SimRelayFaultKind kind = SimRelayFaultKind::Pending;
    long lType = 0;
    uint32_t dwSkip = 0;
    uint32_t dwTimes = 1;
    uint32_t dwValue = 0;
};

class SimRelay {
public:
    static constexpr int kWindows = 5;
    // The shared-memory objects, without the name prefix, and their sizes.
    static const char* const kWindowNames[kWindows];
    static const uint32_t kWindowSizes[kWindows];

    SimRelay(SimDevice& device, std::string deviceFile, std::string namePrefix);
    ~SimRelay();
    SimRelay(const SimRelay&) = delete;
    SimRelay& operator=(const SimRelay&) = delete;

    // Makes the queues and windows (replacing stale ones), then serves on a thread.
    bool Start();
    // Ends serving and removes the queues and windows.
    void Stop();
    // The same in parts, for a program that serves on its own thread: Serve
    // returns after RequestStop (from any thread) or an Exit fault.
    bool Create();
    void Serve();
    void RequestStop();
    void Remove();

    // A window made again (after a test removed it) or removed.
    bool CreateWindow(int i);
    void RemoveWindow(int i);
    std::string WindowName(int i) const { return m_prefix + kWindowNames[i]; }
    int RequestQueue() const { return m_request; }
    int ReplyQueue() const { return m_reply; }

    void InjectFault(const SimRelayFault& fault);
    // An interrupt request is answered once the device has a button report
    // and this long has passed since the request came.
    void SetButtonDelay(std::chrono::milliseconds delay);
    // Before each command the page is added again while fewer than two are left.
    void SetEndlessPage(std::shared_ptr<const SimPage> page);
    // Writes "SILENT" to this descriptor when a Silent fault first applies.
    void SetSilentNotice(int fd) { m_silentNotice = fd; }

    std::vector<SimRelayRequest> Requests() const;
    void ClearRequests();

    // Removes what a relay of that device file and prefix left behind.
    static void RemoveObjects(const std::string& deviceFile, const std::string& prefix);

private:
    struct Window {
        int fd = -1;
        uint8_t* p = nullptr;
    };
    struct Pending {
        SimRelayRequest request;
        std::chrono::steady_clock::time_point since;
    };

    // False when none is waiting (errno ENOMSG) or the queue is gone.
    bool TakeRequest(bool blWait, long* plType, uint8_t* pText);
    bool Handle(long lType, const uint8_t* pText);
    bool Reply(long lType, uint32_t dwStatus, uint32_t dwLength);
    void ServeBulkIn(uint32_t dwAsk, uint32_t* pdwStatus, uint32_t* pdwLength);
    bool AnswerInterrupt();
    bool NextFault(long lType, SimRelayFault* pFault);

    SimDevice& m_device;
    std::string m_deviceFile;
    std::string m_prefix;
    // Read by RequestStop from other threads while an Exit fault removes them.
    std::atomic<int> m_request{-1};
    std::atomic<int> m_reply{-1};
    Window m_windows[kWindows];
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_silent{false};
    int m_silentNotice = -1;
    bool m_havePending = false;
    Pending m_pending{};
    mutable std::mutex m_mutex;   // guards everything below
    std::deque<SimRelayFault> m_faults;
    std::chrono::milliseconds m_buttonDelay{0};
    std::shared_ptr<const SimPage> m_endless;
    std::vector<SimRelayRequest> m_requests;
};

} // namespace lxsim
