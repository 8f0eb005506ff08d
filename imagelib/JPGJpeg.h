// The codec layer between the API frames and the codecs: the quality word,
// the own codec's one-call encoder and the reset of codec contexts by the id
// byte of NIDATA.
#pragma once

#include <cstdint>

// Quality word: bits 0-3 a level q (JPEG quality q x 78 / 15 + 20), bits 4-6
// the sampling index (0: 2x1, 1: 1x1, 2: 1x2, 3: 2x2, else none).
int32_t jpgQualityFromWord(int32_t lQuality);
// Sampling code of the word; always 1x1 for 8 (and 1) bits per pixel.
int32_t jpgSamplingFromWord(int32_t lQuality, int32_t lBitsPerPixel);

// Encodes a whole image with the own encoder into *ppJFIF (allocated with
// 4 MiB of room beyond the stream when null). Returns the message.
long jpgEncoder(const uint8_t* pImage, uint8_t** ppJFIF, int32_t lCompactMode, int32_t lQuality,
                int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine,
                int32_t lXResolution, int32_t lYResolution, uint64_t* pulJFIFSize, long* plStatus);

// Closes the codec context named by the byte (every context with lAll) and clears the byte.
long jpgReset(uint8_t* pbyImageId, int32_t lAll);
