/*
 * Turns the text of a registry script into a tree of root blocks, keys and values. The parser
 * works by recursive descent: one routine cuts off the next token and fills in its replacements,
 * and the routines above it decide from the token's kind what may follow. They share the read
 * position, the first error met and a pointer to the value list of the key being read. A
 * token-reading routine that returns false has recorded an error, and its callers unwind at once.
 * The result therefore holds either the whole tree or an error with an empty tree.
 */
#include "com/registry_script.h"

#include <utility>

namespace vanto::selector::com {

namespace {

constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueText = 16383;

// Only a to z change, by the fixed distance of 32 between the ASCII cases; other letters stay as
// they are, whatever the locale.
char16_t upperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

std::u16string upperAscii(const std::u16string& s) {
  std::u16string out(s);
  for (auto& c : out) c = upperAscii(c);
  return out;
}

bool equalsNoCase(const std::u16string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    // Testing for the end of b first stops the loop from reading past its terminator when a is
    // longer.
    if (b[i] == 0 || upperAscii(a[i]) != upperAscii(static_cast<char16_t>(static_cast<unsigned char>(b[i]))))
      return false;
  }
  // Rejects an a that is only the beginning of b, such as "HKC" against "HKCR".
  return b[i] == 0;
}

bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// At the end of the text the kind is End and the offset is the text's length. The quoted flag lets
// the parser tell a keyword from a name spelled the same way.
struct Token {
  enum Kind { End, OpenBrace, CloseBrace, Equals, Word } kind = End;
  std::u16string text;  // replacements already applied
  bool quoted = false;
  std::size_t offset = 0;
};

// Keeps references to the text and the replacements, so both must outlive it. One object parses
// one script, because the position and the error are not reset.
class Parser {
 public:
  Parser(const std::u16string& text, const RegistryReplacements& replacements)
      : text_(text), replacements_(replacements) {}

  RegistryScriptParseResult run() {
    RegistryScriptParseResult result;
    while (true) {
      Token t;
      if (!next(t)) return fail(result);
      if (t.kind == Token::End) break;
      RegistryScriptRootBlock block;
      if (t.kind != Token::Word || t.quoted || !rootFromName(t.text, block.root))
        return fail(result, RegistryScriptError::UnknownRoot, t.offset);
      Token brace;
      if (!next(brace)) return fail(result);
      if (brace.kind != Token::OpenBrace) return failAt(result, brace, RegistryScriptError::ExpectedOpenBrace);
      // The list starts at depth 1 and consumes the block's closing brace, so the next token read
      // here starts another block or ends the script.
      if (!parseKeyList(block.keys, 1, /*inRoot=*/true)) return fail(result);
      result.script.roots.push_back(std::move(block));
    }
    return result;
  }

 private:
  RegistryScriptParseResult& fail(RegistryScriptParseResult& r) {
    r.error = error_;
    r.offset = errorOffset_;
    // Drops the blocks parsed so far, so that a caller cannot run half a script.
    r.script = {};
    return r;
  }
  RegistryScriptParseResult& fail(RegistryScriptParseResult& r, RegistryScriptError e, std::size_t at) {
    setError(e, at);
    return fail(r);
  }
  RegistryScriptParseResult& failAt(RegistryScriptParseResult& r, const Token& t, RegistryScriptError e) {
    return fail(r, t.kind == Token::End ? RegistryScriptError::UnexpectedEnd : e, t.offset);
  }
  // The first error wins, since it lies closest to the cause. Returning false lets a caller record
  // the error and leave in one statement.
  bool setError(RegistryScriptError e, std::size_t at) {
    if (error_ == RegistryScriptError::None) {
      error_ = e;
      errorOffset_ = at;
    }
    return false;
  }
  // A missing token is reported as UnexpectedEnd whatever was wanted, so that a script cut short
  // is told apart from a wrong token.
  bool expected(const Token& t, RegistryScriptError e) {
    return setError(t.kind == Token::End ? RegistryScriptError::UnexpectedEnd : e, t.offset);
  }

