/*
 * Drives an imprinter through an IoObject: it reads status and information blocks, switches the
 * head and motor, and turns host print settings into data-out blocks. FindImprinter must run
 * first, because the head check and the settings download go by the flag it sets. Settings travel
 * in two steps: PrepareSettings validates them and stores enable flags, positions and ready-made
 * blocks in the object, then InternalSetImprinterParameter sends what those flags select. The
 * helpers at the top build the variable-length blocks and report bad sizes or lack of memory as
 * status codes.
 */
#include "core/CImprinter.h"

#include "core/LXDrvByteOrder.h"
#include "core/dbg.h"
#include "core/lxstatus.h"
#include "device/IoObject.h"

#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>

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

// Bytes of the fixed blocks, header included.
constexpr uint32_t kSwitchBlock = 8;
// 7 header bytes, a two-byte year and five single bytes for month to second: 7 + 2 + 5 = 14.
constexpr uint32_t kDateTimeBlock = 14;
// 7 header bytes, direction, zero and ten byte pairs: 9 + 2 * 10 = 29.
constexpr uint32_t kDigitHead = 29;     // then the digit glyph data
// The same layout with six pairs: 9 + 2 * 6 = 21.
constexpr uint32_t kDateHead = 21;      // then the date glyph data
constexpr uint32_t kPositionsBlock = 39;

// Motor commands of byte 7.
constexpr uint8_t kMotorStartPrefire = 1;
constexpr uint8_t kMotorStart = 5;
constexpr uint8_t kMotorStopCheck = 2;
constexpr uint8_t kMotorStop = 0;

// Flags of the mode block.
constexpr uint8_t kModeImage = 0x01;
// Two bits here, while a page flag asks for the counter with the single bit kPageCounter, so the
// two sets of flags cannot be exchanged.
constexpr uint8_t kModeCounter = 0x06;
constexpr uint8_t kModeDate = 0x08;

// Page flag bits and the features they ask for.
constexpr uint8_t kPageImage = 0x01;
constexpr uint8_t kPageCounter = 0x02;
// When this bit is set, the upper four bits of the page flag number the date component: 0x28 asks
// for component 2.
constexpr uint8_t kPageDate = 0x08;

// Date types (bit t of the mask: DateTimeType t) that hold each date
// component of a page flag; components 6 and 7 go with any type.
constexpr uint8_t Types(std::initializer_list<int> types)
{
    uint8_t m = 0;
    for (int t : types)
        m = static_cast<uint8_t>(m | 1u << t);
    return m;
}
// Indexed by component. The first entry is bits 1, 3, 4 and 6, or 0x5A: type 3 passes (0x5A >> 3
// is odd), type 2 does not (0x5A >> 2 is even). 0xFF is tested separately as the mark for any
// type.
constexpr uint8_t kComponentTypes[8] = {
    Types({1, 3, 4, 6}), Types({2, 3, 5, 6}), Types({3, 6}), Types({4, 6}), Types({5, 6}), Types({6}), 0xFF, 0xFF,
};

bool ComponentAllowed(uint8_t bComponent, uint8_t bDateType)
{
    // Four bits can give a component up to 15, but the table ends at 7; 8 to 15 are refused before
    // the lookup.
    if (bComponent >= sizeof kComponentTypes)
        return false;
    if (kComponentTypes[bComponent] == 0xFF)
        return true;
    // The range test keeps the shift within the eight bits of the mask.
    return bDateType < 8 && (kComponentTypes[bComponent] >> bDateType & 1);
}

// A data-out block of qwLength bytes, zeroed, with its header. A length that
// the header cannot carry is a bad parameter.
int32_t NewBlock(std::vector<uint8_t>& block, uint64_t qwLength)
{
    if (qwLength > UINT32_MAX)
        return LX_ERR_PARAMETER;
    // Turns the exception into a status code, so that PrepareSettings can report it like its other
    // errors.
    try {
        block.assign(static_cast<size_t>(qwLength), 0);
    } catch (const std::bad_alloc&) {
        return LX_ERR_MEMORY;
    }
    // The header takes seven bytes, so qwLength must be at least 7; the heads passed in this code
    // all are.
    LxPutBlockHeader(block.data(), static_cast<uint32_t>(qwLength));
    return LX_OK;
}

// A header with n bytes of host data after the head bytes.
int32_t NewDataBlock(std::vector<uint8_t>& block, uint32_t dwHead, uint64_t qwData, const uint8_t* pData)
{
    // The sum is made in 64 bits, so an oversized length reaches NewBlock intact: 7 + 0xFFFFFFFF
    // gives 0x100000006 and is refused, where a 32-bit sum would wrap to 6.
    const int32_t lRet = NewBlock(block, dwHead + qwData);
    if (lRet == LX_OK && qwData)
        std::memcpy(block.data() + dwHead, pData, static_cast<size_t>(qwData));
    return lRet;
}

