// Bits of a device's stored inquiry record and of its extended ability table
// that announce a service, named as data by the tables of the services.
#pragma once

#include "device/CScanner.h"

#include <cstdint>

enum class LxAbilityTable : uint8_t { None, Inquiry, EAT };

struct LxAbilityBit {
    LxAbilityTable table;
    uint8_t bByte;
    uint8_t bMask;
};

constexpr LxAbilityBit kLxAlways{LxAbilityTable::None, 0, 0};

constexpr LxAbilityBit LxInquiryBit(uint8_t bByte, uint8_t bBit)
{
    return {LxAbilityTable::Inquiry, bByte, static_cast<uint8_t>(1u << bBit)};
}

constexpr LxAbilityBit LxEATBit(uint8_t bByte, uint8_t bBit)
{
    return {LxAbilityTable::EAT, bByte, static_cast<uint8_t>(1u << bBit)};
}

// True when the bit is set (always for kLxAlways).
inline bool HasAbility(const CScanner& scanner, LxAbilityBit bit)
{
    switch (bit.table) {
    case LxAbilityTable::Inquiry: {
        LX_InquiryData_UNION inquiry;
        scanner.GetInquiryData(&inquiry);
        return (inquiry.bData[bit.bByte] & bit.bMask) != 0;
    }
    case LxAbilityTable::EAT: {
        LX_InquiryDataEAT_VER2 eat;
        scanner.GetInquiryDataEAT(&eat);
        return (reinterpret_cast<const uint8_t*>(&eat)[bit.bByte] & bit.bMask) != 0;
    }
    case LxAbilityTable::None: break;
    }
    return true;
}
