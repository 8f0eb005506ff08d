// The sense data of the device and its mapping to the driver's status codes.
#include "device/IoObject.h"

#include "core/LXDrvByteOrder.h"
#include "core/dbg.h"
#include "core/lxstatus.h"

#include <cstring>

namespace {

struct SenseKeyRow {
    uint8_t bKey;
    int32_t lStatus;
};

// Keys with no row here, such as 0 and 1, count as no error. Each key occurs once, so the order of
// the rows has no effect.
constexpr SenseKeyRow kSenseKeyTable[] = {
    {2, LX_ERR_LAMP},     {3, LX_ERR_HARDWARE}, {4, LX_ERR_HARDWARE},  {6, LX_ERR_HARDWARE},
    {9, LX_ERR_HARDWARE}, {5, LX_ERR_PARAMETER}, {11, LX_ERR_CANCELLED},
};

// ASC << 8 | ASCQ; a value missing here is a general failure. The codes that
// leave the sense key's result standing are not in it.
struct SenseCodeRow {
    uint16_t wCode;
    int32_t lStatus;
};

// Each code occurs once, so the first match is the only one. ProcessSense keeps 0x0000 and 0x0006
// away from this table, because a lookup of either would replace the sense key's result with
// LX_ERR_GENERAL.
constexpr SenseCodeRow kSenseCodeTable[] = {
    {0x1502, LX_ERR_SENSE_1502}, {0x1504, LX_ERR_SENSE_1504}, {0x1505, LX_ERR_SENSE_1505},
    {0x1A00, LX_ERR_PARAMETER},  {0x2000, LX_ERR_PARAMETER},  {0x2600, LX_ERR_PARAMETER},
    {0x2601, LX_ERR_PARAMETER},  {0x2602, LX_ERR_PARAMETER},  {0x2C02, LX_ERR_PARAMETER},
    {0x4401, LX_ERR_SENSE_4401}, {0x4402, LX_ERR_SENSE_4402}, {0x4403, LX_ERR_SENSE_4403},
    {0x6001, LX_ERR_SENSE_6001}, {0x6002, LX_ERR_SENSE_6002}, {0x6003, LX_ERR_SENSE_6003},
    {0x6200, LX_ERR_SENSE_6200}, {0x8001, LX_ERR_SENSE_8001}, {0x8002, LX_ERR_SENSE_8002},
    {0x8003, LX_ERR_NO_PAPER},   {0x8004, LX_ERR_END_OF_PAGE}, {0x8005, LX_ERR_MULTI_FEED},
    {0x8006, LX_ERR_GENERAL},    {0x8007, LX_ERR_SENSE_8007}, {0x8009, LX_ERR_SENSE_8009},
    {0x800D, LX_ERR_SENSE_800D}, {0x800E, LX_ERR_SENSE_800E}, {0x800F, LX_ERR_SENSE_800F},
    {0x8010, LX_ERR_SENSE_8010}, {0x8015, LX_ERR_SENSE_8015}, {0x8016, LX_ERR_EOP_MULTI_FEED},
    {0x801C, LX_ERR_SKEW},       {0x801D, LX_ERR_SENSE_801D}, {0x8021, LX_ERR_BLANK_PAGE},
    {0x8022, LX_ERR_END_OF_FILE}, {0x8023, LX_ERR_SENSE_8023}, {0x8024, LX_ERR_SENSE_8024},
    {0x8025, LX_ERR_SENSE_8025}, {0x8026, LX_ERR_END_OF_SHEET}, {0x8028, LX_ERR_SENSE_8028},
    {0x8029, LX_ERR_SENSE_8029}, {0x802A, LX_ERR_SENSE_802A}, {0x9000, LX_ERR_DEVICE_BUSY},
    {0xA001, LX_ERR_DEVICE_BUSY},
};

int32_t SenseKeyStatus(uint8_t bKey)
{
    for (const SenseKeyRow& row : kSenseKeyTable) {
        if (row.bKey == bKey)
            return row.lStatus;
    }
    return LX_OK;
}

// An unlisted code is an error, the opposite of an unlisted key: 0x8008 has no row and gives
// LX_ERR_GENERAL.
int32_t SenseCodeStatus(uint16_t wCode)
{
    for (const SenseCodeRow& row : kSenseCodeTable) {
        if (row.wCode == wCode)
            return row.lStatus;
    }
    return LX_ERR_GENERAL;
}

// The response codes that are decoded, bit 7 ignored.
constexpr uint8_t kResponseCurrent = 0x70;
constexpr uint8_t kResponseVendor = 0x7F;

// Sense codes after which the sense key's result stands.
constexpr uint16_t kNoSenseCode = 0x0000;
constexpr uint16_t kKeyOnlyCode = 0x0006;

// Copies the raw bytes into the packed record instead of casting the pointer, which would break
// the aliasing rules. pbSense must hold LX_SENSE_SIZE bytes; the multi-byte fields come out still
// big-endian.
LX_SenseData SenseRecord(const uint8_t* pbSense)
{
    LX_SenseData sense;
    std::memcpy(&sense, pbSense, sizeof sense);
    return sense;
}

} // namespace

