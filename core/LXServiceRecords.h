// The records of the service exports: push buttons, raw data and the flash
// information built on it, detail tuning and the pass-through phases.
// Host order, packed.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t LX_SERVICE_RECORD_VERSION = 200;
constexpr uint32_t LX_BUTTON_RECORD_SIZE = 20;
constexpr uint32_t LX_RAWDATA_SETTING_SIZE = 36;
constexpr uint32_t LX_RAWDATA_REQUEST_SIZE = 20;
constexpr uint32_t LX_RAWDATA_INFO_SIZE = 36;
constexpr uint32_t LX_FLASHRAM_INFO_SIZE = 44;

#pragma pack(push, 1)

struct LX_ButtonStatus {
    uint16_t wVersion;
    uint16_t wSize;
    uint8_t PressState;
    uint8_t ButtonIndex[5];
    uint8_t FuncNum;
    uint8_t bReserved11[9];
};

// What the host sets for the raw-data requests; the driver takes the bytes
// it names and passes them on.
struct LX_RawDataSetting {
    uint16_t wVersion;
    uint8_t bReserved2[2];
    uint16_t wValue4;
    uint8_t bValue6[6];
    uint8_t bReserved12[8];
    uint8_t bDataKind;       // below 2: one bit a pixel; 3 or 4: three colour planes
    uint8_t bValue21;
    uint8_t bReserved22[14];
};

struct LX_RawDataRequest {
    uint16_t wVersion;
    uint16_t wSize;
    uint16_t wValue4;
    uint8_t bValue6[6];
    uint8_t bDataKind;       // the settings' data kind
    uint8_t bValue13;
    uint8_t bLines;          // lines of raw data, as the colour pack counts them
    uint8_t bValue15;
    uint8_t bReserved16[4];
};

// The device's answer to a request: its five status words.
struct LX_RawDataInfo {
    uint16_t wVersion;
    uint16_t wSize;
    uint16_t wStatus[5];     // 0: pixels a line; 1: negative asks for the colour pack
    uint8_t bReserved14[22];
};

struct LX_FlashRAMInfo {
    uint16_t wVersion;
    uint16_t wSize;
    uint8_t bValue4;
    uint8_t bValue5;
    uint8_t bReserved6[4];
    uint32_t dwValue10;
    uint16_t wLineSize;
    uint8_t bReserved16[28];
};

struct LX_TuneDetailParameter {
    uint16_t wVersion;
    uint8_t Size;
    uint8_t DetailParamType;
    uint8_t bValue[2];       // the value; for the two step positions PlusMinus, Value
};

// The phases of a pass-through command.
struct LX_SCSICommandPhase {
    uint8_t* pBuffer;
    uint8_t bSize;
    uint32_t dwIOType;
};

struct LX_SCSIPhase {
    uint8_t* pBuffer;
    uint32_t dwSize;
    uint32_t dwIOType;
};

// A pass-through transfer on one pipe: control, bulk or interrupt.
struct LX_USBBypassParameter {
    uint8_t PipeType;
    union {
        struct {
            uint8_t SetupPacket[8];
            uint32_t dwDataSize;
            uint32_t dwTimeOut;
        } Control;
        struct {
            uint32_t Direct;
            uint32_t dwDataSize;
            uint32_t dwTimeOut;
        } Pipe;
    };
};

#pragma pack(pop)

static_assert(sizeof(LX_ButtonStatus) == LX_BUTTON_RECORD_SIZE, "button record");
static_assert(offsetof(LX_ButtonStatus, PressState) == 4);
static_assert(offsetof(LX_ButtonStatus, FuncNum) == 10);
static_assert(sizeof(LX_RawDataSetting) == LX_RAWDATA_SETTING_SIZE, "raw-data settings");
static_assert(offsetof(LX_RawDataSetting, wValue4) == 4);
static_assert(offsetof(LX_RawDataSetting, bDataKind) == 20);
static_assert(offsetof(LX_RawDataSetting, bValue21) == 21);
static_assert(sizeof(LX_RawDataRequest) == LX_RAWDATA_REQUEST_SIZE, "raw-data request");
static_assert(offsetof(LX_RawDataRequest, bDataKind) == 12);
static_assert(offsetof(LX_RawDataRequest, bValue15) == 15);
static_assert(sizeof(LX_RawDataInfo) == LX_RAWDATA_INFO_SIZE, "raw-data information");
static_assert(offsetof(LX_RawDataInfo, wStatus) == 4);
static_assert(sizeof(LX_FlashRAMInfo) == LX_FLASHRAM_INFO_SIZE, "flash-RAM information");
static_assert(offsetof(LX_FlashRAMInfo, dwValue10) == 10);
static_assert(offsetof(LX_FlashRAMInfo, wLineSize) == 14);
static_assert(sizeof(LX_TuneDetailParameter) == 6, "tuning record");
static_assert(offsetof(LX_TuneDetailParameter, DetailParamType) == 3);
static_assert(sizeof(LX_SCSICommandPhase) == 13, "command phase");
static_assert(sizeof(LX_SCSIPhase) == 16, "data and status phase");
static_assert(sizeof(LX_USBBypassParameter) == 17, "bypass record");
static_assert(offsetof(LX_USBBypassParameter, Control.dwDataSize) == 9);
static_assert(offsetof(LX_USBBypassParameter, Pipe.dwDataSize) == 5);
