// The imprinter unit of a device: found at the first open of a device that
// announces one, kept until the device is terminated. It switches the head
// and the motor, and prepares and downloads the print settings of the host.
#pragma once

#include "core/lxobj.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class IoObject;

constexpr uint16_t LX_DATATYPE_IMPRINTER_STATUS = 0x0200;
constexpr uint16_t LX_DATATYPE_IMPRINTER_INFO = 0x0201;
constexpr uint16_t LX_DATATYPE_IMPRINTER_POSITIONS = 0x0202;
constexpr uint16_t LX_DATATYPE_IMPRINTER_MODE = 0x0203;     // also the per-page block
constexpr uint16_t LX_DATATYPE_IMPRINTER_DATE_GLYPHS = 0x0204;
constexpr uint16_t LX_DATATYPE_IMPRINTER_DIGIT_GLYPHS = 0x0205;
constexpr uint16_t LX_DATATYPE_IMPRINTER_IMAGE = 0x0206;
constexpr uint16_t LX_DATATYPE_IMPRINTER_DATE_TIME = 0x0207;
constexpr uint16_t LX_DATATYPE_IMPRINTER_HEAD = 0x020C;
constexpr uint16_t LX_DATATYPE_IMPRINTER_MOTOR = 0x020D;
constexpr uint16_t LX_DATATYPE_IMPRINTER_TEST_PRINT = 0x00B2;
constexpr uint32_t LX_IMPRINTER_BLOCK_SIZE = 71;
constexpr uint32_t LX_IMPRINTER_HEADER_SIZE = 7;   // every data-out block begins with it
constexpr uint32_t LX_IMPRINTER_PARAMETER_SIZE = 96;
constexpr uint32_t LX_IMPRINTER_ABILITY_SIZE = 121;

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

// The host's print settings (little-endian). The glyph pairs are passed to
// the device unchanged; twice the sum of the second bytes is the length of
// the glyph data that comes with them.
struct LX_Imprinter_Parameter {
    uint8_t bReserved0[4];
    uint8_t EnableCounter;
    uint8_t EnablePrintImage;
    uint8_t CounterLength;
    uint8_t DigitNumberDirection;
    uint8_t bDigitGlyph[2][10];   // first and second byte of each digit's pair
    uint32_t dwCounterStartValue;
    uint32_t dwCounterYPosition;
    uint32_t dwPrintImageYPosition;
    uint32_t dwPrintImageSize;
    uint8_t DateTimeType;         // 0: no date, else the date kind + 1
    uint8_t DateTimeSeparateSymbolDirection;
    uint8_t bDateGlyph[2][6];
    uint32_t dwDateTimeYPosition;
    uint8_t EnableMultiPagesSetting;
    uint32_t dwMultiPagesSettingSize;
    uint8_t CounterControl;
    uint8_t bReserved68[28];
};

// What LXGetImprinterAbility reports: status and information fields, passed on.
struct LX_Imprinter_Ability {
    uint16_t wVersion;
    uint16_t wSize;
    uint8_t bReserved4;
    uint8_t bStatus18[8];    // status block bytes 18-25
    uint8_t bStatus26[8];    // status block bytes 26-33
    uint8_t bReserved21[16];
    uint8_t bStatus14[4];    // status block bytes 14-17
    uint8_t bReserved41[4];
    uint32_t dwInfo[4];      // information block u32 at 7, 11, 15, 19
    uint8_t bReserved61[60];
};

#pragma pack(pop)

static_assert(sizeof(LX_Imprinter_Info_VER1) == LX_IMPRINTER_BLOCK_SIZE, "imprinter information");
static_assert(offsetof(LX_Imprinter_Info_VER1, dwInfo3) == 3);
static_assert(offsetof(LX_Imprinter_Info_VER1, wInfo23) == 23);
static_assert(offsetof(LX_Imprinter_Info_VER1, dwInfo26) == 26);
static_assert(offsetof(LX_Imprinter_Info_VER1, wInfo42) == 42);
static_assert(offsetof(LX_Imprinter_Info_VER1, wInfo44) == 44);

