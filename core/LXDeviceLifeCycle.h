// The inner steps of the device life cycle behind the exports of lxapi.h.
#pragma once

#include "core/LXDeviceAbility.h"

#include <cstdint>

struct CScannerManagerScannerItem;

// The first open of a device: inquiry, date and time, NVM, gamma tables,
// imprinter. A failure leaves its code in the item.
bool InternalInitializeScanner(CScannerManagerScannerItem& item);
// Undoes what the open set up that the item does not keep (the imprinter).
bool InternalTerminateScanner(CScannerManagerScannerItem& item);
// LXTerminateDevice without its control id, entry and exit lines included:
// the export, a failed first open and the driver's own shut-down use it.
long InternalTerminateDevice(uint32_t* pHandle);

// Makes (*ppAbility null) or refills the version-200 ability record from the
// device's stored inquiry. A record handed back must carry version 200 and
// size 242 (else -2005); its texts are rewritten only into blocks of the
// block registry that hold them, other texts get new blocks.
long Inquiry2ToScannerDeviceAbility200(const CScannerManagerScannerItem& item, SCANNERDEVICEABILITY_UNION** ppAbility);

// A device of the given product id whose model text is "Petrelwing1." is
// named "Petrelwing2" (lSecondProductID -1: no such device in this build).
void ApplyModelNameOverride(SCANNERDEVICEABILITY_UNION& ability, uint16_t wProductID, int32_t lSecondProductID);

// The product id whose devices get the model name override; -1 for none.
extern const int32_t LxDrvSecondProductID;
