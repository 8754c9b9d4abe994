// list_keys: lists the keys of a fileblock through the installed zentorix
// engine, as a program outside the source tree uses it.
//
// Usage: list_keys NAME [KEY]
//
// NAME is the fileblock's base name (NAME.DAT, NAME.IX, NAME.DIA) as a host
// path; the engine reaches it as C:\BASE, drive C: mapped to NAME's
// directory (a DOS name has at most 64 characters). Without KEY every key is listed under a line
// "key K: N entries"; with KEY only that key's entries. Each entry is one line: the key text, a TAB
// and the record number, in key order; a byte of the text that is not printable ASCII, and a
// backslash, are written as \xNN. Exit status: 0 listed, 1 the engine reported an error (named on
// standard error), 2 usage.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "isam/isam.h"
#include "platform/host/host_platform.h"
#include "platform/platform.h"
#include "platform/runtime.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitEngine = 1;
constexpr int ExitUsage = 2;
constexpr int16_t MaxKeys = 10;            // a fileblock has at most 10 keys
constexpr int32_t EngineKeepFree = 65536;  // heap left to the fileblock's own records

std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte <= 0x7E && c != '\\') {
      out += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  return out;
}

bool Failed(const char* what) {
  if (IsamOK) return false;
  std::fprintf(stderr, "list_keys: %s: IsamError %d\n", what, IsamError);
  return true;
}

// Lists key `key` of the open fileblock; false after an engine error.
bool ListKey(IsamFileBlock* fb, int16_t key, bool withHeading) {
  const int32_t entries = BTUsedKeys(fb, key);
  if (Failed("BTUsedKeys")) return false;
  if (withHeading) std::printf("key %d: %d entries\n", key, entries);
  BTClearKey(fb, key);
  if (Failed("BTClearKey")) return false;
  int32_t refNr = 0;
  IsamKeyStr text;
  for (int32_t n = 0; n < entries; ++n) {
    BTNextKey(fb, key, refNr, text);
    if (Failed("BTNextKey")) return false;
    std::printf("%s\t%d\n", Printable(text.View()).c_str(), refNr);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: list_keys NAME [KEY]\n");
    return ExitUsage;
  }
  const std::filesystem::path name = std::filesystem::absolute(argv[1]);
  int16_t only = 0;
  if (argc == 3) {
    char* end = nullptr;
    const long key = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || key < 1 || key > MaxKeys) {
      std::fprintf(stderr, "list_keys: KEY is a number from 1 to %d\n", MaxKeys);
      return ExitUsage;
    }
    only = static_cast<int16_t>(key);
  }

  // The engine makes its requests through the platform's service table: the
  // host's, with drive C: the one directory it needs.
  platform::HostOptions options;
  options.DrivesFromEnvironment = false;
  options.Drives = {{'C', name.parent_path().string()}};
  platform::HostPlatform host(options);
  platform::SetServices(&host);
  StartIsamModule();

  int status = ExitEngine;
  BTInitIsam(NetNone, EngineKeepFree, 0);
  if (!Failed("BTInitIsam")) {
    IsamFileBlock* fb = nullptr;
    const std::string dosName = "C:\\" + name.filename().string();
    BTOpenFileBlock(fb, dosName, true, true, false, false);  // read-only, without locks
    if (!Failed("BTOpenFileBlock")) {
      bool ok = true;
      if (only != 0) {
        ok = ListKey(fb, only, false);
      } else {
        // The keys are numbered from 1; the first number past the last is refused.
        for (int16_t key = 1; ok && key <= MaxKeys; ++key) {
          (void)BTUsedKeys(fb, key);
          if (!IsamOK && IsamError == IsamBadKeyNr) break;
          ok = ListKey(fb, key, true);
        }
      }
      BTCloseFileBlock(fb);
      if (ok && !Failed("BTCloseFileBlock")) status = ExitOk;
    }
    BTExitIsam();
  }
  platform::RunExitChain();
  platform::SetServices(nullptr);
  return status;
}
