#include "inspect/inspect.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "check/records.h"
#include "layout/views.h"

namespace zb::inspect {
namespace {

using check::grouped;
using check::RecordSpan;

void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  out.append(big.data(), static_cast<std::size_t>(n));
}

void json_string(std::string& out, std::string_view s) {
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7f) {
      appendf(out, "\\u%04x", c);
    } else {
      out += ch;
    }
  }
  out += '"';
}

// {"file": ..., "error": ...}: a file that gave nothing else to list.
void json_error(std::string& out, std::string_view file, const std::string& error) {
  out += "{\"file\":";
  json_string(out, file);
  out += ",\"error\":";
  json_string(out, error);
  out += '}';
}

Outcome finding(const std::string& what) { return check::Error(what, check::Status::finding); }
Outcome unusable(const std::string& what) { return check::Error(what, check::Status::unusable); }

float as_real(std::uint32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

// One element as text: a real exactly (nine significant digits), an
// integer, or a logical as T or F by its lowest bit, with the word when it
// is neither 0 nor 1.
void put_value(std::string& out, Elem e, std::uint32_t w, bool json) {
  switch (e) {
    case Elem::Real: {
      const float f = as_real(w);
      if (json && !std::isfinite(f)) {
        out += "null";
      } else {
        appendf(out, "%.9g", static_cast<double>(f));
      }
      return;
    }
    case Elem::Integer: appendf(out, "%d", static_cast<std::int32_t>(w)); return;
    case Elem::Logical:
      if (json) {
        out += (w & 1u) != 0 ? "true" : "false";
      } else {
        out += (w & 1u) != 0 ? 'T' : 'F';
        if (w > 1) appendf(out, "(0x%08x)", w);
      }
      return;
  }
}

struct Stats {
  Elem elem = Elem::Real;
  std::int64_t count = 0, counted = 0, nan = 0, inf = 0, subnormal = 0, trues = 0;
  double min = 0, max = 0, sum = 0;

  void add(const std::uint32_t* w, std::size_t n) {
    count += static_cast<std::int64_t>(n);
    if (elem == Elem::Logical) {
      for (std::size_t k = 0; k < n; ++k) trues += w[k] & 1u;
      return;
    }
    double lo = counted > 0 ? min : HUGE_VAL, hi = counted > 0 ? max : -HUGE_VAL, s = 0;
    std::int64_t c = 0;
    if (elem == Elem::Integer) {
      for (std::size_t k = 0; k < n; ++k) {
        const double v = static_cast<std::int32_t>(w[k]);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        s += v;
      }
      c = static_cast<std::int64_t>(n);
    } else {
      for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t u = w[k];
        const std::uint32_t ex = u & 0x7f800000u;
        if (ex == 0x7f800000u) {
          ++((u & 0x7fffffu) != 0 ? nan : inf);
          continue;
        }
        if (ex == 0 && (u & 0x7fffffu) != 0) ++subnormal;
        const double v = as_real(u);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        s += v;
        ++c;
      }
    }
    if (c > 0) {
      min = lo;
      max = hi;
      sum += s;
      counted += c;
    }
  }

  void merge(const Stats& o) {
    if (o.counted > 0) {
      min = counted > 0 ? std::min(min, o.min) : o.min;
      max = counted > 0 ? std::max(max, o.max) : o.max;
    }
    count += o.count;
    counted += o.counted;
    nan += o.nan;
    inf += o.inf;
    subnormal += o.subnormal;
    trues += o.trues;
    sum += o.sum;
  }

  // The statistics as text or as a JSON object.
  void put(std::string& out, bool json) const {
    const auto ll = [](std::int64_t v) { return static_cast<long long>(v); };
    if (elem == Elem::Logical) {
      appendf(out, json ? "{\"true\":%lld,\"false\":%lld}" : "true %lld  false %lld", ll(trues),
              ll(count - trues));
      return;
    }
    if (counted > 0) {
      appendf(out, json ? "{\"min\":%.17g,\"max\":%.17g,\"mean\":%.17g" : "min %.9g  max %.9g  mean %.7g",
              min, max, sum / static_cast<double>(counted));
    } else {
      out += json ? "{\"min\":null,\"max\":null,\"mean\":null" : "min -  max -  mean -";
    }
    if (elem == Elem::Real) {
      appendf(out, json ? ",\"nan\":%lld,\"inf\":%lld,\"subnormal\":%lld" : "  nan %lld  inf %lld  subnormal %lld",
              ll(nan), ll(inf), ll(subnormal));
    }
    if (json) out += '}';
  }
};

