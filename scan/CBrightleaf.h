// The adapter through which the driver starts and ends its image library.
#pragma once

#include <cstdint>

struct NIDATA;

class CBrightleaf {
public:
    CBrightleaf() = default;
    // Ends the library when Terminate has not.
    ~CBrightleaf();
    CBrightleaf(const CBrightleaf&) = delete;
    CBrightleaf& operator=(const CBrightleaf&) = delete;

    // Starts the library and hands it the driver's debug level and folder.
    bool Initialize();
    // Ends the start this adapter made; a second call does nothing.
    void Terminate();

    // The library's calls of the same names, logged, with every argument passed through.
    long Brite_JpegDecoder(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, uint64_t* pulSize,
                           long* plStatus);
    long Brite_JpegEncoder(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, uint64_t* pulSize,
                           long* plStatus);
    long Brite_JpegCrop(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, uint64_t* pulDesJFIFSize,
                        long* plStatus, uint64_t ulSrcJFIFSize, int32_t* plDesStripHeight);
    long Brite_JpegCropCont(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, uint64_t* pulDesJFIFSize,
                            long* plStatus, uint64_t ulSrcJFIFSize, unsigned char* pSrcRequest,
                            uint64_t ulSrcRequestJFIFSize, int32_t lSrcRequestLines, int32_t* plDesStripHeight);
    long Brite_JFreeMemory(void* pBuffer);

private:
    bool m_blStarted = false;
};

// The driver's adapter, from LXInitializeDriver to LXTerminateDriver.
extern CBrightleaf* pBrightleaf;
