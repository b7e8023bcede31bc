// The GPIO kind on a fake sysfs tree: a temporary base directory and a small
// fake kernel behind the sysfs seam each device is created with that exports pins, keeps each
// pin's direction, active_low and physical level, and shows the logical
// level in the value file as the kernel does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "foundation/nuv_fileutils.h"
#include "radio/nuv_jix_ifc_gpio.h"
#include "radio/nuv_jix_ifc_line.h"
#include "radio/nuv_sysfs_gpio.h"
#include "support/jix_state_files_support.h"

namespace {

std::string U8(const UnicodeString& s) { return nuv_detail::Utf16ToUtf8ForMessage(s); }

class TFakeKernel {
 public:
  struct TPin {
    bool output = false;
    bool activeLow = false;
    bool physical = false;  // the level on the wire (or the data latch)
  };

  explicit TFakeKernel(std::string base) : f_Base(std::move(base)) {}

  bool sunxi = false;
  bool exportCreatesPin = true;
  int failNextValueWrite = 0;      // error for the next value write
  int valueWriteError = 0;         // error for every value write while set
  std::vector<std::string> journal;  // "file=text", file relative to the base
  std::map<std::string, TPin> pins;
  // Physical levels a pin had while it was an output, in order.
  std::map<std::string, std::vector<bool>> driven;
  // A pin's state at the moment it was unexported.
  std::map<std::string, TPin> released;

  void MakePin(const std::string& name) {
    std::filesystem::create_directories(f_Base + name);
    pins[name] = TPin{};
    for (const char* f : {DirFile(), ValueFile()}) WriteText(name + "/" + f, "");
    if (!sunxi) WriteText(name + "/active_low", "0");
    Show(name);
  }

  int Write(const std::string& path, const std::string& text, bool& atOpen) {
    atOpen = false;
    const std::string rel = path.rfind(f_Base, 0) == 0 ? path.substr(f_Base.size()) : path;
    journal.push_back(rel + "=" + text);
    if (rel == "export") {
      if (exportCreatesPin) MakePin("gpio" + text);
      return 0;
    }
    if (rel == "unexport") {
      released["gpio" + text] = pins["gpio" + text];
      std::filesystem::remove_all(f_Base + "gpio" + text);
      pins.erase("gpio" + text);
      return 0;
    }
    const size_t slash = rel.find('/');
    const std::string pin = rel.substr(0, slash);
    const std::string file = slash == std::string::npos ? "" : rel.substr(slash + 1);
    struct stat st{};
    if (pins.count(pin) == 0 || ::stat(path.c_str(), &st) != 0) {
      atOpen = true;
      return ENOENT;
    }
    TPin& p = pins[pin];
    if (file == DirFile()) {
      if (sunxi) {
        // The SUNXI data latch keeps its level when the pin starts driving.
        p.output = text == "1";
      } else if (text == "out" || text == "low" || text == "high") {
        // Like the kernel: the initial level is raw, whatever active_low
        // says ("out" is "low").
        p.physical = text == "high";
        p.output = true;
      } else if (text == "in") {
        p.output = false;
      } else {
        return EINVAL;
      }
    } else if (file == "active_low") {
      p.activeLow = text == "1";
    } else if (file == ValueFile()) {
      if (valueWriteError != 0) return valueWriteError;
      if (failNextValueWrite != 0) {
        const int e = failNextValueWrite;
        failNextValueWrite = 0;
        return e;
      }
      if (!p.output && !sunxi) return EPERM;
      p.physical = (text == "1") != (sunxi ? false : p.activeLow);
    } else {
      return EINVAL;
    }
    if (p.output) driven[pin].push_back(p.physical);
    Show(pin);
    return 0;
  }

  // Sets an input's level from outside.
  void Drive(const std::string& pin, bool level) {
    pins[pin].physical = level;
    Show(pin);
  }