// Glyph blocks: direction byte, a zero, the pairs, then the glyph data.
int32_t NewGlyphBlock(std::vector<uint8_t>& block, uint32_t dwHead, uint8_t bDirection, const uint8_t* pFirst,
                      const uint8_t* pSecond, size_t nPairs, const uint8_t* pData)
{
    // The data length comes from the pairs: second bytes 3 and 5 mean 2 * (3 + 5) = 16 bytes. The
    // caller's buffer must hold that many, since no size is passed along to check against.
    uint64_t qwData = 0;
    for (size_t i = 0; i < nPairs; ++i)
        qwData += 2u * pSecond[i];
    const int32_t lRet = NewDataBlock(block, dwHead, qwData, pData);
    if (lRet != LX_OK)
        return lRet;
    block[7] = bDirection;
    // Pairs fill bytes 9 up to dwHead - 1, so dwHead must be 9 + 2 * nPairs or they would
    // overwrite glyph data. Byte 8 keeps the zero from NewBlock.
    for (size_t i = 0; i < nPairs; ++i) {
        block[9 + 2 * i] = pFirst[i];
        block[10 + 2 * i] = pSecond[i];
    }
    return LX_OK;
}

} // namespace

void LxPutBlockHeader(uint8_t* pBlock, uint32_t dwLength, uint8_t bForm)
{
    pBlock[0] = pBlock[1] = 0;
    pBlock[2] = bForm;
    WriteDeviceDWORD(&pBlock[3], dwLength);
}

CImprinter::CImprinter(IoObject* pIoObject) : m_pIoObject(pIoObject) {}

bool CImprinter::ReadStatusBlock()
{
    // Reading into a local buffer leaves the last good status block untouched when the read fails.
    uint8_t bBlock[LX_IMPRINTER_BLOCK_SIZE];
    if (!m_pIoObject->Read(bBlock, sizeof bBlock, LX_DATATYPE_IMPRINTER_STATUS))
        return false;
    std::memcpy(bStatusBlock, bBlock, sizeof bStatusBlock);
    return true;
}

// The result tells whether the read worked, not whether an imprinter is there: a good read with
// the bit clear returns true and leaves bFound 0. A failed read also clears bFound.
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
    // Having no imprinter is not an error: nothing is read and the result stays true.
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
    // The structure is packed, so its fields may lie at odd addresses; they are converted through
    // byte offsets instead of typed pointers to members.
    uint8_t* p = reinterpret_cast<uint8_t*>(&info);
    for (size_t off : kInfoDWords)
        DeviceToHostDWORDPtr(p + off);
    for (size_t off : kInfoWords)
        DeviceToHostWORDPtr(p + off);
    // Reached only after a good read, so a failure changes neither Info nor the caller's copy.
    Info = info;
    if (pInfo)
        *pInfo = info;
    return true;
}

bool CImprinter::SendBlock(const std::vector<uint8_t>& block, uint16_t wDataType)
{
    return m_pIoObject->Send(block.data(), static_cast<uint32_t>(block.size()), wDataType);
}

// The head and motor blocks: a header and one byte.
bool CImprinter::SendSwitch(uint16_t wDataType, uint8_t bValue, const char* pszFailure)
{
    uint8_t bBlock[kSwitchBlock] = {};
    LxPutBlockHeader(bBlock, kSwitchBlock);
    bBlock[7] = bValue;
    const bool ok = m_pIoObject->Send(bBlock, sizeof bBlock, wDataType);
    if (!ok)
        DbgPrintf(1, "%s", pszFailure);
    return ok;
}

bool CImprinter::EnableImprinterHead()
{
    return SendSwitch(LX_DATATYPE_IMPRINTER_HEAD, 1, "send enable imprinter head failure");
}

bool CImprinter::DisableImprinterHead()
{
    return SendSwitch(LX_DATATYPE_IMPRINTER_HEAD, 0, "send disable imprinter head failure");
}

bool CImprinter::StartImprinterMotor(bool blPrefire)
{
    // A running motor is left as it is, even if blPrefire now asks for the other start command.
    if (bMotorRunning)
        return true;
    if (!SendSwitch(LX_DATATYPE_IMPRINTER_MOTOR, blPrefire ? kMotorStartPrefire : kMotorStart,
                    "send start imprinter motor failure!!"))
        return false;
    // Set only after a successful send, so a failed start can be tried again.
    bMotorRunning = 1;
    return true;
}

