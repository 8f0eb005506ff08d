// The libjpeg-turbo side of the codec layer: the run-time binding of
// "libjpeg-turbo.so" from the library's own folder, the switch that turns it
// off for good, the table of libjpeg coder contexts (ids 1..64, shared with
// the own codec's allocator), strip-wise encoding into memory and decoding
// from memory, and the start, end and lock of the codec layer.
//
// Every operation returns a message (0 or -4000..-4005) and writes the status
// through pStatus when given. Ids travel as a byte that is read on entry and
// rewritten on exit: the context's id on success, 0 when it was closed.
#pragma once

#include <cstdint>

// Name of the file loaded from the library's folder.
constexpr char QZ_LIBJPEG_LINK_NAME[] = "libjpeg-turbo.so";

// Binding. Loading always returns 0 with status 0; ask jpgQZIsLibJPEGLoaded.
long jpgLibJPEGLoadLibrary(const char* pszPath, long* pStatus);
long jpgLibJPEGFreeLibrary();
int32_t jpgQZIsLibJPEGLoaded();
// The conventional file name of libjpeg-turbo; 1 when it fits the buffer.
int32_t jpgLibJPEGGetLibraryFileName(char* pszBuffer, int32_t lSize);

// The libjpeg-turbo switch: on from the start of the process until
// libjpeg-turbo fails for good; a non-zero lOff switches it off. Returns it.
int32_t jpgDoRunLibJPEG(int32_t lOff);
// libjpeg-turbo does the JPEG work: it is bound and not switched off.
inline bool jpgLibJPEGInUse() { return jpgDoRunLibJPEG(0) && jpgQZIsLibJPEGLoaded(); }

// Contexts.
long jpgAssign(uint8_t* pbyImageId, long* pStatus);
// Closes the codec context named by the byte (every context with lAll),
// libjpeg and own codec alike, and clears the byte.
long jpgReset(uint8_t* pbyImageId, int32_t lAll);

long jpgLibJPEGEncoderInitialize(uint8_t* pbyId, int32_t lQuality, int32_t lChannelSeq, int32_t lBitsPerPixel,
                                 int32_t lWidth, int32_t lHeight, int32_t lResolutionX, int32_t lResolutionY,
                                 long* pStatus);
long jpgLibJPEGEncoderWriteStrip(uint8_t* pbyId, const uint8_t* pbyBuffer, int32_t lLinesNum, int32_t lBytesPerLine,
                                 long* pStatus);
// Hands out the stream through *pbyJFIF (allocated with 4 MiB of room beyond
// the stream when null) and its length; closes the context.
long jpgLibJPEGEncoderFinish(uint8_t* pbyId, uint8_t** pbyJFIF, uint64_t* pulJFIFBufferSize, long* pStatus);

long jpgLibJPEGDecoderInitialize(uint8_t* pbyId, const uint8_t* pbyJFIF, uint64_t ulJFIFSize, int32_t lChannelSeq,
                                 int32_t* plBitsPerPixel, int32_t* plWidth, int32_t* plHeight,
                                 int32_t* plResolutionX, int32_t* plResolutionY, long* pStatus);
// Decodes the next lines into *pbyBuffer (allocated when null, lLinesNum x
// lBytesPerLine bytes); lLinesNum 0 before the first line reads the image.
long jpgLibJPEGDecoderReadStrip(uint8_t* pbyId, uint8_t** pbyBuffer, int32_t lLinesNum, int32_t lBytesPerLine,
                                long* pStatus);
long jpgLibJPEGDecoderFinish(uint8_t* pbyId, long* pStatus);
// The description of an open decoder context, or with id 0 of the stream.
long jpgLibJPEGDecoderGetImageInfo(uint8_t* pbyId, const uint8_t* pbyJFIF, uint64_t ulJFIFSize,
                                   int32_t* plBitsPerPixel, int32_t* plWidth, int32_t* plHeight,
                                   int32_t* plResolutionX, int32_t* plResolutionY, long* pStatus);
// Lines an open libjpeg decoder context has still to deliver; -1 when the id
// is no libjpeg decoder (a strip of such an id belongs to the own codec).
int32_t jpgLibJPEGDecoderLinesLeft(uint8_t byId);

// Codec layer start and end, and the library lock (skip non-zero: no-op).
long jpgInitialize();
long jpgTerminate();
void jpgLock(int32_t lSkip);
void jpgUnlock(int32_t lSkip);
