// Routing of a finished page: how the page of one image buffer or of a crop
// context leaves the library, as it is or through an engine.
#pragma once

#include "imagelib/JPGCrop.h"

#include <cstdint>

long jpgQZJpegCrop(int32_t lDoSetLongPage, int32_t lIsContScan, int32_t lDoDirectJpegOutput, uint8_t* pSrc,
                   uint64_t ulSrcJFIFSize, uint8_t* pSrcRequest, uint64_t ulSrcRequestJFIFSize,
                   int32_t lSrcRequestLines, uint8_t** pDes, uint64_t* pulDesJFIFSize, NIDATA* pNi, void* pEx,
                   long* pStatus);
long jpgQZJpegCropStrip(int32_t lDoSetLongPage, int32_t lIsContScan, uint8_t* pSrcRequest,
                        uint64_t ulSrcRequestJFIFSize, int32_t lSrcRequestLines, uint8_t** pDes,
                        uint64_t* pulDesJFIFSize, int32_t* plDesStripHeight, NIDATA* pNi, void* pEx, long* pStatus);

// The whole-page route: the raw page placed on a canvas of the wanted size
// (OutImage.ImageWidth x ImageHeight with FIXEDSIZECROP, else its own),
// centred across and anchored at the top. pEx, when given, is a 260-byte
// extension record that is cleared.
long INT_DeskewCrop(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, void* pEx, long* pStatus);
long INT_DeskewCropCont(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, void* pEx, long* pStatus);
long INT_GetDeskewCropContImage(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, long* pStatus);
long INT_EdgeCleanup(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, long* pStatus);
long INT_SwitchBackground(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, void* pEx, long* pStatus);
long DeskewCrop(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, void* pEx, long* pStatus);
long DeskewCropCont(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, void* pEx, long* pStatus);
long GetDeskewCropContImage(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, long* pStatus);
long EdgeCleanup(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, long* pStatus);
long SwitchBackground(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, void* pEx, long* pStatus);
