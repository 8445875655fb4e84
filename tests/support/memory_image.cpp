/*
 * Builds in-memory frames as ImageInfo values. memory_image takes the pixels, size, row setup and
 * fixed counting parameters, and flat_image feeds it a uniform pixel vector.
 */
#include "support/memory_image.hpp"

#include <utility>

namespace vktest {

ImageInfo memory_image(int32_t width, int32_t height, std::vector<uint16_t> pixels)
{
    ImageInfo info;
    info.width = width;
    info.height = height;
    info.image = std::move(pixels);
    info.build_rows();
    info.xmin = 1;
    info.ymin = 1;
    // For width 10, columns 1 through 8 are analysed, and columns 0 and 9 are left out.
    info.xmax = width - 2;
    info.ymax = height - 2;
    info.sigma = 5.0f;
    info.gridsize = 30;
    info.minbright = 50.0f;
    info.starsize = 2;
    info.edge = 0;
    info.satlevel = 65536;
    return info;
}

ImageInfo flat_image(int32_t width, int32_t height, uint16_t value)
{
    return memory_image(width, height, std::vector<uint16_t>(static_cast<size_t>(width) * height, value));
}

}  // namespace vktest
