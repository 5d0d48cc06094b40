// Items of a record made from typed pointers, for the tests that read and
// write records through the record layer directly.
#pragma once

#include <cstdint>

#include "recio/binary.h"

namespace zbtest {

template <class T>
zb::Item item(T* p, std::uint64_t count = 1) {
  return zb::Item{p, count * sizeof(T)};
}
template <class T>
zb::CItem citem(const T* p, std::uint64_t count = 1) {
  return zb::CItem{p, count * sizeof(T)};
}

}  // namespace zbtest
