#include "netcdf/chunks.h"

#include <hdf5.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>

#include "gather/field_source.h"
#include "netcdf/deflate.h"

namespace zb::netcdf {
namespace {

// The innermost entry of the HDF5 error stack, where the failure began; for
// a failed system call just the system's message.
herr_t innermost(unsigned n, const H5E_error2_t* e, void* data) {
  if (n != 0 || e->desc == nullptr) return 0;
  std::string d = e->desc;
  const std::string key = "error message = '";
  const std::size_t k = d.find(key);
  if (k != std::string::npos)
    d = d.substr(k + key.size(), d.find('\'', k + key.size()) - k - key.size());
  *static_cast<std::string*>(data) = d;
  return 0;
}

std::string hdf5_error() {
  std::string why;
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, innermost, &why);
  return why.empty() ? "HDF5 error" : why;
}

// Closes an HDF5 handle when it goes out of scope.
struct Handle {
  hid_t id;
  herr_t (*close)(hid_t);
  ~Handle() {
    if (id >= 0) close(id);
  }
};

}  // namespace

struct ChunkWriter::Impl {
  std::string shown;
  hid_t file = -1;
  std::vector<std::vector<std::uint8_t>> packed;
  std::vector<std::uint8_t> stored;  // 1: deflate did not pay, the shuffled bytes as they are (one
                                     // byte each: set from several threads)

  [[noreturn]] void fail(const std::string& what) const {
    throw companion::Error(shown + ": " + what + ": " + hdf5_error());
  }
  void check_filters(hid_t dataset, const std::string& var) const;
  void compress(const std::vector<Chunk>& chunks, std::size_t count);
  void write_chunks(hid_t dataset, const std::string& var, const std::vector<Chunk>& chunks) const;
};

ChunkWriter::ChunkWriter(const std::string& path, const std::string& shown)
    : impl_(std::make_unique<Impl>()) {
  impl_->shown = shown;
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  impl_->file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  if (impl_->file < 0) impl_->fail("cannot open it again to write the fields");
}

ChunkWriter::~ChunkWriter() {
  if (impl_->file >= 0) H5Fclose(impl_->file);
}

void ChunkWriter::close() {
  const hid_t f = impl_->file;
  impl_->file = -1;
  if (H5Fclose(f) < 0) impl_->fail("cannot close");
}

// The variable was defined with shuffle, then deflate, as the chunks are
// compressed here; anything else fails before a chunk is written.
void ChunkWriter::Impl::check_filters(hid_t dataset, const std::string& var) const {
  const Handle dcpl{H5Dget_create_plist(dataset), H5Pclose};
  if (dcpl.id < 0 || H5Pget_nfilters(dcpl.id) != 2) fail(var + " lacks its filters");
  unsigned flags;
  if (H5Pget_filter2(dcpl.id, 0, &flags, nullptr, nullptr, 0, nullptr, nullptr) !=
          H5Z_FILTER_SHUFFLE ||
      H5Pget_filter2(dcpl.id, 1, &flags, nullptr, nullptr, 0, nullptr, nullptr) !=
          H5Z_FILTER_DEFLATE) {
    fail(var + " has filters other than shuffle and deflate");
  }
}

// Shuffles and deflates every chunk into packed[k], on all cores: each
// thread takes the next chunk not yet taken. A chunk that deflate cannot
// shrink keeps its shuffled bytes, marked in stored[k]. The first failure
// stops the others and is thrown here once they have ended.
void ChunkWriter::Impl::compress(const std::vector<Chunk>& chunks, std::size_t count) {
  const std::size_t n = chunks.size();
  packed.resize(std::max(packed.size(), n));
  stored.assign(n, 0);
  std::atomic<std::size_t> next{0};
  std::exception_ptr error;
  std::atomic<bool> failed{false};
  auto work = [&] {
    std::vector<std::uint8_t> shuffled(count * 4);
    try {
      Deflater z;
      for (std::size_t k; (k = next++) < n && !failed;) {
        shuffle4(chunks[k].words, count, shuffled.data());
        if (!z.compress(shuffled, packed[k])) {
          // The shuffled bytes go as they are; the buffer is refilled for the next chunk.
          std::swap(packed[k], shuffled);
          shuffled.resize(count * 4);
          stored[k] = 1;
        }
      }
    } catch (...) {
      if (!failed.exchange(true)) error = std::current_exception();
    }
  };
  const std::size_t threads =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, std::max<std::size_t>(n, 1));
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
  }
  if (error) std::rethrow_exception(error);
}

// Hands the compressed chunks to the HDF5 layer in order, as they will be
// stored. A chunk that deflate cannot shrink is stored shuffled only, with
// deflate's bit set in its filter mask, as the library itself would store it.
void ChunkWriter::Impl::write_chunks(hid_t dataset, const std::string& var,
                                     const std::vector<Chunk>& chunks) const {
  const unsigned deflate_skipped = 1u << 1;
  std::vector<hsize_t> start;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    start.assign(chunks[k].start.begin(), chunks[k].start.end());
    if (H5Dwrite_chunk(dataset, H5P_DEFAULT, stored[k] != 0 ? deflate_skipped : 0u, start.data(),
                       packed[k].size(), packed[k].data()) < 0) {
      fail("writing " + var);
    }
  }
}

// The variable's chunks: its filters checked, every chunk compressed, then
// all written in order.
void ChunkWriter::write(const std::string& var, const std::vector<Chunk>& chunks,
                        std::size_t count) {
  Impl& m = *impl_;
  const Handle d{H5Dopen2(m.file, var.c_str(), H5P_DEFAULT), H5Dclose};
  if (d.id < 0) m.fail("no variable " + var);
  m.check_filters(d.id, var);
  m.compress(chunks, count);
  m.write_chunks(d.id, var, chunks);
}

}  // namespace zb::netcdf
