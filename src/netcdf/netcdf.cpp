#include "netcdf/netcdf.h"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "companion/platform.h"
#include "netcdf/axes.h"
#include "netcdf/chunks.h"
#include "netcdf/deflate.h"
#include "startdate/startdate.h"
#include "zelbrix_constants.h"

namespace zb::netcdf {
namespace {

using companion::Error;

void ok(int status, const std::string& what) {
  if (status != NC_NOERR) throw Error(what + ": " + nc_strerror(status));
}

class Writer {
 public:
  Writer(const std::string& path, const std::string& shown) : shown_(shown) {
    ok(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &id_), shown_);
  }
  ~Writer() {
    if (id_ >= 0) nc_close(id_);
  }
  void close() {
    const int id = id_;
    id_ = -1;
    ok(nc_close(id), shown_);
  }
  int id() const { return id_; }
  void check(int status) const { ok(status, shown_); }

  int dim(const char* name, std::int32_t size) {
    auto it = dims_.find(name);
    if (it != dims_.end()) return it->second;
    int d;
    check(nc_def_dim(id_, name, static_cast<std::size_t>(size), &d));
    dims_.emplace(name, d);
    return d;
  }
  bool has_dim(const char* name) const { return dims_.count(name) != 0; }
  // Sets a variable of one double value once the definitions are done.
  void time(int var, double value) { times_.push_back({var, value}); }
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
  void index_variable(const char* name, std::int32_t size, std::int32_t base,
                      const char* long_name) {
    int v;
    const int d = dim(name, size);
    check(nc_def_var(id_, name, NC_INT, 1, &d, &v));
    text(v, "long_name", long_name);
    indexes_.push_back({v, size, base});
  }
  void write_indexes() {
    for (const auto& [var, value] : times_) check(nc_put_var_double(id_, var, &value));
    for (const auto& ix : indexes_) {
      std::vector<std::int32_t> vals(static_cast<std::size_t>(ix.size));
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
  std::vector<std::pair<int, double>> times_;
};

void global_attributes(Writer& w, const ExportRequest& req, const Grid& g,
                       const gather::FieldSource& src, const StartDate& when) {
  w.text(NC_GLOBAL, "Conventions", "CF-1.8");
  w.text(NC_GLOBAL, "title", "zelbrix global fields");
  w.text(NC_GLOBAL, "source",
         std::string("zelbrix-export " ZELBRIX_VERSION ", from the ") +
             (req.from == gather::From::Inputs ? "input files" : "per-task files"));
  std::string files;
  for (const std::string& f : src.files()) files += (files.empty() ? "" : ", ") + f;
  if (when.words && files.find(when.origin) == std::string::npos) files += ", " + when.origin;
  w.text(NC_GLOBAL, "source_files", files);
  w.text(NC_GLOBAL, "comment",
         "The six faces are stacked along y, face 1 first, each (jm + 2) rows high. Every face "
         "is stored with its one-point halo ring: x = 0 and x = im + 1, and the rows j = 0 and "
         "j = jm + 1 of each face (j = y mod (jm + 2)) are the ring, the own points of the face "
         "lie between. The further indices of a field are folded into its one vertical axis, "
         "the first index fastest.");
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
  for (const char* name : {"tprec", "theat", "tclod", "trdsw", "trdlw", "tsrfc"}) {
    w.real(NC_GLOBAL, name, cfg::tfcst);
  }
}

void time_variable(Writer& w, const StartDate& t) {
  int v;
  const int d = w.dim("time", 1);
  w.check(nc_def_var(w.id(), "time", NC_DOUBLE, 1, &d, &v));
  for (const auto& [name, value] : time_attributes()) w.text(v, name, value);
  w.text(v, "units", t.units);
  w.text(v, "source", t.origin);
  if (t.words) {
    const std::int32_t idat[3] = {(*t.words)[0], (*t.words)[1], (*t.words)[2]};
    w.check(nc_put_att_int(w.id(), v, "idat", NC_INT, 3, idat));
    w.integer(v, "ihrst", (*t.words)[3]);
  }
  if (!t.valid) {
    w.text(v, "comment",
           "idat (month, day, year) and ihrst (hour) of the run do not form a date; the time "
           "stands in for it at 1970-01-01 00:00:00");
  }
  w.time(v, t.hours);
}

// Every field the source holds, when none are asked for.
std::vector<F> chosen_fields(const ExportRequest& req, const Grid& g) {
  if (!req.fields.empty()) return req.fields;
  std::vector<F> fields;
  for (int k = 0; k < kFieldCount; ++k) {
    const F f = static_cast<F>(k);
    if (req.from == gather::From::Inputs || gather::in_task_files(f, g)) fields.push_back(f);
  }
  return fields;
}

bool has(const std::vector<F>& fields, F f) {
  return std::find(fields.begin(), fields.end(), f) != fields.end();
}

// The axes of the fields on the faces, and with hlam and hphi the grid's
// longitude and latitude as 2-D coordinates of every field on the faces:
// copies of the two fields without the time, as the programs that read the
// file look for them. True when those coordinates are defined.
//
// The faces are stacked along y: row y of the grid is row j = y mod (jm + 2)
// of face y / (jm + 2) + 1, so that a horizontal slice of the store is one
// (y, x) plane as it stands.
bool define_face_axes(Writer& w, const Grid& g, const StartDate& when,
                      const std::vector<F>& fields) {
  const std::int32_t rows = g.jm + 2, cols = g.im + 2;
  if (std::any_of(fields.begin(), fields.end(), gather::horizontal)) {
    time_variable(w, when);
    w.index_variable("y", g.nm * rows, 0,
                     "row of the stacked faces: face y / (jm + 2) + 1, point index "
                     "j = y mod (jm + 2); j = 0 and j = jm + 1 are the halo ring");
    w.index_variable("x", cols, 0, "point index i; 0 and im + 1 are the halo ring");
  }
  if (!has(fields, F::hlam) || !has(fields, F::hphi)) return false;
  const int yx[2] = {w.dim("y", g.nm * rows), w.dim("x", cols)};
  const std::size_t chunk[2] = {static_cast<std::size_t>(rows), static_cast<std::size_t>(cols)};
  for (const CoordinateAxis& c : kCoordinateAxes) {
    int v;
    w.check(nc_def_var(w.id(), c.name, NC_FLOAT, 2, yx, &v));
    w.check(nc_def_var_chunking(w.id(), v, NC_CHUNKED, chunk));
    w.check(nc_def_var_deflate(w.id(), v, 1, 1, kDeflateLevel));
    w.check(nc_def_var_fill(w.id(), v, NC_NOFILL, nullptr));
    w.text(v, "standard_name", c.standard_name);
    w.text(v, "long_name", c.standard_name);
    w.text(v, "units", kCoordinateUnits);
    w.text(v, "comment", coordinate_comment(c));
  }
  return true;
}

// One field's variable: (time, [level,] y, x) on the faces, chunked by face
// and level; a profile on its one axis, in one chunk. Returns its id.
int define_field(Writer& w, F f, const Grid& g, bool coordinates, const std::string& note) {
  const FieldDef& d = field_def(f);
  const bool on_faces = gather::horizontal(f);
  const std::optional<Dim> z = vertical(d.shape, g);
  std::vector<int> dims;
  std::vector<std::size_t> chunk;
  if (on_faces) {
    dims.push_back(w.dim("time", 1));
    chunk.push_back(1);
  }
  if (z) {
    if (!w.has_dim(z->name)) w.index_variable(z->name, z->size, 1, z->long_name);
    dims.push_back(w.dim(z->name, z->size));
    chunk.push_back(on_faces ? 1 : static_cast<std::size_t>(z->size));
  }
  if (on_faces) {
    dims.push_back(w.dim("y", g.nm * (g.jm + 2)));
    dims.push_back(w.dim("x", g.im + 2));
    chunk.insert(chunk.end(),
                 {static_cast<std::size_t>(g.jm + 2), static_cast<std::size_t>(g.im + 2)});
  }
  int v;
  w.check(nc_def_var(w.id(), d.name, d.elem == Elem::Integer ? NC_INT : NC_FLOAT,
                     static_cast<int>(dims.size()), dims.data(), &v));
  w.check(nc_def_var_chunking(w.id(), v, NC_CHUNKED, chunk.data()));
  w.check(nc_def_var_deflate(w.id(), v, 1, 1, kDeflateLevel));
  w.check(nc_def_var_fill(w.id(), v, NC_NOFILL, nullptr));
  w.text(v, "long_name", d.name);
  if (coordinates && on_faces) w.text(v, "coordinates", "lon lat");
  if (!note.empty()) w.text(v, "comment", note);
  return v;
}

// The vertical profiles are small: through the library. Nothing is kept
// once the tiles disagree.
void write_profiles(Writer& w, const std::vector<F>& fields, const std::vector<int>& vars,
                    gather::FieldSource& src) {
  std::vector<std::uint32_t> scratch;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (gather::horizontal(fields[k])) continue;
    const std::uint32_t* words = src.load(fields[k], 0, 1, scratch);
    if (src.disagreements() == 0) w.check(nc_put_var(w.id(), vars[k], words));
  }
}

// Slices taken at a time: enough chunks to keep every core compressing, few
// enough that the slices in hand (and their compressed chunks) stay a few
// tens of MiB on any grid. The order the chunks are written in is the same
// whatever the number.
std::int64_t slices_at_a_time(const Grid& g) {
  constexpr std::int64_t kMost = 8, kBytes = std::int64_t{64} << 20;
  return std::clamp<std::int64_t>(kBytes / (g.h() * 4), 1, kMost);
}

// The fields on the faces, straight into their chunks: a few slices at a
// time, one chunk per face and slice, compressed side by side. With
// `coordinates` hlam and hphi go to lon and lat as well.
void write_face_fields(ChunkWriter& chunks, const std::vector<F>& fields, const Grid& g,
                       bool coordinates, gather::FieldSource& src,
                       const companion::Progress& progress) {
  const std::int64_t batch_size = slices_at_a_time(g);
  std::vector<std::vector<std::uint32_t>> batch(static_cast<std::size_t>(batch_size));
  const std::size_t face_words =
      static_cast<std::size_t>(g.jm + 2) * static_cast<std::size_t>(g.im + 2);
  std::vector<ChunkWriter::Chunk> todo;
  std::uint64_t total = 0, done = 0;
  for (F f : fields) {
    if (gather::horizontal(f)) total += static_cast<std::uint64_t>(gather::slice_count(f, g));
  }
  for (F f : fields) {
    if (!gather::horizontal(f)) continue;
    const bool levels = vertical(field_def(f).shape, g).has_value();
    const std::int64_t slices = gather::slice_count(f, g);
    for (std::int64_t s0 = 0; s0 < slices; s0 += batch_size) {
      todo.clear();
      const std::int64_t end = std::min(slices, s0 + batch_size);
      for (std::int64_t s = s0; s < end; ++s) {
        const std::uint32_t* words = src.load(f, s, 1, batch[static_cast<std::size_t>(s - s0)]);
        for (std::int32_t n = 0; n < g.nm; ++n) {
          // (time, [level,] y, x)
          std::vector<unsigned long long> start{0};
          if (levels) start.push_back(static_cast<unsigned long long>(s));
          start.push_back(static_cast<unsigned long long>(n) *
                          static_cast<unsigned long long>(g.jm + 2));
          start.push_back(0);
          todo.push_back({std::move(start), words + static_cast<std::size_t>(n) * face_words});
        }
      }
      done += static_cast<std::uint64_t>(end - s0);
      if (progress) progress(done, total);
      // Once the tiles disagree nothing is kept; the loads go on to find the rest.
      if (src.disagreements() > 0) continue;
      chunks.write(field_def(f).name, todo, face_words);
      if (coordinates && (f == F::hlam || f == F::hphi)) {
        for (ChunkWriter::Chunk& c : todo) c.start.erase(c.start.begin());  // no time
        chunks.write(f == F::hlam ? "lon" : "lat", todo, face_words);
      }
    }
  }
}

}  // namespace

std::uint64_t export_fields(const ExportRequest& req, const Grid& g, gather::Report report) {
  const std::vector<F> fields = chosen_fields(req, g);
  auto src = gather::FieldSource::open(req.from, req.dir, g, fields, std::move(report));
  const StartDate when = req.time ? *req.time : startdate::read_start_date(req.dir, req.from, g);

  // Defined, and the small variables written, through the library; the file
  // closed; then the fields' chunks written into it directly.
  companion::OutputFile out(req.out, req.overwrite);
  Writer w(out.temp_path(), req.out);
  global_attributes(w, req, g, *src, when);
  const bool coordinates = define_face_axes(w, g, when, fields);
  std::vector<int> vars;
  for (F f : fields) vars.push_back(define_field(w, f, g, coordinates, src->note(f)));
  w.check(nc_enddef(w.id()));
  w.write_indexes();
  write_profiles(w, fields, vars, *src);
  w.close();

  ChunkWriter chunks(out.temp_path(), req.out);
  write_face_fields(chunks, fields, g, coordinates, *src, req.progress);
  chunks.close();
  if (src->disagreements() > 0) return src->disagreements();
  out.commit();
  return 0;
}

}  // namespace zb::netcdf
