// One stage thread between real pipes: the test fills the job record of an
// item, writes the input packets, runs the thread under a time-out and reads
// back what it wrote.
#pragma once

#include "ChainHarness.h"

#include "core/CExtPipe.h"
#include "core/CScannerManagerScannerItem.h"
#include "device/CScanner.h"
#include "scan/LXJobRecord.h"
#include "scan/LXPipePacket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

// Drives one stage thread from the test's own thread, with packets as plain values on both sides.
// The builders make a Packet of header and payload, Put writes them to an input pipe, Run calls
// the thread function with the address of item, and Take turns the output pipe back into packets.
// SetUp points the job's buffers into vectors the fixture owns; a test adds pipes and settings to
// item before Run.
struct Packet {
    PipePacketHeader h{};
    Bytes payload;
};

inline Packet DataPacket(Bytes payload, bool blLast = false)
{
    Packet p;
    p.h.dwType = PIPE_PACKET_DATA;
    p.h.bADFStatus = 1;
    // Both sizes are taken before the payload is moved away, since the reader finds the next
    // header by dwSize.
    p.h.dwSize = p.h.dwEffectiveSize = static_cast<uint32_t>(payload.size());
    p.h.blLastImage = blLast;
    p.payload = std::move(payload);
    return p;
}

// dwSize is not set here, so Put writes the header alone and Take reads no payload behind it.
inline Packet TypePacket(uint32_t dwType, int32_t lStatus = 0)
{
    Packet p;
    p.h.dwType = dwType;
    p.h.lStatusLong = lStatus;
    return p;
}

// The two fields are opposites: a finished job gives bADFStatus 0, more pages to come give 1.
inline Packet ReleasePacket(bool blJobFinished)
{
    Packet p = TypePacket(PIPE_PACKET_RELEASE);
    p.h.bADFStatus = blJobFinished ? 0 : 1;
    p.h.blJobFinished = blJobFinished;
    return p;
}

inline Packet PageInfoPacket(const LXPipePageInformation& info)
{
    Packet p = TypePacket(PIPE_PACKET_PAGE_INFO);
    p.payload.resize(sizeof info);
    std::memcpy(p.payload.data(), &info, sizeof info);
    p.h.dwSize = sizeof info;
    return p;
}

inline LXPipePageInformation InfoOf(const Packet& p)
{
    LXPipePageInformation info{};
    // A payload shorter than the record yields a zeroed record instead of a read past its end.
    if (p.payload.size() >= sizeof info)
        std::memcpy(&info, p.payload.data(), sizeof info);
    return info;
}

// The i / 251 term keeps the pattern from repeating every 256 bytes: with seed 0, byte 0 is 0 but
// byte 256 is 1, so data shifted by 256 bytes does not compare equal.
inline Bytes Ramp(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return b;
}

// The model object with its records open to the test.
class StageScanner : public CScanner {
public:
    LX_InquiryData_UNION& Inquiry() { return m_Inquiry; }
    // Adds to the bits already set and clears none.
    void SetFeatures(std::initializer_list<uint32_t> features)
    {
        for (uint32_t f : features)
            m_Features.set(f);
    }
};

class StageRig : public ::testing::Test {
protected:
    static constexpr uint32_t kTransfer = 0x10000;

    void SetUp() override
    {
        // item.pScanner takes ownership; the plain pointer only gives tests the derived type.
        scanner = new StageScanner;
        item.pScanner.reset(scanner);
        LxJobRecord& j = item.Job;
        j.dwTransferSize = kTransfer;
        jobBuffer.assign(16 * size_t{kTransfer}, 0);
        // In units of kTransfer the IO buffers cover 0 to 4 and 4 to 8, the image buffers 8 to 12
        // and 12 to 16, so none overlap. The record holds raw pointers, so jobBuffer must not be
        // resized afterwards.
        for (int i = 0; i < 2; ++i) {
            j.IOBuffer[i] = {jobBuffer.data() + i * 4 * kTransfer, 4 * kTransfer};
            j.ImageBuffer[i] = {jobBuffer.data() + (8 + i * 4) * kTransfer, 4 * kTransfer};
        }
        iruvBuffer.assign(3 * size_t{kTransfer}, 0);
        j.IRUVBuffer = {iruvBuffer.data(), 3 * kTransfer};
        decodeBuffer.assign(3 * size_t{kTransfer}, 0);
        j.DecodeBuffer[0] = {decodeBuffer.data(), kTransfer};
        j.DecodeBuffer[1] = {decodeBuffer.data() + kTransfer, 2 * kTransfer};
    }

