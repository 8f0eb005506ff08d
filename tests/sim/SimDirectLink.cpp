/*
 * Carries the device model's exchange over loopback TCP, one connection at a time. Start opens the
 * listening socket and a wake pipe and spawns the thread; Run accepts a connection and hands it to
 * Serve, which greets and then loops through ReadHeader, Decode, ServeRequest and Reply. A failed
 * read, write or request ends that connection, and Run goes back to accepting. Settings, the
 * request log and m_conn are shared with the callers' threads under m_mutex, while the read-ahead
 * and m_buffer are used by the server thread alone.
 */
#include "SimDirectLink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace lxsim {

namespace {

constexpr uint32_t kMaxPayload = 256u << 20;

uint32_t Be32(const uint8_t* p)
{
    // Cast before shifting: a byte of 0x80 or more, promoted to int and shifted by 24, would run
    // into the sign bit. Bytes 00 00 02 00 give 512.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

SimRequest Decode(const uint8_t* b)
{
    SimRequest r;
    r.dwCommand = Be32(b);
    r.dwSeqNum = Be32(b + 4);
    r.dwDevId = Be32(b + 8);
    r.dwDirection = Be32(b + 12);
    r.dwEndpoint = Be32(b + 16);
    r.wFlags = static_cast<uint16_t>(b[20] << 8 | b[21]);
    r.wReserved = static_cast<uint16_t>(b[22] << 8 | b[23]);
    r.dwConstant = Be32(b + 24);
    r.dwLength = Be32(b + 28);
    // Three words from offset 32 end at 44, where the 8 setup bytes start; those end at 52, the
    // header size.
    for (int i = 0; i < 3; ++i)
        r.dwReserved[i] = Be32(b + 32 + 4 * i);
    std::memcpy(r.bSetup, b + 44, 8);
    return r;
}

// What has come, up to n bytes; 0 when the peer closed, <0 on an error.
ssize_t ReceiveSome(int fd, void* p, size_t n)
{
    ssize_t r;
    do
        r = recv(fd, p, n, 0);
    while (r < 0 && errno == EINTR);
    return r;
}

} // namespace

// Keeps a reference, so the device must outlive the server, whose thread calls it until Stop has
// joined.
SimDirectLinkServer::SimDirectLinkServer(SimDevice& device) : m_device(device) {}

SimDirectLinkServer::~SimDirectLinkServer()
{
    // Destroying a std::thread that is still joinable ends the program, so the thread is joined
    // here at the latest.
    Stop();
}

// Must not be called again before Stop: assigning over a joinable std::thread ends the program.
bool SimDirectLinkServer::Start()
{
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return false;
    const int on = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port was left 0, so bind picks a free one and getsockname tells which. pipe2 comes last,
    // so a failure anywhere in the chain leaves only the listening socket to close.
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listen, 8) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || pipe2(m_wake, O_CLOEXEC) != 0) {
        close(m_listen);
        m_listen = -1;
        return false;
    }
    m_wPort = ntohs(addr.sin_port);
    // Cleared before the thread exists, so that a Start after a Stop does not end at once.
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void SimDirectLinkServer::Stop()
{
    // Makes a second Stop, or one without a successful Start, do nothing.
    if (!m_thread.joinable())
        return;
    m_stop = true;
    const char c = 0;
    (void)!write(m_wake[1], &c, 1);
    {
        // m_stop is already set here. If Run has stored its connection, it is shut down now; if
        // not, Run takes the lock later, sees m_stop and shuts it down itself. Either way a
        // blocked recv or send returns.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_conn >= 0)
            shutdown(m_conn, SHUT_RDWR);
    }
    // The descriptors are closed only after the join, since Run polls them until it ends.
    m_thread.join();
    close(m_listen);
    close(m_wake[0]);
    close(m_wake[1]);
    m_listen = m_wake[0] = m_wake[1] = -1;
}






std::vector<SimRequest> SimDirectLinkServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void SimDirectLinkServer::ClearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

void SimDirectLinkServer::Run()
{
    while (!m_stop) {
        pollfd pfd[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(pfd, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (pfd[1].revents || m_stop)
            return;
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_connections;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_conn = fd;
            if (m_stop)
                shutdown(fd, SHUT_RDWR);
        }
        Serve(fd);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Forgotten before the close: the system may reuse the number at once, and Stop would
            // then shut down a foreign descriptor.
            m_conn = -1;
        }
        close(fd);
    }
}

