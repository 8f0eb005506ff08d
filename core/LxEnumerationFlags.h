// The enumeration flags of the driver settings, as the transports test them
// before they list devices: 0 lists everything, otherwise only the kinds whose
// bit is set.
#pragma once

#include <cstdint>

constexpr uint8_t LX_ENUM_USB = 0x01;
constexpr uint8_t LX_ENUM_NETWORK = 0x02;

// Taken from the settings record by LXInitializeDriverEx; 0 without settings.
void SetLxEnumerationFlags(uint8_t bFlags);
bool IsLxEnumerationEnabled(uint8_t bKind);
