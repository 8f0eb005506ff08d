/*
 * Reaches a scanner over TCP by wrapping USB-style transfers in fixed 52-byte headers, each
 * answered by a header of the same layout. A probe connects, checks the peer's greeting, reads the
 * USB descriptors for endpoint numbers and yields one device record; opening that record makes a
 * second connection for commands. The client object owns the socket and the sequence counter, and
 * the device object owns the client. Requests run strictly one at a time: a request is written
 * whole and its reply read whole before the next, since the byte stream has no other framing.
 */
#include "device/KTIOLinux_DirectLink.h"

#include "core/KTNDeviceFile.h"
#include "core/LXDrvByteOrder.h"
#include "core/dbg.h"
#include "core/lxstatus.h"
#include "device/KTIOCommon.h"
#include "device/KTIOLinux_DirectLinkSeams.h"

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned kDefaultGreetingMs = 3000;
constexpr unsigned kDefaultReadWaitMs = 5000;
constexpr unsigned kDefaultDisconnectMs = 1000;
// Consecutive empty waits before a read or write gives up. With the default of 5000 ms per wait, a
// silent peer is abandoned after 7 x 5 = 35 seconds; any byte moved starts the count again.
constexpr int kMaxWaits = 7;
constexpr uint32_t kReceiveTimeoutSeconds = 3;
// Longest greeting taken, in bytes. The scan format in Connect repeats this number as a literal,
// so the two must change together.
constexpr size_t kGreetingMax = 126;
// Largest single bulk read, stored in the device record and later used as the client's piece size:
// 65536 bytes for device type 1, 131072 for every other type.
constexpr uint32_t kPieceDeviceType1 = 0x10000;
constexpr uint32_t kPieceDefault = 0x20000;
// Payloads up to this size are copied behind their header on the stack and sent in one call;
// longer ones are sent from the caller's buffer in a second call.
constexpr uint32_t kCoalesceMax = 1024;

// Atomic so that the waits can be replaced while another thread is using a client. They are loaded
// at each wait, so a change reaches existing clients too.
std::atomic<unsigned> gGreetingMs{kDefaultGreetingMs};
std::atomic<unsigned> gReadWaitMs{kDefaultReadWaitMs};
std::atomic<unsigned> gDisconnectMs{kDefaultDisconnectMs};

constexpr uint8_t kCommandSetup[8] = {0x40, 0x04, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00};

// A refused option is only logged: the link can work without it, so connecting goes on.
void SetOption(int iSocket, int iLevel, int iName, const void* pValue, socklen_t len, const char* pszName)
{
    if (setsockopt(iSocket, iLevel, iName, pValue, len) != 0)
        DbgPrintf(1, "setsockopt: %s: %s", pszName, std::strerror(errno));
}

// Waits until the socket is ready for the events; >0 ready, 0 time-out, <0 error.
int WaitSocket(int iSocket, short sEvents, unsigned dwMs, short* psRevents)
{
    pollfd pfd{iSocket, sEvents, 0};
    // On a negative result errno is still that of poll, and callers read it to tell an interrupted
    // wait from a real error.
    const int r = poll(&pfd, 1, static_cast<int>(dwMs));
    *psRevents = pfd.revents;
    return r;
}

// Endpoint numbers of the first interface that is not a printer interface,
// walking the descriptors by their own lengths and never past the bytes received.
void FindEndpoints(const uint8_t* d, uint32_t dwTotal, uint8_t* pbIn, uint8_t* pbOut, uint8_t* pbInt)
{
    *pbIn = *pbOut = *pbInt = 0;
    bool blChosen = false;
    // Starts at 9 to step over the configuration descriptor itself. The test on pos + 2 makes sure
    // the length and type bytes may be read.
    for (uint32_t pos = 9; pos + 2 <= dwTotal;) {
        const uint32_t len = d[pos];
        // A length below 2 would leave the walk standing still or misaligned, and one reaching
        // past the received bytes would read outside the buffer; either ends the walk with what
        // has been found so far.
        if (len < 2 || pos + len > dwTotal)
            break;
        const uint8_t bType = d[pos + 1];
        if (bType == 4 && len >= 9) {
            // The next interface descriptor after the chosen one ends the search, so endpoints of
            // different interfaces, or of an alternate setting, are never mixed.
            if (blChosen)
                break;
            // Byte 5 of an interface descriptor is its class, and 7 is the printer class.
            // Endpoints that follow a printer interface are skipped because nothing is chosen yet.
            blChosen = d[pos + 5] != 7;
        } else if (bType == 5 && len >= 7 && blChosen) {
            const uint8_t bAddress = d[pos + 2];
            const uint8_t bAttributes = d[pos + 3];
            // Bit 7 of the address gives the direction and the low four bits the number: address
            // 0x81 with attributes 2 sets bulk in to 1, address 0x02 sets bulk out to 2. Interrupt
            // endpoints count only in the inward direction.
            if (bAttributes == 2)
                *((bAddress & 0x80) ? pbIn : pbOut) = bAddress & 0x0F;
            else if (bAttributes == 3 && (bAddress & 0x80))
                *pbInt = bAddress & 0x0F;
        }
        pos += len;
    }
}

