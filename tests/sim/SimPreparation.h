// What a simulated scanner answers and takes while the driver prepares it for
// a job: the lamp state, the calibration information and raw white lines, the
// gains, colour matrix and gamma tables it receives, and the background lines
// in the layout of its duplex transfer mode.
#pragma once

#include "SimDevice.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace lxsim {

// Attach it to a SimDevice with AttachUnit. Set the fields before the first
// exchange, or later through Configure, which holds the lock the exchanges take.
class SimPreparation : public SimDataUnit {
public:
    template <class F>
    void Configure(F f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        f(*this);
    }

    // Lamp: 1 ready, 0 off, other values a fault. The switch-on block makes it ready.
    uint8_t bLampState = 1;

    // Calibration information.
    uint16_t wCalWidth = 8;
    uint8_t bCalBytesPerPixel = 2;
    uint8_t bCalLines = 9;          // raw lines (three per colour in colour)
    uint8_t bCalState = 0;          // 3: no calibration needed
    uint8_t bCalFlags = 0;          // bit 0: colour gains as three blocks
    uint16_t wCalTarget[3] = {240, 240, 240};
    // White level of each colour on the 16-bit scale (gray uses the first), and
    // an offset per sample row, so that rows can stand out of the mean.
    uint16_t wWhite[3] = {200 * 256, 200 * 256, 200 * 256};
    std::vector<int32_t> rowOffset;

    // Background lines: front and rear side as the sensor gives them, served by
    // the layout of the duplex mode (two reads; one read side after side; or
    // one read interleaved in units of wUnit bytes for mode 1).
    Bytes backgroundFront;
    Bytes backgroundRear;
    bool blDuplex = false;
    uint32_t dwDuplexMode = 0;
    uint32_t dwUnit = 0;

    // Blocks received, in order.
    std::vector<Bytes> LampBlocks() const { return Take(m_lamp); }
    std::vector<Bytes> GainBlocks() const { return Take(m_gains); }
    std::vector<Bytes> MatrixBlocks() const { return Take(m_matrices); }
    std::vector<Bytes> GammaBlocks() const { return Take(m_gammas); }
    void ClearReceived();

    bool Read(uint16_t wDataType, uint32_t dwLength, Bytes& reply, std::optional<SimSense>& check) override;
    void Sent(uint16_t wDataType, const Bytes& data, std::optional<SimSense>& check) override;

    // The calibration sample of row k, channel c (c counts lines of 3 x width in colour).
    uint16_t Sample(uint32_t k, uint32_t c, bool blColor) const;

private:
    Bytes LampState(uint32_t n);
    Bytes CalibrationInfo(uint32_t n);
    Bytes CalibrationRaw(uint32_t n, bool blColor);
    Bytes BackgroundRead(uint32_t n);
    std::vector<Bytes> Take(const std::vector<Bytes>& list) const;

    mutable std::mutex m_mutex;
    std::vector<Bytes> m_lamp, m_gains, m_matrices, m_gammas;
    uint32_t m_dwBackgroundReads = 0;
};

} // namespace lxsim
