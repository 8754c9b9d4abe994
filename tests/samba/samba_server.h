// A real Samba server for the tests of a BBS whose fileblock other machines
// of the LAN reach through an SMB share: smbd run as root with every
// directory of its own under a temporary directory, serving one share with
// guest access, either on 127.0.0.1 at a port of its own or inside a network
// namespace joined by a veth link to a second namespace, where the SMB
// clients run (another machine; its link can be cut). Traffic never leaves
// the loopback device or the two namespaces, which the server makes and
// deletes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/stations/station_process.h"

namespace samba_test {

namespace fs = std::filesystem;

// Where the server and its clients are.
enum class Setting {
  Loopback,       // server and clients on 127.0.0.1 of this machine
  SecondMachine,  // the server in a namespace, the clients in another, a veth between
};

// The share's settings, as smb.conf says them.
struct ShareSettings {
  // oplocks, level2 oplocks, smb2 leases and durable handles off, as a BBS
  // share needs; false leaves Samba's defaults (all on).
  bool NoCaching = true;
  // TCP keepalive and a user timeout on every connection: a client that
  // vanishes from the network loses its locks in some 25 s.
  bool Keepalive = true;
  // Client locks become host locks (Samba's default); false keeps them
  // inside Samba, where no program of the host sees them.
  bool PosixLocking = true;
};

inline std::string Which(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream in(dirs);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// Runs a program to its end; answers its exit status (-1 when it could not
// run) and, when asked, what it wrote on both streams.
inline int RunCommand(const std::vector<std::string>& argv, std::string* output = nullptr) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string text;
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(pipeFds[0], chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(got));
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The python3 that has impacket (Debian's python3-impacket installs for the
// system's /usr/bin/python3, which need not be the first on PATH).
inline std::string PythonWithImpacket() {
  for (const std::string& candidate : {std::string("/usr/bin/python3"), Which("python3")}) {
    if (candidate.empty() || ::access(candidate.c_str(), X_OK) != 0) continue;
    if (RunCommand({candidate, "-c", "import impacket.smb3"}) == 0) return candidate;
  }
  return {};
}

class SambaServer {
 public:
  static constexpr const char* Share = "bbs";

  SambaServer(Setting setting, fs::path shareDir) : setting_(setting), share_(std::move(shareDir)) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zentorix-smb-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    const std::string id = std::to_string(::getpid());
    serverNs_ = "zsmb" + id + "s";
    clientNs_ = "zsmb" + id + "c";
    serverLink_ = "zs" + id;
    clientLink_ = "zc" + id;
  }
  ~SambaServer() {
    Stop();
    if (namespaces_) {
      RunCommand({ip_, "netns", "del", serverNs_});
      RunCommand({ip_, "netns", "del", clientNs_});
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  SambaServer(const SambaServer&) = delete;
  SambaServer& operator=(const SambaServer&) = delete;

  // Why the server cannot run here, or empty when it can.
  std::string Unavailable() {
    if (::geteuid() != 0)
      return "needs root: smbd serves a share for writing only when run as root here";
    if (!InitialUserNamespace())
      return "needs the machine's root: in a user namespace smbd cannot change its groups";
    smbd_ = Which("smbd");
    if (smbd_.empty()) return "smbd is not installed (Debian package samba)";
    python_ = PythonWithImpacket();
    if (python_.empty())
      return "no python3 with impacket (Debian package python3-impacket) for the SMB clients";
    if (setting_ == Setting::SecondMachine) {
      ip_ = Which("ip");
      if (ip_.empty()) return "ip is not installed (Debian package iproute2)";
      std::string why;
      if (!MakeNamespaces(why)) return "network namespaces cannot be made here: " + why;
    }
    return {};
  }

  // Starts smbd with the settings and waits until it takes connections.
  ::testing::AssertionResult Start(const ShareSettings& settings) {
    Stop();
    settings_ = settings;
    for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc", "bind-dns"})
      fs::create_directories(dir_ / sub);
    if (setting_ == Setting::Loopback) {
      address_ = "127.0.0.1";
      port_ = FreePort();
    } else {
      address_ = "10.252.22.1";
      port_ = 445;
    }
    std::ofstream(dir_ / "smb.conf") << Config();
    const std::string log = (dir_ / "smbd.out").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);  // smbd and the processes it forks: one group, ended together
      // A test that dies without its destructors takes smbd with it (and
      // smbd's own children follow their parent).
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      const std::string config = "--configfile=" + (dir_ / "smb.conf").string();
      std::vector<std::string> argv;
      if (setting_ == Setting::SecondMachine) argv = {ip_, "netns", "exec", serverNs_};
      for (const std::string& a :
           {smbd_, std::string("--foreground"), std::string("--no-process-group"),
            std::string("--debug-stdout"), config})
        argv.push_back(a);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (Connectable()) return ::testing::AssertionSuccess();
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return ::testing::AssertionFailure() << "smbd ended at its start:\n" << Log();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::testing::AssertionFailure() << "smbd took no connection within 20 s:\n" << Log();
  }

  // Ends smbd and every process it forked.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // The program and arguments of an SMB client station (smb_station.py) on
  // the share, run on the clients' side.
  std::vector<std::string> ClientCommand(const std::string& protocol = "smb2") const {
    std::vector<std::string> argv;
    if (setting_ == Setting::SecondMachine) argv = {ip_, "netns", "exec", clientNs_};
    for (const std::string& a :
         {python_, (stations::ProgramDir() / "smb_station.py").string(), std::string("--server"),
          address_, std::string("--port"), std::to_string(port_), std::string("--share"),
          std::string(Share), std::string("--protocol"), protocol})
      argv.push_back(a);
    return argv;
  }

  // Takes the clients' machine off the network without a word to the
  // server: its end of the link goes down, nothing it sends arrives.
  bool CutClientsOff() {
    return namespaces_ &&
           RunCommand({ip_, "-n", clientNs_, "link", "set", clientLink_, "down"}) == 0;
  }

  Setting Where() const { return setting_; }
  std::string Log() const {
    std::ifstream in(dir_ / "smbd.out");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string Config() const {
    const std::string d = dir_.string();
    std::string text =
        "[global]\n"
        "  server role = standalone server\n"
        "  workgroup = ZTEST\n"
        "  interfaces = " +
        address_ +
        "\n"
        "  bind interfaces only = yes\n"
        "  smb ports = " +
        std::to_string(port_) +
        "\n"
        "  disable netbios = yes\n"
        "  map to guest = Bad User\n"
        "  server min protocol = NT1\n"
        "  load printers = no\n"
        "  printing = bsd\n"
        "  printcap name = /dev/null\n"
        "  disable spoolss = yes\n"
        "  log level = 1\n"
        "  log file = " +
        d + "/log.%m\n  passdb backend = tdbsam:" + d + "/private/passdb.tdb\n";
    const std::pair<const char*, const char*> dirs[] = {
        {"private dir", "private"},   {"lock directory", "lock"}, {"state directory", "state"},
        {"cache directory", "cache"}, {"pid directory", "pid"},   {"ncalrpc dir", "ncalrpc"},
        {"binddns dir", "bind-dns"}};
    for (const auto& [key, sub] : dirs)
      text += std::string("  ") + key + " = " + d + "/" + sub + "\n";
    if (settings_.NoCaching) text += "  smb2 leases = no\n";
    if (settings_.Keepalive)
      text +=
          "  socket options = SO_KEEPALIVE TCP_KEEPIDLE=5 TCP_KEEPINTVL=5 TCP_USER_TIMEOUT=20000\n";
    text += "[" + std::string(Share) + "]\n  path = " + share_.string() +
            "\n"
            "  read only = no\n"
            "  guest ok = yes\n"
            "  force user = root\n"
            "  posix locking = " +
            (settings_.PosixLocking ? "yes" : "no") + "\n";
    if (settings_.NoCaching)
      text +=
          "  oplocks = no\n"
          "  level2 oplocks = no\n"
          "  durable handles = no\n";
    return text;
  }
  // Whether this process is in the machine's own user namespace (every
  // user id maps to itself).
  static bool InitialUserNamespace() {
    std::ifstream map("/proc/self/uid_map");
    uint64_t inside = 1, outside = 1, count = 0;
    map >> inside >> outside >> count;
    return !map || (inside == 0 && outside == 0 && count == 4294967295u);
  }

  static int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
      port = ntohs(a.sin_port);
    ::close(s);
    return port;
  }

  // A connection to the server from the clients' side, in a child process
  // (which enters the clients' namespace when there is one).
  bool Connectable() const {
    const pid_t child = ::fork();
    if (child == 0) {
      if (namespaces_) {
        const int ns = ::open(("/run/netns/" + clientNs_).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) ::_exit(2);
      }
      const int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port_));
      ::inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
      ::_exit(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  bool MakeNamespaces(std::string& why) {
    // Ours (zsmb<pid>s, zsmb<pid>c), left by a test process that died.
    std::error_code ignored;
    for (const fs::directory_entry& e : fs::directory_iterator("/run/netns", ignored)) {
      const std::string name = e.path().filename().string();
      if (name.size() < 6 || name.rfind("zsmb", 0) != 0) continue;
      const std::string pid = name.substr(4, name.size() - 5);
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      if (!fs::exists("/proc/" + pid)) RunCommand({ip_, "netns", "del", name});
    }
    RunCommand({ip_, "netns", "del", serverNs_});
    RunCommand({ip_, "netns", "del", clientNs_});
    const std::vector<std::vector<std::string>> steps = {
        {ip_, "netns", "add", serverNs_},
        {ip_, "netns", "add", clientNs_},
        {ip_, "-n", serverNs_, "link", "add", serverLink_, "type", "veth", "peer", "name",
         clientLink_, "netns", clientNs_},
        {ip_, "-n", serverNs_, "addr", "add", "10.252.22.1/30", "dev", serverLink_},
        {ip_, "-n", clientNs_, "addr", "add", "10.252.22.2/30", "dev", clientLink_},
        {ip_, "-n", serverNs_, "link", "set", "lo", "up"},
        {ip_, "-n", clientNs_, "link", "set", "lo", "up"},
        {ip_, "-n", serverNs_, "link", "set", serverLink_, "up"},
        {ip_, "-n", clientNs_, "link", "set", clientLink_, "up"},
    };
    for (const std::vector<std::string>& step : steps) {
      std::string output;
      if (RunCommand(step, &output) != 0) {
        why = output;
        if (step[1] == "netns" && step[2] == "add") return false;
        namespaces_ = true;
        return false;
      }
      if (step[2] == "add") namespaces_ = true;
    }
    return true;
  }

  Setting setting_;
  fs::path share_;
  fs::path dir_;
  ShareSettings settings_;
  std::string smbd_, python_, ip_;
  std::string serverNs_, clientNs_, serverLink_, clientLink_;
  bool namespaces_ = false;
  std::string address_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace samba_test