// Asks for the device descriptor, the 9-byte configuration header and then the whole
// configuration, using fixed sequence numbers 1 to 3 that leave the client's own counter alone. An
// endpoint that is not found is reported as 0 and does not make the probe fail.
bool ProbeEndpoints(CKTClient_DIRECTLINK& client, uint8_t* pbIn, uint8_t* pbOut, uint8_t* pbInt)
{
    static const uint8_t kDeviceSetup[8] = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};
    static const uint8_t kConfigSetup[8] = {0x80, 0x06, 0x00, 0x02, 0x00, 0x00, 0x09, 0x00};
    uint8_t bDevice[18];
    uint8_t bConfig[9];
    if (!client.GetDescriptor(1, kDeviceSetup, bDevice, sizeof bDevice) ||
        !client.GetDescriptor(2, kConfigSetup, bConfig, sizeof bConfig))
        return false;
    // The total length is stored low byte first: bytes 0x27 0x00 give 39. The same two bytes are
    // passed on unchanged as the length in the third setup packet. Being 16 bits, the length
    // bounds the allocation at 65535 bytes.
    const uint32_t dwTotal = bConfig[2] | (static_cast<uint32_t>(bConfig[3]) << 8);
    const uint8_t bFullSetup[8] = {0x80, 0x06, 0x00, 0x02, 0x00, 0x00, bConfig[2], bConfig[3]};
    std::vector<uint8_t> full(dwTotal);
    if (!client.GetDescriptor(3, bFullSetup, full.data(), dwTotal))
        return false;
    FindEndpoints(full.data(), dwTotal, pbIn, pbOut, pbInt);
    return true;
}

// Copies a text field of a record that may lack its terminator.
template <size_t N, size_t M>
void CopyText(char (&out)[N], const char (&in)[M])
{
    // The limit respects both arrays. From 8 bytes into 16, all 8 may be copied and the terminator
    // lands at index 8; from 16 into 8, at most 7 are copied and the terminator takes the last
    // place.
    const size_t n = strnlen(in, M < N ? M : N - 1);
    std::memcpy(out, in, n);
    out[n] = '\0';
}

using DirectLinkTransfers = KTClientLink<CKTClient_DIRECTLINK, KTIO_CONTROL, KTIO_BULK_IN, KTIO_BULK_OUT>;

} // namespace

void LxSeamSetDirectLinkWaits(const LxDirectLinkWaits* pWaits)
{
    gGreetingMs = pWaits ? pWaits->dwGreetingMs : kDefaultGreetingMs;
    gReadWaitMs = pWaits ? pWaits->dwReadWaitMs : kDefaultReadWaitMs;
    gDisconnectMs = pWaits ? pWaits->dwDisconnectMs : kDefaultDisconnectMs;
}

// The command has to be examined in host order in both directions, so it is converted before the
// check on the way in and after it has been saved on the way out. The setup bytes are left as they
// are, being a byte sequence and not a number. All fields are converted even when -1 is returned.
int usbip_header_correct_endian(usbip_header* h, bool blToNetwork)
{
    if (!blToNetwork)
        h->command = DeviceToHostDWORD(h->command);
    const uint32_t dwCommand = h->command;
    if (blToNetwork)
        h->command = DeviceToHostDWORD(h->command);
    h->seqnum = DeviceToHostDWORD(h->seqnum);
    h->devid = DeviceToHostDWORD(h->devid);
    h->direction = DeviceToHostDWORD(h->direction);
    h->ep = DeviceToHostDWORD(h->ep);
    h->transfer_flags = DeviceToHostWORD(h->transfer_flags);
    h->reserved = DeviceToHostWORD(h->reserved);
    h->constant = DeviceToHostDWORD(h->constant);
    h->transfer_length = DeviceToHostDWORD(h->transfer_length);
    for (uint32_t& r : h->reserved2)
        r = DeviceToHostDWORD(r);
    if (dwCommand != 1 && dwCommand != 3) {
        DbgPrintf(1, "unknown command in pdu header: %d", static_cast<int>(dwCommand));
        return -1;
    }
    return 0;
}