    // A pipe of the job; the rig owns it.
    CExtPipe* Pipe()
    {
        // Each pipe has its own allocation, so pointers handed out earlier stay valid when the
        // vector grows.
        pipes.push_back(std::make_unique<CExtPipe>(1, int64_t(1) << 40, 4 * EXTPIPE_BLOCK_SIZE, 64 * EXTPIPE_BLOCK_SIZE));
        return pipes.back().get();
    }

    // The packets, each page's end counted in the pipe as the IO thread does.
    static void Put(CExtPipe& pipe, const std::vector<Packet>& packets)
    {
        for (const Packet& p : packets) {
            ASSERT_TRUE(pipe.Write(sizeof p.h, &p.h));
            if (!p.payload.empty()) {
                ASSERT_TRUE(pipe.Write(static_cast<int64_t>(p.payload.size()), p.payload.data()));
            }
            if (p.h.dwType == PIPE_PACKET_EOP)
                pipe.IncreasePageCount();
        }
    }

    // Every whole packet the pipe holds now.
    static std::vector<Packet> Take(CExtPipe& pipe)
    {
        // With waiting off, the first header read that fails ends the loop.
        pipe.SetNoWait(true);
        std::vector<Packet> out;
        Packet p;
        while (pipe.Read(sizeof p.h, &p.h)) {
            p.payload.assign(p.h.dwSize, 0);
            // A header whose payload cannot be read is dropped, not returned half filled.
            if (p.h.dwSize && !pipe.Read(p.h.dwSize, p.payload.data()))
                break;
            out.push_back(p);
        }
        pipe.SetNoWait(false);
        return out;
    }

    // The bytes a payload-only pipe holds now.
    static Bytes TakeBytes(CExtPipe& pipe)
    {
        const int64_t n = pipe.GetUsage().llData;
        Bytes b(static_cast<size_t>(n));
        if (n) {
            EXPECT_TRUE(pipe.Read(n, b.data()));
        }
        return b;
    }

    // Runs the thread until it ends; false when it did not end in time (the
    // inputs then get job-finished packets so that it can be joined).
    bool Run(void* (*pfnThread)(void*), const std::vector<CExtPipe*>& inputs)
    {
        std::promise<void> done;
        std::future<void> ended = done.get_future();
        std::thread t([&] {
            pfnThread(&item);
            done.set_value();
        });
        const bool blEnded = ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!blEnded)
            for (int i = 0; i < 4; ++i)
                for (CExtPipe* p : inputs)
                    Put(*p, {ReleasePacket(true)});
        // The lambda uses done and pfnThread by reference, so the thread must end before they go
        // out of scope.
        t.join();
        return blEnded;
    }

    static std::vector<uint32_t> Types(const std::vector<Packet>& packets)
    {
        std::vector<uint32_t> t;
        for (const Packet& p : packets)
            t.push_back(p.h.dwType);
        return t;
    }

    // Joins the payloads, so content can be compared however the stage split it into packets.
    static Bytes DataBytes(const std::vector<Packet>& packets)
    {
        Bytes b;
        for (const Packet& p : packets)
            if (p.h.dwType == PIPE_PACKET_DATA)
                b.insert(b.end(), p.payload.begin(), p.payload.end());
        return b;
    }

    StageScanner* scanner = nullptr;
    std::vector<std::unique_ptr<CExtPipe>> pipes;
    Bytes jobBuffer, iruvBuffer, decodeBuffer;
    // Declared last and so destroyed first, while the buffers and pipes its job record points to
    // still exist.
    CScannerManagerScannerItem item;
};
