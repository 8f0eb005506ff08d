// The JSON device file that describes the one network scanner of the user:
// "%s/Documents/KTN/KTN.json" under HOME.
#pragma once

#include <cstdint>

struct KTNDeviceFile {
    char szVendorName[64];
    char szProductName[64];
    char szSerialNo[128];
    uint16_t wVID;
    uint16_t wPID;
    char szIpAddr[16];
    uint16_t wScSiPort;
    uint32_t dwDeviceType;   // 0 when the file has none
};

// Reads, logs and parses the file. False (with the reason in the log) when HOME
// is unset, the file is missing, empty or not valid, a required key is missing
// or a number or the address does not fit its field (names are cut to theirs);
// the record is then zeroed.
bool ReadKTNDeviceFile(KTNDeviceFile* pFile);