// ---- CKTClient_DIRECTLINK ----

CKTClient_DIRECTLINK::~CKTClient_DIRECTLINK()
{
    CloseSocket();
}

void CKTClient_DIRECTLINK::CloseSocket()
{
    // The descriptor is set to -1 after closing, so a repeated call does nothing and cannot close
    // a number the process has since reused.
    if (iSocket >= 0) {
        close(iSocket);
        iSocket = -1;
    }
}

// Opens the link and succeeds only if the peer's greeting names the expected vendor, product and
// serial number. On every failure the socket is closed again and iSocket is -1. The reason is only
// logged; the caller sees just false.
bool CKTClient_DIRECTLINK::Connect(const char* pszIpAddr, uint16_t wPort, uint16_t wVID, uint16_t wPID,
                                   const char* pszSerial, uint32_t dwTimeoutSeconds)
{
    // A client may be connected again; the earlier socket would otherwise leak.
    CloseSocket();
    iSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iSocket < 0) {
        DbgPrintf(1, "connect error: %s", std::strerror(errno));
        return false;
    }
    const int iOn = 1;
    SetOption(iSocket, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof iOn, "SO_REUSEADDR");
    // Requests are small and each waits for its answer, so letting TCP hold back short segments
    // would add delay to every exchange.
    SetOption(iSocket, IPPROTO_TCP, TCP_NODELAY, &iOn, sizeof iOn, "TCP_NODELAY");
    SetOption(iSocket, SOL_SOCKET, SO_KEEPALIVE, &iOn, sizeof iOn, "SO_KEEPALIVE");
    if (dwTimeoutSeconds) {
        timeval tv{static_cast<time_t>(dwTimeoutSeconds), 0};
        SetOption(iSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv, "SO_RCVTIMEO");
    }
    // From here connect, recv and send return at once, and poll supplies the time limits. Setting
    // this before connect is what allows the connection attempt itself to be bounded.
    const int iFlags = fcntl(iSocket, F_GETFL, 0);
    if (iFlags < 0 || fcntl(iSocket, F_SETFL, iFlags | O_NONBLOCK) < 0)
        DbgPrintf(1, "fcntl O_NONBLOCK on failed");

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(wPort);
    if (inet_pton(AF_INET, pszIpAddr, &addr.sin_addr) != 1) {
        DbgPrintf(1, "connect error: %s", std::strerror(EINVAL));
        CloseSocket();
        return false;
    }
    // EINPROGRESS is the normal result on a non-blocking socket: the connection completes in the
    // background.
    if (connect(iSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
        DbgPrintf(1, "connect error: %s", std::strerror(errno));
        CloseSocket();
        return false;
    }
    short sRevents = 0;
    // One wait covers both the completion of the connection and the arrival of the greeting, since
    // the peer speaks first. A refused connection also ends the wait; recv then reports the error
    // and the status stays 4.
    if (WaitSocket(iSocket, POLLIN, gGreetingMs.load(), &sRevents) <= 0) {
        DbgPrintf(1, "timeout!!");
        CloseSocket();
        return false;
    }

    // Zero-filled and one byte longer than recv may fill, so the greeting is terminated whatever
    // its length. A peer that closes without a word leaves an empty string, which fails the
    // identity check.
    char szGreeting[kGreetingMax + 1] = {};
    const ssize_t n = recv(iSocket, szGreeting, kGreetingMax, 0);
    int iStatus = 4;
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            DbgPrintf(1, "timeout");
    } else if (strcasecmp(szGreeting, "BUSY") == 0 || strncasecmp(szGreeting, "BUSY_", 5) == 0) {
        iStatus = 6;
    } else if (strcasecmp(szGreeting, "HAVEREALDEVICEPLUGIN") == 0) {
        iStatus = 7;
    } else if (strcasecmp(szGreeting, "NODEVICE") == 0) {
        iStatus = 5;
    } else {
        unsigned uVID = 0, uPID = 0;
        char szSerial[kGreetingMax + 1] = {};
        // The identity is two hexadecimal numbers and a serial number joined by ampersands. For
        // vendor 0x1234, product 0x00AB and serial SN01, the text "1234&ab&sn01" passes: the
        // numbers are compared by value and the serial without regard to case.
        if (std::sscanf(szGreeting, "%x&%x&%126s", &uVID, &uPID, szSerial) == 3 && uVID == wVID && uPID == wPID &&
            strcasecmp(szSerial, pszSerial) == 0) {
            DbgPrintf(1, " NetLink check pass!");
            return true;
        }
        DbgPrintf(1, " NetLink check fail!! = %s", szGreeting);
    }
    DbgPrintf(1, "status = %d", iStatus);
    CloseSocket();
    return false;
}

