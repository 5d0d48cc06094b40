// Writes a picture as an 8-bit RGB PNG file.
#pragma once

#include <string>

#include "map/image.h"

namespace zb::map {

// companion::Error "<shown>: <why>" when the file cannot be written.
void write_png(const Image& img, const std::string& path, const std::string& shown);

// The same PNG file's bytes, in memory (for pages that carry their pictures);
// companion::Error when libpng fails.
std::string encode_png(const Image& img);

}  // namespace zb::map
