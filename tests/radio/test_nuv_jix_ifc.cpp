// The device state machine (open, failed, reopen timing) and the logical
// wires bound to it, on a scripted device kind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "radio/nuv_jix_ifc.h"
#include "radio/nuv_jix_ifc_line.h"

namespace {

// A device kind whose results the test sets. Handles 0 and 1 are outputs,
// 2 is an input. Every device operation is appended to a shared journal.
class TScriptedIfc final : public TJIXRadioIfc {
 public:
  // The last text, "key", is the one that error and log messages show for the device. The journal
  // is held by reference and must outlive the device.
  explicit TScriptedIfc(std::vector<std::string>& journal)
      : TJIXRadioIfc(JIX_IFC_KIND_FILE, u"FILE", u"dev", u"key"), f_Journal(journal) {}
  // Closing has to start here, while this class still exists: from the base destructor a virtual
  // call would no longer reach the Close below.
  ~TScriptedIfc() override { CloseOnDestroy(); }

  int OpenResult = 0;
  int CheckResult = 0;
  int WireResult = 0;
  uint8_t InputValue = 0;

  int Open() override {
    f_Journal.push_back("open");
    return OpenResult;
  }
  int Close() override {
    f_Journal.push_back("close");
    return 0;
  }
  // Writes no journal entry, so health probes do not show up between the operations a test
  // compares.
  int Check() override { return CheckResult; }
  UnicodeString ErrorText(int code) const override {
    return code == 0 ? UnicodeString() : u"err" + IntToStrU(code);
  }
  int SetWire(int32_t handle, uint8_t value) override {
    f_Journal.push_back("set" + std::to_string(handle) + "=" + std::to_string(value));
    return WireResult;
  }
  int GetWire(int32_t handle, int32_t level, uint8_t& value) override {
    f_Journal.push_back("get" + std::to_string(handle) + "@" + std::to_string(level));
    // Stored even when WireResult reports an error. ReadErrorIsReportedWithTheWireName uses this
    // to show that the line hands out 0 and not the device's value.
    value = InputValue;
    return WireResult;
  }
  bool IsInverted(int32_t) const override { return false; }
  TJIXRadioIfcDirection Direction(int32_t handle) const override {
    return handle == 2 ? JIX_IFC_DIR_INPUT : JIX_IFC_DIR_OUTPUT;
  }
  UnicodeString WireName(int32_t handle) const override { return u"W" + IntToStrU(handle); }
  int AttachWire(TJIXRadioIfcDirection, const UnicodeString&, TJIXRadioIfcWireMode,
                 const UnicodeString&, const UnicodeString&, int32_t& handle) override {
    // Handle 0 whatever is asked for; the tests here bind their lines to handles directly.
    handle = 0;
    return 0;
  }

