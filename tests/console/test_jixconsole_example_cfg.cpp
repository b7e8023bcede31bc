// labels: unit
// The example configuration file loads as it is, passes the start-up checks,
// and holds every key with its default: loaded, it equals a file that sets
// only the keys the example changes on purpose.
#include <gtest/gtest.h>

#include "console/nuv_jix_console_cfg.h"
#include "foundation/nuv_ansi_unicode_converter.h"
#include "support/jix_state_files_support.h"


using namespace jix_test;

namespace {

TEST(ExampleConfiguration, LoadsWithEveryDefault) {
  const std::string example = std::string(JIX_SOURCE_DIR) + "/examples/jixconsole.cfg.unix";
  TTempDir dir;
  const std::string minimal = dir / "minimal.cfg";
  ASSERT_TRUE(WriteAll(minimal,
                       "[Server]\nServerAddress=127.0.0.1\nServerPort=5200\n"
                       "[Manager]\nDynamicPasswordMode=NO\n"
                       "[System]\nWriteDir=/var/lib/jixconsole\n"
                       "LogFile=/var/log/jixconsole/jixconsole.log\n"
                       "PidFile=/run/jixconsole/jixconsole.pid\n"));
  TJIXSetupData fromExample;
  TJIXSetupData fromMinimal;
  LoadConfig(example, fromExample, u"/", u"/opt/jix");
  LoadConfig(minimal, fromMinimal, u"/", u"/opt/jix");
  EXPECT_EQ(UnicodeToUtf8(CheckRequiredSettings(fromExample)), "");
  // The configuration directories differ by nature.
  fromExample.System.ConfigDir = fromMinimal.System.ConfigDir;
  EXPECT_TRUE(fromExample.Auth == fromMinimal.Auth);
  EXPECT_TRUE(fromExample.Audio == fromMinimal.Audio);
  EXPECT_TRUE(fromExample.Radio == fromMinimal.Radio);
  EXPECT_TRUE(fromExample.Internet == fromMinimal.Internet);
  EXPECT_TRUE(fromExample.Manager == fromMinimal.Manager);
  EXPECT_TRUE(fromExample.Server == fromMinimal.Server);
  EXPECT_TRUE(fromExample.Message == fromMinimal.Message);
  EXPECT_TRUE(fromExample.System == fromMinimal.System);
  EXPECT_TRUE(fromExample.Sounds == fromMinimal.Sounds);
  EXPECT_TRUE(fromExample.Hours == fromMinimal.Hours);
  EXPECT_TRUE(fromExample.Informer == fromMinimal.Informer);
  EXPECT_TRUE(fromExample.Recorder == fromMinimal.Recorder);
}

}  // namespace