bool CImprinter::StopImprinterMotor(bool blCheck)
{
    if (!bMotorRunning)
        return true;
    // Cleared before the send: after a failed stop, another call returns true without sending
    // until the motor is started again.
    bMotorRunning = 0;
    return SendSwitch(LX_DATATYPE_IMPRINTER_MOTOR, blCheck ? kMotorStopCheck : kMotorStop,
                      "send stop imprinter motor failure");
}

void CImprinter::ClearAllData()
{
    // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
    // capacity, which can be large for an image.
    std::vector<uint8_t>().swap(PagesBlock);
    std::vector<uint8_t>().swap(DigitBlock);
    std::vector<uint8_t>().swap(ImageBlock);
    std::vector<uint8_t>().swap(DateBlock);
}

void CImprinter::ClearEnableFlags()
{
    // Positions and counter values stay behind, but the download reads them only under their
    // enable flags.
    bConfigured = bAnythingEnabled = bCounterEnabled = bImageEnabled = bDateEnabled = bDateKind = bPagesEnabled = 0;
}

void CImprinter::ClearJobState()
{
    // bFound and the prepared blocks survive, so the next job needs no new search for the
    // imprinter.
    bHeadStatus = bMotorRunning = 0;
    ClearEnableFlags();
}

int32_t CImprinter::PrepareSettings(const LX_Imprinter_Parameter& p, const LxImprinterData& data)
{
    // Old settings go before the new ones are checked, so a refusal for missing data leaves
    // nothing enabled. Later failures can leave flags and blocks partly set.
    ClearEnableFlags();
    ClearAllData();
    // Data the device is to print must come with its feature.
    if (((p.EnableCounter || p.DateTimeType) && !data.pDigitGlyphs) || (p.EnablePrintImage && !data.pImage) ||
        (p.EnableMultiPagesSetting && !data.pPageFlags))
        return LX_ERR_PARAMETER;

    if (p.EnableCounter) {
        bAnythingEnabled = bCounterEnabled = 1;
        dwCounterStart = p.dwCounterStartValue;
        dwCounterLength = p.CounterLength;
        dwCounterPosition = p.dwCounterYPosition;
        bCounterControl = p.CounterControl;
    }
    int32_t lRet = LX_OK;
    // The counter and the date share one set of digit glyphs, so either one needs the block.
    if (p.EnableCounter || p.DateTimeType)
        lRet = NewGlyphBlock(DigitBlock, kDigitHead, p.DigitNumberDirection, p.bDigitGlyph[0], p.bDigitGlyph[1], 10,
                             data.pDigitGlyphs);
    if (lRet == LX_OK && p.EnablePrintImage) {
        bAnythingEnabled = bImageEnabled = 1;
        dwImagePosition = p.dwPrintImageYPosition;
        lRet = NewDataBlock(ImageBlock, LX_IMPRINTER_HEADER_SIZE, p.dwPrintImageSize, data.pImage);
    }
    if (lRet == LX_OK && p.DateTimeType) {
        bAnythingEnabled = bDateEnabled = 1;
        bDateKind = static_cast<uint8_t>(p.DateTimeType - 1);
        dwDatePosition = p.dwDateTimeYPosition;
        // Without date glyphs DateBlock stays empty, and the download then leaves that block out.
        if (data.pDateGlyphs)
            lRet = NewGlyphBlock(DateBlock, kDateHead, p.DateTimeSeparateSymbolDirection, p.bDateGlyph[0],
                                 p.bDateGlyph[1], 6, data.pDateGlyphs);
    }
    // This must follow the feature steps, because the page flags are checked against the enable
    // flags they set. Page settings alone do not set bAnythingEnabled.
    if (lRet == LX_OK && p.EnableMultiPagesSetting) {
        bPagesEnabled = 1;
        // Without flags there is no per-page block: the mode block goes instead.
        if (p.dwMultiPagesSettingSize)
            lRet = NewDataBlock(PagesBlock, LX_IMPRINTER_HEADER_SIZE, p.dwMultiPagesSettingSize, data.pPageFlags);
        for (uint32_t i = 0; lRet == LX_OK && i < p.dwMultiPagesSettingSize; ++i) {
            // Each page may ask only for enabled features. Flag 0x28 wants date component 2, which
            // passes with DateTimeType 3 or 6 and is refused with 4.
            const uint8_t f = data.pPageFlags[i];
            if (((f & kPageImage) && !bImageEnabled) || ((f & kPageCounter) && !bCounterEnabled) ||
                ((f & kPageDate) && (!bDateEnabled || !ComponentAllowed(f >> 4, p.DateTimeType)))) {
                DbgPrintf(1, "The datetime setting is out of the scope of the SetImprinterParameter defined.");
                lRet = LX_ERR_PARAMETER;
            }
        }
    }
    bConfigured = bAnythingEnabled;
    return lRet;
}