 private:
  std::vector<std::string>& f_Journal;
};

class RadioIfcTest : public ::testing::Test {
 protected:
  RadioIfcTest() : dev(journal) {
    dev.OnError = [this](const UnicodeString& t) { errors.push_back(t); };
    dev.OnLog = [this](const UnicodeString& t) { logs.push_back(t); };
  }
  // Opens, then fails the device at `at` through a failing open.
  void FailAt(TTickMs at) {
    // Stays at 7 afterwards, so a test that wants the reopen to succeed must set it back to 0.
    dev.OpenResult = 7;
    dev.OpenDevice(at);
    ASSERT_EQ(dev.State(), JIX_IFC_STATE_FAILED);
    journal.clear();
  }
  std::vector<std::string> journal;
  std::vector<UnicodeString> errors;
  std::vector<UnicodeString> logs;
  // Declared last, so it is destroyed first: its destructor may still write "close" to the journal
  // and report to the lists above.
  TScriptedIfc dev;
};

TEST_F(RadioIfcTest, ClosedDeviceOpensAtOnceOnFirstUse) {
  EXPECT_EQ(dev.State(), JIX_IFC_STATE_CLOSED);
  // IsUsable is more than a query: on a closed device it performs the open and returns whether
  // that worked.
  EXPECT_TRUE(dev.IsUsable(5));
  EXPECT_EQ(journal, (std::vector<std::string>{"open"}));
  // A device closed by CloseDevice is also opened at once again.
  dev.CloseDevice();
  EXPECT_EQ(dev.State(), JIX_IFC_STATE_CLOSED);
  EXPECT_TRUE(dev.IsUsable(6));
  // The "reopened" message belongs to recovery from a failure; opening again after CloseDevice
  // does not produce it.
  EXPECT_TRUE(logs.empty());
}

TEST_F(RadioIfcTest, OpenFailureIsReportedAndLeavesDeviceFailed) {
  FailAt(100);
  EXPECT_EQ(dev.LastOpenError(), 7);
  EXPECT_EQ(dev.FailureTime(), 100u);
  ASSERT_EQ(errors.size(), 1u);
  // Put together from the operation, the device key and ErrorText of the returned code.
  EXPECT_EQ(errors[0], u"OPEN DEVICE: key: err7");
}

TEST_F(RadioIfcTest, OpenFailureWithoutOnErrorRaises) {
  dev.OnError = nullptr;
  dev.OpenResult = 3;
  try {
    dev.OpenDevice(0);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"OPEN DEVICE: key: err3");
  }
  // The failed state must be set before the exception leaves OpenDevice, or the device would not
  // know that it has to wait.
  EXPECT_EQ(dev.State(), JIX_IFC_STATE_FAILED);
}

TEST_F(RadioIfcTest, ReopenWaitsThreeSecondsAlsoAcrossTheWrap) {
  struct Case {
    TTickMs failedAt;
    TTickMs now;
    bool reopened;
  } cases[] = {
      {1000, 3999, false},       // 2999 ms
      {1000, 4000, true},        // 3000 ms
      {0xFFFFF000u, 2999u - 0x1000u, false},  // 2999 ms across 2^32
      {0xFFFFF000u, 3000u - 0x1000u, true},   // 3000 ms across 2^32
      {0xFFFFFFFFu, 2999, true},            // 3000 ms across 2^32
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failedAt);
    TScriptedIfc d(journal);
    // Needed although it does nothing: without a handler the failing open below would raise.
    d.OnError = [](const UnicodeString&) {};
    d.OpenResult = 1;
    d.OpenDevice(c.failedAt);
    d.OpenResult = 0;
    journal.clear();
    // Elapsed time is an unsigned 32-bit difference. In the last case 2999 - 0xFFFFFFFF wraps to
    // 3000, so the reopen is due although now is the smaller number.
    EXPECT_EQ(d.IsUsable(c.now), c.reopened);
    EXPECT_EQ(journal.empty(), !c.reopened);
  }
}

TEST_F(RadioIfcTest, FailedReopenRestartsTheWaitAndReportsAgain) {
  FailAt(0);
  // 3000 ms have passed since the failure at 0, so an open is tried. It fails with the same 7, and
  // the wait starts again from 3000.
  EXPECT_FALSE(dev.IsUsable(3000));  // still failing
  EXPECT_EQ(dev.FailureTime(), 3000u);
  EXPECT_EQ(errors.size(), 2u);
  journal.clear();
  dev.OpenResult = 0;
  // 5999 - 3000 is 2999 ms, one short, so the device is not touched.
  EXPECT_FALSE(dev.IsUsable(5999));
  EXPECT_TRUE(journal.empty());
  EXPECT_TRUE(dev.IsUsable(6000));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], u"Device is successfully reopened: key");
}

