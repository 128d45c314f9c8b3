#ifndef TARN_IMAGE_GEOMETRY_H
#define TARN_IMAGE_GEOMETRY_H

// Where an image lies in memory, as a GigE Vision leader describes it: the
// same for a block's image and for each image part of a multi-part block.
// One record, handed on whole from the wire format through the receivers
// to the buffer's views.

#include <cstdint>

namespace tarn {

struct ImageGeometry {
    uint32_t pixelFormat = 0;   // the pixel type; a part's data format
    uint32_t sizeX = 0;
    uint32_t sizeY = 0;
    uint32_t offsetX = 0;
    uint32_t offsetY = 0;
    uint16_t paddingX = 0;      // bytes after each line
    uint16_t paddingY = 0;      // bytes after the image
};

} // namespace tarn

#endif
