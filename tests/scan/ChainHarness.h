// Builds image-process chains from records and runs byte vectors through them.
#pragma once

#include "scan/CImageProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<uint8_t>;

// One stage request that owns a copy of its record.
struct StageRequest {
    template <typename T> StageRequest(uint32_t dwCode, const T& record) : dwCode(dwCode), Record(sizeof(T))
    {
        std::memcpy(Record.data(), &record, sizeof(T));
    }
    uint32_t dwCode;
    Bytes Record;
};

class Chain {
public:
    explicit Chain(std::vector<StageRequest> stages) : m_Stages(std::move(stages))
    {
        std::vector<CImageProcess_InitializeParameter> requests;
        for (const StageRequest& s : m_Stages)
            requests.push_back({s.dwCode, s.Record.data()});
        m_blBuilt = Process.Initialize(static_cast<uint32_t>(requests.size()), requests.data());
    }
    template <typename T> Chain(uint32_t dwCode, const T& record) : Chain(std::vector<StageRequest>{{dwCode, record}}) {}

    bool Built() const { return m_blBuilt; }

    // One strip; the input is copied into a buffer of exactly its size so that ASan sees over-reads.
    Bytes Run(const Bytes& input)
    {
        const Bytes exact(input);
        const uint8_t* pOut = nullptr;
        uint32_t dwOut = 0;
        EXPECT_TRUE(Process.Process(exact.data(), static_cast<uint32_t>(exact.size()), &pOut, &dwOut))
            << "chain error " << Process.lErrorCode;
        return pOut ? Bytes(pOut, pOut + dwOut) : Bytes();
    }

    // A page in strips of the given byte sizes, after Reset; the outputs joined.
    Bytes RunStrips(const Bytes& page, const std::vector<size_t>& strips)
    {
        EXPECT_TRUE(Process.Reset());
        Bytes out;
        size_t at = 0;
        for (size_t n : strips) {
            const Bytes part = Run(Bytes(page.begin() + at, page.begin() + at + n));
            out.insert(out.end(), part.begin(), part.end());
            at += n;
        }
        return out;
    }

    CImageProcess Process;

private:
    std::vector<StageRequest> m_Stages;
    bool m_blBuilt = false;
};

// The error of building one stage from the record (0 when it builds).
template <typename T> int32_t InitError(uint32_t dwCode, const T& record)
{
    Chain c(dwCode, record);
    return c.Process.lErrorCode;
}

inline Bytes Repeat(const Bytes& line, size_t n)
{
    Bytes out;
    for (size_t i = 0; i < n; ++i)
        out.insert(out.end(), line.begin(), line.end());
    return out;
}

inline CImageProcess_ScaleParameter ScaleRecord(uint32_t dwSrcWidth, uint32_t dwSrcLength, uint32_t dwDestWidth,
                                                uint32_t dwDestLength, uint32_t dwBits = 8)
{
    CImageProcess_ScaleParameter p{};
    p.dwSrcWidth = dwSrcWidth;
    p.dwSrcLength = dwSrcLength;
    p.dwDestWidth = dwDestWidth;
    p.dwDestLength = dwDestLength;
    p.dwBitsPerPixel = dwBits;
    return p;
}

inline CImageProcess_ScaleParameter FixedRate(uint32_t dwSrcWidth, uint32_t dwDestWidth, uint32_t dwNum,
                                              uint32_t dwDen, uint32_t dwBits = 8)
{
    CImageProcess_ScaleParameter p = ScaleRecord(dwSrcWidth, 0, dwDestWidth, 0, dwBits);
    p.blFixedRate = 1;
    p.dwYRateFraction[0] = dwNum;
    p.dwYRateFraction[1] = dwDen;
    return p;
}