TEST_F(RadioIfcTest, ReopenDrivesSetOutputsInBindOrderOnly) {
  std::vector<std::pair<int, int>> changes;
  // Constructing a line binds it to the device. The order is therefore handle 1 before handle 0,
  // in spite of the variable names.
  TJIXRadioIfcLine second(JIX_WIRE_LIGHT, &dev, 1);
  TJIXRadioIfcLine first(JIX_WIRE_PTT, &dev, 0);
  // Shares handle 0 with the line above. If a line without a stored value were driven on reopen,
  // an extra "set0" entry would give it away.
  TJIXRadioIfcLine never(JIX_WIRE_STATIC, &dev, 0);  // never set
  TJIXRadioIfcLine input(JIX_WIRE_COS, &dev, 2);
  for (TJIXRadioIfcLine* l : {&second, &first, &never, &input})
    l->OnChange = [&changes](uint8_t w, uint8_t v) { changes.emplace_back(w, v); };
  FailAt(10);
  // Writes while failed are remembered, not written.
  EXPECT_EQ(first.SetValue(1, 20), 0);
  // The result is 0 although nothing reached the device, so a caller does not learn from it that
  // the output is still pending.
  EXPECT_EQ(second.SetValue(0, 20), 0);
  uint8_t v = 9;
  EXPECT_EQ(input.GetValue(0, v, 20), 0);
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(journal.empty());
  dev.OpenResult = 0;
  EXPECT_TRUE(dev.IsUsable(3010));
  EXPECT_EQ(journal, (std::vector<std::string>{"open", "set1=0", "set0=1"}));
  // LIGHT before PTT is the reverse of the two SetValue calls, so these notices come from the
  // reopen and not from the writes while failed.
  EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{JIX_WIRE_LIGHT, 0}, {JIX_WIRE_PTT, 1}}));
}

TEST_F(RadioIfcTest, WriteErrorFailsTheWholeDevice) {
  TJIXRadioIfcLine ptt(JIX_WIRE_PTT, &dev, 0);
  TJIXRadioIfcLine cos(JIX_WIRE_COS, &dev, 2);
  dev.WireResult = 4;
  // The device was never opened explicitly: SetValue opens it first, and then the write fails with
  // 4, which is passed back.
  EXPECT_EQ(ptt.SetValue(1, 50), 4);
  EXPECT_EQ(dev.State(), JIX_IFC_STATE_FAILED);
  EXPECT_EQ(dev.FailureTime(), 50u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], u"Setting value for wire W0: err4");
  // The other line on the device reads 0 without touching it until reopen.
  journal.clear();
  dev.WireResult = 0;
  dev.InputValue = 1;
  uint8_t v = 9;
  EXPECT_EQ(cos.GetValue(0, v, 100), 0);
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(cos.GetDeviceError(100), 0);  // LastOpenError of the last open
  // 3050 - 50 is 3000 ms, so this read triggers the reopen. 77 is a level that is only handed
  // through to GetWire.
  EXPECT_EQ(cos.GetValue(77, v, 3050), 0);
  EXPECT_EQ(v, 1);
  // Reopened: PTT's remembered 1 driven again, then the read with the level.
  EXPECT_EQ(journal, (std::vector<std::string>{"open", "set0=1", "get2@77"}));
}

TEST_F(RadioIfcTest, ReadErrorIsReportedWithTheWireName) {
  TJIXRadioIfcLine cos(JIX_WIRE_COS, &dev, 2);
  dev.WireResult = 6;
  dev.InputValue = 1;
  uint8_t v = 9;
  EXPECT_EQ(cos.GetValue(0, v, 1), 6);
  // The device delivered 1 together with the error, yet the caller gets 0.
  EXPECT_EQ(v, 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], u"Getting value for wire W2: err6");
  EXPECT_EQ(dev.State(), JIX_IFC_STATE_FAILED);
}

TEST_F(RadioIfcTest, ReadErrorWithoutOnErrorRaisesAfterMarkingFailed) {
  dev.OnError = nullptr;
  TJIXRadioIfcLine cos(JIX_WIRE_COS, &dev, 2);
  dev.WireResult = 6;
  uint8_t v = 0;
  EXPECT_THROW((void)cos.GetValue(0, v, 1), Exception);
  EXPECT_EQ(dev.State(), JIX_IFC_STATE_FAILED);
}

