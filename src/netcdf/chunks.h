// Writes the chunks of the variables of a closed NetCDF-4 file directly:
// each chunk shuffled and deflated here, several at a time on all cores, and
// handed to the HDF5 layer as it will be stored, so that a full-size export
// is not held up by the library's one-chunk-at-a-time compression. The file
// stays an ordinary NetCDF-4 file whose variables carry the shuffle and
// deflate filters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zb::netcdf {

class ChunkWriter {
 public:
  // Opens `path` for writing; `shown` names it in messages.
  ChunkWriter(const std::string& path, const std::string& shown);
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // One chunk of 4-byte values: where it starts in the variable, and its words.
  struct Chunk {
    std::vector<unsigned long long> start;
    const std::uint32_t* words;
  };
  // Compresses and writes whole chunks of `var`, each `count` words long.
  void write(const std::string& var, const std::vector<Chunk>& chunks, std::size_t count);
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zb::netcdf
