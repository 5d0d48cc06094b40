/*
 * Turns a group's text into tokens, pulling lines from src_ only when the current one is used up.
 * find_group has to succeed first, since it leaves line_ and pos_ just after the group's name;
 * next then skips gaps and comments and picks a scanner by the first character. The scanners move
 * pos_ past what they consume, so the following call resumes there. An unexpected character or an
 * early end of file leaves as a thrown Failure.
 */
#include "recio/namelist_lexer.h"

#include <utility>

#include "recio/failure.h"

namespace zb::nml {
namespace {

// More plain ASCII classes (see is_digit).
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Separators between tokens; the end of a line acts as one too.
bool is_gap(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool in_name(char c) { return is_letter(c) || is_digit(c) || c == '_' || c == '$' || c == '.'; }
bool in_number(char c) {
  return is_digit(c) || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E' || c == 'd' ||
         c == 'D';
}
// What may trail the letter of a logical constant (".true.", "false").
bool in_logical_tail(char c) { return is_letter(c) || c == '$' || c == '.' || c == '_'; }
bool is_truth_letter(char c) {
  const char l = lower(c);
  return l == 't' || l == 'f';
}

}  // namespace

void fail_with(int code) { throw Failure{code}; }

bool Lexer::find_group(std::string_view name) {
  while (src_.next(line_)) {
    std::size_t p = 0;
    while (p < line_.size() && line_[p] == ' ') ++p;
    if (p >= line_.size() || (line_[p] != '&' && line_[p] != '$')) continue;
    ++p;
    if (line_.size() - p < name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) {
      same = lower(line_[p + k]) == lower(name[k]);
    }
    if (!same) continue;
    p += name.size();
    // A longer name that merely begins with the wanted one is rejected: looking for "run", the
    // line "&run2" stops here at the "2".
    if (p < line_.size() && !is_gap(line_[p])) continue;
    pos_ = p;
    return true;
  }
  return false;
}

Token Lexer::next() {
  if (has_pending_) {
    has_pending_ = false;
    return std::move(pending_);
  }
  start_of_token();
  const char c = line_[pos_];
  Token t;
  switch (c) {
    case '/':
    case '&':
    case '$':
      // Nothing after the end marker is looked at.
      t.kind = Tok::End;
      // pos_ stays on the marker, so another call would return End again without requesting a
      // line.
      return t;
    case '=': return punct(Tok::Equals);
    case ',': return punct(Tok::Comma);
    case '(': return punct(Tok::LParen);
    case ')': return punct(Tok::RParen);
    case ':': return punct(Tok::Colon);
    case '\'':
    case '"': return character(c);
    default: break;
  }
  if (c == '.' && pos_ + 1 < line_.size() && is_truth_letter(line_[pos_ + 1])) {
    return logical(pos_ + 1);
  }
  if (is_letter(c) || c == '_') return name_or_logical();
  if (is_digit(c) || c == '+' || c == '-' || c == '.') return number();
  fail_with(fail::lexical);
}

void Lexer::push_back(Token t) {
  // There is a single slot, so a second push before next is called would overwrite the first
  // token.
  pending_ = std::move(t);
  has_pending_ = true;
}

void Lexer::start_of_token() {
  for (;;) {
    while (pos_ < line_.size() && is_gap(line_[pos_])) ++pos_;
    // A "!" opens a comment only where a token would start; between quotes, character() consumes
    // it as content.
    if (pos_ < line_.size() && line_[pos_] != '!') return;
    if (!src_.next(line_)) fail_with(fail::eof_in_group);
    pos_ = 0;
  }
}

Token Lexer::punct(Tok kind) {
  ++pos_;
  Token t;
  t.kind = kind;
  return t;
}

Token Lexer::logical(std::size_t letter) {
  Token t;
  t.kind = Tok::Logical;
  t.truth = lower(line_[letter]) == 't';
  pos_ = letter + 1;
  while (pos_ < line_.size() && in_logical_tail(line_[pos_])) ++pos_;
  return t;
}

Token Lexer::name_or_logical() {
  const std::size_t start = pos_;
  std::size_t end = start;
  while (end < line_.size() && in_name(line_[end])) ++end;
  if (is_truth_letter(line_[start])) {
    std::size_t q = end;
    while (q < line_.size() && is_gap(line_[q])) ++q;
    // With "t = 1" q stops at "=", giving a name; with "t, f" it stops at ",", giving a logical.
    // pos_ has not moved yet, so logical() rescans from the first letter.
    const bool named = q < line_.size() && (line_[q] == '=' || line_[q] == '(' || line_[q] == '%');
    if (!named) return logical(start);
  }
  Token t;
  t.kind = Tok::Name;
  t.text.reserve(end - start);
  for (std::size_t k = start; k < end; ++k) t.text.push_back(lower(line_[k]));
  pos_ = end;
  return t;
}

Token Lexer::number() {
  const std::size_t start = pos_;
  while (pos_ < line_.size() && in_number(line_[pos_])) ++pos_;
  Token t;
  t.kind = Tok::Number;
  t.text.assign(line_, start, pos_ - start);
  bool digits_only = true;
  for (char c : t.text) digits_only = digits_only && is_digit(c);
  // "3*7" becomes a Repeat with text "3" and glued set, leaving "7" for the next call; "3*,"
  // leaves glued false. In "1.5*2" the point keeps the text a Number.
  if (digits_only && pos_ < line_.size() && line_[pos_] == '*') {
    t.kind = Tok::Repeat;
    ++pos_;
    t.glued =
        pos_ < line_.size() && !is_gap(line_[pos_]) && line_[pos_] != ',' && line_[pos_] != '!';
  }
  return t;
}

Token Lexer::character(char quote) {
  ++pos_;
  for (;;) {
    while (pos_ < line_.size()) {
      if (line_[pos_] != quote) {
        ++pos_;
      } else if (pos_ + 1 < line_.size() && line_[pos_ + 1] == quote) {
        pos_ += 2;  // a doubled quote stands for one quote
      } else {
        // A quote that is the last character of its line ends the constant, even if the next line
        // starts with another quote.
        ++pos_;
        Token t;
        t.kind = Tok::Character;
        return t;
      }
    }
    if (!src_.next(line_)) fail_with(fail::eof_in_group);
    pos_ = 0;
  }
}

}  // namespace zb::nml