TEST_F(RadioIfcTest, GetDeviceErrorGivesLastOpenErrorWhileFailed) {
  TJIXRadioIfcLine ptt(JIX_WIRE_PTT, &dev, 0);
  dev.OpenResult = 13;
  // Asking for the error opens the closed device, which fails at 0. At 2999 the stored 13 is
  // repeated, and at 3000 a new open succeeds and gives 0.
  EXPECT_EQ(ptt.GetDeviceError(0), 13);
  EXPECT_EQ(ptt.GetDeviceError(2999), 13);
  dev.OpenResult = 0;
  EXPECT_EQ(ptt.GetDeviceError(3000), 0);
  EXPECT_TRUE(ptt.IsDeviceOpen());
}

TEST_F(RadioIfcTest, RemovingTheLastLineClosesTheDevice) {
  auto a = std::make_unique<TJIXRadioIfcLine>(JIX_WIRE_PTT, &dev, 0);
  auto b = std::make_unique<TJIXRadioIfcLine>(JIX_WIRE_LIGHT, &dev, 1);
  dev.AddLine(a.get());  // already bound: not added twice
  dev.AddLine(nullptr);
  // Neither the repeated line nor the null pointer was added, so one removal per line is enough to
  // empty the list.
  EXPECT_EQ(dev.Lines().size(), 2u);
  dev.OpenDevice(0);
  // Destroying a line unbinds it. The device stays open as long as another line is bound.
  a.reset();
  EXPECT_TRUE(dev.IsOpen());
  journal.clear();
  b.reset();
  EXPECT_EQ(dev.State(), JIX_IFC_STATE_CLOSED);
  EXPECT_EQ(journal, (std::vector<std::string>{"close"}));
}

TEST_F(RadioIfcTest, CheckFailureIsReportedMarksFailedAndReopensLater) {
  dev.OpenDevice(0);
  dev.CheckResult = 5;
  journal.clear();
  dev.CheckDevice(1000);
  EXPECT_EQ(dev.State(), JIX_IFC_STATE_FAILED);
  ASSERT_EQ(errors.size(), 1u);
  // A failed probe is reported with the bare error text, without the device key or a wire name.
  EXPECT_EQ(errors[0], u"err5");
  // The device is closed as part of the failure, so the later reopen starts from a closed one.
  EXPECT_EQ(journal, (std::vector<std::string>{"close"}));
  dev.CheckResult = 0;
  // 2999 ms after the failure at 1000. CheckDevice keeps to the same wait as IsUsable.
  dev.CheckDevice(3999);
  EXPECT_EQ(dev.State(), JIX_IFC_STATE_FAILED);
  dev.CheckDevice(4000);
  EXPECT_TRUE(dev.IsOpen());
}

TEST_F(RadioIfcTest, DestroyedDeviceLeavesItsLinesWithoutDevice) {
  auto d = std::make_unique<TScriptedIfc>(journal);
  TJIXRadioIfcLine line(JIX_WIRE_PTT, d.get(), 0);
  d->OpenDevice(0);
  d.reset();
  EXPECT_EQ(journal.back(), "close");
  // The device must detach its lines when it goes, or this line would keep a dangling pointer.
  // Calls on a detached line then do nothing and return neutral values.
  EXPECT_FALSE(line.HasDevice());
  EXPECT_EQ(line.SetValue(1, 0), 0);
  EXPECT_EQ(line.GetDeviceKind(), JIX_IFC_KIND_NONE);
  EXPECT_EQ(line.GetDeviceName(), u"");
}

TEST(RadioIfcWireErrorText, TableAndUnknownCode) {
  EXPECT_EQ(TJIXRadioIfc::WireErrorText(0), u"ok");
  EXPECT_EQ(TJIXRadioIfc::WireErrorText(1), u"not implemented");
  EXPECT_EQ(TJIXRadioIfc::WireErrorText(2), u"wire not found on device");
  EXPECT_EQ(TJIXRadioIfc::WireErrorText(3), u"wire already used");
  EXPECT_EQ(TJIXRadioIfc::WireErrorText(4), u"invalid access to wire");
  try {
    (void)TJIXRadioIfc::WireErrorText(5);
    // Code 5 is the first one past the table; it raises and does not return a placeholder text.
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"unknown error code");
  }
}

}  // namespace