static_assert(sizeof(LX_Imprinter_Parameter) == LX_IMPRINTER_PARAMETER_SIZE, "imprinter parameter");
static_assert(offsetof(LX_Imprinter_Parameter, EnableCounter) == 4);
static_assert(offsetof(LX_Imprinter_Parameter, bDigitGlyph) == 8);
static_assert(offsetof(LX_Imprinter_Parameter, dwCounterStartValue) == 28);
static_assert(offsetof(LX_Imprinter_Parameter, dwPrintImageSize) == 40);
static_assert(offsetof(LX_Imprinter_Parameter, DateTimeType) == 44);
static_assert(offsetof(LX_Imprinter_Parameter, bDateGlyph) == 46);
static_assert(offsetof(LX_Imprinter_Parameter, dwDateTimeYPosition) == 58);
static_assert(offsetof(LX_Imprinter_Parameter, EnableMultiPagesSetting) == 62);
static_assert(offsetof(LX_Imprinter_Parameter, dwMultiPagesSettingSize) == 63);
static_assert(offsetof(LX_Imprinter_Parameter, CounterControl) == 67);

static_assert(sizeof(LX_Imprinter_Ability) == LX_IMPRINTER_ABILITY_SIZE, "imprinter ability");
static_assert(offsetof(LX_Imprinter_Ability, bStatus18) == 5);
static_assert(offsetof(LX_Imprinter_Ability, bStatus26) == 13);
static_assert(offsetof(LX_Imprinter_Ability, bStatus14) == 37);
static_assert(offsetof(LX_Imprinter_Ability, dwInfo) == 45);

// The host data that comes with the print settings.
struct LxImprinterData {
    const uint8_t* pDigitGlyphs;
    const uint8_t* pImage;
    const uint8_t* pDateGlyphs;   // may be null: then no date glyph block
    const uint8_t* pPageFlags;
};

// The header of a data-out block of the imprinter and the storage: bytes
// 0-1 zero, byte 2 the block's form (1; 2 for storage requests), bytes 3-6
// the big-endian length.
void LxPutBlockHeader(uint8_t* pBlock, uint32_t dwLength, uint8_t bForm = 1);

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

    bool EnableImprinterHead();
    bool DisableImprinterHead();
    // Nothing is sent while the motor runs already.
    bool StartImprinterMotor(bool blPrefire);
    // Nothing is sent while the motor stands; the motor counts as stopped
    // whatever the send returns.
    bool StopImprinterMotor(bool blCheck);

    // Takes the host's settings: enable flags, positions and the prepared
    // blocks. 0, or -2005 for settings that cannot be used, -2006 when a
    // block cannot be allocated; the caller clears and re-sends on failure.
    int32_t PrepareSettings(const LX_Imprinter_Parameter& param, const LxImprinterData& data);
    // Downloads the prepared settings; every block is sent even after one
    // failed. Nothing is sent to a device without an imprinter.
    bool InternalSetImprinterParameter();
    // Frees the four prepared blocks.
    void ClearAllData();
    // Clears the configured flag, every enable flag and the date kind.
    void ClearEnableFlags();
    // What the end of a job clears: the head status, the configured and
    // motor flags and every enable flag.
    void ClearJobState();

    bool IsFound() const { return bFound == 1; }
    bool IsConfigured() const { return bConfigured != 0; }

    uint8_t bFound = 0;
    uint8_t bHeadStatus = 0;
    uint8_t bConfigured = 0;        // the last settings enabled something
    uint8_t bMotorRunning = 0;
    uint8_t bAnythingEnabled = 0;
    uint8_t bCounterEnabled = 0;
    uint8_t bImageEnabled = 0;
    uint8_t bDateEnabled = 0;
    uint8_t bDateKind = 0;
    uint8_t bPagesEnabled = 0;
    uint32_t dwCounterStart = 0;
    uint32_t dwCounterLength = 0;
    uint32_t dwCounterPosition = 0;
    uint8_t bCounterControl = 0;
    uint32_t dwImagePosition = 0;
    uint32_t dwDatePosition = 0;
    // Prepared data-out blocks, header included; empty when there is none.
    std::vector<uint8_t> PagesBlock;
    std::vector<uint8_t> DigitBlock;
    std::vector<uint8_t> ImageBlock;
    std::vector<uint8_t> DateBlock;
    uint8_t bStatusBlock[LX_IMPRINTER_BLOCK_SIZE] = {};
    LX_Imprinter_Info_VER1 Info{};

private:
    bool ReadStatusBlock();
    bool SendBlock(const std::vector<uint8_t>& block, uint16_t wDataType);
    bool SendSwitch(uint16_t wDataType, uint8_t bValue, const char* pszFailure);
    uint8_t ModeFlags() const;

    IoObject* m_pIoObject;
};
