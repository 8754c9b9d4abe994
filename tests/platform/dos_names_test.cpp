// DOS names and command tails as every platform reads them.
#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(DosNames, DriveOfName) {
  struct Case {
    std::string Name;
    int Drive;
  };
  const Case cases[] = {
      {"c:\\x", 2}, {"C:X", 2},   {"a:", 0}, {"Z:", 25}, {"1:\\x", -1},
      {"[:", -1},   {"`:\\", -1}, {"c", -1}, {"", -1},   {"\\c:", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(DriveOfName(c.Name), c.Drive) << c.Name;
}

TEST(CommandTail, SplitsAtRunsOfBlanks) {
  struct Case {
    std::string Tail;
    std::vector<std::string> Arguments;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {" -a C:\\X.ZIP C:\\L.TXT", {"-a", "C:\\X.ZIP", "C:\\L.TXT"}},
      {"-a  -ex\tC:\\X", {"-a", "-ex", "C:\\X"}},
      {"one", {"one"}},
      {"a;rm -rf $HOME", {"a;rm", "-rf", "$HOME"}},  // nothing is interpreted
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandTail(c.Tail), c.Arguments) << c.Tail;
}

}  // namespace
}  // namespace platform
