// jix_fake_server: the fake network server as a program, for end-to-end runs
// of the console and for the demo.
//
//   jix_fake_server [options] --script FILE     plays a script file
//   jix_fake_server [options] --demo            plays the built-in demo
//
// Options:
//   --ipv6             listen on ::1 instead of 127.0.0.1
//   --port N           listen on port N (default: a free port)
//   --port-file PATH   also write the port to PATH (replaced whole)
//   --max-seconds N    end after N seconds at most (default 86400)
//   --quiet            log only connections, failures and the end
//   --print-script     print the script that would be played and exit
//   demo only: --network NAME, --talk-every SECONDS, --talk-packets N, --tone HZ
//
// The first line of standard output is the listening port; the log goes to
// standard error, one time-stamped line per event (the login line with its
// password masked). SIGTERM, SIGINT and SIGHUP end the program at once.
//
// Exit codes: 0 the script ended (or the program was stopped) without a
// failed step; 1 a step failed; 2 bad arguments, a bad script or no listening
// socket; 3 the time limit was reached.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "support/jix_fake_server.h"
#include "support/jix_fake_server_script.h"

namespace {

using jix_test::TJixDemoOptions;
using jix_test::TJixFakeServer;

std::mutex g_LogLock;

void LogLine(const std::string& Text) {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03ld ", local.tm_hour, local.tm_min, local.tm_sec,
                ts.tv_nsec / 1000000);
  const std::string line = stamp + Text + "\n";
  std::lock_guard<std::mutex> lock(g_LogLock);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

int Usage(const std::string& Why) {
  std::fprintf(stderr,
               "jix_fake_server: %s\n"
               "usage: jix_fake_server [--ipv6] [--port N] [--port-file PATH] [--max-seconds N] [--quiet]\n"
               "                       [--print-script] (--script FILE | --demo [--network NAME]\n"
               "                       [--talk-every SECONDS] [--talk-packets N] [--tone HZ])\n",
               Why.c_str());
  return 2;
}

bool Number(const char* Text, long Min, long Max, long& Out) {
  char* end = nullptr;
  errno = 0;
  Out = std::strtol(Text, &end, 10);
  return errno == 0 && end != Text && *end == '\0' && Out >= Min && Out <= Max;
}

bool ReadScript(const std::string& Path, std::string& Text, std::string& Error) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) {
    Error = "cannot open the script " + Path;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  Text = ss.str();
  if (Text.size() > (1u << 20)) {
    Error = "the script " + Path + " is larger than 1 MiB";
    return false;
  }
  return true;
}

// Written to a new file and renamed, so a reader never sees half a number.
bool WritePortFile(const std::string& Path, uint16_t Port) {
  const std::string tmp = Path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd == -1) return false;
  const std::string text = std::to_string(Port) + "\n";
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok && ::rename(tmp.c_str(), Path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  TJixFakeServer::TOptions options;
  options.Retain = false;  // a long run keeps the items' texts only
  TJixDemoOptions demo;
  std::string scriptPath, portFile;
  bool useDemo = false, quiet = false, printScript = false;
  long maxSeconds = 86400;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    long v = 0;
    if (a == "--ipv6") {
      options.IPv6 = true;
    } else if (a == "--demo") {
      useDemo = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--print-script") {
      printScript = true;
    } else if (a == "--script" && hasValue) {
      scriptPath = argv[++i];
    } else if (a == "--port-file" && hasValue) {
      portFile = argv[++i];
    } else if (a == "--network" && hasValue) {
      demo.Network = argv[++i];
      if (demo.Network.find_first_of("\"\\\r\n") != std::string::npos) return Usage("bad network name");
    } else if (a == "--port" && hasValue && Number(argv[i + 1], 1, 65535, v)) {
      options.Port = static_cast<uint16_t>(v);
      ++i;
    } else if (a == "--max-seconds" && hasValue && Number(argv[i + 1], 1, 7L * 86400, v)) {
      maxSeconds = v;
      ++i;
    } else if (a == "--talk-every" && hasValue && Number(argv[i + 1], 0, 86400, v)) {
      demo.TalkEveryMs = static_cast<int>(v * 1000);
      ++i;
    } else if (a == "--talk-packets" && hasValue && Number(argv[i + 1], 1, 100000, v)) {
      demo.TalkPackets = static_cast<int>(v);
      ++i;
    } else if (a == "--tone" && hasValue && Number(argv[i + 1], 0, 4000, v)) {
      demo.ToneHz = static_cast<double>(v);
      ++i;
    } else {
      return Usage("bad argument " + a);
    }
  }
  if (useDemo == !scriptPath.empty()) return Usage("give either --script FILE or --demo");

  std::string script, error;
  if (useDemo) {
    script = jix_test::FakeServerDemoScript(demo);
  } else if (!ReadScript(scriptPath, script, error)) {
    return Usage(error);
  }
  if (printScript) {
    std::fputs(script.c_str(), stdout);
    return 0;
  }

  // The signals are taken by sigtimedwait below; the server thread inherits
  // the mask and never sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  TJixFakeServer server(options);
  if (!server.Ok()) {
    LogLine("cannot listen on " + std::string(options.IPv6 ? "::1" : "127.0.0.1") + " port " +
            std::to_string(options.Port) + ": " + std::strerror(errno));
    return 2;
  }
  if (!jix_test::LoadFakeServerScript(script, server, error)) {
    LogLine("bad script: " + error);
    return 2;
  }
  server.OnLog = [quiet](const std::string& Text) {
    if (!quiet || Text.rfind("client ", 0) != 0 || Text.find(" connected") != std::string::npos) LogLine(Text);
  };
  // The port file first: whoever reads the port line may look at it at once.
  if (!portFile.empty() && !WritePortFile(portFile, server.Port())) {
    LogLine("cannot write the port file " + portFile);
    return 2;
  }
  std::printf("%u\n", static_cast<unsigned>(server.Port()));
  std::fflush(stdout);
  LogLine("listening on " + server.Host() + " port " + std::to_string(server.Port()));
  server.Start();

  int code = 0;
  const timespec slice{0, 200 * 1000000L};
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (server.WaitDone(0)) break;
    siginfo_t info;
    const int sig = ::sigtimedwait(&stopSignals, &info, &slice);
    if (sig > 0) {
      LogLine(std::string("stopped by ") + ::strsignal(sig));
      break;
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= maxSeconds) {
      LogLine("time limit of " + std::to_string(maxSeconds) + " s reached");
      code = 3;
      break;
    }
  }
  server.Stop();
  const std::vector<std::string> errors = server.Errors();
  for (const std::string& e : errors) LogLine("failed: " + e);
  if (code == 0 && !errors.empty()) code = 1;
  LogLine("end after " + std::to_string(server.Connections()) + " connection(s)");
  return code;
}
