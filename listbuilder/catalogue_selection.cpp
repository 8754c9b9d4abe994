#include "listbuilder/catalogue_selection.h"

namespace listbuilder {

namespace {

constexpr uint32_t LastAreaNumber = 65535;
constexpr std::string_view AnyExtension = ".*";

bool IsListSeparator(char c) {
  return c == ' ' || c == ',';
}

// A decimal area number 1 .. 65535 made of digits only.
bool AreaNumberOf(std::string_view text, uint32_t& area) {
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value < 1 || value > LastAreaNumber) return false;
  area = value;
  return true;
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// '*' and '?' over the whole name, letters compared in capitals. The last
// '*' met is where a mismatch goes back to, so the match takes at most
// pattern length times name length steps.
bool Glob(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || Upper(pattern[p]) == Upper(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool ParseAreaList(std::string_view text, AreaSet& areas, std::string& error) {
  AreaSet parsed;
  bool any = false;
  std::size_t at = 0;
  while (at < text.size()) {
    if (IsListSeparator(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !IsListSeparator(text[end])) ++end;
    const std::string_view item = text.substr(at, end - at);
    at = end;
    const std::size_t dash = item.find('-');
    uint32_t first = 0;
    uint32_t last = 0;
    if (dash == std::string_view::npos) {
      if (!AreaNumberOf(item, first)) {
        error = "\"" + std::string(item) + "\" is no area number (1 to 65535)";
        return false;
      }
      last = first;
    } else {
      const std::string_view from = item.substr(0, dash);
      const std::string_view to = item.substr(dash + 1);
      if (!AreaNumberOf(from, first) || !AreaNumberOf(to, last)) {
        error = "\"" + std::string(item) + "\" is no range of area numbers (N-M, 1 to 65535)";
        return false;
      }
      if (last < first) {
        error = "the range \"" + std::string(item) + "\" ends below its start";
        return false;
      }
    }
    for (uint32_t area = first; area <= last; ++area) parsed.set(area);
    any = true;
  }
  if (!any) {
    error = "the list names no area";
    return false;
  }
  areas = parsed;
  return true;
}

bool ParseNamePatterns(std::string_view text, std::vector<std::string>& patterns,
                       std::string& error) {
  std::vector<std::string> parsed;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = text.find(',', at);
    const std::string_view pattern =
        text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    if (pattern.empty()) {
      error = "an empty pattern in \"" + std::string(text) + "\"";
      return false;
    }
    if (pattern.size() > MaxPatternLength) {
      error = "the pattern \"" + std::string(pattern) + "\" is longer than 64 characters";
      return false;
    }
    for (char c : pattern) {
      if (c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20) {
        error = "the pattern \"" + std::string(pattern) + "\" is no file name pattern";
        return false;
      }
    }
    parsed.emplace_back(pattern);
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  patterns.insert(patterns.end(), parsed.begin(), parsed.end());
  return true;
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  if (Glob(pattern, name)) return true;
  // DOS: "NAME.*" also names NAME without an extension.
  if (pattern.size() >= AnyExtension.size() && pattern.ends_with(AnyExtension) &&
      name.find('.') == std::string_view::npos) {
    return Glob(pattern.substr(0, pattern.size() - AnyExtension.size()), name);
  }
  return false;
}

bool CatalogueSelection::Listed(const FileRecord& record) const {
  if (exclusions_.IsExcluded(record.AreaNumber)) return false;
  if (choice_.Areas && !choice_.Areas->test(record.AreaNumber)) return false;
  if (choice_.FirstDay && record.FileDate < *choice_.FirstDay) return false;
  for (const std::string& pattern : choice_.ExcludedNames) {
    if (MatchesPattern(pattern, record.FileName.View())) return false;
  }
  return true;
}

}  // namespace listbuilder