uint8_t CImprinter::ModeFlags() const
{
    uint8_t b = 0;
    if (bImageEnabled)
        b |= kModeImage;
    if (bCounterEnabled)
        b |= kModeCounter;
    // The date kind sits above the feature bits: DateTimeType 3 is kind 2, giving 0x20 | 0x08 =
    // 0x28, and 0x2F with image and counter too.
    if (bDateEnabled)
        b = static_cast<uint8_t>(b | kModeDate | bDateKind << 4);
    return b;
}

// Call this after PrepareSettings has succeeded or the enable flags were cleared: flags are set
// before their blocks are built, so a failed preparation can leave a flag without its block.
bool CImprinter::InternalSetImprinterParameter()
{
    DbgPrintf(1, "=>InternalSetImprinterParameter");
    bool ok = true;
    // The mode block carries 1 where the others carry their length.
    uint8_t bMode[kSwitchBlock] = {};
    LxPutBlockHeader(bMode, 1);
    if (!IsFound()) {
        // No imprinter: nothing to tell.
    } else if (!bAnythingEnabled) {
        // Byte 7 is still zero here, which tells the device that no feature is on.
        ok = m_pIoObject->Send(bMode, sizeof bMode, LX_DATATYPE_IMPRINTER_MODE);
    } else {
        auto send = [&](const void* pBlock, size_t nLength, uint16_t wDataType) {
            // Send stands before ok in the expression; the other way round, && would skip the
            // remaining sends after the first failure.
            ok = m_pIoObject->Send(pBlock, static_cast<uint32_t>(nLength), wDataType) && ok;
        };
        uint8_t bDateTime[kDateTimeBlock] = {};
        LxPutBlockHeader(bDateTime, kDateTimeBlock);
        // The clock is read at download time, not when the settings were prepared, and is sent as
        // local time.
        const time_t now = time(nullptr);
        tm t;
        localtime_r(&now, &t);
        // tm_year counts from 1900 and tm_mon from 0, hence the two corrections: 124 becomes 2024,
        // and month 0 becomes 1.
        WriteDeviceWORD(&bDateTime[7], static_cast<uint16_t>(t.tm_year + 1900));
        bDateTime[9] = static_cast<uint8_t>(t.tm_mon + 1);
        bDateTime[10] = static_cast<uint8_t>(t.tm_mday);
        bDateTime[11] = static_cast<uint8_t>(t.tm_hour);
        bDateTime[12] = static_cast<uint8_t>(t.tm_min);
        bDateTime[13] = static_cast<uint8_t>(t.tm_sec);
        send(bDateTime, sizeof bDateTime, LX_DATATYPE_IMPRINTER_DATE_TIME);

        // Both blocks use the same data type, so just one is sent: the per-page flags if there are
        // any, else one mode byte.
        if (bPagesEnabled && !PagesBlock.empty()) {
            send(PagesBlock.data(), PagesBlock.size(), LX_DATATYPE_IMPRINTER_MODE);
        } else {
            bMode[7] = ModeFlags();
            send(bMode, sizeof bMode, LX_DATATYPE_IMPRINTER_MODE);
        }
        if (bCounterEnabled || bDateEnabled)
            send(DigitBlock.data(), DigitBlock.size(), LX_DATATYPE_IMPRINTER_DIGIT_GLYPHS);
        if (bImageEnabled)
            send(ImageBlock.data(), ImageBlock.size(), LX_DATATYPE_IMPRINTER_IMAGE);
        if (bDateEnabled && !DateBlock.empty())
            send(DateBlock.data(), DateBlock.size(), LX_DATATYPE_IMPRINTER_DATE_GLYPHS);

        // Sent whenever a feature is on. Fields of disabled features stay zero, as do bytes 28 to
        // 38, which are never filled.
        uint8_t bPositions[kPositionsBlock] = {};
        LxPutBlockHeader(bPositions, kPositionsBlock);
        if (bCounterEnabled) {
            WriteDeviceDWORD(&bPositions[7], dwCounterStart);
            WriteDeviceDWORD(&bPositions[11], dwCounterLength);
            WriteDeviceDWORD(&bPositions[15], dwCounterPosition);
            bPositions[27] = bCounterControl;
        }
        if (bImageEnabled)
            WriteDeviceDWORD(&bPositions[19], dwImagePosition);
        if (bDateEnabled)
            WriteDeviceDWORD(&bPositions[23], dwDatePosition);
        send(bPositions, sizeof bPositions, LX_DATATYPE_IMPRINTER_POSITIONS);
    }
    DbgPrintf(1, "<=InternalSetImprinterParameter ret=%d", ok);
    return ok;
}
