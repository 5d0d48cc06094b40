// The namelist read on arbitrary text, through the stream as the tool does
// it. The same text, cut into lines in memory and given to the group parser
// directly, must give the same values and the same failure, and a failure
// must be reported as one of the namelist read's own, with the number of the
// line in progress.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "fuzz_io.h"
#include "recio/namelist.h"

namespace {

// Each variable of the group on its own, so a store outside an item is
// caught.
struct Values {
  std::int32_t* inday = new std::int32_t(-7);
  std::int32_t* ihrst = new std::int32_t(-7);
  std::int32_t* idat = new std::int32_t[3]{-7, -7, -7};
  std::int32_t* ioutnum = new std::int32_t(-7);
  std::int32_t* iiout = new std::int32_t(-7);
  ~Values() {
    delete inday;
    delete ihrst;
    delete[] idat;
    delete ioutnum;
    delete iiout;
  }
  std::vector<std::int32_t> all() const {
    return {*inday, *ihrst, idat[0], idat[1], idat[2], *ioutnum, *iiout};
  }
};

struct GroupOf {
  zb::GroupItem items[5];
  explicit GroupOf(Values& v)
      : items{{"inday", v.inday, 1, false},
              {"ihrst", v.ihrst, 1, false},
              {"idat", v.idat, 3, true},
              {"ioutnum", v.ioutnum, 1, false},
              {"iiout", v.iiout, 1, false}} {}
  zb::Group group() const { return zb::Group{"cnstdata", items}; }
};

// Lines of a text held in memory: each ends at a line feed; a last line
// without one counts when it holds anything.
class MemLines : public zb::LineSource {
 public:
  explicit MemLines(const std::string& text) : text_(text) {}
  bool next(std::string& line) override {
    ++requests;
    if (pos_ >= text_.size()) return false;
    const std::size_t end = std::min(text_.find('\n', pos_), text_.size());
    line.assign(text_, pos_, end - pos_);
    pos_ = end + 1;
    return true;
  }
  int requests = 0;

 private:
  const std::string& text_;
  std::size_t pos_ = 0;
};

const std::set<int> kNamelistFailures = {
    zb::fail::lexical,       zb::fail::group_not_found, zb::fail::eof_in_group,
    zb::fail::conversion,    zb::fail::too_many,        zb::fail::not_member,
    zb::fail::name_expected, zb::fail::group_syntax,    zb::fail::subscript};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static zbfuzz::MemFile file("cnstdata");
  const std::string text(reinterpret_cast<const char*>(data), size);
  file.set(text.data(), text.size());

  Values through_stream;
  const GroupOf g1(through_stream);
  const zb::Site site{"fuzz", 95};
  const std::string report = zbfuzz::report_of([&] {
    zb::open_stream(19, file.name(), "", "old", site);
    zb::read_group(19, g1.group(), site);
  });
  zb::close_stream(19, site);

  Values in_memory;
  const GroupOf g2(in_memory);
  MemLines lines(text);
  const int code = zb::parse_group(lines, g2.group());

  zbfuzz::require(through_stream.all() == in_memory.all(),
                  "the values differ from the parser's own");
  if (code == 0) {
    zbfuzz::require(report.empty(), "a report where the parser succeeds:\n" + report);
    return 0;
  }
  zbfuzz::require(kNamelistFailures.count(code) == 1,
                  "failure " + std::to_string(code) + " from the parser");
  const std::string want =
      "PGFIO-F-" + std::to_string(code) + "/namelist read/unit=19/" +
      std::string(zb::failure_text(code)) + ".\n File name = " + file.name() +
      "    formatted, sequential access   record = " + std::to_string(lines.requests) +
      "\n In source file fuzz, at line number 95\n";
  zbfuzz::require(report == want, "report:\n" + report + "expected:\n" + want);
  return 0;
}
