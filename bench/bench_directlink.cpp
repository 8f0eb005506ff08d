// Image-block reads over the direct link from the simulated scanner, next to a
// plain TCP stream of the same bytes over loopback in the same run, and to the
// bare requests and replies that the protocol needs at least: per 128 KB piece,
// and per image block with its command and status.
#include "TransportBench.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint32_t kPiece = kBenchPiece;

BENCHMARK(BM_DirectLinkImageRead)->Apply(ImageBlockSizes);

// One exchange without a data phase: the cost of the round trips alone.
void BM_DirectLinkCommand(benchmark::State& state)
{
    DirectLinkRig& rig = DirectLinkRig::Get();
    if (!rig.io) {
        state.SkipWithError("no direct link");
        return;
    }
    for (auto _ : state)
        rig.io->ReserveUnit(0);
}
BENCHMARK(BM_DirectLinkCommand)->UseRealTime();

// A plain loopback connection and a peer thread that serves it.
class LoopbackPair {
public:
    template <class Serve>
    explicit LoopbackPair(Serve serve)
    {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        m_peer = std::thread([listener, serve] {
            const int fd = accept(listener, nullptr, nullptr);
            close(listener);
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            serve(fd);
            close(fd);
        });
        fd = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ~LoopbackPair()
    {
        shutdown(fd, SHUT_RDWR);
        close(fd);
        m_peer.join();
    }
    bool Receive(uint8_t* p, size_t n) const
    {
        for (size_t got = 0; got < n;) {
            const ssize_t r = recv(fd, p + got, n - got, 0);
            if (r <= 0)
                return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }

    int fd = -1;

private:
    std::thread m_peer;
};

std::vector<uint8_t> PieceBytes()
{
    std::vector<uint8_t> piece(52 + kPiece);
    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<uint8_t>(i * 31);
    return piece;
}

// The same bytes as one plain TCP stream on loopback, sent in 128 KB pieces.
void BM_PlainTcpStream(benchmark::State& state)
{
    const size_t block = static_cast<size_t>(state.range(0));
    LoopbackPair pair([](int fd) {
        const std::vector<uint8_t> piece = PieceBytes();
        while (send(fd, piece.data() + 52, kPiece, MSG_NOSIGNAL) > 0) {
        }
    });
    std::vector<uint8_t> buf(block);
    for (auto _ : state) {
        if (!pair.Receive(buf.data(), block)) {
            state.SkipWithError("stream ended");
            break;
        }
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block));
}
BENCHMARK(BM_PlainTcpStream)->Arg(128 << 10)->Arg(1 << 20)->Arg(4 << 20)->UseRealTime();

// What a request and reply per 128 KB piece costs at best: a 52-byte request
// answered by a 52-byte header and the piece, without any command or status.
void BM_PlainPieceRequests(benchmark::State& state)
{
    const size_t block = static_cast<size_t>(state.range(0));
    LoopbackPair pair([](int fd) {
        const std::vector<uint8_t> piece = PieceBytes();
        uint8_t request[52];
        while (recv(fd, request, sizeof request, MSG_WAITALL) == static_cast<ssize_t>(sizeof request) &&
               send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    std::vector<uint8_t> buf(52 + kPiece);
    const uint8_t request[52] = {};
    for (auto _ : state) {
        for (size_t done = 0; done < block; done += kPiece) {
            if (send(pair.fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request) ||
                !pair.Receive(buf.data(), buf.size())) {
                state.SkipWithError("peer ended");
                break;
            }
        }
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block));
}
BENCHMARK(BM_PlainPieceRequests)->Arg(128 << 10)->Arg(1 << 20)->Arg(4 << 20)->UseRealTime();

// The same bare requests for a whole image-block exchange: the 64-byte command
// request answered by a 52-byte header, the pieces as above, and a status
// request answered by a header and 3 bytes. The floor of BM_DirectLinkImageRead.
void BM_PlainBlockExchange(benchmark::State& state)
{
    const size_t block = static_cast<size_t>(state.range(0));
    LoopbackPair pair([](int fd) {
        const std::vector<uint8_t> piece = PieceBytes();
        uint8_t request[52 + 12];
        while (recv(fd, request, 52, MSG_WAITALL) == 52) {
            // Byte 15 is the direction, bytes 28-31 the length of the data that is asked for.
            const bool blIn = request[15] != 0;
            const size_t length = static_cast<size_t>(request[28]) << 24 | static_cast<size_t>(request[29]) << 16 |
                                  static_cast<size_t>(request[30]) << 8 | request[31];
            if ((!blIn && recv(fd, request + 52, 12, MSG_WAITALL) != 12) ||
                length > kPiece || send(fd, piece.data(), blIn ? 52 + length : 52, MSG_NOSIGNAL) <= 0)
                break;
        }
    });
    std::vector<uint8_t> buf(52 + kPiece);
    uint8_t command[52 + 12] = {};
    command[31] = 12;
    uint8_t piece[52] = {};
    piece[15] = 1;
    for (int i = 0; i < 4; ++i)
        piece[28 + i] = static_cast<uint8_t>(kPiece >> (24 - 8 * i));
    uint8_t status[52] = {};
    status[15] = 1;
    status[31] = 3;
    auto exchange = [&](const uint8_t* request, size_t requestSize, size_t replySize) {
        return send(pair.fd, request, requestSize, MSG_NOSIGNAL) == static_cast<ssize_t>(requestSize) &&
               pair.Receive(buf.data(), replySize);
    };
    for (auto _ : state) {
        bool ok = exchange(command, sizeof command, 52);
        for (size_t done = 0; ok && done < block; done += kPiece)
            ok = exchange(piece, sizeof piece, 52 + kPiece);
        if (!ok || !exchange(status, sizeof status, 52 + 3)) {
            state.SkipWithError("peer ended");
            break;
        }
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block));
}
BENCHMARK(BM_PlainBlockExchange)->Arg(128 << 10)->Arg(1 << 20)->Arg(4 << 20)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
