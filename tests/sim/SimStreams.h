// What a scanner sends for the page kinds whose data are not one side after
// the other: sheets with an infrared or ultraviolet page, and two-sided pages
// interleaved into one stream. Made from the pages the host is to receive.
#pragma once

#include "SimDevice.h"

#include <memory>
#include <vector>

namespace lxsim {

// One sheet of a job with infrared or ultraviolet light: the device sends it as
// two pages, the normal page and then a page of 3-byte pixels whose byte 1 is
// the infrared and byte 2 the ultraviolet value (byte 0 carries nothing). An
// empty plane leaves its byte 0.
std::vector<std::shared_ptr<SimPage>> IRUVSheet(const Bytes& normal, const Bytes& infrared, const Bytes& ultraviolet);

// A two-sided page as the one stream of a duplex transfer mode with
// interleaved sides (1, 2, 3): U front bytes, U rear bytes, and so on. A last
// partial unit of L bytes (sides of equal length) is L front bytes with the L
// rear bytes right after them, or in mode 3 U bytes after the start of the
// front part; the gap between them is not counted as valid data.
std::shared_ptr<SimPage> InterleavedPage(const Bytes& front, const Bytes& rear, size_t nUnit, int iMode);

} // namespace lxsim
