#include "core/CImprinter.h"

#include "core/LXDrvByteOrder.h"
#include "core/dbg.h"
#include "device/IoObject.h"

#include <cstring>

namespace {

constexpr uint8_t kPresentBit = 0x01;
constexpr uint8_t kHeadBit = 0x02;

// The big-endian fields of the information block.
constexpr size_t kInfoDWords[] = {
    offsetof(LX_Imprinter_Info_VER1, dwInfo3),  offsetof(LX_Imprinter_Info_VER1, dwInfo7),
    offsetof(LX_Imprinter_Info_VER1, dwInfo11), offsetof(LX_Imprinter_Info_VER1, dwInfo15),
    offsetof(LX_Imprinter_Info_VER1, dwInfo19), offsetof(LX_Imprinter_Info_VER1, dwInfo26),
    offsetof(LX_Imprinter_Info_VER1, dwInfo30), offsetof(LX_Imprinter_Info_VER1, dwInfo34),
    offsetof(LX_Imprinter_Info_VER1, dwInfo38),
};
constexpr size_t kInfoWords[] = {
    offsetof(LX_Imprinter_Info_VER1, wInfo23),
    offsetof(LX_Imprinter_Info_VER1, wInfo42),
    offsetof(LX_Imprinter_Info_VER1, wInfo44),
};

} // namespace

CImprinter::CImprinter(IoObject* pIoObject) : m_pIoObject(pIoObject) {}

bool CImprinter::ReadStatusBlock()
{
    uint8_t bBlock[LX_IMPRINTER_BLOCK_SIZE];
    if (!m_pIoObject->Read(bBlock, sizeof bBlock, LX_DATATYPE_IMPRINTER_STATUS))
        return false;
    std::memcpy(bStatusBlock, bBlock, sizeof bStatusBlock);
    return true;
}

bool CImprinter::FindImprinter()
{
    const bool ok = ReadStatusBlock();
    bFound = ok && (bStatusBlock[7] & kPresentBit) ? 1 : 0;
    DbgPrintf(1, "ImprinterStatus = %d", bFound);
    return ok;
}

bool CImprinter::CheckImprinterHead()
{
    bool ok = true;
    if (!IsFound())
        bHeadStatus = 0;
    else if ((ok = ReadStatusBlock()))
        bHeadStatus = (bStatusBlock[7] & kHeadBit) ? 1 : 0;
    DbgPrintf(1, "ImprinterHeadStatus = %i", bHeadStatus);
    return ok;
}

bool CImprinter::GetImprinterInfo(LX_Imprinter_Info_VER1* pInfo)
{
    LX_Imprinter_Info_VER1 info;
    if (!m_pIoObject->Read(&info, sizeof info, LX_DATATYPE_IMPRINTER_INFO))
        return false;
    uint8_t* p = reinterpret_cast<uint8_t*>(&info);
    for (size_t off : kInfoDWords)
        DeviceToHostDWORDPtr(p + off);
    for (size_t off : kInfoWords)
        DeviceToHostWORDPtr(p + off);
    Info = info;
    if (pInfo)
        *pInfo = info;
    return true;
}