// A request header, and what has already come behind it (the 12 bytes of a
// command request) kept for the payload: a command then takes one receive.
bool SimDirectLinkServer::ReadHeader(int fd, uint8_t* pHeader)
{
    // What is left moves to the front first. Fewer than 52 of the 64 bytes are then in use, so
    // recv is always asked for at least 13; asked for 0 it would return 0, which reads as a closed
    // peer. If 64 bytes come at once, 52 go out as the header and 12 stay for ReadFull.
    while (m_aheadEnd - m_aheadPos < kHeaderSize) {
        std::memmove(m_ahead, m_ahead + m_aheadPos, m_aheadEnd - m_aheadPos);
        m_aheadEnd -= m_aheadPos;
        m_aheadPos = 0;
        const ssize_t r = ReceiveSome(fd, m_ahead + m_aheadEnd, sizeof m_ahead - m_aheadEnd);
        if (r <= 0)
            return false;
        m_aheadEnd += static_cast<size_t>(r);
    }
    std::memcpy(pHeader, m_ahead + m_aheadPos, kHeaderSize);
    m_aheadPos += kHeaderSize;
    return true;
}

// Blocking reads: Stop shuts the connection down to end them.
bool SimDirectLinkServer::ReadFull(int fd, void* p, size_t n)
{
    uint8_t* b = static_cast<uint8_t*>(p);
    // Bytes read ahead come before those still in the socket, so they are used up first. For a
    // payload of 100 with 12 ahead, 88 are received straight into the target.
    const size_t nAhead = std::min(n, m_aheadEnd - m_aheadPos);
    if (nAhead) {
        std::memcpy(b, m_ahead + m_aheadPos, nAhead);
        m_aheadPos += nAhead;
        b += nAhead;
        n -= nAhead;
    }
    while (n > 0) {
        const ssize_t r = ReceiveSome(fd, b, n);
        if (r <= 0)
            return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool SimDirectLinkServer::WriteFull(int fd, const void* p, size_t n)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would by
        // default kill the whole process.
        const ssize_t r = send(fd, b, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// With a trickle set the payload is taken slowly, so that the sender's buffers fill.
bool SimDirectLinkServer::ReadPayload(int fd, uint8_t* p, uint32_t dwLength)
{
    uint32_t dwSegment;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dwSegment = m_trickle;
    }
    if (dwSegment == 0)
        return ReadFull(fd, p, dwLength);
    // With segments of 512, a payload of 1200 is taken as 512, 512 and 176.
    for (uint32_t pos = 0; pos < dwLength; pos += dwSegment) {
        usleep(1000);
        if (!ReadFull(fd, p + pos, std::min(dwSegment, dwLength - pos)))
            return false;
    }
    return true;
}

void SimDirectLinkServer::Serve(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Room for a whole reply of the largest piece, so that a reply goes out in one call.
    const int sndbuf = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    std::string greeting;
    bool blSilent;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        greeting = m_greeting;
        blSilent = m_silent;
    }
    if (greeting.empty()) {
        char sz[160];
        // The ids are in hex without leading zeros: 0x1234, 0x5 and serial A1 give "1234&5&A1".
        std::snprintf(sz, sizeof sz, "%x&%x&%s", m_device.VendorID(), m_device.ProductID(),
                      m_device.Serial().c_str());
        greeting = sz;
    }
    if (!blSilent && !WriteFull(fd, greeting.data(), greeting.size()))
        return;
    // Drops what the last connection left behind, which would otherwise be taken for the start of
    // this one's first header.
    m_aheadPos = m_aheadEnd = 0;
    uint8_t raw[kHeaderSize];
    while (!m_stop && ReadHeader(fd, raw)) {
        const SimRequest r = Decode(raw);
        {
            // Logged before it is served, so a request that is refused and ends the connection is
            // in the log too.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_logging)
                m_requests.push_back(r);
        }
        if (!ServeRequest(fd, r))
            return;
    }
}

bool SimDirectLinkServer::Reply(int fd, const SimRequest& r, const uint8_t* pData, uint32_t dwLength,
                                uint32_t dwHeaderLength)
{
    SimReplyFault fault;
    uint32_t dwTrickle;
    {
        // The fault is taken and cleared in one step, so it spoils exactly one reply, whatever
        // request that answers.
        std::lock_guard<std::mutex> lock(m_mutex);
        fault = m_replyFault;
        m_replyFault = SimReplyFault::None;
        dwTrickle = m_trickle;
    }
    uint8_t h[52] = {};
    PutBe32(h, fault == SimReplyFault::WrongCommand ? 7 : 3);
    PutBe32(h + 4, fault == SimReplyFault::WrongSeqNum ? r.dwSeqNum + 1 : r.dwSeqNum);
    PutBe32(h + 8, r.dwDevId);
    PutBe32(h + 12, r.dwDirection);
    PutBe32(h + 16, r.dwEndpoint);
    // The announced length is separate from dwLength, the bytes really sent. They differ when data
    // sent by the host is acknowledged without a payload, and when a fault cuts the data short.
    PutBe32(h + 28, dwHeaderLength);
    if (dwTrickle == 0) {
        iovec iov[2] = {{h, sizeof h}, {const_cast<uint8_t*>(pData), dwLength}};
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = dwLength ? 2 : 1;
        size_t total = sizeof h + dwLength;
        const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0)
            return false;
        // Finish what one call did not take.
        size_t done = static_cast<size_t>(n);
        // Example with 100 data bytes: if 20 were taken, the other 32 header bytes go out here and
        // all the data follows; if 80 were taken, the header is done and 28 data bytes with it,
        // leaving 72.
        if (done < sizeof h && !WriteFull(fd, h + done, sizeof h - done))
            return false;
        const size_t dataDone = done > sizeof h ? done - sizeof h : 0;
        return done >= total || WriteFull(fd, pData + dataDone, dwLength - dataDone);
    }
    if (!WriteFull(fd, h, sizeof h))
        return false;
    for (uint32_t pos = 0; pos < dwLength; pos += dwTrickle) {
        usleep(200);
        if (!WriteFull(fd, pData + pos, std::min(dwTrickle, dwLength - pos)))
            return false;
    }
    return true;
}

