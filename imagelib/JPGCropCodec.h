// The coder that the crop road uses for its JPEG work: the conversion of raw
// lines into stored pieces and the engines' band decodes and strip encodes.
#pragma once

#include <cstdint>

// None: not chosen yet. A page keeps the coder it was given first, so that
// every piece and every strip of one output share that coder's tables.
enum class QZCropCodec : int32_t { None = 0, Own };

// The coder for a page or an engine call that has none yet.
inline QZCropCodec jpgCropChooseCodec() { return QZCropCodec::Own; }

// The page's coder, chosen at its first use and kept to its end.
inline QZCropCodec jpgCropLatchCodec(QZCropCodec& eCodec)
{
    if (eCodec == QZCropCodec::None)
        eCodec = jpgCropChooseCodec();
    return eCodec;
}
