// The host's ability records, made from the inquiry record of the device, the
// model's features, the accessory state and the NVM record's formal name.
#pragma once

#include "classic/LXLLDRecords.h"

// The caller has zeroed the record.
void InquiryToScannerAbility(const LX_InquiryData* pInquiry, tagScannerAbility* pAbility);
// Zeroes the record first; clears inquiry byte 53 when byte 94 bit 7 is set.
void InquiryToScannerAbilityEx(LX_InquiryData* pInquiry, SCANNERABILITYEX* pAbility);