// Records listed of a file of unknown layout (one of zero words holds one
// record every 8 bytes).
constexpr std::uint64_t kMaxListed = 1'000'000;

// Items with no more elements than this show their values instead of
// statistics.
constexpr std::int64_t kShowValues = 4;

const char* kind_text(FileKind k) {
  static constexpr const char* kText[] = {"input", "per-task", "server"};
  return kText[static_cast<int>(k)];
}

class Inspector {
 public:
  Inspector(std::span<const unsigned char> file, std::string_view name, const Grid& g,
            const Options& opt, std::string& out)
      : file_(file), name_(name), grid_(g), opt_(opt), out_(out) {}

  Outcome run() {
    layout_ = known_layout(name_, grid_);
    // A known file needs one record past its layout to show it is too long.
    scan_ = check::scan_records(file_, layout_ ? layout_->records.size() + 1 : kMaxListed);
    if (opt_.record == 0) return listing();
    Outcome o = values();
    if (o && opt_.json) json_error(out_, name_, o->what());
    return o;
  }

 private:
  // Calls fn(words, n) over `n` elements of record `r` from payload byte
  // `from`, in chunks (pieces joined, nothing read outside the file).
  template <class Fn>
  void walk(const RecordSpan& r, std::int64_t from, std::int64_t n, Fn&& fn) {
    constexpr std::int64_t kChunk = 1 << 16;
    buf_.resize(static_cast<std::size_t>(std::min(n, kChunk)));
    while (n > 0) {
      const std::int64_t take = std::min(n, kChunk);
      check::copy_payload(file_, r, static_cast<std::uint64_t>(from),
                          static_cast<std::uint64_t>(take) * 4u, buf_.data());
      fn(buf_.data(), static_cast<std::size_t>(take));
      from += 4 * take;
      n -= take;
    }
  }

  std::string stem_quoted() const { return "\"" + layout_->table_name + "\""; }

  std::optional<std::string> problem(std::size_t k) const {
    return check::record_problem(scan_, file_.size(), layout_->table_name, layout_->record_bytes(), k);
  }

  Outcome listing() {
    Outcome o;
    if (file_.empty()) o = finding("empty file");
    if (opt_.json) {
      out_ += "{\"file\":";
      json_string(out_, name_);
      if (layout_) {
        appendf(out_, ",\"kind\":\"%s\",\"table\":", kind_text(layout_->kind));
        json_string(out_, layout_->table_name);
      } else {
        out_ += ",\"kind\":null,\"table\":null";
      }
      appendf(out_, ",\"bytes\":%llu,\"records\":[", static_cast<unsigned long long>(file_.size()));
    } else {
      out_.append(name_);
      out_ += ": ";
      if (layout_) {
        appendf(out_, "%s file %s, ", kind_text(layout_->kind), stem_quoted().c_str());
      }
      appendf(out_, "%s bytes, %s record%s", grouped(file_.size()).c_str(),
              grouped(scan_.records.size()).c_str(), scan_.records.size() == 1 ? "" : "s");
      if (!layout_) out_ += " (not a file zelbrix reads or writes: records only)";
      out_ += '\n';
    }
    for (std::size_t k = 0; k <= scan_.records.size() && !o; ++k) {
      if (layout_) {
        if (auto p = problem(k)) {
          o = finding(*p);
          break;
        }
      } else if (k == scan_.records.size() && scan_.damage) {
        o = finding(scan_.damage->message());
      }
      if (k < scan_.records.size()) record(k);
    }
    if (!o && scan_.stopped && !opt_.json) {
      appendf(out_, "(the listing stops after %s records)\n", grouped(kMaxListed).c_str());
    }
    if (opt_.json) {
      out_ += "],\"error\":";
      if (!o) {
        out_ += "null";
      } else {
        json_string(out_, o->what());
      }
      out_ += "}";
    }
    return o;
  }

