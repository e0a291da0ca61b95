// Dlexer: the one tokenizer of D dialogue source, TRA translation files and TP2 installer
// scripts (the scanner is dlexer.l, the token kinds are declared in dparser.y). It works on
// bytes, keeps the innermost ParseContext frame up to date as it reads, and reports its
// errors through lex_error. Also the integer conversion that the grammars apply to numbers
// written as bare words.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

struct TextState;

namespace dparse {

// The text of a STRING or SOUND token, or of a word token: a view of the lexer's input (which
// outlives the parse), made a string only where the grammar keeps it. The parser moves each
// value several times between the scanner and the node that keeps it; a view moves as two
// words, where a string copies its bytes at each move.
struct TokenText {
  std::string_view text;
  operator std::string() const { return std::string(text); }  // NOLINT: implicit on purpose
};

// The scanner of one buffer: a reentrant Flex scanner plus the little state the wrapper
// keeps between tokens. Tokenizing needs a pushed ParseContext (push_context/parse_file).
class Dlexer {
 public:
  explicit Dlexer(std::string_view input);
  ~Dlexer();
  Dlexer(const Dlexer&) = delete;
  Dlexer& operator=(const Dlexer&) = delete;

  void* scanner() const { return scanner_; }

  // The bytes of the token at `text` (a pointer into the scanner's buffer), as they are in
  // the input. The scanner reads the input in pieces, each copied into its buffer with every
  // NUL byte replaced by 0x01, a byte that no rule names and that therefore behaves exactly
  // like NUL in every rule: Flex uses NUL as its end-of-buffer mark and rescans the current
  // token from its start at each NUL inside it, which makes a long token of NULs quadratic.
  // The NULs are put back here. The view stays valid until the next call.
  std::string_view token_text(const char* text, size_t length) {
    if (nul_offsets_.empty()) return std::string_view(text, length);
    return restored_text(text, length);
  }
  // The offset of `text` (a pointer into the scanner's buffer, at or after the current
  // token's start) in the input.
  size_t offset_of(const char* text) const;
  // The offset of the first CR or LF at or after `offset`, or the input's size.
  size_t line_end_after(size_t offset) const;
  // Copies up to `max` further bytes of the input into `to` for the scanner (the NULs
  // replaced); returns how many, 0 at the end.
  size_t feed(char* to, size_t max);

  // Where the last token handed out ends in the input, and where the one before it ended
  // (the grammar reads the text of a construct between the two: the token handed out last
  // is its parser's look-ahead).
  size_t last_end = 0;
  size_t previous_end = 0;
  std::string_view input() const { return input_; }
  // TP2 files: the bytes that the input lies within (set only then), kept by the tree;
  // without them the tree keeps a copy of the input.
  std::shared_ptr<const std::string> source;
  // The offset just after the token the scanner returned last.
  size_t scan_offset() const;

  // LT tokens still owed after eight '<' that did not open an inlined file.
  int pending_lt = 0;
  // The body of the inlined file being read, and where that of the long string being read
  // starts in the input.
  std::string buffer;
  size_t long_string_start = 0;
  std::string inlined_name;
  int comment_depth = 0;
  // TP2 text: the words and operators of today's mods are tokens too (see dlexer.l).
  bool tp2_words = false;
  // Where the last failed look-ahead for an inlined-file opening line stopped (a bare CR or
  // the end of the input): no opening line can start before it.
  size_t no_opening_until = 0;

 private:
  void* scanner_ = nullptr;
  // The input (the caller keeps it alive for the lexer's lifetime), how much of it the
  // scanner has been given, the sorted offsets of its NUL bytes, and the room for a token
  // with its NULs restored.
  std::string_view input_;
  size_t fed_ = 0;
  std::vector<size_t> nul_offsets_;
  std::string restored_;

  std::string_view restored_text(const char* text, size_t length);
};

// One parse: the scanner, the entry point, and how @N is treated.
struct Session {
  Dlexer& lexer;
  TextState* state = nullptr;
  // The start token that selects the entry point (a Dparser token kind), handed out before
  // the first real token; 0 once it has been.
  int start_token = 0;
  // true: @N becomes ByIndex at once when state->parse_game is set (D and TRA files);
  // false: @N stays ByTranslation whatever is loaded (TP2 files).
  bool resolve_translations = true;
  // Set while the actions of a component of a whole TP2 file are read: the component keeps
  // only their text, so the trees read there need not be whole. The lists of actions and
  // patches drop each item as soon as it is read, and operators build no node. (Every rule
  // still runs, so every fault is found as without it; no rule looks into a built node.)
  bool drop_trees = false;
};

}  // namespace dparse

// Numbers written as bare words: an optional '-', then decimal digits, or 0x/0X, 0o/0O,
// 0b/0B and digits of that base; '_' after the first digit is ignored. Decimal values lie
// in -1073741824 .. 1073741823; the other bases go up to 2147483647 and read as 31-bit
// two's-complement numbers (0x7FFFFFFF is -1). nullopt when the word is no such number.
std::optional<int32_t> word_to_int(std::string_view word);
// The same, or parse_error("Not An Integer").
int32_t int_of_word(std::string_view word);

// The smallest and largest number that #N, @N, !N and bare words may hold.
constexpr int32_t kMinSourceInt = -1073741824;
constexpr int32_t kMaxSourceInt = 1073741823;

// Whether `word` is one of the keyword texts (exact, case-sensitive).
bool is_dkeyword(std::string_view word);
// The number of keyword texts and of distinct keyword tokens.
size_t dkeyword_count();
size_t dkeyword_token_count();

// A token as a plain value (tests, tools): its kind by token name ("STRING", "BEGIN", "LT",
// "EOF"...), and its value.
struct DToken {
  std::string kind;
  std::string text;   // STRING, SOUND, the name of an INLINED_FILE
  std::string body;   // the contents of an INLINED_FILE
  int32_t number = 0; // STRING_REF, TRANS_REF, FORCED_STRING_REF
  bool operator==(const DToken&) const = default;
};
// Every token of `input` up to and including EOF. Needs a pushed ParseContext; lexer errors
// are reported and thrown as ParseError.
std::vector<DToken> dlex_tokens(std::string_view input);

}  // namespace tarvo
