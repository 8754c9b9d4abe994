// The plain back end: a scripted session through pipes, and its exact text.
#include "platform/host/plain_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace platform {
namespace {

struct Pipe {
  int readFd = -1;
  int writeFd = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    readFd = fds[0];
    writeFd = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (readFd >= 0) close(readFd);
    readFd = -1;
  }
  void CloseWrite() {
    if (writeFd >= 0) close(writeFd);
    writeFd = -1;
  }
  std::string ReadAll() {
    CloseWrite();
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(readFd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }
};

// Runs a session on a plain console whose input holds `answers`, and
// answers everything it wrote.
template <typename Session>
std::string Transcript(const std::string& answers, bool utf8, Session session) {
  Pipe input;
  Pipe output;
  if (write(input.writeFd, answers.data(), answers.size()) !=
      static_cast<ssize_t>(answers.size())) {
    std::abort();
  }
  input.CloseWrite();
  {
    Console console(std::make_unique<PlainConsoleDevice>(
        PlainConsoleOptions{input.readFd, output.writeFd, utf8}));
    EXPECT_TRUE(console.IsPlain());
    session(console);
    console.Device().Restore();
  }
  return output.ReadAll();
}

TEST(PlainConsole, ScriptedSessionComesOutAsLines) {
  std::string path, freshen, exclude;
  char key = 0;
  const std::string text =
      Transcript("C:\\BBX\b\bBS\\\r\n\nyes\nC\nleft over", true, [&](Console& c) {
        c.TextColor(9);
        c.ClrScr();
        c.GotoXY(1, 1);
        c.Write("Title");
        c.GotoXY(1, 2);
        c.Write("=====");
        c.TextColor(14);
        c.GotoXY(20, 4);
        c.Write("Configuration File Name: ZENTORIX.CFG");
        c.WriteLn();
        c.GotoXY(5, 6);
        c.Write("1. Full Path to MAKEVANT.DAT: ");
        c.GotoXY(35, 6);
        EXPECT_TRUE(c.ReadLine(path, 67));
        c.GotoXY(5, 8);
        c.Write("2. Up to 999 File Area Numbers to Exclude");
        c.GotoXY(8, 9);
        EXPECT_TRUE(c.ReadLine(exclude, 255));
        c.GotoXY(5, 10);
        c.Write("3. Y/N: ");
        EXPECT_TRUE(c.ReadLine(freshen, 1));
        c.Write("Press \"C\" ");
        EXPECT_TRUE(c.ReadKey(key));
        c.WriteLn();
        c.Write("bar \xB0\xB0\xDB");
        c.Write("\rover");  // a CR alone: what follows starts a new line
        c.ClrScr();
        c.GotoXY(61, 19);
        c.Write("100%");
      });
  EXPECT_EQ(path, "C:\\BBS\\");
  EXPECT_EQ(exclude, "");
  EXPECT_EQ(freshen, "y");
  EXPECT_EQ(key, 'C');
  EXPECT_EQ(text,
            "Title\n"
            "=====\n"
            "Configuration File Name: ZENTORIX.CFG\n"
            "1. Full Path to MAKEVANT.DAT: C:\\BBS\\\n"
            "2. Up to 999 File Area Numbers to Exclude\n"
            "\n"
            "3. Y/N: yes\n"
            "Press \"C\" \n"
            "bar \xE2\x96\x91\xE2\x96\x91\xE2\x96\x88\n"
            "over\n"
            "100%\n");
}

TEST(PlainConsole, EndOfInputAndAsciiGlyphs) {
  std::string line = "x";
  char key = 0;
  bool lineOk = true, keyOk = true;
  const std::string text = Transcript("partial", false, [&](Console& c) {
    c.Write("\xDB\xB0 Name: ");
    lineOk = c.ReadLine(line);
    keyOk = c.ReadKey(key);
  });
  EXPECT_FALSE(lineOk);
  EXPECT_FALSE(keyOk);
  EXPECT_EQ(line, "partial");
  EXPECT_EQ(text, "#. Name: partial\n");
}

// The program's factory picks the plain device when standard output is a
// file; keys then come as lines of an answer file.
TEST(PlainConsole, DriverWithFilesForInputAndOutput) {
  const char* bin = std::getenv("ZENTORIX_BIN");
  const std::string driver =
      (bin != nullptr ? std::string(bin)
                      : std::filesystem::read_symlink("/proc/self/exe").parent_path().string()) +
      "/console_driver";
  ASSERT_EQ(access(driver.c_str(), X_OK), 0) << driver;
  char pattern[] = "/tmp/plain_console_XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string answers = dir + "/answers", transcript = dir + "/transcript";
  std::ofstream(answers) << "hello\nk\nx\n";

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int in = open(answers.c_str(), O_RDONLY);
    const int out = open(transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    char lang[] = "LANG=C";
    char* env[] = {lang, nullptr};
    char* args[] = {const_cast<char*>(driver.c_str()), const_cast<char*>("normal"), nullptr};
    execve(args[0], args, env);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::stringstream text;
  text << std::ifstream(transcript).rdbuf();
  std::filesystem::remove_all(dir);

  std::string percent;
  for (int i = 0; i < 1000; ++i)
    percent += "6%";  // no place to overwrite: the writes follow one another
  EXPECT_EQ(text.str(),
            "Console driver\n"
            "Configuration File Name: DRIVER.CFG\n" +
                std::string(50, '.') + "###\n" + "Percent Complete" + percent + "\n" +
                "Name: hello\n"
                "Key: \n"
                "Line=[hello] Key=[k]\n"
                "Cursor hidden, press a key\n"
                "Done.\n");
}

}  // namespace
}  // namespace platform
