// labels: unit real-peer isolation
// What `make install` puts down (tools/install-jixconsole) for the prefixes
// an operator uses: the configuration in the usual directory, readable by its
// owner only and never replaced; a systemd unit and a logrotate file written
// for the program and the configuration where they were installed, which
// systemd-analyze and logrotate accept; and the PID file, log file and write
// directory of the configuration are the ones the unit makes and the
// logrotate file rotates.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "console/nuv_jix_console_cfg.h"
#include "foundation/nuv_ansi_unicode_converter.h"
#include "support/jix_console_process.h"
#include "support/jix_state_files_support.h"

using namespace jix_test;

namespace {

const std::string kInstall = std::string(JIX_SOURCE_DIR) + "/tools/install-jixconsole";

// The value of the first "Key=" line of a unit file.
std::string UnitValue(const std::string& unit, const std::string& key) {
  std::istringstream in(unit);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "<no " + key + ">";
}

std::string Parent(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

class Install : public ::testing::Test {
 protected:
  TJixRunResult RunInstall(const std::string& prefix, const std::string& sysconfdir = "") {
    std::vector<std::string> env{"DESTDIR=" + f_Dest, "PREFIX=" + prefix};
    env.push_back("SYSCONFDIR=" + sysconfdir);
    return RunToEnd(kInstall, {JIX_CONSOLE_PROGRAM}, f_Dir.Path(), f_Dir.Path(), 60000, env);
  }

  TTempDir f_Dir;
  std::string f_Dest = f_Dir / "dest";
};

TEST_F(Install, ShippedFilesAgreeForEachPrefixAndPassTheirToolsChecks) {
  const struct {
    std::string prefix, sysconfdir;
  } cases[] = {{"/usr", "/etc"}, {"/usr/local", "/usr/local/etc"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    std::filesystem::remove_all(f_Dest);
    const TJixRunResult r = RunInstall(c.prefix);
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;

    const std::string bin = c.prefix + "/bin/jixconsole";
    const std::string config = c.sysconfdir + "/jixconsole/jixconsole.cfg.unix";
    const std::string unitPath = c.prefix + "/lib/systemd/system/jixconsole.service";
    const std::string rotatePath = c.sysconfdir + "/logrotate.d/jixconsole";
    EXPECT_EQ(ModeOf(f_Dest + bin), 0755u);
    EXPECT_EQ(ModeOf(f_Dest + config), 0600u);
    EXPECT_EQ(ModeOf(f_Dest + unitPath), 0644u);
    EXPECT_EQ(ModeOf(f_Dest + rotatePath), 0644u);
    for (const char* doc : {"jixconsole.cfg.unix", "jixconsole.service", "jixconsole.logrotate",
                            "jixconsole-asound.conf"})
      EXPECT_EQ(ModeOf(f_Dest + c.prefix + "/share/doc/jixconsole/examples/" + doc), 0644u) << doc;

    // The places the configuration names, as the program derives them.
    TJIXSetupData setup;
    LoadConfig(f_Dest + config, setup, u"/", AnsiToUnicodeRaw(c.prefix + "/bin"));
    const std::string pid = GetPidFileName(setup.System);
    const std::string log = GetLogFileName(setup.System);
    const std::string write = GetWriteDirectory(setup.System);
    EXPECT_EQ(pid, "/run/jixconsole/jixconsole.pid");
    EXPECT_EQ(log, "/var/log/jixconsole/jixconsole.log");
    EXPECT_EQ(write, "/var/lib/jixconsole");

    // The unit runs the installed program with the installed configuration
    // and makes the directories of those places.
    const std::string unit = ReadAll(f_Dest + unitPath);
    EXPECT_EQ(UnitValue(unit, "ExecStart"), bin + " DAEMON " + config);
    EXPECT_EQ(UnitValue(unit, "ExecStop"), bin + " STOP " + config);
    EXPECT_EQ(UnitValue(unit, "ExecReload"), bin + " REOPENLOG " + config);
    EXPECT_EQ(UnitValue(unit, "PIDFile"), pid);
    EXPECT_EQ("/run/" + UnitValue(unit, "RuntimeDirectory"), Parent(pid));
    EXPECT_EQ("/var/log/" + UnitValue(unit, "LogsDirectory"), Parent(log));
    EXPECT_EQ("/var/lib/" + UnitValue(unit, "StateDirectory"), write);
    EXPECT_EQ(unit.find('@'), std::string::npos) << unit;

    // The logrotate file rotates that log and has the daemon reopen it.
    const std::string rotate = ReadAll(f_Dest + rotatePath);
    EXPECT_NE(rotate.find("\n" + log + " {\n"), std::string::npos) << rotate;
    EXPECT_NE(rotate.find(bin + " REOPENLOG " + config + " "), std::string::npos) << rotate;
    EXPECT_EQ(rotate.find('@'), std::string::npos) << rotate;

    // systemd-analyze checks the unit where it was installed, with the
    // installed tree laid over the prefix in a mount namespace of its own,
    // so that the program it starts is there.
    const std::string verify = RunInMountNamespace([&]() -> std::string {
      const std::string lower = "lowerdir=" + f_Dest + c.prefix + ":" + c.prefix;
      if (::mount("overlay", c.prefix.c_str(), "overlay", 0, lower.c_str()) != 0)
        return std::string("<mount failed: ") + std::strerror(errno) + ">";
      const TJixRunResult v =
          RunToEnd("/usr/bin/systemd-analyze", {"verify", unitPath}, "/", f_Dir.Path());
      return "exit " + std::to_string(v.ExitCode) + " " + v.Out + v.Err;
    });
    EXPECT_EQ(verify, "exit 0 ");

    ASSERT_TRUE(WriteAll(f_Dir / "jixconsole.log", "a line\n"));
    const TJixRunResult check = RunToEnd(
        "/usr/sbin/logrotate", {"-d", "-s", f_Dir / "logrotate.state", f_Dest + rotatePath},
        f_Dir.Path(), f_Dir.Path());
    EXPECT_EQ(check.ExitCode, 0) << check.Out << check.Err;
    EXPECT_EQ(check.Err.find("error"), std::string::npos) << check.Err;
    EXPECT_NE(check.Err.find(log), std::string::npos) << check.Err;
  }
}

TEST_F(Install, AnOperatorsConfigurationIsNeverReplaced) {
  ASSERT_EQ(RunInstall("/usr").ExitCode, 0);
  const std::string config = f_Dest + "/etc/jixconsole/jixconsole.cfg.unix";
  const std::string rotate = f_Dest + "/etc/logrotate.d/jixconsole";
  ASSERT_TRUE(WriteAll(config, "[Server]\nServerAddress=mine\n", 0640));
  ASSERT_TRUE(WriteAll(rotate, "# mine\n", 0644));
  const TJixRunResult again = RunInstall("/usr");
  EXPECT_EQ(again.ExitCode, 0) << again.Out << again.Err;
  EXPECT_EQ(ReadAll(config), "[Server]\nServerAddress=mine\n");
  EXPECT_EQ(ModeOf(config), 0640u);
  EXPECT_EQ(ReadAll(rotate), "# mine\n");
  EXPECT_NE(again.Out.find("left as it is"), std::string::npos) << again.Out;
  // Nor a link in its place, which is not followed.
  ASSERT_EQ(::unlink(config.c_str()), 0);
  ASSERT_EQ(::symlink((f_Dir / "elsewhere").c_str(), config.c_str()), 0);
  EXPECT_EQ(RunInstall("/usr").ExitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(f_Dir / "elsewhere"));
}

TEST_F(Install, ConfigurationDirectoryFollowsThePrefixUnlessGiven) {
  const struct {
    std::string prefix, sysconfdir, config;
  } cases[] = {
      {"/usr", "", "/etc/jixconsole/jixconsole.cfg.unix"},
      {"/usr/", "", "/etc/jixconsole/jixconsole.cfg.unix"},
      {"/usr/local", "", "/usr/local/etc/jixconsole/jixconsole.cfg.unix"},
      {"/opt/jix", "", "/opt/jix/etc/jixconsole/jixconsole.cfg.unix"},
      {"/opt/jix", "/etc/opt/jix", "/etc/opt/jix/jixconsole/jixconsole.cfg.unix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix + " " + c.sysconfdir);
    std::filesystem::remove_all(f_Dest);
    const TJixRunResult r = RunInstall(c.prefix, c.sysconfdir);
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_EQ(ModeOf(f_Dest + c.config), 0600u);
    const std::string prefix = c.prefix.back() == '/' ? c.prefix.substr(0, c.prefix.size() - 1)
                                                      : c.prefix;
    const std::string unit = ReadAll(f_Dest + prefix + "/lib/systemd/system/jixconsole.service");
    EXPECT_EQ(UnitValue(unit, "ExecStart"), prefix + "/bin/jixconsole DAEMON " + c.config) << unit;
  }
  // A relative prefix would install into the current directory.
  std::filesystem::remove_all(f_Dest);
  EXPECT_EQ(RunInstall("usr").ExitCode, 2);
  EXPECT_FALSE(std::filesystem::exists(f_Dest));
}

}  // namespace