  void record(std::size_t k) {
    const RecordSpan& r = scan_.records[k];
    const RecordLayout* rl = layout_ ? &layout_->records[k] : nullptr;
    const std::uint64_t beyond = rl ? r.length - static_cast<std::uint64_t>(rl->bytes) : 0;
    if (opt_.json) {
      appendf(out_, "%s{\"number\":%zu,\"offset\":%llu,\"length\":%llu,\"pieces\":%zu", k ? "," : "",
              k + 1, static_cast<unsigned long long>(r.offset),
              static_cast<unsigned long long>(r.length), r.pieces.size());
      if (rl) appendf(out_, ",\"beyond_items\":%llu,\"items\":[", static_cast<unsigned long long>(beyond));
    } else {
      appendf(out_, "record %zu at byte %s: %s bytes, %zu piece%s", k + 1, grouped(r.offset).c_str(),
              grouped(r.length).c_str(), r.pieces.size(), r.pieces.size() == 1 ? "" : "s");
      if (beyond > 0) appendf(out_, ", %s bytes beyond its items", grouped(beyond).c_str());
      out_ += '\n';
    }
    if (rl) {
      for (std::size_t i = 0; i < rl->items.size(); ++i) item(r, rl->items[i], i);
      if (opt_.json) out_ += ']';
    }
    if (opt_.json) out_ += '}';
  }

  void item(const RecordSpan& r, const ItemLayout& it, std::size_t index) {
    std::string shape;
    for (std::size_t d = 0; d < it.dims.size(); ++d) {
      if (d > 0) shape += opt_.json ? "," : "x";
      shape += std::to_string(it.dims[d]);
    }
    const std::int64_t n = it.elements();
    const std::int64_t per_level = it.level_elements();
    const bool show_levels = opt_.levels && it.levels() > 1;
    Stats total;
    total.elem = it.elem;
    std::vector<Stats> levels;
    if (show_levels) {
      for (std::int64_t l = 0; l < it.levels(); ++l) {
        Stats s;
        s.elem = it.elem;
        walk(r, it.offset + 4 * l * per_level, per_level,
             [&](const std::uint32_t* w, std::size_t m) { s.add(w, m); });
        total.merge(s);
        levels.push_back(s);
      }
    } else {
      walk(r, it.offset, n, [&](const std::uint32_t* w, std::size_t m) { total.add(w, m); });
    }
    std::vector<std::uint32_t> small;
    if (n <= kShowValues) {
      walk(r, it.offset, n, [&](const std::uint32_t* w, std::size_t m) { small.assign(w, w + m); });
    }

    if (opt_.json) {
      appendf(out_, "%s{\"number\":%zu,\"name\":", index ? "," : "", index + 1);
      json_string(out_, it.name);
      appendf(out_, ",\"type\":\"%s\",\"shape\":[%s],\"offset\":%lld,\"stats\":", elem_name(it.elem),
              shape.c_str(), static_cast<long long>(it.offset));
      total.put(out_, true);
      if (!small.empty()) {
        out_ += ",\"values\":[";
        for (std::size_t k = 0; k < small.size(); ++k) {
          if (k > 0) out_ += ',';
          put_value(out_, it.elem, small[k], true);
        }
        out_ += ']';
      }
      if (show_levels) {
        out_ += ",\"levels\":[";
        for (std::size_t l = 0; l < levels.size(); ++l) {
          appendf(out_, "%s{\"level\":%zu,\"indices\":\"%s\",\"stats\":", l ? "," : "", l + 1,
                  it.level_label(static_cast<std::int64_t>(l)).c_str());
          levels[l].put(out_, true);
          out_ += '}';
        }
        out_ += ']';
      }
      out_ += '}';
      return;
    }
    appendf(out_, "  %2zu %-12s %-8s %-16s ", index + 1, it.name.c_str(), elem_name(it.elem),
            shape.c_str());
    if (!small.empty()) {
      out_ += small.size() == 1 ? "value" : "values";
      for (std::uint32_t w : small) {
        out_ += ' ';
        put_value(out_, it.elem, w, false);
      }
    } else {
      total.put(out_, false);
    }
    out_ += '\n';
    // Levels of more than one further dimension also show their indices.
    const bool indices = it.dims.size() > static_cast<std::size_t>(it.plane_rank) + 1;
    for (std::size_t l = 0; l < levels.size(); ++l) {
      appendf(out_, "       level %-4zu %-25s ", l + 1,
              indices ? it.level_label(static_cast<std::int64_t>(l)).c_str() : "");
      levels[l].put(out_, false);
      out_ += '\n';
    }
  }

