/*
 * Reshapes a 16-bit gamma table for colour-filtered scans, picking an offset and an end point by
 * mode and filter and leaving the rest to ApplyColorDropCurve.
 */
#include "device/models/CDunlin.h"

#include "device/models/ColorDropGamma.h"

void CDunlin::AdjustSendingGammaTable(uint8_t* pTable, uint8_t, uint32_t dwLength, const SCANPARAMETER_UNION* pParam)
{
    // The curve works on 256 16-bit entries; a shorter table is left alone.
    if (!pTable || !pParam || dwLength < 512)
        return;
    struct Curve {
        int nOffset;
        int nHigh;
    };
    static constexpr Curve kGray[3] = {{31, 105}, {21, 71}, {15, 75}};
    const uint32_t dwMode = pParam->ScanMode;
    const uint8_t bFilter = pParam->ColorFilter;
    // This check also keeps kGray[bFilter - 1] inside its three entries.
    if (bFilter < 1 || bFilter > 3)
        return;
    Curve curve;
    // Offset 0 with high 255 is the identity curve, so these modes keep their values.
    if (dwMode == 0 || dwMode == 1)
        curve = {0, 255};
    else if (dwMode == 2)
        curve = kGray[bFilter - 1];
    else
        return;
    ApplyColorDropCurve(pTable, 1, 2, curve.nOffset, curve.nHigh);
}
