// The imprinter unit of a device: found at the first open of a device that
// announces one, kept until the device is terminated.
#pragma once

#include "core/lxobj.h"

#include <cstddef>
#include <cstdint>

class IoObject;

constexpr uint16_t LX_DATATYPE_IMPRINTER_STATUS = 0x0200;
constexpr uint16_t LX_DATATYPE_IMPRINTER_INFO = 0x0201;
constexpr uint32_t LX_IMPRINTER_BLOCK_SIZE = 71;

#pragma pack(push, 1)

// The imprinter information block in host order (the device sends its
// multi-byte fields big-endian); the fields are passed on, not interpreted.
struct LX_Imprinter_Info_VER1 {
    uint16_t wCtrlID;
    uint8_t bInfo2;
    uint32_t dwInfo3;
    uint32_t dwInfo7;
    uint32_t dwInfo11;
    uint32_t dwInfo15;
    uint32_t dwInfo19;
    uint16_t wInfo23;
    uint8_t bInfo25;
    uint32_t dwInfo26;
    uint32_t dwInfo30;
    uint32_t dwInfo34;
    uint32_t dwInfo38;
    uint16_t wInfo42;
    uint16_t wInfo44;
    uint8_t bInfo46[25];
};

#pragma pack(pop)

static_assert(sizeof(LX_Imprinter_Info_VER1) == LX_IMPRINTER_BLOCK_SIZE, "imprinter information");
static_assert(offsetof(LX_Imprinter_Info_VER1, dwInfo3) == 3);
static_assert(offsetof(LX_Imprinter_Info_VER1, wInfo23) == 23);
static_assert(offsetof(LX_Imprinter_Info_VER1, dwInfo26) == 26);
static_assert(offsetof(LX_Imprinter_Info_VER1, wInfo42) == 42);
static_assert(offsetof(LX_Imprinter_Info_VER1, wInfo44) == 44);

class CImprinter : public LXObj {
public:
    // The command object is the device's; the imprinter does not own it.
    explicit CImprinter(IoObject* pIoObject);
    CImprinter(const CImprinter&) = delete;
    CImprinter& operator=(const CImprinter&) = delete;

    // Reads the status block; found when the read succeeds and bit 0 of byte 7 is set.
    bool FindImprinter();
    // Reads the head status (bit 1 of byte 7) of a found imprinter; a failed
    // read keeps the last one. Without an imprinter the head is off.
    bool CheckImprinterHead();
    // Reads the information block into host order; copies it out when asked.
    bool GetImprinterInfo(LX_Imprinter_Info_VER1* pInfo);

    bool IsFound() const { return bFound == 1; }

    uint8_t bFound = 0;
    uint8_t bHeadStatus = 0;
    uint8_t bStatusBlock[LX_IMPRINTER_BLOCK_SIZE] = {};
    LX_Imprinter_Info_VER1 Info{};

private:
    bool ReadStatusBlock();

    IoObject* m_pIoObject;
};
