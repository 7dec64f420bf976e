// SES-2 diagnostic pages of a simulated enclosure, built from its element types and elements.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/kyxapi/Model.h"

namespace kyxsim {

// The whole page (header included), or an empty vector for a page the enclosure does not answer.
// Pages: 0 supported pages, 1 configuration, 2 enclosure status, 7 element descriptor, 10 additional
// element status.
std::vector<uint8_t> sesPage(const Enclosure& enclosure, uint8_t pageCode);

}  // namespace kyxsim
