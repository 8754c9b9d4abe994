#include "isam/file_names.h"

#include <algorithm>

namespace {

constexpr char Blank = ' ';
constexpr char Semicolon = ';';
constexpr char Dot = '.';
// What separates a name's directories: DOS's backslash, and the slash the
// platform takes as well (a host path, or a DOS name written with slashes).
constexpr std::string_view Separators = "\\/";

std::string_view Cut(std::string_view text, size_t length) {
  return text.substr(0, std::min(text.size(), length));
}

}  // namespace

std::string StripSpaces(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    if (c != Blank) result.push_back(c);
  }
  return result;
}

void SplitAtSemicolon(std::string_view text, std::string& First, std::string& Second) {
  const std::string clean = StripSpaces(text);
  const size_t semicolon = clean.find(Semicolon);
  if (semicolon == std::string::npos) {
    First = clean;
    Second = clean;
    return;
  }
  First = clean.substr(0, semicolon);
  Second = clean.substr(semicolon + 1);
}

bool FindExtension(std::string_view name, size_t& DotPos) {
  DotPos = name.rfind(Dot);
  if (DotPos == std::string_view::npos) return false;
  return name.find_first_of(Separators, DotPos + 1) == std::string_view::npos;
}

std::string MakeFileName(std::string_view base, std::string_view extension) {
  base = Cut(base, FileNameLength);
  extension = Cut(extension, FileNameLength);
  size_t dot = 0;
  std::string result;
  if (FindExtension(base, dot)) {
    result.assign(base.substr(0, dot + 1));
  } else {
    result.assign(base);
    result.push_back(Dot);
  }
  result.append(extension);
  // A 62-character base without an extension grows to 62 + 1 + 3 = 66 with DAT, and the cut leaves
  // only the D.
  if (result.size() > FileNameLength) result.resize(FileNameLength);
  return result;
}

void DeriveBaseNames(std::string_view name, std::string& DataBaseName, std::string& IndexBaseName) {
  std::string rest;
  SplitAtSemicolon(Cut(name, FileBlockNameLength), DataBaseName, rest);
  std::string unused;
  // Without a semicolon, rest is the whole name, so both bases are alike. "A;" leaves rest empty
  // and the index file becomes ".IX".
  SplitAtSemicolon(rest, IndexBaseName, unused);
}

FileBlockNames DeriveFileNames(std::string_view name) {
  std::string dataBase;
  std::string indexBase;
  DeriveBaseNames(name, dataBase, indexBase);
  return FileBlockNames{MakeFileName(dataBase, DataExtension),
                        MakeFileName(indexBase, IndexExtension),
                        MakeFileName(dataBase, DialogExtension)};
}
