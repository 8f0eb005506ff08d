// The scan calls: the host's request checked and turned into the device's
// (the device scans colour at 300 or 600 dpi only), the window, calibration
// and gamma; the scan itself, a worker that fills a ring of blocks while the
// host's reads take them out and turn them back into the request.
#pragma once

#include "classic/scan/ClassicScanRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

constexpr uint32_t kMobuReadFailure = 157;
constexpr uint32_t kMobuWorkBufferFailure = 152;
constexpr uint32_t kMobuCancelled = 159;
constexpr uint32_t kMobuGammaEntries = 256;
constexpr uint32_t kMobuCalibrationStatusSize = 32;

extern "C" {

bool SetScanParameter(tagScanParameter* pRequest);
bool SetGammaTable(const unsigned char* pTable, unsigned char bChannel);
bool CheckScanParameter(tagScanParameter* pRequest);
void GetWindowDescriptor(LX_WindowDescription* pWindow, tagScanParameter* pParam);

bool StartScan();
bool ReadScan(void* pIgnored, void* pBuffer, uint32_t dwCount);
bool StopScan();
bool DoCancel();
void* ScanImageThread(void* pIgnored);
bool GetOriginalData(unsigned char* pOut);

} // extern "C"

// The device resolution a request is scanned at: 300 up to 300 dpi, else 600.
inline uint16_t MobuDeviceResolution(uint32_t dwRequested)
{
    return dwRequested <= 300 ? 300 : 600;
}

// Device pixels of a requested pixel count (XRes not 0).
inline uint32_t MobuDevicePixels(uint32_t dwPixels, uint32_t dwDeviceRes, uint32_t dwRequestedRes)
{
    return static_cast<uint32_t>(dwPixels * (static_cast<double>(dwDeviceRes) / dwRequestedRes));
}

// The request's field lines in the parameter log, under a time line:
// "<prefix>.Left = ..." and so on.
void MobuLogScanParameter(const char* pszPrefix, const tagScanParameter& param);
// The device's full width at 300 dpi: the INQUIRY width and the two over-scan words.
uint32_t MobuFullWidth();
// The scan calls' own buffers: zero-filled (the host never sees stale heap
// bytes), at least one byte, null when none can be had; freed with free().
unsigned char* MobuScanBuffer(size_t n);
struct MobuScanBufferFree {
    void operator()(unsigned char* p) const { std::free(p); }
};
using MobuScanBufferPtr = std::unique_ptr<unsigned char, MobuScanBufferFree>;