  static bool rootFromName(const std::u16string& n, RegistryRoot& root) {
    if (equalsNoCase(n, "HKCR") || equalsNoCase(n, "HKEY_CLASSES_ROOT")) root = RegistryRoot::ClassesRoot;
    else if (equalsNoCase(n, "HKCU") || equalsNoCase(n, "HKEY_CURRENT_USER")) root = RegistryRoot::CurrentUser;
    else if (equalsNoCase(n, "HKLM") || equalsNoCase(n, "HKEY_LOCAL_MACHINE")) root = RegistryRoot::LocalMachine;
    else if (equalsNoCase(n, "HKU") || equalsNoCase(n, "HKEY_USERS")) root = RegistryRoot::Users;
    else if (equalsNoCase(n, "HKCC") || equalsNoCase(n, "HKEY_CURRENT_CONFIG")) root = RegistryRoot::CurrentConfig;
    else return false;
    return true;
  }

  // Replaces %NAME% in a raw token; "%%" stands for one percent sign. Replacement happens after the token's
  // extent is known, so a replacement value can never change the script's structure.
  bool substitute(const std::u16string& raw, std::size_t at, std::u16string& out) {
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != u'%') {
        out += raw[i];
        continue;
      }
      // For "%APPID%" i is 0 and close is 6, so the name is the 5 units from index 1. Setting i to
      // close then resumes behind the second percent sign. In "50%%" the two signs are neighbours
      // and give "50%".
      std::size_t close = raw.find(u'%', i + 1);
      if (close == std::u16string::npos) return setError(RegistryScriptError::UnknownReplacement, at);
      if (close == i + 1) {
        out += u'%';
      } else {
        const std::u16string* value = replacements_.find(raw.substr(i + 1, close - i - 1));
        if (!value) return setError(RegistryScriptError::UnknownReplacement, at);
        out += *value;
      }
      i = close;
      if (out.size() > kMaxValueText) return setError(RegistryScriptError::NameTooLong, at);
    }
    return true;
  }

  // Gives false only for an error; the end of the text is a successful End token. The offset is
  // taken after white space is skipped, so errors point at the token itself.
  bool next(Token& t) {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
    t = Token{};
    t.offset = pos_;
    if (pos_ >= text_.size()) return true;
    // Tokens are separated by white space, so a bare GUID such as {5e2b...} is one word; a brace or '=' is
    // structural only when it stands alone.
    char16_t c = text_[pos_];
    // "{ " is an opening brace, while "{5e2b" falls through and is read as a word.
    if ((c == u'{' || c == u'}' || c == u'=') && (pos_ + 1 >= text_.size() || isSpace(text_[pos_ + 1]))) {
      t.kind = c == u'{' ? Token::OpenBrace : c == u'}' ? Token::CloseBrace : Token::Equals;
      ++pos_;
      return true;
    }
    std::u16string raw;
    t.kind = Token::Word;
    if (c == u'\'') {
      // Quoted: '' inside stands for one apostrophe.
      t.quoted = true;
      ++pos_;
      while (true) {
        if (pos_ >= text_.size()) return setError(RegistryScriptError::UnterminatedString, t.offset);
        if (text_[pos_] == u'\'') {
          // The doubled apostrophe must be tested before the closing one. The raw text of 'it''s'
          // becomes it's, and the quote after the s ends the token.
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == u'\'') {
            raw += u'\'';
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        raw += text_[pos_++];
        if (raw.size() > kMaxValueText) return setError(RegistryScriptError::NameTooLong, t.offset);
      }
    } else {
      while (pos_ < text_.size() && !isSpace(text_[pos_])) {
        raw += text_[pos_++];
        if (raw.size() > kMaxValueText) return setError(RegistryScriptError::NameTooLong, t.offset);
      }
    }
    // Quoted and bare words alike get their replacements here.
    return substitute(raw, t.offset, t.text);
  }

  // Reads what follows '=': a type letter, then the data. The letter must be bare, and string data
  // must be quoted, so that s followed by a bare word is an error. A number may be written either
  // way.
  bool parseValue(RegistryValue& value) {
    Token type;
    if (!next(type)) return false;
    if (type.kind != Token::Word || type.quoted) return expected(type, RegistryScriptError::ExpectedValueType);
    Token data;
    if (equalsNoCase(type.text, "s")) {
      if (!next(data)) return false;
      if (data.kind != Token::Word || !data.quoted) return expected(data, RegistryScriptError::ExpectedValue);
      value.type = RegistryValueType::String;
      value.text = data.text;
      return true;
    }
    if (equalsNoCase(type.text, "d")) {
      if (!next(data)) return false;
      if (data.kind != Token::Word) return expected(data, RegistryScriptError::ExpectedValue);
      value.type = RegistryValueType::Dword;
      return parseNumber(data, value.number);
    }
    return setError(RegistryScriptError::ExpectedValueType, type.offset);
  }

  // Decimal, or hexadecimal with a 0x prefix; at most 32 bits.
  bool parseNumber(const Token& t, std::uint32_t& out) {
    const std::u16string& s = t.text;
    std::uint64_t v = 0;
    std::size_t i = 0;
    unsigned base = 10;
    // A bare "0x" has no digits and fails this test; it is then read as decimal and rejected at
    // the x. "0x1F" starts at index 2 and gives 1 * 16 + 15 = 31.
    if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
      base = 16;
      i = 2;
    }
    // Catches an empty quoted number, which would otherwise pass as 0.
    if (i >= s.size()) return setError(RegistryScriptError::BadNumber, t.offset);
    for (; i < s.size(); ++i) {
      char16_t c = s[i];
      unsigned d;
      if (c >= u'0' && c <= u'9') d = c - u'0';
      else if (base == 16 && upperAscii(c) >= u'A' && upperAscii(c) <= u'F') d = upperAscii(c) - u'A' + 10;
      else return setError(RegistryScriptError::BadNumber, t.offset);
      v = v * base + d;
      // Testing after each digit keeps v within 32 bits before the next step, so the 64-bit
      // product cannot overflow. 4294967295 is accepted, 4294967296 is not.
      if (v > 0xFFFFFFFFull) return setError(RegistryScriptError::BadNumber, t.offset);
    }
    out = static_cast<std::uint32_t>(v);
    return true;
  }

  // Reads entries up to and including the closing brace of the block.
  bool parseKeyList(std::vector<RegistryScriptKey>& keys, int depth, bool inRoot) {
    // Bounds the recursion, and with it the stack a script can use: depth 32 still parses, depth
    // 33 fails.
    if (depth > kMaxRegistryScriptDepth) return setError(RegistryScriptError::NestingTooDeep, pos_);
    // t is always one token ahead: each path through the loop ends by reading the token that the
    // next round examines. A key needs this, since only the token after its name shows whether a
    // value or a block follows.
    Token t;
    if (!next(t)) return false;
    while (true) {
      if (t.kind == Token::CloseBrace) return true;
      if (t.kind != Token::Word) return expected(t, RegistryScriptError::UnexpectedToken);
      // Only the bare word introduces a named value; a quoted 'val' is an ordinary key name.
      if (!t.quoted && equalsNoCase(t.text, "val")) {
        if (inRoot) return setError(RegistryScriptError::MisplacedValue, t.offset);
        Token name;
        if (!next(name)) return false;
        if (name.kind != Token::Word) return expected(name, RegistryScriptError::ExpectedValue);
        Token eq;
        if (!next(eq)) return false;
        if (eq.kind != Token::Equals) return expected(eq, RegistryScriptError::ExpectedValue);
        RegistryValue value;
        if (!parseValue(value)) return false;
        // The pointer is set here, because values are refused directly in a root block and each
        // nested block sets it before reading.
        currentValues_->emplace_back(name.text, std::move(value));
        if (!next(t)) return false;
        continue;
      }
      RegistryScriptKey key;
      if (!t.quoted && equalsNoCase(t.text, "NoRemove")) key.removal = RegistryScriptKey::Removal::NoRemove;
      else if (!t.quoted && equalsNoCase(t.text, "ForceRemove")) key.removal = RegistryScriptKey::Removal::ForceRemove;
      else if (!t.quoted && equalsNoCase(t.text, "Delete")) key.removal = RegistryScriptKey::Removal::Delete;
      if (key.removal != RegistryScriptKey::Removal::Normal) {
        // The word after a flag is the key's name, even if it is spelled like a keyword.
        if (!next(t)) return false;
        if (t.kind != Token::Word) return expected(t, RegistryScriptError::UnexpectedToken);
      }
      // Measured after replacement, so the limit applies to the name the registry will see.
      if (t.text.size() > kMaxKeyName) return setError(RegistryScriptError::NameTooLong, t.offset);
      key.name = t.text;
      if (!next(t)) return false;
      if (t.kind == Token::Equals) {
        RegistryValue value;
        if (!parseValue(value)) return false;
        key.defaultValue = std::move(value);
        if (!next(t)) return false;
      }
      if (t.kind == Token::OpenBrace) {
        // A nested block redirects named values to its own key. The outer list is put back
        // afterwards, even on failure, because values of the enclosing key may still follow the
        // block.
        auto* outer = currentValues_;
        currentValues_ = &key.values;
        bool ok = parseKeyList(key.subkeys, depth + 1, false);
        currentValues_ = outer;
        if (!ok) return false;
        if (!next(t)) return false;
      }
      // The key moves only now, when no pointer into its value list is in use any more.
      keys.push_back(std::move(key));
    }
  }

  const std::u16string& text_;
  const RegistryReplacements& replacements_;
  std::size_t pos_ = 0;
  RegistryScriptError error_ = RegistryScriptError::None;
  std::size_t errorOffset_ = 0;
  // The named values of the key whose block is being read.
  std::vector<std::pair<std::u16string, RegistryValue>>* currentValues_ = nullptr;
};

}  // namespace

