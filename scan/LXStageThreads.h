// The stage threads of a job: between the IO thread and the delivery thread
// they split interleaved two-sided data, split infrared and ultraviolet pages,
// decode the device's JPEG strips, run the image-process chains and encode
// pages as JPEG. Each takes the item, reads packets from the pipes its job
// record names and ends when it forwards the job-finished release packet.
#pragma once

#include "device/LXScannerRecords.h"

#include <cstdint>

// Thread entries; the argument is the device's item.
void* ImageProcesingThread(void* pItem);
void* DeDuplexThread(void* pItem);
void* DeIRUVThread(void* pItem);
void* JpegDecodeThread(void* pItem);
void* JpegEncodeThread(void* pItem);

// The background a padding line shows.
enum BGPADDINGTYPE : uint32_t {
    BGPADDING_FRONT = 0,
    BGPADDING_REAR = 1,
    BGPADDING_FLATBED = 2,
};

// Fills the buffer with the background colour of the inquiry record: gray as
// the mean of the colour's three bytes, colour as whole triples; other modes
// leave it as it is.
void PaddingLines(uint8_t* pBuffer, uint32_t dwLength, BGPADDINGTYPE eType, const LX_InquiryData_UNION& inquiry,
                  uint32_t dwScanMode);

// The image-type bits of a page in the host's mode; dwDeviceValue where the
// mode's depth has no bit of its own.
uint32_t ImageTypeBits(uint32_t dwScanMode, uint8_t bBitsPerPixel, uint32_t dwDeviceValue);
