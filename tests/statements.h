// The statements the tool's failure reports name: the source and line
// number of every open, read, write and close, with the stream number of
// each file. Written out here by hand, once, for every test that expects a
// report; never taken from the tool's own tables, so that a wrong number
// there fails a test here.
#pragma once

#include <string>

namespace zbtest {

// A statement: the source it is in and its line number.
struct Stmt {
  const char* source;
  int line;
};

// A statement of the main program.
constexpr Stmt main_stmt(int line) { return {"zelbrix", line}; }

// The last line of a report: " In source file zelbrix, at line number 89\n".
inline std::string stmt_line(Stmt s) {
  return " In source file " + std::string(s.source) + ", at line number " + std::to_string(s.line) +
         "\n";
}

// An input file: its stream, and the lines of its open, its record reads
// (`read2` 0 when it has one record) and its close.
struct InputStmts {
  const char* name;
  int unit;
  int open, read, read2, close;
};

inline constexpr InputStmts kInitOut{"init_out.dat", 20, 100, 101, 0, 102};
inline constexpr InputStmts kDynam{"dynam.dat", 21, 107, 108, 0, 111};
inline constexpr InputStmts kCtlblk{"ctlblk.dat", 22, 114, 115, 0, 118};
inline constexpr InputStmts kGridinit{"gridinit.dat", 23, 125, 126, 0, 130};
inline constexpr InputStmts kZeff{"zeff.dat", 23, 133, 134, 0, 135};
inline constexpr InputStmts kHs{"hs.dat", 21, 137, 138, 0, 139};
inline constexpr InputStmts kSfckiv2{"sfckiv2.dat", 1, 141, 142, 0, 148};
inline constexpr InputStmts kSfckiv{"sfckiv.dat", 2, 152, 153, 0, 154};
inline constexpr InputStmts kQintc{"qintc_2.dat", 21, 156, 157, 158, 159};

// In the order the tool reads them.
inline constexpr InputStmts kInputStmts[] = {kInitOut, kDynam,   kCtlblk, kGridinit, kZeff,
                                             kHs,      kSfckiv2, kSfckiv, kQintc};

// The namelist file of run control, read after the two lines of standard
// input; the normal end of the run closes it, with no statement of its own.
inline constexpr InputStmts kCnstdata{"cnstdata", 19, 94, 95, 0, 0};
inline constexpr Stmt kStdinReads[] = {main_stmt(89), main_stmt(90)};

// An output file, by its name, or by the stem of the name for the per-task
// files ("vrbls01." for "vrbls01.0007"): its stream and the lines of its
// open and its close.
struct OutputStmts {
  const char* name;
  int unit;
  int open, close;
};

inline constexpr OutputStmts kVrblsOut{"vrbls01.", 10, 178, 196};
inline constexpr OutputStmts kConstOut{"const.", 11, 199, 331};
inline constexpr OutputStmts kHsOut{"hs.", 12, 334, 337};
inline constexpr OutputStmts kDgnsOut{"dgns.", 12, 340, 342};
inline constexpr OutputStmts kSfckiv3Out{"sfckiv3.", 12, 346, 400};
inline constexpr OutputStmts kFcstdataOut{"fcstdata.", 12, 403, 405};
inline constexpr OutputStmts kServerOut{"dgnsserver.dat", 12, 475, 477};

// The sea-ice dump, written while "sfckiv2.dat" is open, one statement for
// all its lines.
inline constexpr OutputStmts kSiceOut{"SICE_ZELBRIX.txt", 666, 144, 146};
inline constexpr Stmt kSiceWrite = main_stmt(145);

// The three console report lines, and the completion line at the end.
inline constexpr Stmt kReportLines[] = {main_stmt(120), main_stmt(121), main_stmt(122)};
inline constexpr Stmt kCompletionLine = main_stmt(479);

// The records of the output files that the main program writes itself.
inline constexpr Stmt kConstValueA = main_stmt(322);
inline constexpr Stmt kConstValueB = main_stmt(326);
inline constexpr Stmt kHsProfile = main_stmt(335);
inline constexpr Stmt kDgnsRecord = main_stmt(341);
inline constexpr Stmt kFcstdataRecord = main_stmt(404);
inline constexpr Stmt kServerRecord = main_stmt(476);

// The cutters that write the tile records: a real field, an integer field,
// the masked field, and the real field "ktdt" of the "hs." files.
inline constexpr Stmt kA2al{"a2al", 36};
inline constexpr Stmt kA2ali{"a2ali", 25};
inline constexpr Stmt kA2almsk{"a2almsk", 35};
inline constexpr Stmt kA2aloc{"a2aloc", 37};

}  // namespace zbtest
