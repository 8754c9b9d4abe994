// LenString: the text form of every BBS file field, every setting and every
// key text: one length byte followed by room for N characters, of which only
// as many as the length byte says are significant. The layout is the stored
// form (1 + N bytes, no padding), so a LenString can be decoded from and
// encoded to file images byte for byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

template <std::size_t N>
struct LenString {
  static_assert(N >= 1 && N <= 255, "a LenString holds 1 to 255 characters");
  static constexpr std::size_t Capacity = N;

  uint8_t Len = 0;
  char Text[N] = {};

  LenString() = default;
  LenString(std::string_view s) { Assign(s); }  // NOLINT: implicit on purpose

  // Copies s, cut to N characters.
  void Assign(std::string_view s) {
    Len = static_cast<uint8_t>(std::min(s.size(), N));
    if (Len != 0) std::memcpy(Text, s.data(), Len);  // an empty view may have no data
  }

  // The significant characters. A length byte above N (a damaged image) is
  // read as N, never beyond the field.
  std::string_view View() const { return std::string_view(Text, std::min<std::size_t>(Len, N)); }
  std::string Str() const { return std::string(View()); }
  std::size_t Size() const { return View().size(); }
  bool Empty() const { return Len == 0; }

  friend bool operator==(const LenString& a, const LenString& b) { return a.View() == b.View(); }
};

static_assert(sizeof(LenString<30>) == 31);
static_assert(sizeof(LenString<12>) == 13);
static_assert(sizeof(LenString<255>) == 256);