bool SimDirectLinkServer::ServeRequest(int fd, const SimRequest& r)
{
    // The length comes from the peer and sizes the buffers below, so it is checked before any
    // resize.
    if (r.dwLength > kMaxPayload)
        return false;
    // The USB GET_DESCRIPTOR request. Setup byte 3 is the descriptor type: 1 gets the device
    // descriptor, any other value the configuration. The answer is cut or zero-filled to the
    // length asked for.
    if (r.bSetup[0] == 0x80 && r.bSetup[1] == 0x06) {
        Bytes d = r.bSetup[3] == 1 ? m_device.DeviceDescriptor() : m_device.ConfigDescriptor();
        d.resize(r.dwLength, 0);
        return Reply(fd, r, d.data(), r.dwLength, r.dwLength);
    }
    // Direction 0 sends data to the device. The payload is read in full before the device is
    // called, so a connection lost halfway leaves the device untouched.
    if (r.dwDirection == 0) {
        m_buffer.resize(r.dwLength);
        if (!ReadPayload(fd, m_buffer.data(), r.dwLength))
            return false;
        if (r.wFlags == 0x17) {
            if (r.dwLength != 12)
                return false;
            m_device.Command(m_buffer.data());
        } else {
            m_device.DataOut(m_buffer.data(), r.dwLength);
        }
        return Reply(fd, r, nullptr, 0, r.dwLength);
    }

    m_buffer.resize(r.dwLength);
    std::optional<SimFault> fault = m_device.TransportFault();
    // A stream takes every byte it is sent and has no packets.
    if (fault && (fault->kind == SimFaultKind::ShortDataOut || fault->kind == SimFaultKind::ZeroLengthPacket ||
                  fault->kind == SimFaultKind::ZeroLengthPackets))
        fault.reset();
    switch (m_device.Phase()) {
    case SimPhase::Idle:
        m_device.ButtonPacket(m_buffer.data(), r.dwLength);
        break;
    case SimPhase::DataIn: {
        // With dwBytes 100 and a request for 512, ShortDataIn announces and sends 100 and the
        // connection goes on. The other kinds announce 512 but send 100; after Stall the
        // connection stays open with the rest owed, after the others it is closed.
        if (fault) {
            m_device.DataIn(m_buffer.data(), r.dwLength);
            const uint32_t n = std::min(fault->dwBytes, r.dwLength);
            if (fault->kind == SimFaultKind::ShortDataIn)
                return Reply(fd, r, m_buffer.data(), n, n);
            const bool ok = Reply(fd, r, m_buffer.data(), n, r.dwLength);
            return ok && fault->kind == SimFaultKind::Stall;
        }
        // Image blocks are sent straight from the device's buffer.
        const uint8_t* p = nullptr;
        // A view of the full length is sent without a copy. A shorter one is copied and
        // zero-filled, so the reply still has the length asked for; with no bytes the copy is
        // skipped, as p may still be null.
        const uint32_t n = m_device.DataInView(r.dwLength, &p);
        if (n == r.dwLength)
            return Reply(fd, r, p, n, n);
        if (n)
            std::memcpy(m_buffer.data(), p, n);
        std::memset(m_buffer.data() + n, 0, r.dwLength - n);
        break;
    }
    case SimPhase::Status:
        if (fault && fault->kind == SimFaultKind::Disconnect)
            return false;
        if (r.dwLength < 3)
            return false;
        m_device.Status(m_buffer.data());
        break;
    // The device is waiting for data, so a read request is out of order and ends the connection.
    case SimPhase::DataOut:
        return false;
    }
    return Reply(fd, r, m_buffer.data(), r.dwLength, r.dwLength);
}

} // namespace lxsim