// Orderly end of a link, followed by a pause. The pause is taken even when no socket is open, for
// instance after a failed Connect, whereas the destructor closes without one.
void CKTClient_DIRECTLINK::Disconnect()
{
    if (iSocket >= 0) {
        int iError = 0;
        socklen_t len = sizeof iError;
        getsockopt(iSocket, SOL_SOCKET, SO_ERROR, &iError, &len);
        // EINVAL and ENOTCONN are expected when the peer has already gone, so they are not logged.
        if (shutdown(iSocket, SHUT_RDWR) != 0 && errno != EINVAL && errno != ENOTCONN)
            DbgPrintf(1, "shutdown: %s", std::strerror(errno));
        if (close(iSocket) != 0)
            DbgPrintf(1, "close: %s", std::strerror(errno));
        iSocket = -1;
    }
    usleep(gDisconnectMs.load() * 1000u);
}

// Receives into the parts until at least dwAtLeast bytes are in, taking what
// has come past them too (never more than the parts hold); waits for data as
// the link allows. The bytes received, or -1.
int CKTClient_DIRECTLINK::ReceiveParts(const iovec* pParts, size_t nParts, uint32_t dwAtLeast, bool blWaitFirst)
{
    // Works on a copy because the loop moves the base pointers and shrinks the lengths as data
    // arrives; the caller's array stays as it was.
    iovec parts[2];
    nParts = nParts < 2 ? nParts : 2;
    std::copy(pParts, pParts + nParts, parts);
    iovec* pPart = parts;
    uint32_t dwGot = 0;
    int iWaits = 0;
    bool blAfterWait = false;
    bool blWait = blWaitFirst;
    while (dwGot < dwAtLeast) {
        // With blWaitFirst the first recvmsg is skipped, as it would almost surely find nothing
        // and cost a wasted call. Later rounds try to receive first and wait only when the socket
        // is empty.
        if (!blWait) {
            msghdr msg{};
            msg.msg_iov = pPart;
            msg.msg_iovlen = nParts;
            const ssize_t n = recvmsg(iSocket, &msg, 0);
            if (n > 0) {
                dwGot += static_cast<uint32_t>(n);
                // Moves the parts past what has arrived. With a 52-byte header and 100 bytes of
                // data, receiving 60 uses up the header, then leaves the data part 8 bytes further
                // on with 92 to go. The last part is never stepped over, so pPart stays within the
                // array.
                for (size_t left = static_cast<size_t>(n); left > 0;) {
                    const size_t take = left < pPart->iov_len ? left : pPart->iov_len;
                    pPart->iov_base = static_cast<uint8_t*>(pPart->iov_base) + take;
                    pPart->iov_len -= take;
                    left -= take;
                    if (pPart->iov_len == 0 && nParts > 1) {
                        ++pPart;
                        --nParts;
                    }
                }
                iWaits = 0;
                blAfterWait = false;
                continue;
            }
            if (n == 0) {
                // The peer closed the link: nothing more will come.
                DbgPrintf(1, " recv peer closed the connection");
                return -1;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                if (blAfterWait)
                    DbgPrintf(1, " recv errno = %d , %s", errno, std::strerror(errno));
                else
                    DbgPrintf(1, " errno = %d", errno);
                return -1;
            }
        }
        blWait = false;
        DbgPrintf(1, " retryCount = %d", iWaits);
        short sRevents = 0;
        const int r = WaitSocket(iSocket, POLLIN, gReadWaitMs.load(), &sRevents);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            DbgPrintf(1, " select errno = %d , %s", errno, std::strerror(errno));
            return -1;
        }
        if (r == 0) {
            DbgPrintf(1, " select timeout , try again.");
            // Only time-outs in a row are counted, because received data resets iWaits. The
            // seventh one fails the read.
            if (++iWaits >= kMaxWaits)
                return -1;
            continue;
        }
        // A hang-up counts as readable: bytes sent before the close can still be fetched, and
        // after them recvmsg returns 0, which ends the read above.
        if (!(sRevents & (POLLIN | POLLHUP))) {
            DbgPrintf(1, " select read not ready and errno = %d , %s", errno, std::strerror(errno));
            return -1;
        }
        blAfterWait = true;
    }
    return static_cast<int>(dwGot);
}

