// Runs a fuzz target once over every file of the folders it is given, in
// name order, without a fuzzer: the seed corpora then guard every build of
// the tests. Each input sits in an allocation of exactly its size, so a
// read past its end leaves the allocation where a sanitizer watches.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Without a sanitizer's runtime there is no report to send anywhere; with
// one, its own function must stay the one that is called.
#if !defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_set_report_fd(void*) {}
#endif

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::size_t runs = 0;
  for (int a = 1; a < argc; ++a) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(argv[a])) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
    if (files.empty()) {
      std::fprintf(stderr, "%s: no inputs\n", argv[a]);
      return 1;
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
      std::ifstream in(p, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
      std::copy(bytes.begin(), bytes.end(), copy.get());
      LLVMFuzzerTestOneInput(copy.get(), bytes.size());
      ++runs;
    }
  }
  std::printf("%zu inputs replayed\n", runs);
  return 0;
}
