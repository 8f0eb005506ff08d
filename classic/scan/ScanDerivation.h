// The steps of slot 14 that the base and the model lines share. Each model's
// derivation runs them in its own order with its own rules between them; D is
// the device parameter being built, w the working values beside it. Every
// change is logged at level 1; nothing fails.
#pragma once

#include "classic/scan/CScanner.h"

#include <cstdint>

// The full line count and length of a parameter, and its unlimited marker.
uint32_t FullLineCount(const tagScanParameter& p);
uint32_t FullLength(const tagScanParameter& p);
bool IsUnlimitedLength(const tagScanParameter& p);
bool IsFeederMethod(uint8_t bScanMethod);   // methods 1, 4, 5

// D becomes a copy of A; the working line count and length are A's, the
// added lines and pixels 0.
void DeriveStart(const tagScanParameter& A, tagScanParameter& D, ClassicDerivation& w);

// A background line count of 0 becomes bForZero, one above 100 becomes 100;
// either change is logged with the new count.
void DeriveBackgroundLines(tagScanParameter& D, uint8_t bForZero);
// What 0 becomes in the base rule: 2 for YCC (mode 6), 1 for modes 0-5, 0 above.
uint8_t BaseBackgroundLines(uint8_t bScanMode);

// A rear-only page on a device without one (feature 15) is scanned as duplex.
void DeriveRearOnly(CScanner& model, tagScanParameter& D);

// D's mode becomes 8-bit grey without a halftone pattern.
void MakeGrey8(tagScanParameter& D);

// The pixel multiple of the host's mode (the host parameter A): the device's
// multiple of that mode, 2 for YCC and 1 for the others.
uint32_t DerivePixelMultiple(const tagScanParameter& A);

// The pixel count recomputed from the width at D's resolution, rounded to the
// multiple m: up, where a smaller count than before raises the resolution
// flag and a larger one adds pixels on the right; or down (line C), where a
// count not larger than before raises the flag. The working line count
// follows D's vertical resolution.
enum class PixelRounding { Up, Down };
void DeriveRecomputedPixels(tagScanParameter& D, ClassicDerivation& w, uint32_t m, PixelRounding rounding);

// Feature 33: at equal resolutions of 75, 150, 200, 300 or 600 dpi and a grey
// 8-bit, colour 24-bit or 1-bit device format, m pixels on each side.
void DeriveEdgeMargin(CScanner& model, tagScanParameter& D, ClassicDerivation& w, uint32_t m);

// Colour travels as YCC 4:2:0 where the features allow it at D's vertical
// resolution and the model is in speed mode; YCC becomes RGB where they do not.
void DeriveYCCMode(CScanner& model, tagScanParameter& D);

// Features 12 or 21 with the continuous bit: the device's longest length.
void DeriveSimulatedContinuous(CScanner& model, tagScanParameter& D, ClassicDerivation& w);

// The working line count rounded up to the model's line boundary (slot 7).
void DeriveLineBoundary(CScanner& model, ClassicDerivation& w);

// The 600-dpi feeder length limit of the TK551 chips; the base asks the
// current model object for feature 55 first.
void DeriveTK551Limit(CScanner& model, const tagScanParameter& D, ClassicDerivation& w, bool blAskFeature55);

// YCC needs even line counts: an odd working line count and an odd
// background line count get one more line.
void DeriveEvenYCCLines(tagScanParameter& D, ClassicDerivation& w);

// The working values written back, unless D's length is unlimited.
void DeriveFinish(tagScanParameter& D, const ClassicDerivation& w);