int CKTClient_DIRECTLINK::SyncRead(void* pBuffer, uint32_t dwSize)
{
    const iovec part{pBuffer, dwSize};
    // Returns either dwSize or -1, never a short count, since the part holds no more than is
    // demanded.
    return ReceiveParts(&part, 1, dwSize, false);
}

// Sends everything or returns -1. After a failure part of the data may already be on the wire, so
// the peer's view of the stream is unknown.
int CKTClient_DIRECTLINK::SyncWrite(const void* pBuffer, uint32_t dwSize)
{
    const uint8_t* p = static_cast<const uint8_t*>(pBuffer);
    uint32_t dwSent = 0;
    int iWaits = 0;
    while (dwSent < dwSize) {
        // MSG_NOSIGNAL: a closed link fails the send instead of killing the host.
        const ssize_t n = send(iSocket, p + dwSent, dwSize - dwSent, MSG_NOSIGNAL);
        if (n > 0) {
            dwSent += static_cast<uint32_t>(n);
            iWaits = 0;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full send buffer is back-pressure, not a failure.
            short sRevents = 0;
            const int r = WaitSocket(iSocket, POLLOUT, gReadWaitMs.load(), &sRevents);
            // An interrupted wait is simply repeated and does not count towards the limit; only a
            // time-out does.
            if (r > 0 || (r < 0 && errno == EINTR))
                continue;
            if (r == 0 && ++iWaits < kMaxWaits)
                continue;
        }
        DbgPrintf(1, " send errno = %d , %s", errno, std::strerror(errno));
        return -1;
    }
    return static_cast<int>(dwSent);
}

// Builds a request ready for the wire. It advances dwSeqNum, so the caller must pass that same
// value to ReadReply before packing another header.
void CKTClient_DIRECTLINK::packKTHeader(usbip_header* h, KTIOTYPE kind, uint32_t dwLength)
{
    std::memset(h, 0, sizeof *h);
    h->command = 1;
    h->seqnum = ++dwSeqNum;
    h->devid = 1;
    h->direction = (kind == KTIO_BULK_IN || kind == KTIO_INTERRUPT_IN) ? 1 : 0;
    // Control transfers use endpoint 0; the other kinds use the numbers copied from the device
    // record when the device was opened.
    h->ep = kind == KTIO_BULK_IN ? bBulkIn : kind == KTIO_BULK_OUT ? bBulkOut : kind == KTIO_INTERRUPT_IN ? bInterruptIn : 0;
    h->transfer_flags = kind == KTIO_CONTROL ? 0x17 : 0x09;
    h->constant = 2;
    h->transfer_length = dwLength;
    std::memcpy(h->setup, kCommandSetup, sizeof h->setup);
    // Must come last: after it the fields are big-endian and no longer usable as numbers here.
    usbip_header_correct_endian(h, true);
}

