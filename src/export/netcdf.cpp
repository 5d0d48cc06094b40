/*
 * Turns a list of model fields into one NetCDF-4 file in two stages on the same temporary path.
 * Stage one goes through the NetCDF library: Writer defines dimensions, variables and attributes,
 * then stores the index coordinates and the vertical profiles, and closes the file. Stage two has
 * ChunkWriter reopen that path and add the face data, one compressed chunk per face and slice.
 * FieldSource supplies the words for both stages and counts disagreements between tiles. Once that
 * count is above zero no more data is written, but loading continues to the end, and the output is
 * committed only if the count is still zero.
 */
#include "export/netcdf.h"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <map>

#include "cli/output.h"
#include "export/chunks.h"
#include "export/deflate.h"
#include "zelbrix_config.h"

namespace zb::nc {
namespace {

using gather::Problem;

// Turns a failed library status into a Problem reading "what: library message"; every NetCDF call
// here goes through it except the close in the destructor.
void ok(int status, const std::string& what) {
  if (status != NC_NOERR) throw Problem(what + ": " + nc_strerror(status));
}

struct Dim {
  const char* name;
  std::int32_t size;
};

// The dimensions of a field beyond (face, y, x), outermost first: NetCDF
// varies its last dimension fastest, the store its first index.
std::vector<Dim> extra_dims(Shape s, const Grid& g) {
  // The last entry is the store's first index. H_4_2_2 gives b, a, k4, so k4 varies fastest among
  // the three; export_fields relies on this order when it splits a slice number.
  switch (s) {
    case Shape::H: return {};
    case Shape::H_L: return {{"level", g.lm}};
    case Shape::H_4: return {{"k4", 4}};
    case Shape::H_4_2_2: return {{"b", 2}, {"a", 2}, {"k4", 4}};
    case Shape::H_13_2_2: return {{"b", 2}, {"a", 2}, {"k13", 13}};
    case Shape::H_2_2: return {{"b", 2}, {"a", 2}};
    case Shape::L: return {{"level", g.lm}};
    case Shape::L1: return {{"level_edge", g.lm + 1}};
  }
  return {};
}

// Owns the NetCDF handle: an exception between creation and close() still closes it through the
// destructor.
class Writer {
 public:
  // `path` is the file really created, `shown` the name that error messages carry.
  Writer(const std::string& path, const std::string& shown) : shown_(shown) {
    ok(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &id_), shown_);
  }
  // The status is dropped, because a throw from a destructor during unwinding would end the
  // program.
  ~Writer() {
    if (id_ >= 0) nc_close(id_);
  }
  void close() {
    // The handle is cleared before the status is checked, so a failed close throws once and the
    // destructor does not close the same id again.
    const int id = id_;
    id_ = -1;
    ok(nc_close(id), shown_);
  }
  int id() const { return id_; }
  void check(int status) const { ok(status, shown_); }

  // Defines a dimension on first use and returns the same id afterwards, so fields share "level"
  // or "k4". A later size is not compared with the first: each name must come with one size
  // throughout.
  int dim(const char* name, std::int32_t size) {
    auto it = dims_.find(name);
    if (it != dims_.end()) return it->second;
    int d;
    check(nc_def_dim(id_, name, static_cast<std::size_t>(size), &d));
    dims_.emplace(name, d);
    return d;
  }
  void text(int var, const char* name, const std::string& value) {
    check(nc_put_att_text(id_, var, name, value.size(), value.c_str()));
  }
  void integer(int var, const char* name, std::int32_t v) {
    check(nc_put_att_int(id_, var, name, NC_INT, 1, &v));
  }
  void real(int var, const char* name, float v) {
    check(nc_put_att_float(id_, var, name, NC_FLOAT, 1, &v));
  }
  // An index coordinate 0 ... size - 1 plus `base`.
  void index_variable(const char* name, std::int32_t size, std::int32_t base, const char* long_name) {
    int v;
    const int d = dim(name, size);
    check(nc_def_var(id_, name, NC_INT, 1, &d, &v));
    text(v, "long_name", long_name);
    // Only the definition is made here; the values wait until write_indexes, after define mode has
    // ended.
    indexes_.push_back({v, size, base});
  }
  void write_indexes() {
    for (const auto& ix : indexes_) {
      std::vector<std::int32_t> vals(static_cast<std::size_t>(ix.size));
      // With base 1 and size 6 the values are 1 to 6, with base 0 they are 0 to 5.
      for (std::int32_t k = 0; k < ix.size; ++k) vals[static_cast<std::size_t>(k)] = ix.base + k;
      check(nc_put_var_int(id_, ix.var, vals.data()));
    }
  }

