// Key texts as readable text, and the key entries file of `isamtool load`.
//
// Escapes: \\ (backslash), \" (quote), \t, \n, \r and \xHH (two hex
// digits, either case) for any byte. Written texts use \xHH for every byte
// outside 20h..7Eh, so that a dump shows exactly what is stored.
//
// Key entries file: one entry per line, the key text (escaped), one TAB and
// the RefNr in decimal (signed 32-bit):
//     ABC<TAB>17
//     \x82\x80\xA0<TAB>3
// Lines end in LF or CR LF. Empty lines and lines beginning with # are
// skipped, so a key text that begins with # is written \x23. The order of
// the lines does not matter; the loader sorts the entries into key order.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/isamcheck/disk_format.h"

namespace isamcheck {

std::string EscapeKeyText(std::string_view bytes);

// False with a message when an escape is malformed (\ at the end, an unknown
// letter, \x without two hex digits).
[[nodiscard]] bool UnescapeKeyText(std::string_view text, std::string& bytes, std::string& error);

// One line of a key entries file, without its line end.
std::string FormatKeyEntry(const KeyItem& item);

// Reads a whole key entries file; false with "line N: ..." on the first bad line.
[[nodiscard]] bool ParseKeyEntries(std::istream& in, std::vector<KeyItem>& items,
                                   std::string& error);

// A signed 32-bit decimal number, the whole text; false when it is not one.
[[nodiscard]] bool ParseInt32(std::string_view text, int32_t& value);

}  // namespace isamcheck
