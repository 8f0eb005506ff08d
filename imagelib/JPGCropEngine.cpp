#include "imagelib/JPGCrop.h"

// The crop engines are not built yet: every call is refused as not supported.

long JPGLXJpegCrop(int32_t, int32_t, int32_t, int32_t, uint8_t*, uint64_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                   int32_t, int32_t, int32_t, int32_t, uint8_t**, uint64_t*, int32_t, const int64_t*, int32_t*,
                   int32_t*, int32_t*, long* pStatus)
{
    return jpgGetQZMessage(QZ_ERR_NOT_SUPPORTED, pStatus);
}

long JPGLXJpegCropStrip(int32_t, int32_t, int32_t, int32_t, jpgCropContext*, int32_t, int32_t, int32_t, uint8_t**,
                        uint64_t*, int32_t, const int64_t*, int32_t*, int32_t*, int32_t*, int32_t*, long* pStatus)
{
    return jpgGetQZMessage(QZ_ERR_NOT_SUPPORTED, pStatus);
}
