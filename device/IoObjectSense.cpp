// The sense data of the device and its mapping to the driver's status codes.
#include "device/IoObject.h"

#include "core/LXDrvByteOrder.h"
#include "core/dbg.h"
#include "core/lxstatus.h"

namespace {

struct SenseKeyRow {
    uint8_t bKey;
    int32_t lStatus;
};

constexpr SenseKeyRow kSenseKeyTable[] = {
    {2, LX_ERR_LAMP},     {3, LX_ERR_HARDWARE}, {4, LX_ERR_HARDWARE},  {6, LX_ERR_HARDWARE},
    {9, LX_ERR_HARDWARE}, {5, LX_ERR_PARAMETER}, {11, LX_ERR_CANCELLED},
};

// ASC << 8 | ASCQ; a value missing here is a general failure.
struct SenseCodeRow {
    uint16_t wCode;
    int32_t lStatus;
};

constexpr SenseCodeRow kSenseCodeTable[] = {
    {0x1502, -3001}, {0x1504, -2008}, {0x1505, -2036}, {0x1A00, -2005}, {0x2000, -2005}, {0x2600, -2005},
    {0x2601, -2005}, {0x2602, -2005}, {0x2C02, -2005}, {0x4401, -3003}, {0x4402, -3004}, {0x4403, -2024},
    {0x6001, -3005}, {0x6002, -3006}, {0x6003, -3010}, {0x6200, -2021}, {0x8001, -2013}, {0x8002, -2014},
    {0x8003, -2015}, {0x8004, -2022}, {0x8005, -3101}, {0x8006, -2999}, {0x8007, -3007}, {0x8009, -2025},
    {0x800D, -3201}, {0x800E, -3202}, {0x800F, -3203}, {0x8010, -3204}, {0x8015, -3208}, {0x8016, -60000},
    {0x801C, -2033}, {0x801D, -3211}, {0x8021, -2039}, {0x8022, -2038}, {0x8023, -2040}, {0x8024, -2042},
    {0x8025, -2044}, {0x8026, -2045}, {0x8028, -2046}, {0x8029, -2047}, {0x802A, -2048}, {0x9000, -2001},
    {0xA001, -2001},
};

int32_t SenseKeyStatus(uint8_t bKey)
{
    for (const SenseKeyRow& row : kSenseKeyTable) {
        if (row.bKey == bKey)
            return row.lStatus;
    }
    return LX_OK;
}

int32_t SenseCodeStatus(uint16_t wCode)
{
    for (const SenseCodeRow& row : kSenseCodeTable) {
        if (row.wCode == wCode)
            return row.lStatus;
    }
    return LX_ERR_GENERAL;
}

} // namespace

void IoObject::TakePageFields(bool blFromSense)
{
    const uint8_t* s = bSenseData;
    dwSenseInfo = blFromSense ? ReadDeviceDWORD(s + 9) : 0;
    dwImageWidth = blFromSense ? ReadDeviceDWORD(s + 19) : 0;
    dwImageHeight = blFromSense ? ReadDeviceDWORD(s + 23) : 0;
    dwImageSize = blFromSense ? ReadDeviceDWORD(s + 27) : 0;
    wImageJPEGDRI = blFromSense ? ReadDeviceWORD(s + 31) : 0;
    dwImageBytesPerLine = blFromSense ? ReadDeviceDWORD(s + 33) : 0;
    dwImageScanMode = blFromSense ? ReadDeviceDWORD(s + 37) : 0;
}

bool IoObject::ProcessSense()
{
    DbgPrintf(1, "=>IoObject::ProcessSense() ");
    const uint8_t bResponse = bSenseData[4] & 0x7F;
    blSenseDecoded = bResponse == 0x70 || bResponse == 0x7F;
    uint16_t wCode = 0;
    if (blSenseDecoded) {
        int32_t lStatus = SenseKeyStatus(bSenseData[5] & 0x0F);
        wCode = static_cast<uint16_t>(bSenseData[7] << 8 | bSenseData[8]);
        if (wCode != 0x0000 && wCode != 0x0006)
            lStatus = SenseCodeStatus(wCode);
        SetObjStatus(lStatus);
    }
    const int32_t lStatus = GetObjStatus();
    const bool blError = lStatus != LX_OK;
    TakePageFields(blError);

    DbgPrintf(1, "FW Sense data -- ASC & ASCQ=%x sense errorcode=%d, LLD long-error=%i", wCode,
              static_cast<int>(bSenseData[4]), static_cast<int>(lStatus));
    if (lStatus == LX_ERR_END_OF_PAGE || lStatus == LX_ERR_END_OF_FILE || lStatus == LX_ERR_END_OF_SHEET) {
        DbgPrintf(1, "FW -- dwSenseInfo = %d", static_cast<int>(dwSenseInfo));
        DbgPrintf(1, "FW -- dwImageSize = %d", static_cast<int>(dwImageSize));
        DbgPrintf(1, "FW -- dwImageWidth = %d", static_cast<int>(dwImageWidth));
        DbgPrintf(1, "FW -- dwImageHeight = %d", static_cast<int>(dwImageHeight));
        DbgPrintf(1, "FW -- wImageJPEGDRI = %d", static_cast<int>(wImageJPEGDRI));
        DbgPrintf(1, "FW -- dwImageScanMode = 0x%04x", dwImageScanMode);
    }
    DbgPrintf(1, "<=IoObject::ProcessSense() Ret=%d", !blError);
    return !blError;
}