// A reply with another command or sequence number is logged and taken; one
// that does not announce the length of data asked for fails the transfer
// instead of desynchronising the stream. Its dwData bytes of data go straight
// into pData: with the header, as far as they have come, and the rest once
// the header is found to answer.
bool CKTClient_DIRECTLINK::ReadReply(uint32_t dwExpectedSeq, bool blCheckLength, uint32_t dwLength, void* pData,
                                     uint32_t dwData)
{
    usbip_header reply;
    // Header and data are received together where possible, which saves a call. Reading beyond the
    // header cannot swallow a later reply, because the parts hold exactly one and no further
    // request is out yet.
    const iovec parts[2] = {{&reply, sizeof reply}, {pData, dwData}};
    // The request has only just gone out: wait for the reply before looking.
    const int iGot = ReceiveParts(parts, dwData ? 2 : 1, sizeof reply, true);
    if (iGot < 0)
        return false;
    usbip_header_correct_endian(&reply, false);
    if (reply.seqnum != dwExpectedSeq)
        DbgPrintf(1, "error receive wrong seqnum");
    // The check comes after the first receive, so on failure pData may already hold some bytes;
    // callers must not use its contents when false is returned.
    if (blCheckLength && reply.transfer_length != dwLength) {
        DbgPrintf(1, "error receive wrong length %u, expected %u", reply.transfer_length, dwLength);
        return false;
    }
    // iGot is at least 52 here. For 1000 bytes of data and 352 received, 300 are already in place
    // and the remaining 700 are read next. The parts cap iGot at 52 + dwData, so the subtraction
    // cannot wrap.
    const uint32_t dwDone = static_cast<uint32_t>(iGot) - static_cast<uint32_t>(sizeof reply);
    const uint32_t dwRest = dwData - dwDone;
    return dwRest == 0 || SyncRead(static_cast<uint8_t*>(pData) + dwDone, dwRest) == static_cast<int>(dwRest);
}

// Performs one transfer and returns true only when its reply has come. Bulk reads may be split
// into several requests; control and bulk-out transfers go out as a single request whose reply is
// a bare header.
bool CKTClient_DIRECTLINK::Io(KTIOTYPE kind, void* pData, uint32_t dwSize)
{
    // Nothing is sent for this kind and pData is left untouched; the button state is fetched by a
    // bulk read instead.
    if (kind == KTIO_INTERRUPT_IN)
        return true;
    usbip_header h;
    uint8_t* p = static_cast<uint8_t*>(pData);
    if (kind == KTIO_BULK_IN) {
        const uint32_t dwPiece = dwReadPieceSize ? dwReadPieceSize : dwSize;
        uint32_t dwDone = 0;
        // Each piece is a full request and reply with its own sequence number. Reading 0x50000
        // bytes in pieces of 0x20000 asks for 0x20000, 0x20000 and 0x10000. The test at the end
        // means that a read of 0 bytes still sends one request.
        do {
            const uint32_t dwLength = dwSize - dwDone < dwPiece ? dwSize - dwDone : dwPiece;
            if (dwReadPieceSize)
                DbgPrintf(1, " change transfer to = %d", static_cast<int>(dwLength));
            packKTHeader(&h, kind, dwLength);
            if (SyncWrite(&h, sizeof h) != static_cast<int>(sizeof h) ||
                !ReadReply(dwSeqNum, true, dwLength, p + dwDone, dwLength))
                return false;
            dwDone += dwLength;
        } while (dwDone < dwSize);
        return true;
    }
    packKTHeader(&h, kind, dwSize);
    // A command or a short block goes out with its header in one segment:
    // the peer then wakes once per request.
    if (dwSize <= kCoalesceMax) {
        uint8_t bRequest[sizeof h + kCoalesceMax];
        std::memcpy(bRequest, &h, sizeof h);
        // Guarded because a transfer without data may come with a null pointer, which memcpy must
        // not be given even for 0 bytes.
        if (dwSize)
            std::memcpy(bRequest + sizeof h, p, dwSize);
        // A 12-byte command, for example, leaves as one block of 52 + 12 = 64 bytes.
        const int iTotal = static_cast<int>(sizeof h + dwSize);
        return SyncWrite(bRequest, static_cast<uint32_t>(iTotal)) == iTotal && ReadReply(dwSeqNum, false, 0, nullptr, 0);
    }
    return SyncWrite(&h, sizeof h) == static_cast<int>(sizeof h) &&
           SyncWrite(p, dwSize) == static_cast<int>(dwSize) && ReadReply(dwSeqNum, false, 0, nullptr, 0);
}