void RegistryReplacements::add(std::u16string name, std::u16string value) {
  // A name added twice, in whatever ASCII case, keeps the later value.
  byUpperName_[upperAscii(name)] = std::move(value);
}

// The pointer refers to the stored string, so it shows later changes to that entry; null means the
// name is unknown.
const std::u16string* RegistryReplacements::find(const std::u16string& name) const {
  auto it = byUpperName_.find(upperAscii(name));
  return it == byUpperName_.end() ? nullptr : &it->second;
}

RegistryScriptParseResult parseRegistryScript(const std::u16string& text, const RegistryReplacements& replacements) {
  return Parser(text, replacements).run();
}

const char* registryScriptErrorName(RegistryScriptError error) {
  switch (error) {
    case RegistryScriptError::None: return "None";
    case RegistryScriptError::UnexpectedEnd: return "UnexpectedEnd";
    case RegistryScriptError::UnterminatedString: return "UnterminatedString";
    case RegistryScriptError::UnexpectedToken: return "UnexpectedToken";
    case RegistryScriptError::UnknownRoot: return "UnknownRoot";
    case RegistryScriptError::ExpectedOpenBrace: return "ExpectedOpenBrace";
    case RegistryScriptError::ExpectedValueType: return "ExpectedValueType";
    case RegistryScriptError::ExpectedValue: return "ExpectedValue";
    case RegistryScriptError::BadNumber: return "BadNumber";
    case RegistryScriptError::UnknownReplacement: return "UnknownReplacement";
    case RegistryScriptError::NameTooLong: return "NameTooLong";
    case RegistryScriptError::NestingTooDeep: return "NestingTooDeep";
    case RegistryScriptError::MisplacedValue: return "MisplacedValue";
  }
  // Reached only by a number that is none of the enumerators.
  return "?";
}

}  // namespace vanto::selector::com
