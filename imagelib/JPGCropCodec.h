// The coder that the crop road uses for its JPEG work: the conversion of raw
// lines into stored pieces and the engines' band decodes and strip encodes.
#pragma once

#include "imagelib/JPGLibJPEG.h"

#include <cstdint>

// None: not chosen yet. A page keeps the coder it was given first, so that
// every piece and every strip of one output share that coder's tables.
enum class QZCropCodec : int32_t { None = 0, Own, LibJPEG };

// The coder for a page or an engine call that has none yet: libjpeg-turbo
// while its switch is on and it is bound, else the own codec.
inline QZCropCodec jpgCropChooseCodec()
{
    return jpgLibJPEGInUse() ? QZCropCodec::LibJPEG : QZCropCodec::Own;
}

// The page's coder, chosen at its first use and kept to its end; once
// libjpeg-turbo is switched off for good the rest goes to the own codec.
inline QZCropCodec jpgCropLatchCodec(QZCropCodec& eCodec)
{
    if (eCodec == QZCropCodec::LibJPEG && !jpgDoRunLibJPEG(0))
        eCodec = QZCropCodec::Own;
    if (eCodec == QZCropCodec::None)
        eCodec = jpgCropChooseCodec();
    return eCodec;
}
