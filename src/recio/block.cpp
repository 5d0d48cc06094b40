#include <sys/mman.h>
#include <unistd.h>

#include <utility>

#include "recio/failure.h"
#include "recio/mapped.h"

namespace zb {

Block::Block(std::uint64_t bytes) {
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // (Huge pages were tried and made the reads slower and erratic on virtual
  // machines that hand free memory back to their host.) Pages that a read
  // later serves from a file are never touched here, so they cost no memory.
  const std::uint64_t len = (bytes + page - 1) / page * page + page;
  void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) allocation_failure(bytes);
  base_ = p;
  size_ = len;
}

Block::~Block() { release(); }

Block::Block(Block&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Block& Block::operator=(Block&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void Block::release() {
  if (base_ != nullptr) ::munmap(base_, size_);
  base_ = nullptr;
  size_ = 0;
}

void Block::take_pages(const ItemMap& m) {
  // Pages mapped into the block's own range are already the block; pages
  // mapped apart replace it.
  if (m.pages == base_) return;
  release();
  base_ = m.pages;
  size_ = m.pages_bytes;
}

void Block::make_private(std::uint64_t bytes) {
  if (!unmap_items(base_, size_)) allocation_failure(bytes);
}

}  // namespace zb
