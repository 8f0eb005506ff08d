// Conversion between the device's big-endian fields and host order.
// Every function swaps unconditionally: the hosts are little-endian, and the
// same call serves both directions.
#pragma once

#include <cstdint>

uint16_t DeviceToHostWORD(uint16_t wValue);
uint32_t DeviceToHostDWORD(uint32_t dwValue);

// In-place forms. They take untyped pointers because the fields usually sit
// unaligned inside packed records.
void DeviceToHostWORDPtr(void* pValue);
void DeviceToHostDWORDPtr(void* pValue);
void DeviceToHostQWORDPtr(void* pValue);

// Read or write a big-endian field at any address of a wire buffer.
uint16_t ReadDeviceWORD(const void* pField);
uint32_t ReadDeviceDWORD(const void* pField);
void WriteDeviceWORD(void* pField, uint16_t wValue);
void WriteDeviceDWORD(void* pField, uint32_t dwValue);