// Builds its own header instead of using packKTHeader, because the setup bytes and the sequence
// number come from the caller. The reply must announce exactly dwLength bytes, so pbOut is
// completely filled on success.
bool CKTClient_DIRECTLINK::GetDescriptor(uint32_t dwSeq, const uint8_t* pbSetup, uint8_t* pbOut, uint32_t dwLength)
{
    usbip_header h{};
    h.command = 1;
    h.seqnum = dwSeq;
    h.devid = 1;
    h.direction = 1;
    h.ep = 0;
    h.transfer_flags = 0x0B;
    h.constant = 2;
    h.transfer_length = dwLength;
    std::memcpy(h.setup, pbSetup, sizeof h.setup);
    usbip_header_correct_endian(&h, true);
    return SyncWrite(&h, sizeof h) == static_cast<int>(sizeof h) && ReadReply(dwSeq, true, dwLength, pbOut, dwLength);
}

// ---- CKTIO_DIRECTLINK ----

bool CKTIO_DIRECTLINK::GetDeviceList(const LxIoEnumeration& enumeration, LxDrvDeviceInformation** ppList,
                                     uint32_t* pdwCount)
{
    DbgPrintf(1, "=>CKTIO_DIRECTLINK::GetDeviceList");
    *ppList = nullptr;
    *pdwCount = 0;
    KTNDeviceFile file;
    bool ok = false;
    if (!enumeration.Lists(LX_ENUM_NETWORK)) {
        DbgPrintf(1, " bypass network scanner (virtual scanner)");
    } else if (ReadKTNDeviceFile(&file)) {
        CKTClient_DIRECTLINK client;
        uint8_t bIn = 0, bOut = 0, bInt = 0;
        // Connects for real, so only a scanner that is present, free and of the right identity
        // gets listed. This link serves the probe alone; opening the record makes a new one.
        ok = client.Connect(file.szIpAddr, file.wScSiPort, file.wVID, file.wPID, file.szSerialNo,
                            kReceiveTimeoutSeconds) &&
             ProbeEndpoints(client, &bIn, &bOut, &bInt);
        // Allocated as an array of one, and handed to the caller through ppList. If the allocation
        // fails, the count stays 0 and the result is false even though the probe succeeded.
        LxDrvDeviceInformation* pInfo = ok ? new (std::nothrow) LxDrvDeviceInformation[1] : nullptr;
        if (pInfo) {
            std::memset(pInfo, 0, sizeof *pInfo);
            pInfo->dwInterface = LX_INTERFACE_VIRTUAL;
            pInfo->Ids.Usb.wVendorID = file.wVID;
            pInfo->Ids.Usb.wProductID = file.wPID;
            CopyText(pInfo->VendorName, file.szVendorName);
            CopyText(pInfo->ModelName, file.szProductName);
            CopyText(pInfo->SerialNumber, file.szSerialNo);
            CopyText(pInfo->szNetAddress, file.szIpAddr);
            pInfo->wNetPort = file.wScSiPort;
            pInfo->bBulkInEndpoint = bIn;
            pInfo->bBulkOutEndpoint = bOut;
            pInfo->bInterruptInEndpoint = bInt;
            pInfo->dwMaxBulkTransfer = file.dwDeviceType == 1 ? kPieceDeviceType1 : kPieceDefault;
            LogKTDeviceRecord(*pInfo);
            DbgPrintf(1, " device info endpoint address bulk in = %d", bIn);
            DbgPrintf(1, " device info endpoint address bulk out = %d", bOut);
            DbgPrintf(1, " device info endpoint address interrupt in = %d", bInt);
            DbgPrintf(1, " device info bulk max transfer size = %d", static_cast<int>(pInfo->dwMaxBulkTransfer));
            *ppList = pInfo;
            *pdwCount = 1;
        }
        // Runs after failed probes as well, so each attempt ends with the pause before the caller
        // may connect again.
        client.Disconnect();
    }
    DbgPrintf(1, "<=CKTIO_DIRECTLINK::GetDeviceList");
    return *pdwCount > 0;
}

IoObject* CKTIO_DIRECTLINK::Create(LxDrvDeviceInformation* pInfo, uint16_t wCtrlID)
{
    return CreateOpened<CKTIO_DIRECTLINK>(pInfo, wCtrlID);
}

CKTIO_DIRECTLINK::~CKTIO_DIRECTLINK()
{
    // Named with its class because virtual calls in a destructor do not reach derived classes
    // anyway. If the device was already terminated there is no client left, and so no second
    // pause.
    CKTIO_DIRECTLINK::TerminateDevice();
}

