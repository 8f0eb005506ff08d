// The status calls and the general operation: answered from gErrCode and the
// INQUIRY copies, with no device traffic.
#include "single/MobuApi.h"
#include "single/MobuExport.h"

#include "core/LXDrvByteOrder.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Codes a host polls on: it keeps the value it holds while one of them stands.
constexpr uint32_t kPolledCodes[] = {2009, 3011};

// Tags answered with one INQUIRY word.
struct TagWord {
    uint16_t wTag;
    // Byte offset of a big-endian word, used on both INQUIRY copies: InquiryData decides whether
    // the tag is answered, MyInquiryData supplies the value.
    uint8_t bOffset;
};
constexpr TagWord kTagWords[] = {{1, 138}, {3, 134}, {5, 140}, {7, 136}};

} // namespace

// Returns true even for a null pointer; the parameter error then shows only in gErrCode.
bool GetScannerStatusEx(void*, void*, void*, uint64_t* pqwStatus)
{
    LogOutput(2, DebugFunctionFile, "In   %d : GetScannerStatusEx :", 0);
    if (pqwStatus)
        *pqwStatus = MobuErrCode();
    else
        MobuSetErrCode(kMobuParameterError);
    LogOutput(2, DebugFunctionFile, "Out  %d : GetScannerStatusEx : %d", 1, static_cast<int>(MobuErrCode()));
    return true;
}

bool GetScannerStatus(void*, void*, void*, uint8_t* pbStatus)
{
    MobuCallLines lines(2, "GetScannerStatus");
    // Only the low byte fits: 2005 (0x7D5) reaches the host as 213 (0xD5).
    if (pbStatus)
        *pbStatus = static_cast<uint8_t>(MobuErrCode());
    else
        MobuSetErrCode(kMobuParameterError);
    return lines.Result(true);
}

bool GetLastStatusCode(void*, uint64_t* pqwStatus)
{
    LogOutput(2, DebugFunctionFile, "In   %d : GetLastStatusCode :", 0);
    uint64_t qwCode = 0;
    // Reading into a local lets the code be tested before the host's value is touched; with a
    // non-null pointer this call returns true.
    const bool ok = GetScannerStatusEx(nullptr, nullptr, nullptr, &qwCode);
    if (!pqwStatus) {
        MobuSetErrCode(kMobuParameterError);
    } else if (std::find(std::begin(kPolledCodes), std::end(kPolledCodes), qwCode) == std::end(kPolledCodes)) {
        *pqwStatus = qwCode;
    }
    // Logs what the host now holds, so under a polled code this is the host's earlier value, not
    // the current code.
    LogOutput(2, DebugFunctionFile, "Out  %d : GetLastStatusCode : status = %d", ok,
              static_cast<int>(pqwStatus ? *pqwStatus : kMobuParameterError));
    return ok;
}

bool GeneralRead(uint16_t wTag, DDS_DATA_TYPE type, uint16_t wCount, void* pData)
{
    // Zero bytes succeed before the pointer is checked, so a null pData is accepted here.
    const uint32_t dwBytes = wCount * DdsElementSize(type);
    if (dwBytes == 0)
        return true;
    if (!pData) {
        MobuSetErrCode(kMobuParameterError);
        return false;
    }
    // An unmatched tag, or one whose InquiryData word is 0, thus returns true with zeros. For tag
    // 1 and 8 bytes, the word at 138 fills the first two and six stay zero.
    std::memset(pData, 0, dwBytes);
    for (const TagWord& t : kTagWords) {
        // The word goes out only when the host's buffer holds it.
        if (t.wTag != wTag || dwBytes < sizeof(uint16_t) || ReadDeviceWORD(InquiryData.bData + t.bOffset) == 0)
            continue;
        const uint16_t wValue = ReadDeviceWORD(MyInquiryData.bData + t.bOffset);
        std::memcpy(pData, &wValue, sizeof wValue);
    }
    return true;
}

bool GeneralSend(uint16_t, DDS_DATA_TYPE, uint16_t, void*)
{
    return true;
}

bool GeneralOperation(uint8_t bOperation, uint16_t wTag, DDS_DATA_TYPE type, uint16_t wCount, void* pData)
{
    return MobuExport("GeneralOperation", [&] {
        // Set for every operation code, including those the switch does not handle.
        wiaflag = 1;
        switch (bOperation) {
        case 1: return GeneralRead(wTag, type, wCount, pData);
        case 2: return GeneralSend(wTag, type, wCount, pData);
        default: return true;
        }
    });
}
