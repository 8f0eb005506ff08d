// What the command object asks of the current model object.
#include "classic/io/IoObject.h"

#include "classic/LXLLDGlobals.h"
#include "classic/scan/CScanner.h"

bool ClassicCurrentScannerHasFeature(uint32_t dwFeature)
{
    return pScanner != nullptr && pScanner->GetFeature(static_cast<Device_Features>(dwFeature));
}
