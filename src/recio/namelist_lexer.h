// The namelist reader's lexer: the tokens of a group's text, read a line at
// a time from a LineSource, and the failure that carries a failure number
// from deep inside the parse back to parse_group. Only the namelist reader
// (namelist.cpp) uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "recio/namelist.h"

namespace zb::nml {

// Carries a failure number from deep inside the parse back to parse_group.
struct Failure {
  int code;
};

[[noreturn]] void fail_with(int code);

// Plain ASCII classes: the bytes of the file may be anything, and the C
// classification functions are undefined for negative chars.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

enum class Tok : std::uint8_t {
  End,  // "/", "&" or "$": the group is over
  Name,
  Equals,
  Comma,
  LParen,
  RParen,
  Colon,
  Number,  // text as written; validated only where a value is needed
  Repeat,  // "r*": text holds the digits of r
  Logical,
  Character,
};

struct Token {
  Tok kind = Tok::End;
  std::string text;    // Name: folded to lower case; Number, Repeat: as written
  bool truth = false;  // Logical
  bool glued = false;  // Repeat: something other than a separator follows the "*" at once
};

inline bool is_constant(const Token& t) {
  return t.kind == Tok::Number || t.kind == Tok::Logical || t.kind == Tok::Character;
}

class Lexer {
 public:
  explicit Lexer(LineSource& src) : src_(src) {}

  // Reads lines until one starts (after blanks only) with "&" or "$" and the
  // group's name, followed by a separator or the end of the line. Scanning
  // then continues right after the name. False when the file ends first.
  bool find_group(std::string_view name);

  Token next();

  // One token of push-back: the token that ends an item's values is read
  // again as the next name.
  void push_back(Token t);

 private:
  // Moves to the first character of the next token, requesting further
  // lines while the current one holds only separators or a comment.
  void start_of_token();
  Token punct(Tok kind);
  // `letter` is the position of the "t" or "f"; the letters, "$", "." and
  // "_" after it are part of the constant and carry no meaning.
  Token logical(std::size_t letter);
  // A name starting with "t" or "f" is a logical constant unless "=", "("
  // or "%" follows it; blanks on the same line are looked past, so that
  // "t = 1" still names an item. The next line is never consulted for this.
  Token name_or_logical();
  Token number();
  // Runs to the matching quote, over line ends if need be. Its contents are
  // not kept: no item of a group can hold characters.
  Token character(char quote);

  LineSource& src_;
  std::string line_;
  std::size_t pos_ = 0;
  Token pending_;
  bool has_pending_ = false;
};

}  // namespace zb::nml
