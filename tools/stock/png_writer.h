// A small PNG writer for 8-bit RGBA pictures: the image data is compressed
// with our own deflate (fixed Huffman codes, matches found through a hash of
// three bytes), so the files are the same bytes wherever they are made.
#pragma once

#include <cstdint>
#include <vector>

namespace stock {

// rgba: height rows of width pixels from the top, 4 bytes each (R, G, B and
// opacity). Returns the whole PNG file.
std::vector<std::uint8_t> EncodePng(int width, int height, const std::vector<std::uint8_t>& rgba);

}  // namespace stock