// Without an error all the fields go to zero, so values of an earlier page cannot be taken for
// those of this one.
void IoObject::TakePageFields(bool blFromSense)
{
    const LX_SenseData s = SenseRecord(bSenseData);
    dwSenseInfo = blFromSense ? DeviceToHostDWORD(s.dwSenseInfo) : 0;
    dwImageWidth = blFromSense ? DeviceToHostDWORD(s.dwImageWidth) : 0;
    dwImageHeight = blFromSense ? DeviceToHostDWORD(s.dwImageHeight) : 0;
    dwImageSize = blFromSense ? DeviceToHostDWORD(s.dwImageSize) : 0;
    wImageJPEGDRI = blFromSense ? DeviceToHostWORD(s.wImageJPEGDRI) : 0;
    dwImageBytesPerLine = blFromSense ? DeviceToHostDWORD(s.dwImageBytesPerLine) : 0;
    dwImageScanMode = blFromSense ? DeviceToHostDWORD(s.dwImageScanMode) : 0;
}

// Turns the bytes in bSenseData into the object's status and page fields. The result is true only
// when that status ends as LX_OK.
bool IoObject::ProcessSense()
{
    DbgPrintf(1, "=>IoObject::ProcessSense() ");
    const LX_SenseData sense = SenseRecord(bSenseData);
    const uint8_t bResponse = sense.bResponseCode & 0x7F;
    // With another response code the status stays as it was before the call, and that older status
    // decides the page fields and the return value.
    blSenseDecoded = bResponse == kResponseCurrent || bResponse == kResponseVendor;
    uint16_t wCode = 0;
    if (blSenseDecoded) {
        int32_t lStatus = SenseKeyStatus(sense.bSenseKey & 0x0F);
        wCode = static_cast<uint16_t>(sense.bASC << 8 | sense.bASCQ);
        // A specific code outranks the key: key 3 with ASC 0x80 and ASCQ 0x03 gives 0x8003 and so
        // LX_ERR_NO_PAPER, not LX_ERR_HARDWARE. Key 2 with code 0x0000 stays LX_ERR_LAMP.
        if (wCode != kNoSenseCode && wCode != kKeyOnlyCode)
            lStatus = SenseCodeStatus(wCode);
        SetObjStatus(lStatus);
    }
    const int32_t lStatus = GetObjStatus();
    const bool blError = lStatus != LX_OK;
    // The ends of a page, file and sheet count as errors too, and their sizes come in the same
    // sense data; so the fields are taken on error and cleared on success.
    TakePageFields(blError);

    DbgPrintf(1, "FW Sense data -- ASC & ASCQ=%x sense errorcode=%d, LLD long-error=%i", wCode,
              static_cast<int>(sense.bResponseCode), static_cast<int>(lStatus));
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