 private:
  struct Index {
    int var;
    std::int32_t size, base;
  };
  std::string shown_;
  int id_ = -1;
  std::map<std::string, int> dims_;
  std::vector<Index> indexes_;
};

void global_attributes(Writer& w, const ExportRequest& req, const Grid& g,
                       const gather::FieldSource& src) {
  w.text(NC_GLOBAL, "Conventions", "CF-1.8");
  w.text(NC_GLOBAL, "title", "zelbrix global fields");
  w.text(NC_GLOBAL, "source",
         std::string("zelbrix-export " ZELBRIX_VERSION ", from the ") +
             (req.from == gather::From::Inputs ? "input files" : "per-task files"));
  std::string files;
  for (const std::string& f : src.files()) files += (files.empty() ? "" : ", ") + f;
  w.text(NC_GLOBAL, "source_files", files);
  w.text(NC_GLOBAL, "comment",
         "Every face is stored with its one-point halo ring: x = 0 and x = im + 1, y = 0 and "
         "y = jm + 1 are the ring, the own points of the face lie between.");
  const std::pair<const char*, std::int32_t> grid[] = {
      {"im", g.im},   {"jm", g.jm},   {"nm", g.nm},   {"lm", g.lm},
      {"ilm", g.ilm}, {"jlm", g.jlm}, {"ixm", g.ixm}, {"jym", g.jym}};
  for (const auto& [name, v] : grid) w.integer(NC_GLOBAL, name, v);
  w.real(NC_GLOBAL, "dt", cfg::dt);
  w.integer(NC_GLOBAL, "ntstm", cfg::ntstm);
  w.real(NC_GLOBAL, "pt", cfg::pt);
  const std::pair<const char*, std::int32_t> ints[] = {
      {"idtad", cfg::idtad},     {"nrads", cfg::nrads},   {"nradl", cfg::nradl},
      {"ndassim", cfg::ndassim}, {"dgnstr", cfg::dgnstr}, {"dgnnum", cfg::dgnnum}};
  for (const auto& [name, v] : ints) w.integer(NC_GLOBAL, name, v);
  // All six names receive the same value, cfg::tfcst.
  for (const char* name : {"tprec", "theat", "tclod", "trdsw", "trdlw", "tsrfc"}) {
    w.real(NC_GLOBAL, name, cfg::tfcst);
  }
}

}  // namespace

