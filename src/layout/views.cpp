/*
 * Works out where every item lies in the payload of a known file, from the record tables alone and
 * without opening the file. known_layout picks the table by file name, each entry becomes one or
 * more ItemLayouts, and finish then places them one after another. Offsets count payload bytes
 * only, not the length words that frame a record.
 */
#include "layout/views.h"

#include "layout/input_tables.h"
#include "layout/task_tables.h"

namespace zb {
namespace {

// Multiplies the extents in [from, to). An empty range gives 1, so a vertical profile, with plane
// rank 0, has levels of one element.
std::int64_t product(const std::vector<std::int64_t>& d, std::size_t from, std::size_t to) {
  std::int64_t p = 1;
  for (std::size_t k = from; k < to && k < d.size(); ++k) p *= d[k];
  return p;
}

// A whole item of a record table: a store array or scalar run values.
ItemLayout item_layout(const ItemDef& it, const Grid& g, std::int64_t offset) {
  // Plane rank 1 suits scalar items: idat, with extent 3, is one level of three words. For a
  // field, shape_dims replaces it.
  ItemLayout l{it.name, it.elem, {}, 1, offset};
  if (it.source == Source::Field) {
    l.dims = shape_dims(field_def(it.field).shape, g, &l.plane_rank);
  } else {
    l.dims = {it.count};
  }
  return l;
}

// A tile record: `lmax` levels of `field` starting `slice` planes into it.
ItemLayout tile_layout(const RecordEntry& e, const Grid& g) {
  const FieldDef& d = field_def(e.field);
  std::int32_t rank = 0;
  const std::vector<std::int64_t> dims = shape_dims(d.shape, g, &rank);
  std::string name = d.name;
  // A record that takes fewer planes than the field has is a slice of it:
  // named by the indices of its first plane.
  if (e.lmax < product(dims, static_cast<std::size_t>(rank), dims.size())) {
    // The product counts the field's planes, 1 for a field without further dimensions, which
    // therefore keeps its plain name. The label needs the global extents, hence the temporary
    // layout.
    ItemLayout whole{name, d.elem, dims, rank, 0};
    name += whole.level_label(e.slice);
  }
  // A tile lies on one face and includes its ring, so its plane has two dimensions, each two
  // points wider than the block.
  return ItemLayout{name, d.elem, {g.ilm + 2, g.jlm + 2, e.lmax}, 2, 0};
}

// Must run once all items are in, as it replaces their provisional offsets. Items are packed
// without padding, four bytes an element: the four integers of "dgns." get offsets 0, 4, 8 and 12,
// and the record 16 bytes.
void finish(RecordLayout& r) {
  std::int64_t off = 0;
  for (ItemLayout& it : r.items) {
    it.offset = off;
    off += 4 * it.elements();
  }
  r.bytes = off;
}

FileLayout from_task_file(const TaskFile& f, FileKind kind, const Grid& g) {
  FileLayout out{kind, f.stem, {}};
  for (const RecordEntry& e : f.records) {
    RecordLayout r;
    if (e.is_tile) {
      r.items.push_back(tile_layout(e, g));
    } else {
      for (const ItemDef& it : e.items) r.items.push_back(item_layout(it, g, 0));
    }
    finish(r);
    out.records.push_back(std::move(r));
  }
  return out;
}

}  // namespace

std::int64_t ItemLayout::elements() const { return product(dims, 0, dims.size()); }

std::int64_t ItemLayout::level_elements() const {
  return product(dims, 0, static_cast<std::size_t>(plane_rank));
}

// Peels off the indices, first dimension fastest: with extents 4, 2, 2 beyond the plane, k = 8
// gives 1, 1, 2, so "(1,1,2)". k must be below levels(), since larger values wrap round.
std::string ItemLayout::level_label(std::int64_t k) const {
  std::string s = "(";
  for (std::size_t d = static_cast<std::size_t>(plane_rank); d < dims.size(); ++d) {
    if (s.size() > 1) s += ',';
    s += std::to_string(k % dims[d] + 1);
    k /= dims[d];
  }
  return s + ")";
}

std::vector<std::int64_t> FileLayout::record_bytes() const {
  std::vector<std::int64_t> out;
  for (const RecordLayout& r : records) out.push_back(r.bytes);
  return out;
}

const char* elem_name(Elem e) {
  static constexpr const char* kName[] = {"real", "integer", "logical"};
  return kName[static_cast<int>(e)];
}

std::vector<std::int64_t> shape_dims(Shape s, const Grid& g, std::int32_t* plane_rank) {
  const Extents e = shape_extents(s, g);
  *plane_rank = e.plane_rank;
  // Only the first rank entries are extents of this shape.
  return {e.dims.begin(), e.dims.begin() + e.rank};
}

std::optional<FileLayout> known_layout(std::string_view file_name, const Grid& g) {
  const std::size_t slash = file_name.rfind('/');
  const std::string_view base =
      slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  // The inputs first: "hs.dat" is an input, not the per-task stem "hs." with a tag.
  for (const InputFile& f : input_files()) {
    if (base != f.name) continue;
    FileLayout out{FileKind::Input, f.name, {}};
    for (const InputRecord& rec : f.records) {
      RecordLayout r;
      for (const ItemDef& it : rec.items) r.items.push_back(item_layout(it, g, 0));
      finish(r);
      out.records.push_back(std::move(r));
    }
    return out;
  }
  const TaskFile server = server_file();
  if (base == server.stem) return from_task_file(server, FileKind::Server, g);
  for (const TaskFile& f : task_files(g)) {
    const std::string_view stem = f.stem;
    // At least one character must follow the stem, but the tag is not examined, so the asterisks
    // of task_file_name match too, while a bare "const." does not.
    if (base.size() > stem.size() && base.substr(0, stem.size()) == stem) {
      return from_task_file(f, FileKind::PerTask, g);
    }
  }
  return std::nullopt;
}

}  // namespace zb
