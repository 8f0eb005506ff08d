// The direct-link front end of the device model: a TCP server on 127.0.0.1
// that greets, answers the descriptor requests of enumeration and carries the
// command exchange in requests with a 52-byte header.
#pragma once

#include "SimDevice.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lxsim {

// A request header as the server received it, in host order.
struct SimRequest {
    uint32_t dwCommand, dwSeqNum, dwDevId, dwDirection, dwEndpoint;
    uint16_t wFlags, wReserved;
    uint32_t dwConstant, dwLength;
    uint32_t dwReserved[3];
    uint8_t bSetup[8];
};

enum class SimReplyFault { None, WrongSeqNum, WrongCommand };

class SimDirectLinkServer {
public:
    explicit SimDirectLinkServer(SimDevice& device);
    ~SimDirectLinkServer();
    SimDirectLinkServer(const SimDirectLinkServer&) = delete;
    SimDirectLinkServer& operator=(const SimDirectLinkServer&) = delete;

    // Binds 127.0.0.1 on a port the system picks and serves on a thread.
    bool Start();
    void Stop();
    uint16_t Port() const { return m_wPort; }

    // The greeting: empty sends "%x&%x&%s" from the device's ids and serial.
    void SetGreeting(const std::string& greeting) { Set(m_greeting, greeting); }
    // Accepts connections but never greets.
    void SetSilent(bool blSilent) { Set(m_silent, blSilent); }
    // Sends reply data and takes request data in segments of at most that
    // many bytes, each after a short pause, as a slow peer would; 0: at once.
    void SetTrickle(uint32_t dwSegment) { Set(m_trickle, dwSegment); }
    // The next reply header answers with a wrong field.
    void InjectReplyFault(SimReplyFault fault) { Set(m_replyFault, fault); }
    void SetLogging(bool blOn) { Set(m_logging, blOn); }

    std::vector<SimRequest> Requests() const;
    void ClearRequests();
    int Connections() const { return m_connections.load(); }

private:
    // Settings change while the server thread runs: under the lock.
    template <class T>
    void Set(T& field, const T& value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        field = value;
    }
    void Run();
    void Serve(int fd);
    bool ServeRequest(int fd, const SimRequest& r);
    bool ReadHeader(int fd, uint8_t* pHeader);
    bool ReadFull(int fd, void* p, size_t n);
    bool ReadPayload(int fd, uint8_t* p, uint32_t dwLength);
    bool WriteFull(int fd, const void* p, size_t n);
    bool Reply(int fd, const SimRequest& r, const uint8_t* pData, uint32_t dwLength, uint32_t dwHeaderLength);

    SimDevice& m_device;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    uint16_t m_wPort = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    // Bytes received past a request header; the server thread's own.
    static constexpr size_t kHeaderSize = 52;
    uint8_t m_ahead[kHeaderSize + 12];
    size_t m_aheadPos = 0;
    size_t m_aheadEnd = 0;
    mutable std::mutex m_mutex;   // guards everything below
    int m_conn = -1;
    std::string m_greeting;
    bool m_silent = false;
    uint32_t m_trickle = 0;
    bool m_logging = true;
    SimReplyFault m_replyFault = SimReplyFault::None;
    std::vector<SimRequest> m_requests;
    Block m_buffer;
};

} // namespace lxsim
