// A real terminal for the list builder's screen tests: the tests' tmux pane
// (tests/platform/tmux_pane.h) with the program's environment, and the
// glyphs of its screens.
#pragma once

#include <string>

#include "tests/listbuilder/run_support.h"
#include "tests/platform/tmux_pane.h"

namespace listbuilder_test {

using platform_test::ColourAt;
using platform_test::GlyphCount;
using platform_test::GlyphsAt;
using platform_test::Repeated;

inline const std::string FullBlock = "\xE2\x96\x88";   // code page 437 DBh
inline const std::string LightShade = "\xE2\x96\x91";  // code page 437 B0h

// A pane that runs `command` in `dir` with drive C: mapped to `dir` and the
// whole locale UTF-8, 80x25 unless told otherwise.
class TmuxPane : public platform_test::TmuxPane {
 public:
  TmuxPane(const std::string& tmux, const fs::path& dir, const std::string& command,
           int columns = 80, int rows = 25)
      : platform_test::TmuxPane(tmux, dir, command,
                                {"LC_ALL=C.UTF-8", "ZENTORIX_DRIVE_C=" + dir.string()}, columns,
                                rows) {}
};

}  // namespace listbuilder_test