  // The item of the record asked for: by position or by name (a slice's
  // name with or without its indices).
  const ItemLayout* find_item(const RecordLayout& rl) const {
    const std::string& want = opt_.item;
    if (!want.empty() && want.find_first_not_of("0123456789") == std::string::npos &&
        want.size() < 10) {
      const std::size_t pos = std::stoul(want);
      return pos >= 1 && pos <= rl.items.size() ? &rl.items[pos - 1] : nullptr;
    }
    for (const ItemLayout& it : rl.items) {
      if (it.name == want || it.name.substr(0, it.name.find('(')) == want) return &it;
    }
    return nullptr;
  }

  Outcome values() {
    const std::size_t k = static_cast<std::size_t>(opt_.record - 1);
    if (file_.empty()) return finding("empty file");
    if (k >= scan_.records.size()) {
      if (scan_.damage) return finding(scan_.damage->message());
      return unusable("there is no record " + std::to_string(opt_.record) + ": the file holds " +
                      std::to_string(scan_.records.size()));
    }
    if (!layout_) return unusable("not a file zelbrix reads or writes: its items are unknown");
    for (std::size_t j = 0; j <= k; ++j) {
      if (auto p = problem(j)) return finding(*p);
    }
    const RecordLayout& rl = layout_->records[k];
    const ItemLayout* it = find_item(rl);
    if (it == nullptr) {
      std::string names;
      for (const ItemLayout& i : rl.items) names += (names.empty() ? "" : ", ") + i.name;
      return unusable("record " + std::to_string(opt_.record) + " has no item \"" + opt_.item +
                      "\"; its items: " + names);
    }
    if (opt_.level < 1 || opt_.level > it->levels()) {
      return unusable("item " + it->name + " has levels 1 to " + std::to_string(it->levels()) +
                      ", not " + std::to_string(opt_.level));
    }
    const std::int64_t faces = it->plane_rank == 3 ? it->dims[2] : 1;
    if (opt_.face < 0 || opt_.face > faces || (opt_.face > 0 && it->plane_rank != 3)) {
      return unusable("item " + it->name + " has no face " + std::to_string(opt_.face));
    }
    print_values(scan_.records[k], *it);
    return std::nullopt;
  }

