/*
 * Maps the input files and gives each field in them a view by name. input_specs states which items
 * a record holds and in what order, and size_of turns an item's kind letter into an element count.
 * load_inputs walks the framing of a file, checks that the record is long enough and places the
 * views one after another. The views read from the mapped files, so the Inputs object keeps both
 * the maps and the payload views and has to outlive whoever uses a view.
 */
#include "verify/input_views.h"

#include <algorithm>

namespace zb::verify {

using companion::grouped;

// Counts elements, not bytes. With 100 elements a level and 5 levels, 'l' gives 500, 'y' 6 and 'a'
// 5200. The 52 slices of 'a' are 13 * 2 * 2 and the 16 of 'x' are 4 * 2 * 2, the index ranges that
// the expected outputs loop over.
std::int64_t size_of(char kind, std::int64_t level_size, std::int64_t levels) {
  switch (kind) {
    case 'h': return level_size;
    case 'l': return level_size * levels;
    case '4':
    case 'b': return level_size * 4;
    case 'x': return level_size * 16;
    case 'a': return level_size * 52;
    case 'z': return levels;
    case 'y': return levels + 1;
    case '1': return 1;
    case '3': return 3;
  }
  // Reached only when a kind letter has no case above, so a new letter needs one.
  throw std::logic_error("kind");
}

const std::vector<InSpec>& input_specs() {
  // clang-format off
  static const std::vector<InSpec> s = {
      {"init_out.dat", 0,
       {{"pd", 'h'}, {"t", 'l'}, {"q", 'l'}, {"u", 'l'}, {"v", 'l'}, {"tg", 'h'}, {"smc", '4'},
        {"stc", '4'}}},
      {"dynam.dat", 0,
       {{"fadv", '1'},  {"fadv2", '1'}, {"fadt", '1'},   {"rd", '1'},    {"f4d", '1'},
        {"f4q2", 'z'},  {"ef4t", '1'},  {"fkin", '1'},   {"dkiv", 'z'},  {"rdkiv", 'z'},
        {"akiv", 'z'},  {"kiv", 'y'},   {"dfl", 'y'},    {"dakiv", 'z'}, {"wpdar", 'h'},
        {"f11", 'h'},   {"f12", 'h'},   {"f21", 'h'},    {"f22", 'h'},   {"p11", 'h'},
        {"p12", 'h'},   {"p21", 'h'},   {"p22", 'h'},    {"fcp", '1'},   {"fdiv", 'h'},
        {"fddmp", 'h'}, {"dyn_hsinp", 'h'}, {"dyn_hcosp", 'h'}, {"delty", '1'}, {"delthz", '1'},
        {"kappa", '1'}, {"p0", '1'},    {"rtdf", '1'},   {"fvdiff", 'h'}, {"hbmsk", 'h'}}},
      {"ctlblk.dat", 0,
       {{"run", '1'},  {"idat", '3'},   {"ihrst", '1'}, {"first", '1'},  {"restrt", '1'},
        {"nfcst", '1'}, {"nbc", '1'},   {"list", '1'},  {"ntsd", '1'},   {"nddamp", '1'},
        {"nprec", '1'}, {"nboco", '1'}, {"nshde", '1'}, {"ncp", '1'},    {"subpost", '1'},
        {"ntddmp", '1'}}},
      {"gridinit.dat", 0,
       {{"sqv", 'h'},   {"sqh", 'h'},   {"q11", 'h'},   {"q12", 'h'},   {"q22", 'h'},
        {"dxvdx", 'h'}, {"dxvdy", 'h'}, {"dyvdx", 'h'}, {"dyvdy", 'h'}, {"dzvdx", 'h'},
        {"dzvdy", 'h'}, {"rsqv", 'h'},  {"vcosp", 'h'}, {"vsinp", 'h'}, {"vlam", 'h'},
        {"vphi", 'h'},  {"rsqh", 'h'},  {"hcosp", 'h'}, {"hsinp", 'h'}, {"hlam", 'h'},
        {"hphi", 'h'},  {"qd11", '4'},  {"qd12", '4'},  {"qd21", '4'},  {"qd22", '4'},
        {"qvh", 'x'},   {"qhv", 'x'},   {"qbv11", 'h'}, {"qbv12", 'h'}, {"qbv22", 'h'},
        {"qvh2", 'x'},  {"qhv2", 'x'},  {"qh11", 'h'},  {"qh12", 'h'},  {"qh22", 'h'},
        {"sqv_norm", 'h'}}},
      {"zeff.dat", 0, {{"z0eff", '4'}}},
      {"hs.dat", 0, {{"kvdt", 'z'}, {"ktdt", 'l'}}},
      {"sfckiv2.dat", 0,
       {{"sst", 'h'}, {"epsr", 'h'}, {"sm", 'h'}, {"sice", 'h'}, {"si", 'h'}, {"sno", 'h'},
        {"vegfrc", 'h'}, {"ivgtyp", 'h'}, {"isltyp", 'h'}, {"islope", 'h'}, {"sh2o", '4'},
        {"albedo", 'h'}, {"albase", 'h'}, {"mxsnal", 'h'}}},
      {"sfckiv.dat", 0,
       {{"fis", 'h'}, {"res", 'h'}, {"htm", 'l'}, {"vtm", 'l'}, {"lmh", 'h'}, {"lmv", 'h'}}},
      {"qintc_2.dat", 0, {{"qa", 'a'}}},
      {"qintc_2.dat", 1, {{"qb", 'b'}}},
  };
  // clang-format on
  return s;
}

// Lists the integer fields that are expected as tiles; other names count as real there. Integers
// such as idat are absent because word records state the kind of each item themselves.
bool integer_field(const std::string& name) {
  return name == "lmh" || name == "lmv" || name == "ivgtyp" || name == "isltyp" || name == "islope";
}

void load_inputs(const std::string& dir, std::int64_t level_size, std::int64_t levels, Inputs& in) {
  // Keeps the map and scan of each file for the length of the call, so a file with several entries
  // is opened and walked once.
  std::map<std::string, std::pair<const companion::WholeFile*, scan::Scan>> files;
  for (const InSpec& s : input_specs()) {
    const std::string path = dir + "/" + s.file;
    auto found = files.find(s.file);
    if (found == files.end()) {
      // Held through a pointer, so that `m` and the pointer stored in `files` stay valid when the
      // vector grows.
      in.maps.push_back(std::make_unique<companion::WholeFile>(path, true));
      const companion::WholeFile& m = *in.maps.back();
      if (!m.ok()) throw companion::Error(path + ": " + m.error());
      if (m.bytes().empty())
        throw companion::Error(path + ": empty file", companion::Status::finding);
      // Only the records the tool reads are walked.
      int records = 0;
      // Takes the highest record number over the entries of this file: for qintc_2.dat the records
      // 0 and 1 give a limit of 2. Damage after the limit is therefore not seen.
      for (const InSpec& t : input_specs()) {
        if (std::strcmp(t.file, s.file) == 0) records = std::max(records, t.record + 1);
      }
      found =
          files.emplace(s.file, std::make_pair(&m, scan::scan_records(m.bytes(), records))).first;
    }
    const auto& [map, scan] = found->second;
    const auto k = static_cast<std::size_t>(s.record);
    // When the walk broke off, the damage explains the absent record better than a count does, so
    // it is reported first.
    if (k >= scan.records.size()) {
      if (scan.damage) {
        throw companion::Error(path + ": " + scan.damage->message(), companion::Status::finding);
      }
      throw companion::Error(path + ": record " + std::to_string(k + 1) +
                                 " missing, the file holds " + std::to_string(scan.records.size()),
                             companion::Status::finding);
    }
    const scan::RecordSpan& r = scan.records[k];
    std::int64_t need = 0;
    for (auto [name, kind] : s.items) need += size_of(kind, level_size, levels);
    // `need` is in elements of 4 bytes. Extra bytes at the end of a record are accepted.
    if (static_cast<std::int64_t>(r.length) < 4 * need) {
      throw companion::Error(path + ": record " + std::to_string(k + 1) + " at byte " +
                                 grouped(r.offset) + ": record too short for its items: length " +
                                 grouped(r.length) + ", the items need " +
                                 grouped(static_cast<std::uint64_t>(4 * need)),
                             companion::Status::finding);
    }
    // The views below store the address of this object, so it too sits behind a pointer that does
    // not move when `payloads` grows.
    in.payloads.push_back(std::make_unique<Segmented>(scan::payload_view(map->bytes(), r)));
    std::uint64_t off = 0;
    for (auto [name, kind] : s.items) {
      const std::int64_t n = size_of(kind, level_size, levels);
      // `off` is a byte offset in the joined payload. For sfckiv.dat with 100 elements a level and
      // 5 levels, fis starts at 0, res at 400, htm at 800, vtm at 2800, lmh at 4800 and lmv at
      // 5200, and the record needs 5600 bytes.
      in.vars[name] = View{in.payloads.back().get(), off, n};
      off += 4 * static_cast<std::uint64_t>(n);
    }
  }
}

}  // namespace zb::verify
