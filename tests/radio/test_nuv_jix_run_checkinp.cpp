// The input-line check end to end: FILE and VOX devices, COM on fake serial
// lines and on a pseudo-terminal, GPIO on a temporary sysfs base, and every
// error text.
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "radio/nuv_jix_run_checkinp.h"
#include "radio/nuv_serial_lines.h"
#include "radio/nuv_sysfs_gpio.h"
#include "support/jix_state_files_support.h"

using jix_test::TTempDir;

namespace {

std::string U8(const UnicodeString& s) { return nuv_detail::Utf16ToUtf8ForMessage(s); }

// The checks are stricter than those of ParseWireSpec: an empty mode after a third colon is an
// error here, where the parser takes it as NORMAL. Format and mode errors quote the text with its
// blanks, as in " bad ", while the wire is quoted trimmed, "txd" for " txd ".
TEST(CheckInput, CommandErrors) {
  struct Case {
    const char16_t* spec;
    const char* message;
  } cases[] = {
      {u"", "invalid command format: "},
      {u"COM", "invalid command format: COM"},
      {u"  :/dev/x", "invalid command format:   :/dev/x"},
      {u"USB:/dev/x", "unknown interface type: USB"},
      {u"UNKNOWN:x", "unknown interface type: UNKNOWN"},
      {u"COM:/dev/x:CTS:", "invalid wire mode: "},
      {u"COM:/dev/x:CTS: bad ", "invalid wire mode:  bad "},
      {u"COM:/dev/x:RTS", "invalid access to wire: RTS"},
      {u"COM:/dev/x: txd ", "wire not found on device: txd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.spec));
    try {
      // The constructor itself must throw. RTS is refused because it is an output, and no port is
      // opened to find that out.
      TJIXRunCheckInput check(c.spec);
      ADD_FAILURE() << "no exception";
    } catch (const EJIXRunError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_STREQ(e.ClassName(), "EJIXRunError");
    }
  }
}

TEST(CheckInput, FileDeviceWithAndWithoutWire) {
  TTempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string file = dir.Path() + "/cos";
  TJIXRunCheckInput plain(Utf8ToUnicode("FILE:" + file));
  // Without a wire in the command nothing is attached, which shows as handle -1.
  EXPECT_EQ(plain.Handle(), -1);
  EXPECT_THROW((void)plain.ReadActiveWires(0), EJIXRunError);  // "Device not opened"
  try {
    (void)plain.ReadActiveWires(0);
  } catch (const EJIXRunError& e) {
    EXPECT_EQ(std::string(e.what()), "Device not opened");
  }
  plain.OpenDevice();
  // The device opens although the file does not exist; a missing file simply means that the input
  // is inactive.
  EXPECT_EQ(plain.ReadActiveWires(0), u"");
  // Creates an empty file. Its presence alone makes the input active, so the content does not
  // matter.
  std::fclose(std::fopen(file.c_str(), "w"));
  EXPECT_EQ(plain.ReadActiveWires(0), u"FILE");

  // The wire name "any" is accepted but has no effect, as the result still names the wire "FILE".
  // Inversion swaps the meaning: active while the file is absent.
  TJIXRunCheckInput inverted(Utf8ToUnicode(" file : " + file + " :any: I "));
  EXPECT_EQ(inverted.Handle(), 0);
  EXPECT_EQ(inverted.Mode(), JIX_IFC_MODE_INVERTED);
  inverted.OpenDevice();
  EXPECT_EQ(inverted.ReadActiveWires(0), u"");
  ::unlink(file.c_str());
  EXPECT_EQ(inverted.ReadActiveWires(0), u"FILE");
  inverted.CloseDevice();
  EXPECT_FALSE(std::filesystem::exists(file)) << "an input file is never created";
}

TEST(CheckInput, VoxComparesTheGivenLevel) {
  TJIXRunCheckInput vox(u"VOX:250");
  EXPECT_EQ(vox.Kind(), JIX_IFC_KIND_VOX);
  vox.OpenDevice();
  EXPECT_EQ(vox.ReadActiveWires(249), u"");
  EXPECT_EQ(vox.ReadActiveWires(250), u"VOX");

  // A negative threshold passes the constructor and is found only by OpenDevice, which raises the
  // text of the device's error event.
  TJIXRunCheckInput bad(u"VOX:-5");
  try {
    bad.OpenDevice();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"OPEN DEVICE: -5: " + SysErrorText(ENOENT));
  }
}

struct CheckInputFakeCom : ::testing::Test {
  CheckInputFakeCom() {
    fake.AddPort("/dev/fake-com");
    // Stored as a pointer, so the fake has to stay alive as long as the checks that use this
    // environment.
    env.SerialLines = &fake;
  }
  TFakeSerialLineOps fake;
  TJIXRadioEnvironment env;
};

TEST_F(CheckInputFakeCom, AllReadableWiresOrTheOneGiven) {
  TJIXRunCheckInput all(u"COM:/dev/fake-com::INVERTED", env);  // no wire: mode has no effect
  all.OpenDevice();
  // No bit is set yet. If the INVERTED mode were applied, the inputs would be listed here as
  // active.
  EXPECT_EQ(all.ReadActiveWires(0), u"");
  fake.SetBits("/dev/fake-com", JIX_TIOCM_CTS | JIX_TIOCM_CAR, true);
  EXPECT_EQ(all.ReadActiveWires(0), u"CTS DCD");
  fake.SetBits("/dev/fake-com", 0x1F8, true);  // every input, and outputs ignored
  // The names follow the device's own wire order and are separated by single blanks.
  EXPECT_EQ(all.ReadActiveWires(0), u"ST SR CTS DCD RING DSR");

  TJIXRunCheckInput one(u"COM:/dev/fake-com:cts", env);
  one.OpenDevice();
  EXPECT_EQ(one.Handle(), 2);
  EXPECT_EQ(one.ReadActiveWires(0), u"CTS");
  fake.SetBits("/dev/fake-com", JIX_TIOCM_CTS, false);
  EXPECT_EQ(one.ReadActiveWires(0), u"");

  TJIXRunCheckInput inv(u"COM:/dev/fake-com:CTS:1", env);
  inv.OpenDevice();
  // CTS was cleared above, so the inverted wire now reads as active.
  EXPECT_EQ(inv.ReadActiveWires(0), u"CTS");
}

// A pseudo-terminal opens like a serial port but has no modem lines, so asking for their state
// fails with ENOTTY, number 25. That separates a read error from an open error: OpenDevice has to
// succeed first.
TEST(CheckInput, ComOnPseudoTerminalReportsTheReadError) {
  int master = -1, slave = -1;
  char name[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  TJIXRunCheckInput check(u"COM:" + SysCharsetToUnicode(name) + u":DCD");
  check.OpenDevice();
  try {
    (void)check.ReadActiveWires(0);
    ADD_FAILURE() << "no exception";
  } catch (const EJIXRunError& e) {
    EXPECT_EQ(e.Message(), u"Serial port error [25]: " + SysErrorText(ENOTTY));
  }
  ::close(slave);
  ::close(master);
}

TEST(CheckInput, ComOnMissingPortRaisesItsOpenError) {
  // Building the check does not touch the port, so the missing path is reported by OpenDevice
  // below.
  TJIXRunCheckInput check(u"COM:/nonexistent/tty");
  try {
    check.OpenDevice();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              u"OPEN DEVICE: /nonexistent/tty: Serial port error [2]: " + SysErrorText(ENOENT));
  }
}

TEST(CheckInput, GpioWithAndWithoutPin) {
  TTempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  // The files made below carry the names of the LINUX scheme, so that scheme has to be the
  // selected one.
  GPIO_SelectScheme(TGPIOScheme::LINUX);
  TJIXRadioEnvironment env;
  env.Gpio.BaseDir = dir.Path();
  std::filesystem::create_directories(dir.Path() + "/gpio2");
  // Opening the pin writes to existing files and does not create them, as in a real sysfs tree, so
  // they have to be there beforehand.
  for (const char* f : {"direction", "active_low"})
    std::fclose(std::fopen((dir.Path() + "/gpio2/" + f).c_str(), "w"));
  FILE* value = std::fopen((dir.Path() + "/gpio2/value").c_str(), "w");
  std::fputs("1\n", value);
  std::fclose(value);

  TJIXRunCheckInput noPin(u"GPIO:", env);
  EXPECT_THROW(noPin.OpenDevice(), Exception);  // no pin to open

  // The export number is left empty. That is enough because the directory gpio2 already exists and
  // needs no export.
  TJIXRunCheckInput pin(u"GPIO::gpio2", env);
  pin.OpenDevice();
  EXPECT_EQ(pin.ReadActiveWires(0), u"gpio2");
}

}  // namespace
