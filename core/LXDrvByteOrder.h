// Conversion between the device's big-endian fields and host order.
// Every function swaps unconditionally: the hosts are little-endian, and the
// same call serves both directions.
#pragma once

#include <cstdint>

// C linkage: the classic drivers export them under these names.
extern "C" {
uint16_t DeviceToHostWORD(uint16_t wValue);
uint32_t DeviceToHostDWORD(uint32_t dwValue);

// In-place forms; they return the converted value. They take untyped pointers
// because the fields usually sit unaligned inside packed records.
uint16_t DeviceToHostWORDPtr(void* pValue);
uint32_t DeviceToHostDWORDPtr(void* pValue);
uint64_t DeviceToHostQWORDPtr(void* pValue);
}

// Read or write a big-endian field at any address of a wire buffer.
uint16_t ReadDeviceWORD(const void* pField);
uint32_t ReadDeviceDWORD(const void* pField);
void WriteDeviceWORD(void* pField, uint16_t wValue);
void WriteDeviceDWORD(void* pField, uint32_t dwValue);
