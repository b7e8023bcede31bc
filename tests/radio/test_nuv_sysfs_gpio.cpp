/*
 * Checks the sysfs GPIO routines against a temporary directory tree in place of the kernel's. Fs()
 * builds the seam that the fixture tests hand to each routine; its write goes through KernelWrite,
 * which writes the real file first and then adds or removes pin directories as a kernel would. The
 * selected scheme is process-wide state that decides base directory, file names and values, so a
 * test selects it before calling Fs() or Base(). The last test bypasses the fixture and calls the
 * write routines directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/nuv_fileutils.h"
#include "radio/nuv_sysfs_gpio.h"
#include "support/jix_state_files_support.h"

namespace fs = std::filesystem;

namespace {

// Taken before main() runs, before any test could select a scheme.
const TGPIOScheme g_InitialScheme = GPIO_SelectedScheme();
// Holds the items as they were at start-up, so selections made later by tests do not change it.
const TGPIOSchemeItems g_InitialItems = GPIO_Items();

using jix_test::ReadAll;
using jix_test::WriteAll;

// A sysfs tree in a temporary directory for both schemes, handed to every
// routine through its sysfs seam, and a fake kernel behind the seam's write:
// a write to "export" creates the pin directory (or answers EBUSY, or does
// nothing), a write to "unexport" removes it.
class SysfsGpio : public ::testing::Test {
 protected:
  // Busy answers both export and unexport with EBUSY. Nothing affects export only; an unexport
  // still removes the directory.
  enum class ExportReply { Create, Busy, Nothing };

  // Both control files must exist before a test starts, since the write routine opens existing
  // files and does not create them.
  void SetUp() override {
    for (const char* d : {"/linux", "/sunxi"}) {
      fs::create_directories(root + d);
      WriteAll(root + d + "/export", "");
      WriteAll(root + d + "/unexport", "");
    }
  }

  // Puts the process-wide scheme back, so that a test ending under SUNXI, or failing halfway, does
  // not affect the next one.
  void TearDown() override { GPIO_SelectScheme(TGPIOScheme::LINUX); }

  // The tree of the selected scheme, written through the fake kernel (or
  // with the real write when realWrite is set).
  TGPIOSysfs Fs() {
    // Built afresh for each call, because the base directory depends on the scheme selected at
    // that moment. A seam kept across a change of scheme would still point at the old tree.
    TGPIOSysfs seam;
    // One base ends in a slash and the other does not, so path building has to cope with both
    // forms.
    seam.BaseDir = GPIO_SelectedScheme() == TGPIOScheme::SUNXI ? root + "/sunxi/" : root + "/linux";
    if (!realWrite) {
      // Captures the fixture, so a seam must not be used after its test has ended.
      seam.Write = [this](const AnsiString& path, const AnsiString& text, bool& atOpen) {
        return KernelWrite(path, text, atOpen);
      };
    }
    return seam;
  }

  // Returns 0 or an error number like the real write, and leaves it to that write to set atOpen,
  // which tells a failed open from a failed write.
  int KernelWrite(const AnsiString& path, const AnsiString& text, bool& atOpen) {
    const int code = GPIO_RealWrite(path, text, atOpen);
    if (code != 0) return code;
    // Recorded relative to the temporary root, for example "/linux/export=5". Writes that failed
    // above are missing, but those answered with EBUSY below are included.
    writes.push_back(path.substr(root.size()) + "=" + text);
    const fs::path p(path);
    const std::string dir = p.parent_path().string();
    const bool sunxi = GPIO_SelectedScheme() == TGPIOScheme::SUNXI;
    const std::string pin = dir + "/" + (sunxi ? "gpio" + text : "gpio" + text);
    if (p.filename() == "export") {
      if (reply == ExportReply::Busy) return EBUSY;
      if (reply == ExportReply::Create) {
        fs::create_directory(pin);
        for (const char* f : sunxi ? std::vector<const char*>{"cfg", "data"}
                                   : std::vector<const char*>{"direction", "value", "active_low"})
          WriteAll(pin + "/" + f, "");
      }
    } else if (p.filename() == "unexport") {
      if (reply == ExportReply::Busy) return EBUSY;
      fs::remove_all(pin);
    }
    return 0;
  }

  std::string Base() const {
    return root + (GPIO_SelectedScheme() == TGPIOScheme::SUNXI ? "/sunxi" : "/linux");
  }

  jix_test::TTempDir tmp;
  // Initialised from tmp and therefore declared after it; swapping the two would read an object
  // that is not built yet.
  const std::string root = tmp.Path();
  ExportReply reply = ExportReply::Create;
  bool realWrite = false;
  std::vector<std::string> writes;
};

}  // namespace

TEST(SysfsGpioScheme, LinuxHoldsBeforeAnySelection) {
  EXPECT_EQ(g_InitialScheme, TGPIOScheme::LINUX);
  EXPECT_EQ(g_InitialItems.BaseDir, "/sys/class/gpio/");
  EXPECT_EQ(g_InitialItems.DirectionFile, "direction");
  EXPECT_EQ(g_InitialItems.ActiveLowFile, "active_low");
}

TEST(SysfsGpioScheme, ParsingAndItemsOfBothSchemes) {
  struct C {
    const char16_t* text;
    bool ok;
    TGPIOScheme scheme;
  };
  for (const C& c : {C{u"s", true, TGPIOScheme::SUNXI}, C{u"1", true, TGPIOScheme::SUNXI},
                     C{u"SUNXI", true, TGPIOScheme::SUNXI}, C{u" sunxi ", true, TGPIOScheme::SUNXI},
                     C{u"l", true, TGPIOScheme::LINUX}, C{u"0", true, TGPIOScheme::LINUX},
                     C{u"Linux", true, TGPIOScheme::LINUX}, C{u"2", false, TGPIOScheme::LINUX},
                     C{u"-1", false, TGPIOScheme::LINUX}, C{u"RPI", false, TGPIOScheme::LINUX},
                     C{u"", false, TGPIOScheme::LINUX}}) {
    // The number 7 is neither scheme, so it shows whether a refused text left the output parameter
    // alone.
    TGPIOScheme s = static_cast<TGPIOScheme>(7);
    EXPECT_EQ(GPIO_SchemeFromText(c.text, s), c.ok);
    if (c.ok)
      EXPECT_EQ(s, c.scheme);
    else
      EXPECT_EQ(static_cast<int>(s), 7);  // untouched
  }
  EXPECT_EQ(GPIO_SchemeName(TGPIOScheme::SUNXI), u"SUNXI");

  GPIO_SelectScheme(TGPIOScheme::SUNXI);
  const TGPIOSchemeItems s = GPIO_Items();
  // The last item is empty: SUNXI has no active-low file, which is why inversion is left to
  // software under this scheme.
  EXPECT_EQ(s, (TGPIOSchemeItems{"/sys/class/gpio_sw/", "export", "unexport", "cfg", "0", "1",
                                 "data", ""}));
  EXPECT_FALSE(GPIO_HasActiveLow());
  EXPECT_TRUE(GPIO_InvertsInSoftware());
  GPIO_SelectScheme(TGPIOScheme::LINUX);
  EXPECT_EQ(GPIO_Items(), (TGPIOSchemeItems{"/sys/class/gpio/", "export", "unexport", "direction",
                                            "in", "out", "value", "active_low"}));
  EXPECT_TRUE(GPIO_HasActiveLow());
}

TEST_F(SysfsGpio, ExportConfigureDriveAndUnexportUnderBothSchemes) {
  for (const TGPIOScheme scheme : {TGPIOScheme::LINUX, TGPIOScheme::SUNXI}) {
    GPIO_SelectScheme(scheme);
    const bool linux = scheme == TGPIOScheme::LINUX;
    SCOPED_TRACE(linux ? "LINUX" : "SUNXI");
    writes.clear();
    const std::string pin = Base() + "/gpio17";
    EXPECT_FALSE(GPIO_Exists(u"gpio17", Fs()));
    GPIO_Export(u"17", u"gpio17", Fs());
    EXPECT_EQ(ReadAll(Base() + "/export"), "17");  // the number, no line end
    ASSERT_TRUE(GPIO_Exists(u"gpio17", Fs()));
    // Expects exactly one slash between base and pin, also for the SUNXI base that already ends in
    // one.
    EXPECT_EQ(GPIO_Path(u"gpio17", Fs()), pin);

    GPIO_SetDirection(u"gpio17", false, Fs());
    EXPECT_EQ(ReadAll(pin + (linux ? "/direction" : "/cfg")), linux ? "out" : "1");
    GPIO_SetDirection(u"gpio17", true, Fs());
    EXPECT_EQ(ReadAll(pin + (linux ? "/direction" : "/cfg")), linux ? "in" : "0");

    // Under SUNXI this call has to do nothing, without an error and without creating a stray file.
    GPIO_SetActiveLow(u"gpio17", true, Fs());
    if (linux) {
      EXPECT_EQ(ReadAll(pin + "/active_low"), "1");
    } else {
      EXPECT_FALSE(fs::exists(pin + "/active_low"));
    }

    const std::string value = pin + (linux ? "/value" : "/data");
    // Seeded with two characters, so that a write without truncation would leave "0" plus the old
    // line end.
    WriteAll(value, "1\n");
    GPIO_SetValue(u"gpio17", false, Fs());
    EXPECT_EQ(ReadAll(value), "0");  // truncated, no line end
    GPIO_SetValue(u"gpio17", true, Fs());
    EXPECT_EQ(ReadAll(value), "1");

    GPIO_Unexport(u"17", u"gpio17", Fs());
    EXPECT_EQ(ReadAll(Base() + "/unexport"), "17");
    EXPECT_FALSE(GPIO_Exists(u"gpio17", Fs()));
  }
}

// A pin is on only if the first line, without blanks and line end, is exactly "1". So " 1 \r\n"
// and "1\n0\n" are on, while "11", "x" and an empty file are off.
TEST_F(SysfsGpio, ValueFileContents) {
  for (const TGPIOScheme scheme : {TGPIOScheme::LINUX, TGPIOScheme::SUNXI}) {
    GPIO_SelectScheme(scheme);
    const std::string pin = Base() + "/pin";
    fs::create_directory(pin);
    const std::string value = pin + (scheme == TGPIOScheme::LINUX ? "/value" : "/data");
    struct V {
      const char* content;
      bool on;
    };
    for (const V& v :
         {V{"1\n", true}, V{"1", true}, V{" 1 \r\n", true}, V{"1\n0\n", true}, V{"0", false},
          V{"0\n", false}, V{"", false}, V{"x", false}, V{"11", false}}) {
      WriteAll(value, v.content);
      EXPECT_EQ(GPIO_GetValue(u"pin", Fs()), v.on) << v.content;
    }
    fs::remove(value);
    // A missing value file is an error and must not pass for a pin that is off.
    EXPECT_THROW(GPIO_GetValue(u"pin", Fs()), EFileExceptionOpenError);
  }
}

TEST_F(SysfsGpio, ExportThatCreatesNothingAndEmptyNumber) {
  reply = ExportReply::Nothing;
  // Export does not check whether the directory appeared: it returns normally, and the caller has
  // to ask GPIO_Exists.
  GPIO_Export(u"5", u"gpio5", Fs());
  EXPECT_FALSE(GPIO_Exists(u"gpio5", Fs()));
  GPIO_Unexport(u"5", u"gpio5", Fs());
  EXPECT_EQ(writes, (std::vector<std::string>{"/linux/export=5", "/linux/unexport=5"}));

  writes.clear();
  GPIO_Export(u"", u"gpio5", Fs());  // a pin directory that exists needs no export
  GPIO_Unexport(u"", u"gpio5", Fs());
  EXPECT_TRUE(writes.empty());
}

// EBUSY on export means that the pin is already there, which is what the caller wanted. On
// unexport the same code is a real failure and is raised.
TEST_F(SysfsGpio, AlreadyExportedPinCountsAsSuccess) {
  reply = ExportReply::Busy;
  EXPECT_NO_THROW(GPIO_Export(u"3", u"gpio3", Fs()));
  try {
    GPIO_Unexport(u"3", u"gpio3", Fs());
    FAIL() << "unexport EBUSY must be reported";
  } catch (const EFileException& e) {
    const std::string m = e.what();
    // The text is checked in two pieces, because the temporary directory between them changes from
    // run to run.
    EXPECT_EQ(m.rfind("GPIO_Unexport: error [16] of writing file \"", 0), 0u) << m;
    EXPECT_NE(m.find("/linux/unexport\""), std::string::npos) << m;
  }
}

TEST_F(SysfsGpio, MissingSysfsFilesAreNeverCreated) {
  // Leaves the seam's own write in place, so the fake kernel cannot hide a file created by
  // mistake.
  realWrite = true;
  fs::remove(root + "/linux/export");
  try {
    GPIO_Export(u"4", u"gpio4", Fs());
    FAIL() << "expected an open error";
  } catch (const EFileExceptionOpenError& e) {
    const std::string m = e.what();
    EXPECT_EQ(m, "GPIO_Export: error [2] of opening file \"" + root +
                     "/linux/export\": " + UnicodeToAnsiRaw(SysErrorText(ENOENT)));
    EXPECT_STREQ(e.ClassName(), "EFileExceptionOpenError");
  }
  EXPECT_FALSE(fs::exists(root + "/linux/export"));

  // Here the pin directory exists but its value file does not, so the failure comes from the file
  // alone.
  fs::create_directory(root + "/linux/gpio4");
  EXPECT_THROW(GPIO_SetValue(u"gpio4", true, Fs()), EFileExceptionOpenError);
  EXPECT_FALSE(fs::exists(root + "/linux/gpio4/value"));
}

// A name must be one plain path component, and a number must consist of digits only; even a
// leading blank or a trailing line end is refused. The check comes before the write, so the list
// of writes stays empty.
TEST_F(SysfsGpio, NamesAndNumbersThatWouldLeaveTheBaseAreRefused) {
  for (const char16_t* name : {u"", u".", u"..", u"../etc", u"a/b", u"/abs"}) {
    EXPECT_THROW(GPIO_Path(name, Fs()), EGPIOError);
    EXPECT_THROW(GPIO_SetValue(name, true, Fs()), EGPIOError);
    EXPECT_THROW(GPIO_Exists(name, Fs()), EGPIOError);
  }
  for (const char16_t* number : {u"1a", u"../7", u"-1", u" 7", u"7\n"}) {
    try {
      GPIO_Export(number, u"x", Fs());
      FAIL() << "accepted a bad number";
    } catch (const EGPIOError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("GPIO_Export: invalid GPIO number \"", 0), 0u);
    }
  }
  EXPECT_TRUE(writes.empty());
}

TEST(SysfsGpioWrite, ErrorsOfWriteAreReported) {
  // /dev/full refuses every write with ENOSPC, as a driver refuses a value.
  try {
    GPIO_WriteFile("/dev/full", "1");
    FAIL() << "expected a write error";
  } catch (const EFileExceptionOpenError&) {
    FAIL() << "not an open error";
  } catch (const EFileException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("error [28] of writing file \"/dev/full\"", 0), 0u)
        << e.what();
  }
  // Starts as true to prove that a successful call resets it. An empty text succeeds even on
  // /dev/full, because there are no bytes to refuse.
  bool atOpen = true;
  EXPECT_EQ(GPIO_RealWrite("/dev/full", "", atOpen), 0);  // nothing to write
  EXPECT_FALSE(atOpen);
  EXPECT_EQ(GPIO_RealWrite("/nonexistent/dir/value", "1", atOpen), ENOENT);
  EXPECT_TRUE(atOpen);
}
