/*
 * Reshapes the gamma table of line art and gray scans when colour filter 2 or 3 is set. Mode and
 * filter pick the curve's offset and end point, and ApplyColorDropCurve rewrites the table in
 * place; other input leaves it untouched.
 */
#include "device/models/COsprey_HarrowdenColorDrop.h"

#include "device/models/ColorDropGamma.h"

void COsprey_HarrowdenColorDrop::AdjustSendingGammaTable(uint8_t* pTable, uint8_t, uint32_t dwLength,
                                                         const SCANPARAMETER_UNION* pParam)
{
    if (!pTable || !pParam)
        return;
    const uint32_t dwMode = pParam->ScanMode;
    const bool blBinary = dwMode == LX_SCANMODE_LINEART || dwMode == LX_SCANMODE_HALFTONE ||
                          dwMode == LX_SCANMODE_LINEART_DYNAMIC || dwMode == LX_SCANMODE_DIFFUSION;
    const bool blGray = dwMode == LX_SCANMODE_GRAY || dwMode == LX_SCANMODE_GRAY_JPEG;
    const uint8_t bFilter = pParam->ColorFilter;
    // Filter 1 keeps the values; the first byte of a 16-bit entry is its 8-bit value.
    if ((bFilter != 2 && bFilter != 3) || (!blBinary && !blGray) || (dwLength != 256 && dwLength != 512))
        return;
    const int nOffset = blBinary ? 30 : 0;
    // For binary scans with filter 2, entry 80 reads old entry 127 + 30 = 157, and entries from
    // 160 on read entry 255.
    const int nHigh = blBinary ? (bFilter == 2 ? 160 : 168) : (bFilter == 2 ? 220 : 232);
    // The stride is 1 for 256 bytes and 2 for 512.
    ApplyColorDropCurve(pTable, 0, dwLength / 256, nOffset, nHigh);
}
