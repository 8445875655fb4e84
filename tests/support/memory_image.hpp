// Frames built in memory for the star-counting tests, without a FITS file.
#pragma once

#include <cstdint>
#include <vector>

#include "blink.hpp"

namespace vktest {

// A width x height frame as the loader leaves one: rows built, the analysed
// area one pixel in from each border and the counting parameters at their
// start-up values (deviation factor 5, grid 30, minimum brightness 50, star
// size 2, no edge, nothing saturated below 65536).
ImageInfo memory_image(int32_t width, int32_t height, std::vector<uint16_t> pixels);

// The same frame with every pixel at value.
ImageInfo flat_image(int32_t width, int32_t height, uint16_t value);

}  // namespace vktest
