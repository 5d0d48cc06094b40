// Writes a picture as an 8-bit RGB PNG file.
#pragma once

#include <string>

#include "map/image.h"

namespace zb::map {

// companion::Error "<shown>: <why>" when the picture cannot be made or the
// file written.
void write_png(const Image& img, const std::string& path, const std::string& shown);

// A PNG of the picture in memory, for pages that carry their pictures: a
// palette where it has at most 256 colours; companion::Error when libpng fails.
std::string encode_png(const Image& img);

}  // namespace zb::map