 private:
  const char* DirFile() const { return sunxi ? "cfg" : "direction"; }
  const char* ValueFile() const { return sunxi ? "data" : "value"; }
  void Show(const std::string& pin) {
    const TPin& p = pins[pin];
    WriteText(pin + "/" + ValueFile(), (p.physical != (!sunxi && p.activeLow)) ? "1\n" : "0\n");
  }
  void WriteText(const std::string& rel, const std::string& text) {
    std::ofstream(f_Base + rel, std::ios::trunc) << text;
  }
  std::string f_Base;
};

struct GpioTest : ::testing::Test {
  GpioTest() {
    kernel = std::make_unique<TFakeKernel>(base);
    GPIO_SelectScheme(TGPIOScheme::LINUX);
    sysfs.BaseDir = base;
    sysfs.Write = [this](const AnsiString& p, const AnsiString& t, bool& atOpen) {
      return kernel->Write(p, t, atOpen);
    };
  }
  ~GpioTest() override { GPIO_SelectScheme(TGPIOScheme::LINUX); }
  void UseSunxi() {
    GPIO_SelectScheme(TGPIOScheme::SUNXI);
    kernel->sunxi = true;
  }
  std::unique_ptr<TJIXRadioIfcGPIO> Make(const UnicodeString& number, const UnicodeString& pin,
                                         TJIXRadioIfcDirection direction,
                                         TJIXRadioIfcWireMode mode) {
    auto dev = std::make_unique<TJIXRadioIfcGPIO>(number, pin, sysfs);
    dev->OnError = [this](const UnicodeString& t) { errors.push_back(t); };
    int32_t handle = -1;
    EXPECT_EQ(dev->AttachWire(direction, pin, mode, u"", u"", handle), 0);
    EXPECT_EQ(handle, 0);
    return dev;
  }
  jix_test::TTempDir tmp;
  const std::string base = tmp.Path() + "/";
  std::unique_ptr<TFakeKernel> kernel;
  // The fake tree and kernel, handed to each device.
  TGPIOSysfs sysfs;
  std::vector<UnicodeString> errors;
};

// Whatever the scheme and mode: opening, closing and failing never drive an
// output to its active level, and a write of 1 does.
TEST_F(GpioTest, OutputsNeverStartOrEndActive) {
  for (bool sunxi : {false, true}) {
    for (TJIXRadioIfcWireMode mode : {JIX_IFC_MODE_NORMAL, JIX_IFC_MODE_INVERTED}) {
      SCOPED_TRACE(testing::Message() << "sunxi " << sunxi << " mode " << int(mode));
      kernel = std::make_unique<TFakeKernel>(base);
      if (sunxi) UseSunxi(); else GPIO_SelectScheme(TGPIOScheme::LINUX);
      const bool inverted = mode == JIX_IFC_MODE_INVERTED;
      const bool activeLevel = !inverted;
      auto dev = Make(u"7", u"gpio7", JIX_IFC_DIR_OUTPUT, mode);
      TJIXRadioIfcLine ptt(JIX_WIRE_PTT, dev.get(), 0);
      ASSERT_TRUE(dev->IsUsable(0)) << (errors.empty() ? "" : U8(errors.back()));
      for (bool level : kernel->driven["gpio7"]) EXPECT_NE(level, activeLevel) << "open";
      ASSERT_EQ(ptt.SetValue(1, 0), 0);
      EXPECT_EQ(kernel->pins["gpio7"].physical, activeLevel);

      // A failed write fails the device; closing it drives the inactive level.
      kernel->failNextValueWrite = EIO;
      ASSERT_EQ(ptt.SetValue(1, 10), EIO);  // the error number of the failed write
      EXPECT_EQ(dev->State(), JIX_IFC_STATE_FAILED);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(U8(errors[0]).rfind("Setting value for wire gpio7: error [5] of writing file \"" +
                                        base + "gpio7/" + (sunxi ? "data" : "value") + "\"",
                                    0),
                0u)
          << U8(errors[0]);
      EXPECT_EQ(kernel->driven["gpio7"].back(), !activeLevel) << "after failure";
      EXPECT_EQ(kernel->pins.count("gpio7"), 0u) << "unexported";

      // Reopened after 3000 ms: exported again and the 1 driven again.
      kernel->driven["gpio7"].clear();
      ASSERT_TRUE(dev->IsUsable(3010));
      ASSERT_FALSE(kernel->driven["gpio7"].empty());
      for (size_t i = 0; i + 1 < kernel->driven["gpio7"].size(); ++i)
        EXPECT_NE(kernel->driven["gpio7"][i], activeLevel) << "reopen step " << i;
      EXPECT_EQ(kernel->pins["gpio7"].physical, activeLevel);

      kernel->journal.clear();
      dev->CloseDevice();
      EXPECT_EQ(kernel->driven["gpio7"].back(), !activeLevel) << "close";
      std::vector<std::string> closing = {sunxi ? "gpio7/data=" + std::string(inverted ? "1" : "0")
                                                : "gpio7/value=0",
                                          sunxi ? "gpio7/cfg=0" : "gpio7/direction=in"};
      if (!sunxi) closing.push_back("gpio7/active_low=0");
      closing.push_back("unexport=7");
      EXPECT_EQ(kernel->journal, closing);
      errors.clear();
    }
  }
}

// A value file that keeps refusing writes while the direction file works:
// the failed value write must not skip the steps that release the line, on
// the failure and on every failed reopen after it.
TEST_F(GpioTest, PersistentValueFailureStillReleasesThePin) {
  for (bool sunxi : {false, true}) {
    for (TJIXRadioIfcWireMode mode : {JIX_IFC_MODE_NORMAL, JIX_IFC_MODE_INVERTED}) {
      SCOPED_TRACE(testing::Message() << "sunxi " << sunxi << " mode " << int(mode));
      kernel = std::make_unique<TFakeKernel>(base);
      if (sunxi) UseSunxi(); else GPIO_SelectScheme(TGPIOScheme::LINUX);
      const bool activeLevel = mode != JIX_IFC_MODE_INVERTED;
      auto dev = Make(u"7", u"gpio7", JIX_IFC_DIR_OUTPUT, mode);
      TJIXRadioIfcLine ptt(JIX_WIRE_PTT, dev.get(), 0);
      ASSERT_TRUE(dev->IsUsable(0));
      ASSERT_EQ(ptt.SetValue(1, 0), 0);
      ASSERT_EQ(kernel->pins["gpio7"].physical, activeLevel);

      kernel->valueWriteError = EACCES;
      kernel->journal.clear();
      EXPECT_NE(ptt.SetValue(1, 10), 0);
      EXPECT_EQ(dev->State(), JIX_IFC_STATE_FAILED);
      const std::string valueFile = sunxi ? "gpio7/data=" : "gpio7/value=";
      // The refused write, then every closing step although the first failed.
      std::vector<std::string> steps = {valueFile + (sunxi && !activeLevel ? "0" : "1"),
                                        valueFile + (sunxi && !activeLevel ? "1" : "0"),
                                        sunxi ? "gpio7/cfg=0" : "gpio7/direction=in"};
      if (!sunxi) steps.push_back("gpio7/active_low=0");
      steps.push_back("unexport=7");
      EXPECT_EQ(kernel->journal, steps);
      ASSERT_EQ(kernel->released.count("gpio7"), 1u);
      EXPECT_FALSE(kernel->released["gpio7"].output) << "still an output when unexported";
      EXPECT_FALSE(kernel->released["gpio7"].activeLow);

      // The reopen fails on the value write too and releases the pin again.
      kernel->released.clear();
      EXPECT_FALSE(dev->IsUsable(3010));
      ASSERT_EQ(kernel->released.count("gpio7"), 1u);
      EXPECT_FALSE(kernel->released["gpio7"].output) << "after the failed reopen";
      errors.clear();
    }
  }
}

TEST_F(GpioTest, LinuxInvertedOutputSetsActiveLowBeforeDirection) {
  auto dev = Make(u"3", u"gpio3", JIX_IFC_DIR_OUTPUT, JIX_IFC_MODE_INVERTED);
  ASSERT_EQ(dev->Open(), 0);
  EXPECT_EQ(kernel->journal, (std::vector<std::string>{"export=3", "gpio3/active_low=1",
                                                       "gpio3/direction=high", "gpio3/value=0"}));
  // Raw logical values afterwards: the kernel inverts.
  kernel->journal.clear();
  ASSERT_EQ(dev->SetWire(0, 1), 0);
  EXPECT_EQ(kernel->journal, (std::vector<std::string>{"gpio3/value=1"}));
  uint8_t v = 9;
  ASSERT_EQ(dev->GetWire(0, 0, v), 0);
  EXPECT_EQ(v, 1);
}

// "out" would start the line low, which is the active level of an INVERTED
// output: the direction is written with the inactive physical level.
TEST_F(GpioTest, LinuxOutputSwitchesToOutputAtItsInactiveLevel) {
  for (TJIXRadioIfcWireMode mode : {JIX_IFC_MODE_NORMAL, JIX_IFC_MODE_INVERTED}) {
    kernel = std::make_unique<TFakeKernel>(base);
    auto dev = Make(u"3", u"gpio3", JIX_IFC_DIR_OUTPUT, mode);
    ASSERT_EQ(dev->Open(), 0);
    const bool inverted = mode == JIX_IFC_MODE_INVERTED;
    EXPECT_EQ(kernel->journal[2], inverted ? "gpio3/direction=high" : "gpio3/direction=low");
    ASSERT_FALSE(kernel->driven["gpio3"].empty());
    EXPECT_EQ(kernel->driven["gpio3"].front(), inverted) << "first driven level";
  }
  // An input is switched with the plain input text.
  kernel = std::make_unique<TFakeKernel>(base);
  auto input = Make(u"4", u"gpio4", JIX_IFC_DIR_INPUT, JIX_IFC_MODE_INVERTED);
  ASSERT_EQ(input->Open(), 0);
  EXPECT_EQ(kernel->journal,
            (std::vector<std::string>{"export=4", "gpio4/direction=in", "gpio4/active_low=1"}));
}

// An INVERTED output whose value file refuses the first write at open: the
// pin is left as a failed pin is everywhere else, an input with active_low
// off (the pin that exists without export keeps no active_low behind it
// either), and unexported when the device exported it.
TEST_F(GpioTest, FailedOpenLeavesAnInputWithActiveLowOff) {
  for (bool exported : {true, false}) {
    SCOPED_TRACE(exported ? "exported" : "existing pin");
    kernel = std::make_unique<TFakeKernel>(base);
    if (!exported) kernel->MakePin("gpio3");
    kernel->valueWriteError = EACCES;
    auto dev = Make(exported ? u"3" : u"", u"gpio3", JIX_IFC_DIR_OUTPUT, JIX_IFC_MODE_INVERTED);
    EXPECT_EQ(dev->Open(), EACCES);
    const TFakeKernel::TPin pin = exported ? kernel->released["gpio3"] : kernel->pins["gpio3"];
    EXPECT_EQ(kernel->pins.count("gpio3"), exported ? 0u : 1u);
    EXPECT_FALSE(pin.output);
    EXPECT_FALSE(pin.activeLow);
    for (bool level : kernel->driven["gpio3"]) EXPECT_TRUE(level) << "driven active";
  }
}

TEST_F(GpioTest, SunxiInvertsInTheProgram) {
  UseSunxi();
  auto dev = Make(u"", u"gpio4", JIX_IFC_DIR_OUTPUT, JIX_IFC_MODE_INVERTED);
  kernel->MakePin("gpio4");
  ASSERT_EQ(dev->Open(), 0);
  kernel->journal.clear();
  ASSERT_EQ(dev->SetWire(0, 1), 0);
  ASSERT_EQ(dev->SetWire(0, 0), 0);
  EXPECT_EQ(kernel->journal, (std::vector<std::string>{"gpio4/data=0", "gpio4/data=1"}));
  uint8_t v = 9;
  ASSERT_EQ(dev->GetWire(0, 0, v), 0);
  EXPECT_EQ(v, 0);
  for (const std::string& w : kernel->journal) EXPECT_EQ(w.find("active_low"), std::string::npos);
}

TEST_F(GpioTest, InputReadsTheValueFile) {
  kernel->MakePin("gpio9");
  auto dev = Make(u"", u"gpio9", JIX_IFC_DIR_INPUT, JIX_IFC_MODE_NORMAL);
  TJIXRadioIfcLine cos(JIX_WIRE_COS, dev.get(), 0);
  ASSERT_TRUE(dev->IsUsable(0));
  struct Case {
    const char* content;
    uint8_t value;
  } cases[] = {{"1\n", 1}, {"1", 1}, {" 1 \n", 1}, {"0\n", 0}, {"", 0}, {"x\n", 0}, {"10\n", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    std::ofstream(base + "gpio9/value", std::ios::trunc) << c.content;
    uint8_t v = 9;
    ASSERT_EQ(cos.GetValue(0, v, 0), 0);
    EXPECT_EQ(v, c.value);
  }
  // Nothing was exported: the device field was empty.
  for (const std::string& w : kernel->journal) EXPECT_EQ(w.rfind("export", 0), std::string::npos);
}

TEST_F(GpioTest, ExportedPinThatNeverAppearsIsUnexportedAgain) {
  kernel->exportCreatesPin = false;
  auto dev = Make(u"5", u"gpio5", JIX_IFC_DIR_OUTPUT, JIX_IFC_MODE_NORMAL);
  dev->OpenDevice(0);
  EXPECT_EQ(dev->State(), JIX_IFC_STATE_FAILED);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(U8(errors[0]), "OPEN DEVICE: gpio5: GPIO device \"" + base + "gpio5\" does not exist");
  EXPECT_EQ(kernel->journal, (std::vector<std::string>{"export=5", "unexport=5"}));
}

TEST_F(GpioTest, MissingPinWithoutNumberFailsAtTheDirectionFile) {
  auto dev = Make(u"", u"gpio6", JIX_IFC_DIR_INPUT, JIX_IFC_MODE_NORMAL);
  dev->OpenDevice(0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(U8(errors[0]), "OPEN DEVICE: gpio6: error [2] of opening file \"" + base +
                               "gpio6/direction\": " + U8(SysErrorText(ENOENT)));
  for (const std::string& w : kernel->journal) EXPECT_EQ(w.find("export"), std::string::npos);
}

TEST_F(GpioTest, VanishedPinFailsReadsAndReopensLater) {
  auto dev = Make(u"8", u"gpio8", JIX_IFC_DIR_INPUT, JIX_IFC_MODE_NORMAL);
  TJIXRadioIfcLine cos(JIX_WIRE_COS, dev.get(), 0);
  ASSERT_TRUE(dev->IsUsable(0));
  kernel->Drive("gpio8", true);
  uint8_t v = 0;
  ASSERT_EQ(cos.GetValue(0, v, 0), 0);
  EXPECT_EQ(v, 1);
  std::filesystem::remove_all(base + "gpio8");
  kernel->pins.erase("gpio8");
  EXPECT_EQ(cos.GetValue(0, v, 100), ENOENT);
  EXPECT_EQ(v, 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(U8(errors[0]).rfind("Getting value for wire gpio8: error [2] of opening file \"", 0),
            0u);
  EXPECT_FALSE(dev->IsUsable(3099));
  EXPECT_TRUE(dev->IsUsable(3100));  // the export brings it back
}

TEST_F(GpioTest, OneWireAndItsLists) {
  TJIXRadioIfcGPIO dev(u"2", u"gpio2");
  int32_t handle = -1;
  EXPECT_EQ(dev.AttachWire(JIX_IFC_DIR_OUTPUT, u"gpio2", JIX_IFC_MODE_NORMAL, u"", u"", handle), 0);
  EXPECT_EQ(dev.AttachWire(JIX_IFC_DIR_OUTPUT, u"gpio2", JIX_IFC_MODE_NORMAL, u"", u"", handle),
            JIX_WIRE_ERR_ALREADY_USED);
  EXPECT_EQ(dev.WireName(0), u"gpio2");
  EXPECT_EQ(dev.GetDeviceWires(),
            (TJIXIfcWires{{u"gpio2", JIX_IFC_ACCESS_READ | JIX_IFC_ACCESS_WRITE}}));
  EXPECT_EQ(dev.GetConfigWires(),
            (TJIXIfcWires{{u"gpio?", JIX_IFC_ACCESS_READ | JIX_IFC_ACCESS_WRITE}}));
  EXPECT_EQ(dev.ErrorText(0), u"");
}

// The real default paths, with no seam set: in a private mount namespace a
// tmpfs over /sys/class holds a fake "gpio" and "gpio_sw" tree of plain
// files. Once the value file is gone (the pin's driver went away while the
// direction file still works), the failed write marks the device failed and
// closing must still leave the pin an input with active_low off, unexported.
// labels(GpioRealPaths.*): isolation
TEST(GpioRealPaths, ValueFileGoneStillReleasesThePin) {
  struct Case {
    TGPIOScheme scheme;
    TJIXRadioIfcWireMode mode;
    const char* expected;
  } cases[] = {
      {TGPIOScheme::LINUX, JIX_IFC_MODE_NORMAL, "direction=in active_low=0 unexport=7 state=2"},
      {TGPIOScheme::LINUX, JIX_IFC_MODE_INVERTED, "direction=in active_low=0 unexport=7 state=2"},
      {TGPIOScheme::SUNXI, JIX_IFC_MODE_NORMAL, "cfg=0 unexport=7 state=2"},
      {TGPIOScheme::SUNXI, JIX_IFC_MODE_INVERTED, "cfg=0 unexport=7 state=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scheme " << int(c.scheme) << " mode " << int(c.mode));
    const std::string result = jix_test::RunWithTmpfsAt("/sys/class", [&]() -> std::string {
      const bool sunxi = c.scheme == TGPIOScheme::SUNXI;
      const std::string base = sunxi ? "/sys/class/gpio_sw/" : "/sys/class/gpio/";
      const std::string pin = base + "gpio7/";
      const char* dirFile = sunxi ? "cfg" : "direction";
      const char* valueFile = sunxi ? "data" : "value";
      std::filesystem::create_directories(pin);
      for (const std::string& f : {base + "export", base + "unexport", pin + dirFile,
                                   pin + valueFile, pin + "active_low"})
        if (!jix_test::WriteAll(f, "")) return "<cannot write " + f + ">";
      GPIO_SelectScheme(c.scheme);
      TJIXRadioIfcGPIO dev(u"7", u"gpio7");
      std::vector<UnicodeString> errors;
      dev.OnError = [&](const UnicodeString& t) { errors.push_back(t); };
      int32_t handle = -1;
      if (dev.AttachWire(JIX_IFC_DIR_OUTPUT, u"gpio7", c.mode, u"", u"", handle) != 0)
        return "<attach>";
      TJIXRadioIfcLine ptt(JIX_WIRE_PTT, &dev, 0);
      if (!dev.IsUsable(0)) return "<open failed> " + (errors.empty() ? "" : U8(errors[0]));
      if (ptt.SetValue(1, 0) != 0) return "<first write failed>";
      std::filesystem::remove(pin + valueFile);
      if (ptt.SetValue(1, 10) == 0) return "<write after removal succeeded>";
      std::string report = std::string(dirFile) + "=" + jix_test::ReadAll(pin + dirFile);
      if (!sunxi) report += " active_low=" + jix_test::ReadAll(pin + "active_low");
      report += " unexport=" + jix_test::ReadAll(base + "unexport");
      report += " state=" + std::to_string(dev.State());
      GPIO_SelectScheme(TGPIOScheme::LINUX);
      return report;
    });
    EXPECT_EQ(result, c.expected);
  }
}

}  // namespace
