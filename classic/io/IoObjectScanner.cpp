// What the command object asks of the current model object.
#include "classic/io/IoObject.h"

// The model classes are not part of the driver yet: no model object answers
// for a feature.
bool ClassicCurrentScannerHasFeature(uint32_t)
{
    return false;
}
