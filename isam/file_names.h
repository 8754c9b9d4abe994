// The names of a fileblock's three files.
//
// A fileblock is opened by one name, from which the data file (DAT), the
// index file (IX) and the dialog file (DIA) are named:
//
//   1. the name is cut to FileBlockNameLength characters;
//   2. all blanks are removed and the name is split at its first semicolon
//      into DataBaseName and a rest; the rest is split the same way into
//      IndexBaseName and a third part, which is not used (so "A" names all
//      three files after A, "A;B" puts the index file under B, "A;B;C" is "A;B");
//   3. the data and the dialog file are named from DataBaseName, the index
//      file from IndexBaseName, each by MakeFileName.
//
// Name building never fails: a name that is too long is cut (to 192
// characters, each base and each file name to 64), and the open then fails
// with the error of the file request. A cut may leave two of the three
// names alike (a base of 62 characters or more); the open refuses those.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Longest fileblock name BTOpenFileBlock looks at.
constexpr size_t FileBlockNameLength = 192;
// Longest base name and file name (the limit of IsamFile::Name).
constexpr size_t FileNameLength = 64;

// The extensions, without their dot.
constexpr std::string_view DataExtension = "DAT";
constexpr std::string_view IndexExtension = "IX";
constexpr std::string_view DialogExtension = "DIA";

// The text without any blank (character 32).
std::string StripSpaces(std::string_view text);

// Removes all blanks, then splits at the first semicolon: First receives the
// characters before it, Second those after it; without a semicolon both
// receive the whole (blank-free) text.
void SplitAtSemicolon(std::string_view text, std::string& First, std::string& Second);

// Whether the name ends in an extension: DotPos receives the position
// (from 0) of the last dot, or std::string_view::npos when there is none;
// the answer is true when there is a dot and no backslash or slash follows
// it, so that the dot belongs to the file name rather than to a directory
// name.
bool FindExtension(std::string_view name, size_t& DotPos);

// The base with the extension: each cut to 64 characters; a base that has an
// extension gets it replaced (everything after its last dot), any other base
// gets a dot and the extension. The result is cut to 64 characters.
std::string MakeFileName(std::string_view base, std::string_view extension);

// The base names of a fileblock name (steps 1 and 2 above).
void DeriveBaseNames(std::string_view name, std::string& DataBaseName, std::string& IndexBaseName);

// The three file names of a fileblock name.
struct FileBlockNames {
  std::string Data;
  std::string Index;
  std::string Dialog;
};
FileBlockNames DeriveFileNames(std::string_view name);