bool CKTIO_DIRECTLINK::InitializeDevice(LxDrvDeviceInformation* pInfo)
{
    DbgPrintf(1, "=>CKTIO_DIRECTLINK::InitializeDevice");
    bool ok = false;
    if (pInfo) {
        char szAddress[sizeof pInfo->szNetAddress];
        char szSerial[sizeof pInfo->SerialNumber];
        // The record's text fields may fill their arrays without a terminator, so terminated
        // copies are made before they are used as strings.
        CopyText(szAddress, pInfo->szNetAddress);
        CopyText(szSerial, pInfo->SerialNumber);
        // Replacing the pointer destroys any earlier client, which closes its socket. The
        // non-throwing new turns lack of memory into an ordinary failure.
        pClient.reset(new (std::nothrow) CKTClient_DIRECTLINK);
        ok = pClient && pClient->Connect(szAddress, pInfo->wNetPort, pInfo->Ids.Usb.wVendorID,
                                         pInfo->Ids.Usb.wProductID, szSerial, kReceiveTimeoutSeconds);
    }
    if (ok) {
        pClient->bBulkIn = pInfo->bBulkInEndpoint;
        pClient->bBulkOut = pInfo->bBulkOutEndpoint;
        pClient->bInterruptIn = pInfo->bInterruptInEndpoint;
        // A value of 0 in the record means that bulk reads are sent unsplit.
        pClient->dwReadPieceSize = pInfo->dwMaxBulkTransfer;
        blConnected = true;
        IoObject::InitializeDevice(pInfo);
    } else {
        // Drops the unconnected client. blConnected is not changed here, so after a failed second
        // initialisation the null pClient is what marks the device as unusable.
        pClient.reset();
    }
    DbgPrintf(1, "<=CKTIO_DIRECTLINK::InitializeDevice");
    return ok;
}

bool CKTIO_DIRECTLINK::TerminateDevice()
{
    DbgPrintf(1, "=>CKTIO_DIRECTLINK::TerminateDevice");
    if (pClient)
        pClient->Disconnect();
    pClient.reset();
    blConnected = false;
    IoObject::TerminateDevice();
    DbgPrintf(1, "<=CKTIO_DIRECTLINK::TerminateDevice");
    return true;
}

// Sends nothing and reports true in any state; a broken link shows itself only at the next
// transfer.
bool CKTIO_DIRECTLINK::CheckDevice()
{
    return true;
}

bool CKTIO_DIRECTLINK::DoIo(uint8_t* pbCommand, void* pData, uint32_t dwInLength, uint32_t dwOutLength)
{
    LogCommand("CKTIO_DIRECTLINK::DoIo ", pbCommand);
    bool ok;
    // Both conditions are needed, as either can hold without the other.
    if (!blConnected || !pClient) {
        DbgPrintf(1, "Not connected.");
        ok = FailTransfer();
    } else {
        // A short-lived adapter over the client, giving the shared exchange routine this
        // transport's codes for control, bulk in and bulk out. It is built anew for each command,
        // while the connection and sequence counter persist in the client.
        DirectLinkTransfers transfers(*pClient);
        ok = RunExchange(transfers, pbCommand, pData, dwInLength, dwOutLength);
    }
    DbgPrintf(1, "<=CKTIO_DIRECTLINK::DoIo ret=%d", ok);
    return ok;
}

bool CKTIO_DIRECTLINK::GetButtonStatus(uint8_t* pbStatus)
{
    DbgPrintf(1, "=>CKTIO_DIRECTLINK::GetButtonStatus");
    // Cleared first, so the caller reads zeros and not stale data when the poll fails.
    std::memset(pbStatus, 0, LX_BUTTON_STATUS_SIZE);
    uint8_t bPacket[20];
    // Reads a 20-byte packet from the bulk-in endpoint with no command before it. The button bytes
    // start at offset 4 of that packet.
    const bool ok = blConnected && pClient && pClient->Io(KTIO_BULK_IN, bPacket, sizeof bPacket);
    if (ok)
        std::memcpy(pbStatus, bPacket + 4, LX_BUTTON_STATUS_SIZE);
    else
        SetObjStatus(LX_ERR_FAILURE);
    DbgPrintf(1, "<=CKTIO_DIRECTLINK::GetButtonStatus");
    return ok;
}
