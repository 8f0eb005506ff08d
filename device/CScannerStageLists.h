// Internal to the scanner layer: how a stage list is written into its region
// of the scanner's stage block.
#pragma once

#include "device/CScanner.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>

class LxStageListWriter {
public:
    // Empties the list; its records go to the region from its start.
    LxStageListWriter(LxStageList& list, uint8_t* pRegion, size_t nRegion)
        : m_List(list), m_pRegion(pRegion), m_nRegion(nRegion)
    {
        m_List.dwCount = 0;
        std::memset(m_pRegion, 0, m_nRegion);
    }

    // A zeroed record for a new stage of the list.
    template <class T> T& Add(uint32_t dwStageCode)
    {
        static_assert(alignof(T) <= kRecordAlign, "record alignment");
        // The regions are sized for the longest lists (see the static_asserts of the builders).
        if (m_List.dwCount == LX_STAGE_LIST_MAX || m_nUsed + sizeof(T) > m_nRegion)
            throw std::length_error("stage list");
        T* p = new (m_pRegion + m_nUsed) T{};
        m_nUsed += RecordSpace(sizeof(T));
        m_List.Entry[m_List.dwCount++] = {dwStageCode, p};
        return *p;
    }

    static constexpr size_t kRecordAlign = 8;
    static constexpr size_t RecordSpace(size_t nSize) { return (nSize + kRecordAlign - 1) / kRecordAlign * kRecordAlign; }

private:
    LxStageList& m_List;
    uint8_t* m_pRegion;
    size_t m_nRegion;
    size_t m_nUsed = 0;
};