std::uint64_t export_fields(const ExportRequest& req, const Grid& g, gather::Report report) {
  std::vector<F> fields = req.fields;
  // An empty request means all fields when reading the input files, but only those present in the
  // task files otherwise.
  if (fields.empty()) {
    for (int k = 0; k < kFieldCount; ++k) {
      const F f = static_cast<F>(k);
      if (req.from == gather::From::Inputs || gather::in_task_files(f, g)) fields.push_back(f);
    }
  }
  auto src = gather::FieldSource::open(req.from, req.dir, g, fields, std::move(report));

  // Declared before the Writer and so destroyed after it: the NetCDF handle is closed before the
  // temporary file's owner goes away.
  cli::OutputFile out(req.out);
  Writer w(out.temp_path(), req.out);
  global_attributes(w, req, g, *src);

  const bool any_horizontal = std::any_of(fields.begin(), fields.end(), gather::horizontal);
  if (any_horizontal) {
    w.index_variable("face", g.nm, 1, "face");
    w.index_variable("y", g.jm + 2, 0, "point index j; 0 and jm + 1 are the halo ring");
    w.index_variable("x", g.im + 2, 0, "point index i; 0 and im + 1 are the halo ring");
  }
  auto has = [&](F f) { return std::find(fields.begin(), fields.end(), f) != fields.end(); };
  // The "coordinates" attribute names both variables, so it is written only if both are in this
  // file.
  const bool coordinates = has(F::hlam) && has(F::hphi);

  std::vector<int> vars;
  for (F f : fields) {
    const FieldDef& d = field_def(f);
    const std::vector<Dim> extra = extra_dims(d.shape, g);
    std::vector<int> dims;
    std::vector<std::size_t> chunk;
    for (const Dim& e : extra) {
      dims.push_back(w.dim(e.name, e.size));
      // Extent 1 on each further index makes a chunk one face of one slice; a vertical profile is
      // a single chunk instead.
      chunk.push_back(gather::horizontal(f) ? 1 : static_cast<std::size_t>(e.size));
    }
    if (gather::horizontal(f)) {
      dims.push_back(w.dim("face", g.nm));
      dims.push_back(w.dim("y", g.jm + 2));
      dims.push_back(w.dim("x", g.im + 2));
      chunk.insert(chunk.end(), {1, static_cast<std::size_t>(g.jm + 2),
                                 static_cast<std::size_t>(g.im + 2)});
    }
    int v;
    w.check(nc_def_var(w.id(), d.name, d.elem == Elem::Integer ? NC_INT : NC_FLOAT,
                       static_cast<int>(dims.size()), dims.data(), &v));
    // This chunk shape and face_words below must agree: each buffer handed to ChunkWriter is (jm +
    // 2) * (im + 2) words.
    w.check(nc_def_var_chunking(w.id(), v, NC_CHUNKED, chunk.data()));
    // Byte shuffle and deflate are declared here, so the chunks added in stage two must be
    // readable through these two filters.
    w.check(nc_def_var_deflate(w.id(), v, 1, 1, kDeflateLevel));
    // No fill values are needed, since a file that is committed has had every element written.
    w.check(nc_def_var_fill(w.id(), v, NC_NOFILL, nullptr));
    w.text(v, "long_name", d.name);
    if (coordinates && gather::horizontal(f) && f != F::hlam && f != F::hphi) {
      w.text(v, "coordinates", "hlam hphi");
    }
    const std::string note = src->note(f);
    if (!note.empty()) w.text(v, "comment", note);
    vars.push_back(v);
  }
  w.check(nc_enddef(w.id()));
  w.write_indexes();

  // The vertical profiles are small: through the library.
  std::vector<std::uint32_t> scratch;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (gather::horizontal(fields[k])) continue;
    const std::uint32_t* words = src->load(fields[k], 0, 1, scratch);
    // Tested after the load, which may itself find a disagreement. The words go out untyped, as
    // both NC_INT and NC_FLOAT take four bytes.
    if (src->disagreements() == 0) w.check(nc_put_var(w.id(), vars[k], words));
  }
  // The library must let go of the file before ChunkWriter opens the same path.
  w.close();

  // The fields on the faces: a few slices at a time, one chunk per face and
  // slice, compressed side by side.
  constexpr std::int64_t kBatch = 8;
  std::vector<std::vector<std::uint32_t>> batch(kBatch);
  ChunkWriter chunks(out.temp_path(), req.out);
  const std::size_t face_words = static_cast<std::size_t>(g.im + 2) * static_cast<std::size_t>(g.jm + 2);
  std::vector<ChunkWriter::Chunk> todo;
  for (F f : fields) {
    if (!gather::horizontal(f)) continue;
    const std::vector<Dim> extra = extra_dims(field_def(f).shape, g);
    const std::int64_t slices = gather::slice_count(f, g);
    for (std::int64_t s0 = 0; s0 < slices; s0 += kBatch) {
      todo.clear();
      for (std::int64_t s = s0; s < std::min(slices, s0 + kBatch); ++s) {
        const std::uint32_t* words = src->load(f, s, 1, batch[static_cast<std::size_t>(s - s0)]);
        // The slice number is split with the last extra dimension fastest. For H_4_2_2 (sizes 2,
        // 2, 4), slice 13 gives k4 = 13 % 4 = 1, then a = 3 % 2 = 1, then b = 1. The face index
        // follows, and y and x stay 0 because a chunk spans them whole.
        std::vector<unsigned long long> start(extra.size() + 3, 0);
        std::int64_t rest = s;
        for (std::size_t e = extra.size(); e-- > 0;) {
          start[e] = static_cast<unsigned long long>(rest % extra[e].size);
          rest /= extra[e].size;
        }
        for (std::int32_t n = 0; n < g.nm; ++n) {
          start[extra.size()] = static_cast<unsigned long long>(n);
          // The faces of a slice lie one after another, face_words apart.
          todo.push_back({start, words + static_cast<std::size_t>(n) * face_words});
        }
      }
      // Once the tiles disagree nothing is kept; the loads go on to find the rest.
      if (src->disagreements() == 0) chunks.write(field_def(f).name, todo, face_words);
    }
  }
  chunks.close();
  // Returning before the commit is what keeps a disagreeing result from becoming the output.
  if (src->disagreements() > 0) return src->disagreements();
  out.commit();
  return 0;
}

}  // namespace zb::nc
