#include "map/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "companion/error.h"
#include "companion/platform.h"

namespace zb::map {
namespace {

// libpng reports its errors by a long jump back into write_rows; only plain
// data lives in that frame.
void on_error(png_structp png, png_const_charp message) {
  auto* why = static_cast<char*>(png_get_error_ptr(png));
  std::snprintf(why, 256, "%s", message);
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

// `filters`: the row filters libpng may choose from (0 for its own choice);
// with a `palette`, the rows are one index byte a pixel into it.
bool write_rows(std::FILE* out, int w, int h, png_bytepp rows, char* why, int filters = 0,
                const std::vector<png_color>* palette = nullptr) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, why, on_error, on_warning);
  if (png == nullptr) {
    std::snprintf(why, 256, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out);
  png_set_compression_level(png, 6);
  if (filters != 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
               palette != nullptr ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (palette != nullptr) {
    png_set_PLTE(png, info, palette->data(), static_cast<int>(palette->size()));
  }
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::vector<png_bytep> rows_of(const Image& img) {
  std::vector<png_bytep> rows(static_cast<std::size_t>(img.height()));
  for (int y = 0; y < img.height(); ++y) {
    rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(img.row(y));
  }
  return rows;
}

// The picture as indices into a palette of its colours, when it has at
// most 256.
bool indexed(const Image& img, std::vector<png_color>& palette, std::vector<std::uint8_t>& out) {
  std::unordered_map<std::uint32_t, std::uint8_t> index;
  out.resize(static_cast<std::size_t>(img.width()) * static_cast<std::size_t>(img.height()));
  std::size_t k = 0;
  // Pixels come in runs of one colour: the last one found is tried first.
  std::uint32_t last = 0xffffffffu;
  std::uint8_t last_index = 0;
  for (int y = 0; y < img.height(); ++y) {
    const std::uint8_t* p = img.row(y);
    for (int x = 0; x < img.width(); ++x, p += 3) {
      const std::uint32_t c = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
      if (c == last) {
        out[k++] = last_index;
        continue;
      }
      auto [it, added] = index.try_emplace(c, static_cast<std::uint8_t>(palette.size()));
      if (added) {
        if (palette.size() == 256) return false;
        palette.push_back({p[0], p[1], p[2]});
      }
      last = c;
      last_index = it->second;
      out[k++] = last_index;
    }
  }
  return true;
}

// A PNG built in memory, held until it goes out of scope; companion::Error
// "<named>: <why>" when it cannot be built.
class Encoded {
 public:
  Encoded(const std::string& named, const Image& img, png_bytepp rows, int filters = 0,
          const std::vector<png_color>* palette = nullptr) {
    std::FILE* out = ::open_memstream(&buf_, &size_);
    if (out == nullptr) throw companion::Error(named + ": " + std::strerror(errno));
    char why[256] = "";
    const bool written = write_rows(out, img.width(), img.height(), rows, why, filters, palette);
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
      std::free(buf_);
      throw companion::Error(named + ": " + (written ? "out of memory" : why));
    }
  }
  ~Encoded() { std::free(buf_); }
  Encoded(const Encoded&) = delete;
  Encoded& operator=(const Encoded&) = delete;
  std::string_view bytes() const { return {buf_, size_}; }

 private:
  char* buf_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

void write_png(const Image& img, const std::string& path, const std::string& shown) {
  std::vector<png_bytep> rows = rows_of(img);
  const Encoded png(shown, img, rows.data());
  companion::write_file(path, png.bytes(),
                        [&shown](int err) { return shown + ": " + std::strerror(err); });
}

std::string encode_png(const Image& img) {
  // A picture of at most 256 colours goes as one byte a pixel into a
  // palette: a third of the bytes for deflate to pack, which counts where
  // the values are noise.
  std::vector<png_color> palette;
  std::vector<std::uint8_t> indices;
  std::vector<png_bytep> rows = rows_of(img);
  if (indexed(img, palette, indices)) {
    for (int y = 0; y < img.height(); ++y) {
      rows[static_cast<std::size_t>(y)] =
          indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width());
    }
  } else {
    palette.clear();
  }
  // Pictures drawn in blocks of one colour: a row is mostly the row above it
  // or a run of its own colour, which the one filter "up" makes cheap to find;
  // trying every filter on every row would take most of the time.
  const Encoded png("picture", img, rows.data(), PNG_FILTER_UP,
                    palette.empty() ? nullptr : &palette);
  return std::string(png.bytes());
}

}  // namespace zb::map
