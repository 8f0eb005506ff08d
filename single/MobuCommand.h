// The command layer: every exchange with the scanner is one DoIo, a 10-byte
// command block on bulk-out, an optional data phase and one status byte on
// bulk-in; a check condition is answered by REQUEST SENSE, whose data the
// sense table turns into gErrCode.
#pragma once

#include <cstdint>

// The build's USB ids (one small source per build).
extern const uint16_t kMobuVendorID;
extern const uint16_t kMobuProductID;

constexpr unsigned kMobuCommandSize = 10;
constexpr uint16_t kMobuReadQualifier = 0x0A0D;

extern "C" {

bool DoIo(unsigned char* pbCommand, unsigned char* pData, uint32_t dwReadLength, uint32_t dwWriteLength,
          unsigned char bUnused);
bool RequestSense();
bool ProcessSense();
bool Inquiry(unsigned char* pBuffer, uint32_t dwLength, uint8_t bLogicalUnit);
bool ReserveUnit();
bool ReleaseUnit(uint8_t bCode);
bool Scan(bool blFirst, bool blSecond);
bool SetWindow(unsigned char* pList, uint32_t dwLength);
bool Read(unsigned char* pBuffer, uint32_t dwLength, uint8_t bDataType, uint16_t wQualifier, uint8_t bExtra);
bool Send(unsigned char* pBuffer, uint32_t dwLength, uint8_t bDataType, uint16_t wQualifier);
bool Initialize();
bool Terminate();
bool CheckDevice();
bool FindScanner();
bool GetButtonStatus(unsigned char* pbOut);

} // extern "C"
