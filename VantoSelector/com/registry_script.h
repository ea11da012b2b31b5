// The registry script language the module's registration uses: root keys, nested keys with an optional default
// value, named values ("val"), and the NoRemove / ForceRemove / Delete key flags, with %NAME% replacements.
//
//   HKCU { NoRemove AppID { '%APPID%' = s 'VantoSelector' 'VantoSelector.DLL' { val AppID = s '%APPID%' } } }
//
// Tokens are separated by white space; names and values may be quoted with apostrophes ('' inside stands for one).
// Parsing is plain C++ and complete before anything touches the registry: a script either parses as a whole or
// yields an error with the offset of the token that broke it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vanto::selector::com {

enum class RegistryRoot { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

enum class RegistryValueType { String, Dword };

struct RegistryValue {
  RegistryValueType type = RegistryValueType::String;
  std::u16string text;      // String
  std::uint32_t number = 0;  // Dword
};

struct RegistryScriptKey {
  enum class Removal { Normal, NoRemove, ForceRemove, Delete };
  std::u16string name;
  Removal removal = Removal::Normal;
  std::optional<RegistryValue> defaultValue;
  std::vector<std::pair<std::u16string, RegistryValue>> values;  // in script order
  std::vector<RegistryScriptKey> subkeys;                           // in script order
};

struct RegistryScriptRootBlock {
  RegistryRoot root = RegistryRoot::ClassesRoot;
  std::vector<RegistryScriptKey> keys;
};

struct RegistryScript {
  std::vector<RegistryScriptRootBlock> roots;
};

// Replacement names are matched without regard to ASCII case, as the script authors write %MODULE% for "Module".
class RegistryReplacements {
 public:
  void add(std::u16string name, std::u16string value);
  const std::u16string* find(const std::u16string& name) const;

 private:
  std::map<std::u16string, std::u16string> byUpperName_;
};

enum class RegistryScriptError {
  None,
  UnexpectedEnd,         // the script stops inside a construct
  UnexpectedToken,       // a brace or '=' where a key name belongs
  UnterminatedString,    // a quoted token without its closing quote
  UnknownRoot,           // the first token of a block names no root key
  ExpectedOpenBrace,
  ExpectedValueType,     // after '=' comes no known type letter
  ExpectedValue,         // a type letter without its value
  BadNumber,             // a 'd' value that is no 32-bit number
  UnknownReplacement,    // %NAME% with no such replacement, or a lone '%'
  NameTooLong,           // key names are at most 255 units, value names and data at most 16383
  NestingTooDeep,
  MisplacedValue,        // 'val' directly inside a root block
};

struct RegistryScriptParseResult {
  RegistryScriptError error = RegistryScriptError::None;
  std::size_t offset = 0;  // of the offending token, in UTF-16 units
  RegistryScript script;
  bool ok() const { return error == RegistryScriptError::None; }
};

// Keys nest at most this deep below a root block.
constexpr int kMaxRegistryScriptDepth = 32;

RegistryScriptParseResult parseRegistryScript(const std::u16string& text, const RegistryReplacements& replacements);

const char* registryScriptErrorName(RegistryScriptError error);

}  // namespace vanto::selector::com
