// labels: e2e
// timeout: 120
// The jixconsole program as a child process: every command word that runs
// without the engine, with its exit code and its output; the configuration
// file's place and its errors; and STOP, REOPENLOG and DELETEPIDFILE with
// PID files that name nothing of ours.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/jix_console_process.h"
#include "support/jix_state_files_support.h"

using namespace jix_test;

namespace {

const std::vector<std::string> kHelp = {
    " help - this help",
    " audio - list of supported audio devices",
    " audioconfig - list of supported audio devices; for configuration file",
    " audiolevel [configfilename] - check audio system perfomance with settings from "
    "configuration file",
    " radio - list of supported interfaces for radio",
    " checkrate audiodevicename - check samplerates for certain audio device",
    " checkrateconfig [configfilename] - check samplerates for audio devices from configuration "
    "file",
    " checkinput:interfacetype:devicename[:inputwire] [configfilename] - check input wires; input "
    "audio must be set",
    "     example: checkinput:COM:/dev/ttyS0",
    "     example: checkinput:COM:/dev/ttyUSB0:CTS",
    "     example: checkinput:VOX:250",
    "     example: checkinput:GPIO:2",
    "     example: checkinput:GPIO:2:gpio2",
    " debug [configfilename] - debug running",
    " nostdout [configfilename] - debug running without stdout",
    " register [configfilename] - [re]register JIX account",
    " logfilename [configfilename] - show LOG-file name",
    " daemon [configfilename] - run as daemon",
    " pidfilename [configfilename] - show PID-file name",
    " stop [configfilename] - stop the running daemon",
    " reopenlog [configfilename] - reopen LOG-file for the running daemon",
    " deletepidfile [configfilename] - delete saved PID-file",
};

std::string Lines(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// A copy of the program in a directory of its own, so that the files it
// looks for beside itself are the test's.
class ConsoleCli : public ::testing::Test {
 protected:
  void SetUp() override {
    f_Bin = f_Dir / "bin";
    f_Work = f_Dir / "work";
    std::filesystem::create_directories(f_Bin);
    std::filesystem::create_directories(f_Work);
    f_Program = f_Bin + "/jixconsole";
    std::filesystem::copy_file(JIX_CONSOLE_PROGRAM, f_Program);
  }
  TJixRunResult Run(const std::vector<std::string>& args, const std::string& cwd = "") {
    return RunToEnd(f_Program, args, cwd.empty() ? f_Work : cwd, f_Dir.Path());
  }
  // A configuration with the given [System] lines and a server.
  std::string Config(const std::string& name, const std::string& system,
                     const std::string& server = "ServerAddress=127.0.0.1\nServerPort=5200\n") {
    const std::string path = f_Dir / name;
    EXPECT_TRUE(WriteAll(path, "[Server]\n" + server + "[System]\nWriteDir=" + f_Work + "\n" +
                                   system));
    return path;
  }

  TTempDir f_Dir;
  std::string f_Bin, f_Work, f_Program;
};

TEST_F(ConsoleCli, ListingCommandsWithoutConfiguration) {
  const std::string radio = Lines({
      "Names of radio interface types and names of their wires for config:",
      "COM", "  ST - Input", "  SR - Input", "  CTS - Input", "  DCD - Input", "  RING - Input",
      "  DSR - Input", "  LE - Output", "  DTR - Output", "  RTS - Output",
      "VOX", "  VOX - Input",
      "FILE", "  FILE - Input/Output",
      "GPIO", "  gpio? - Input/Output",
  });
  struct TCase {
    std::vector<std::string> args;
    std::string out;
  };
  const TCase cases[] = {
      {{"HELP"}, Lines(kHelp)},
      {{"help", "ignored.cfg"}, Lines(kHelp)},
      {{"bogus"}, "ERROR: Unknown command: bogus\n" + Lines(kHelp)},
      {{"  bogus  "}, "ERROR: Unknown command: bogus\n" + Lines(kHelp)},
      // CHECKRATE without its device name is HELP.
      {{"checkrate"}, Lines(kHelp)},
      {{"radio"}, radio},
      {{"Radio", "whatever"}, radio},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const TJixRunResult r = Run(c.args);
    EXPECT_EQ(r.ExitCode, 7);
    EXPECT_EQ(r.Out, c.out);
    EXPECT_EQ(r.Err, "");
  }
}

TEST_F(ConsoleCli, FileNameCommands) {
  const std::string cfg =
      Config("a.cfg", "PidFile=" + f_Dir / "run/jix.pid" + "\nLogFile=" + f_Dir / "log/jix.log\n");
  struct TCase {
    std::vector<std::string> args;
    std::string out;
  };
  const TCase cases[] = {
      {{"pidfilename", cfg}, f_Dir / "run/jix.pid\n"},
      {{"LOGFILENAME", cfg}, f_Dir / "log/jix.log\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const TJixRunResult r = Run(c.args);
    EXPECT_EQ(r.ExitCode, 7);
    EXPECT_EQ(r.Out, c.out);
    EXPECT_EQ(r.Err, "");
  }
  // Defaults: the log beside the program, a bare PID file name in /var/run.
  const std::string bare = Config("b.cfg", "");
  EXPECT_EQ(Run({"logfilename", bare}).Out, f_Bin + "/jixclient.log\n");
  EXPECT_EQ(Run({"pidfilename", bare}).Out, "/var/run/jixclient.pid\n");
}

TEST_F(ConsoleCli, ConfigurationFileIsFoundBesideTheProgram) {
  // A relative name is taken beside the program, whatever the current
  // directory.
  ASSERT_TRUE(WriteAll(f_Bin + "/rel.cfg", "[System]\nLogFile=/x/rel.log\n"));
  ASSERT_TRUE(WriteAll(f_Work + "/rel.cfg", "[System]\nLogFile=/x/wrong.log\n"));
  EXPECT_EQ(Run({"logfilename", "rel.cfg"}, f_Work).Out, "/x/rel.log\n");
  // No words at all: DEBUG with jixconsole.cfg.unix beside the program; a
  // missing file is an error naming it, not a run on defaults.
  TJixRunResult r = Run({});
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_EQ(r.Out, "ERROR: Exception: config file \"" + f_Bin + "/jixconsole.cfg.unix\" not found\n");
  r = Run({"pidfilename", "missing.cfg"});
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_EQ(r.Out, "ERROR: Exception: config file \"" + f_Bin + "/missing.cfg\" not found\n");
  // A file that exists but cannot be read.
  const std::string unreadable = f_Dir / "unreadable.cfg";
  ASSERT_TRUE(WriteAll(unreadable, "[System]\n", 0644));
  r = Run({"logfilename", unreadable});
  if (geteuid() != 0) {
    chmod(unreadable.c_str(), 0);
    r = Run({"logfilename", unreadable});
    EXPECT_EQ(r.ExitCode, 3);
    EXPECT_NE(r.Out.find(unreadable), std::string::npos) << r.Out;
  }
  const std::string dir = f_Dir / "a-directory.cfg";
  std::filesystem::create_directories(dir);
  r = Run({"logfilename", dir});
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_NE(r.Out.find("ERROR: "), std::string::npos);
  EXPECT_NE(r.Out.find(dir), std::string::npos) << r.Out;
}

// A configuration name that is no regular file, or a file larger than any
// configuration, is refused at once and named: the program neither blocks on
// a FIFO (before it has its signal handlers) nor reads /dev/zero until the
// memory is gone.
TEST_F(ConsoleCli, ConfigurationThatIsNoRegularFileOrTooLargeIsRefused) {
  const std::string fifo = f_Dir / "fifo.cfg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string sparse = f_Dir / "sparse.cfg";
  ASSERT_TRUE(WriteAll(sparse, "[Server]\nServerAddress=127.0.0.1\nServerPort=5200\n"));
  ASSERT_EQ(truncate(sparse.c_str(), 1LL << 30), 0);
  struct TCase {
    std::string name;
    std::string why;
  };
  const TCase cases[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {sparse, "larger than 16 MiB"},
  };
  for (const TCase& c : cases) {
    for (const std::string word : {"debug", "daemon", "logfilename"}) {
      SCOPED_TRACE(c.name + " " + word);
      const TJixRunResult r = Run({word, c.name});
      EXPECT_EQ(r.ExitCode, 3);
      EXPECT_EQ(r.Out, "ERROR: EFileExceptionOpenError: error of opening file \"" + c.name +
                           "\": " + c.why + "\n");
      EXPECT_EQ(r.Err, "");
    }
  }
}

TEST_F(ConsoleCli, RequiredSettingsStopTheRunButNotTheFileCommands) {
  const std::string cfg = Config("noserver.cfg", "PidFile=" + f_Dir / "jix.pid\n", "");
  for (const std::string word : {"debug", "nostdout", "daemon", "register", "checkinput:FILE:x",
                                 "audiolevel", "checkrateconfig"}) {
    SCOPED_TRACE(word);
    const TJixRunResult r = Run({word, cfg});
    EXPECT_EQ(r.ExitCode, 3);
    EXPECT_EQ(r.Err, "ERROR: JIX server address is not defined\n");
  }
  EXPECT_EQ(Run({"pidfilename", cfg}).Out, f_Dir / "jix.pid\n");
  TJixRunResult r = Run({"stop", cfg});
  EXPECT_EQ(r.ExitCode, 0);
  r = Run({"deletepidfile", cfg});
  EXPECT_EQ(r.ExitCode, 0);
  r = Run({"reopenlog", cfg});
  EXPECT_EQ(r.ExitCode, 0);

  const std::string proxy = Config("proxy.cfg", "",
                                   "ServerAddress=127.0.0.1\nServerPort=5200\n[Manager]\n"
                                   "DynamicPasswordMode=NO\n[Internet]\n"
                                   "ProxyType=HTTP\nProxyAddress=127.0.0.1\n");
  r = Run({"debug", proxy});
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_EQ(r.Err, "ERROR: Proxy server port is not defined\n");
}

// A password the login line cannot carry is refused before any connection,
// by its key; the password itself is never printed.
TEST_F(ConsoleCli, LoginTextsTheLoginLineCannotCarryStopTheStart) {
  const std::string secret = "Se</PW>cret-4411";
  const std::string cfg =
      Config("login.cfg", "PidFile=" + f_Dir / "jix.pid\nLogFile=" + f_Dir / "jix.log\n",
             "ServerAddress=127.0.0.1\nServerPort=5200\n[Manager]\nDynamicPasswordMode=NO\n"
             "[Auth]\nCallsign=TEST\nPassword=" + secret + "\n");
  for (const std::string word : {"debug", "nostdout", "daemon", "register"}) {
    SCOPED_TRACE(word);
    const TJixRunResult r = Run({word, cfg});
    EXPECT_EQ(r.ExitCode, 3);
    EXPECT_EQ(r.Err,
              "ERROR: Login setting [Auth] Password holds CR, LF or \"</\", which the login line "
              "cannot carry\n");
    EXPECT_EQ(r.Out, "");
  }
  EXPECT_EQ(ReadAll(f_Dir / "jix.log").find(secret), std::string::npos);
  // The file commands still work.
  EXPECT_EQ(Run({"pidfilename", cfg}).Out, f_Dir / "jix.pid\n");
}

TEST_F(ConsoleCli, PidFileCommandsSignalNothingThatIsNotOurs) {
  const std::string pidFile = f_Dir / "jix.pid";
  const std::string cfg = Config("c.cfg", "PidFile=" + pidFile + "\nLogFile=" + f_Dir / "jix.log\n");
  const std::string pidText = "[" + pidFile + "]";

  TJixRunResult r = Run({"stop", cfg});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err, "ERROR: read PID-file " + pidText + ": No such file or directory\n");
  r = Run({"reopenlog", cfg});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err, "ERROR: read PID-file " + pidText + ": No such file or directory\n");

  ASSERT_TRUE(WriteAll(pidFile, "12ab\n"));
  r = Run({"stop", cfg});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err, "ERROR: read PID-file " + pidText + ": invalid PID value\n");

  // PID 1 and a process of another program are never signalled.
  TJixChildProcess sleeper;
  std::string error;
  ASSERT_TRUE(sleeper.Start("/bin/sleep", {"30"}, "", f_Dir / "s.out", f_Dir / "s.err", error));
  for (const std::string word : {"stop", "reopenlog"}) {
    for (const int pid : {1, static_cast<int>(sleeper.Pid())}) {
      SCOPED_TRACE(word + " " + std::to_string(pid));
      ASSERT_TRUE(WriteAll(pidFile, std::to_string(pid) + "\n"));
      r = Run({word, cfg});
      EXPECT_EQ(r.ExitCode, 0);
      EXPECT_EQ(r.Err, "ERROR: PID-file " + pidText + ": process " + std::to_string(pid) +
                           " is not a running jixconsole; nothing is signalled\n");
    }
  }
  int code = 0;
  EXPECT_FALSE(sleeper.WaitExit(0, code)) << "the other program was signalled";

  r = Run({"deletepidfile", cfg});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_FALSE(std::filesystem::exists(pidFile));
  r = Run({"deletepidfile", cfg});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err.rfind("ERROR: delete PID-file " + pidText + ": ", 0), 0u) << r.Err;
}

}  // namespace