  void print_values(const RecordSpan& r, const ItemLayout& it) {
    const std::int64_t level_at = it.offset + 4 * (opt_.level - 1) * it.level_elements();
    if (opt_.json) {
      out_ += "{\"file\":";
      json_string(out_, name_);
      appendf(out_, ",\"record\":%lld,\"item\":", static_cast<long long>(opt_.record));
      json_string(out_, it.name);
      appendf(out_, ",\"level\":%lld,", static_cast<long long>(opt_.level));
    } else {
      appendf(out_, "%.*s record %lld item %s level %lld", static_cast<int>(name_.size()),
              name_.data(), static_cast<long long>(opt_.record), it.name.c_str(),
              static_cast<long long>(opt_.level));
      if (it.levels() > 1) {
        out_ += ' ';
        out_ += it.level_label(opt_.level - 1);
      }
      out_ += '\n';
    }
    if (it.plane_rank < 2) {  // a list of values
      if (opt_.json) out_ += "\"values\":[";
      std::int64_t k = 0;
      walk(r, level_at, it.level_elements(), [&](const std::uint32_t* w, std::size_t m) {
        for (std::size_t e = 0; e < m; ++e, ++k) {
          if (opt_.json) {
            if (k > 0) out_ += ',';
          } else {
            appendf(out_, "%6lld  ", static_cast<long long>(k + 1));
          }
          put_value(out_, it.elem, w[e], opt_.json);
          if (!opt_.json) out_ += '\n';
        }
      });
      if (opt_.json) out_ += "]}";
      return;
    }
    const std::int64_t ni = it.dims[0], nj = it.dims[1];
    const std::int64_t faces = it.plane_rank == 3 ? it.dims[2] : 1;
    if (opt_.json) out_ += "\"faces\":[";
    bool first_face = true;
    for (std::int64_t f = 1; f <= faces; ++f) {
      if (opt_.face != 0 && f != opt_.face) continue;
      const std::int64_t face_at = level_at + 4 * (f - 1) * ni * nj;
      if (opt_.json) {
        appendf(out_, "%s{\"face\":%lld,\"rows\":[", first_face ? "" : ",", static_cast<long long>(f));
      } else {
        if (it.plane_rank == 3) appendf(out_, "face %lld\n", static_cast<long long>(f));
        out_ += "   j\\i";
        for (std::int64_t i = 0; i < ni; ++i) appendf(out_, " %15lld", static_cast<long long>(i));
        out_ += '\n';
      }
      first_face = false;
      for (std::int64_t j = 0; j < nj; ++j) {
        if (opt_.json) {
          out_ += j > 0 ? ",[" : "[";
        } else {
          appendf(out_, "%6lld", static_cast<long long>(j));
        }
        std::int64_t i = 0;
        walk(r, face_at + 4 * j * ni, ni, [&](const std::uint32_t* w, std::size_t m) {
          for (std::size_t e = 0; e < m; ++e, ++i) {
            if (opt_.json) {
              if (i > 0) out_ += ',';
              put_value(out_, it.elem, w[e], true);
            } else {
              std::string v;
              put_value(v, it.elem, w[e], false);
              appendf(out_, " %15s", v.c_str());
            }
          }
        });
        out_ += opt_.json ? "]" : "\n";
      }
      if (opt_.json) out_ += "]}";
    }
    if (opt_.json) out_ += "]}";
  }

  std::span<const unsigned char> file_;
  std::string_view name_;
  Grid grid_;
  const Options& opt_;
  std::string& out_;
  check::Scan scan_;
  std::optional<FileLayout> layout_;
  std::vector<std::uint32_t> buf_;
};

}  // namespace

Outcome inspect_bytes(std::span<const unsigned char> file, std::string_view name, const Grid& g,
                      const Options& opt, std::string& out) {
  return Inspector(file, name, g, opt, out).run();
}

Outcome inspect_file(const std::string& path, const Grid& g, const Options& opt, std::string& out) {
  const check::MappedFile f(path);
  if (!f.ok()) {
    if (f.short_of_resources()) throw check::Error(path + ": " + f.error());
    if (opt.json) json_error(out, path, f.error());
    return unusable(f.error());
  }
  return inspect_bytes(f.bytes(), path, g, opt, out);
}

}  // namespace zb::inspect
