// Device specifications, the factory and the pool: parsing every kind, wire
// and mode, every error text, and sharing of devices between wires.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <typeinfo>
#include <vector>

#include "foundation/nuv_fileutils.h"

#include "radio/nuv_jix_ifc_com.h"
#include "radio/nuv_jix_ifc_file.h"
#include "radio/nuv_jix_ifc_gpio.h"
#include "radio/nuv_jix_ifc_pool.h"
#include "radio/nuv_jix_ifc_vox.h"
#include "radio/nuv_serial_lines.h"
#include "support/jix_state_files_support.h"

namespace {

std::string U8(const UnicodeString& s) { return nuv_detail::Utf16ToUtf8ForMessage(s); }

// Fields are split at colons. Kind, device, wire and mode lose surrounding blanks, and the kind
// ignores case, while the two extras keep their blanks. An empty or blank mode means NORMAL, and a
// numeric mode is INVERTED for anything but 0, so 5 and -1 both invert. In "COM:/dev/x:DTR:N: e1 :
// e2 :seventh" the extras come out as " e1 " and " e2 ", and the seventh field is dropped without
// an error.
TEST(RadioIfcSpec, ValidSpecifications) {
  struct Case {
    const char16_t* spec;
    uint8_t kind;
    const char16_t* device;
    const char16_t* wire;
    TJIXRadioIfcWireMode mode;
    const char16_t* extra1;
    const char16_t* extra2;
  } cases[] = {
      {u"COM:", JIX_IFC_KIND_COM, u"", u"", JIX_IFC_MODE_NORMAL, u"", u""},
      {u"COM:/dev/ttyUSB0:RTS", JIX_IFC_KIND_COM, u"/dev/ttyUSB0", u"RTS", JIX_IFC_MODE_NORMAL, u"",
       u""},
      {u" com : /dev/ttyUSB0 : cts : INVERTED ", JIX_IFC_KIND_COM, u"/dev/ttyUSB0", u"cts",
       JIX_IFC_MODE_INVERTED, u"", u""},
      {u"COM:/dev/x:DTR:", JIX_IFC_KIND_COM, u"/dev/x", u"DTR", JIX_IFC_MODE_NORMAL, u"", u""},
      {u"COM:/dev/x:DTR:  ", JIX_IFC_KIND_COM, u"/dev/x", u"DTR", JIX_IFC_MODE_NORMAL, u"", u""},
      {u"COM:/dev/x:DTR:inv", JIX_IFC_KIND_COM, u"/dev/x", u"DTR", JIX_IFC_MODE_INVERTED, u"", u""},
      {u"COM:/dev/x:DTR:I", JIX_IFC_KIND_COM, u"/dev/x", u"DTR", JIX_IFC_MODE_INVERTED, u"", u""},
      {u"COM:/dev/x:DTR:Norm", JIX_IFC_KIND_COM, u"/dev/x", u"DTR", JIX_IFC_MODE_NORMAL, u"", u""},
      {u"COM:/dev/x:DTR:5", JIX_IFC_KIND_COM, u"/dev/x", u"DTR", JIX_IFC_MODE_INVERTED, u"", u""},
      {u"COM:/dev/x:DTR:-1", JIX_IFC_KIND_COM, u"/dev/x", u"DTR", JIX_IFC_MODE_INVERTED, u"", u""},
      {u"COM:/dev/x:DTR:0", JIX_IFC_KIND_COM, u"/dev/x", u"DTR", JIX_IFC_MODE_NORMAL, u"", u""},
      {u"COM:/dev/x:DTR:N: e1 : e2 :seventh", JIX_IFC_KIND_COM, u"/dev/x", u"DTR",
       JIX_IFC_MODE_NORMAL, u" e1 ", u" e2 "},
      {u"VOX:250", JIX_IFC_KIND_VOX, u"250", u"", JIX_IFC_MODE_NORMAL, u"", u""},
      {u"vox: 250 ", JIX_IFC_KIND_VOX, u"250", u"", JIX_IFC_MODE_NORMAL, u"", u""},
      {u"FILE:/run/jix/ptt::INVERTED", JIX_IFC_KIND_FILE, u"/run/jix/ptt", u"",
       JIX_IFC_MODE_INVERTED, u"", u""},
      {u" gpio :2:gpio2", JIX_IFC_KIND_GPIO, u"2", u"gpio2", JIX_IFC_MODE_NORMAL, u"", u""},
      {u"GPIO::gpio2:1", JIX_IFC_KIND_GPIO, u"", u"gpio2", JIX_IFC_MODE_INVERTED, u"", u""},
  };
  for (const Case& c : cases) {
    // All rows share the same check lines, so the trace is what tells which specification failed.
    SCOPED_TRACE(U8(c.spec));
    const TJIXWireSpec s = ParseWireSpec(c.spec);
    EXPECT_EQ(s.Kind, c.kind);
    EXPECT_EQ(s.DeviceName, c.device);
    // The parser keeps the case of the wire as typed: " cts " becomes "cts", not "CTS". Matching
    // it to a wire of the device happens later, when the line is attached.
    EXPECT_EQ(s.WireName, c.wire);
    EXPECT_EQ(s.Mode, c.mode);
    EXPECT_EQ(s.Extra1, c.extra1);
    EXPECT_EQ(s.Extra2, c.extra2);
  }
}

// The quoted part differs by error. Without a colon the whole text is quoted, blanks included, as
// for "  GPIO  ", whereas a bad type or mode is quoted trimmed, as "X" for " X ". Short modes are
// a fixed set and not prefixes: "inv" is accepted in the valid table, but "INVERT" is refused
// here.
TEST(RadioIfcSpec, InvalidSpecificationsAndTheirTexts) {
  struct Case {
    const char16_t* spec;
    const char* message;
  } cases[] = {
      {u"", "Invalid radio interface configuration: \"\""},
      {u"COM", "Invalid radio interface configuration: \"COM\""},
      {u"  GPIO  ", "Invalid radio interface configuration: \"  GPIO  \""},
      {u"USB:/dev/x", "Invalid radio interface type: \"USB\""},
      {u" unknown :x", "Invalid radio interface type: \"unknown\""},
      {u":x", "Invalid radio interface type: \"\""},
      {u"COM:/dev/x:RTS: X ", "Invalid wire mode: \"X\""},
      {u"COM:/dev/x:RTS:INVERT", "Invalid wire mode: \"INVERT\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.spec));
    try {
      (void)ParseWireSpec(c.spec);
      // Reached only when the parser accepted the text. ADD_FAILURE records this and lets the
      // remaining rows run, where FAIL would leave the test.
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The device path does not exist, yet each creation succeeds and leaves the device CLOSED. A
// factory that opened the device would show up here as an error or another state.
TEST(RadioIfcFactory, CreatesEachKindWithoutTouchingHardware) {
  struct Case {
    uint8_t kind;
    const char16_t* typeName;
    const std::type_info& type;
  } cases[] = {
      {JIX_IFC_KIND_COM, u"COM", typeid(TJIXRadioIfcCom)},
      {JIX_IFC_KIND_VOX, u"VOX", typeid(TJIXRadioIfcVOX)},
      {JIX_IFC_KIND_FILE, u"FILE", typeid(TJIXRadioIfcFILE)},
      {JIX_IFC_KIND_GPIO, u"GPIO", typeid(TJIXRadioIfcGPIO)},
  };
  for (const Case& c : cases) {
    // Name and key are given different values so that swapping the two arguments would be noticed.
    std::unique_ptr<TJIXRadioIfc> dev = CreateRadioIfc(c.kind, u"/no/such/dev", u"key");
    // Must stop the test on null, because the typeid of a dereferenced null pointer throws
    // std::bad_typeid.
    ASSERT_TRUE(dev);
    // Dereferencing makes typeid report the dynamic class of the object, not the TJIXRadioIfc
    // base.
    EXPECT_EQ(typeid(*dev), c.type);
    EXPECT_EQ(dev->Kind(), c.kind);
    EXPECT_EQ(dev->TypeName(), c.typeName);
    EXPECT_EQ(dev->DeviceName(), u"/no/such/dev");
    EXPECT_EQ(dev->DeviceKey(), u"key");
    EXPECT_EQ(dev->State(), JIX_IFC_STATE_CLOSED);
  }
  // Codes just below, just above and far beyond the four kinds. They share one text, which names
  // the type UNKNOWN and not the number.
  for (uint8_t kind : {uint8_t{0}, uint8_t{5}, uint8_t{255}}) {
    try {
      (void)CreateRadioIfc(kind, u"x", u"x");
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Radio interface type \"UNKNOWN\" is not implemented");
    }
  }
}

// One meaning for the codes of every kind: a failed operation returns the
// system error number behind it, and the device's ErrorText of that number
// is the kind's own text.
TEST(RadioIfcFactory, FailedOpenGivesTheErrorNumberOfEveryKind) {
  jix_test::TTempDir dir;
  // The scheme is process-wide, and the expected GPIO text names the "direction" file, which
  // belongs to LINUX. A SUNXI selection left by another test would change that text.
  GPIO_SelectScheme(TGPIOScheme::LINUX);
  TJIXRadioEnvironment env;
  env.Gpio.BaseDir = dir.Path();  // an empty sysfs tree: no pin directory
  // The parent directory is missing too, so even creating the file must fail with ENOENT.
  const UnicodeString missing = AnsiToUnicodeRaw(dir.Path() + "/no-such-dir/x");
  const std::string enoent = U8(SysErrorText(ENOENT));
  struct Case {
    uint8_t kind;
    UnicodeString device;
    UnicodeString key;
    TJIXRadioIfcDirection direction;
    TJIXRadioIfcWireMode mode;
    std::string text;
  } cases[] = {
      {JIX_IFC_KIND_COM, u"/nonexistent/tty", u"/nonexistent/tty", JIX_IFC_DIR_OUTPUT,
       JIX_IFC_MODE_NORMAL, "Serial port error [2]: " + enoent},
      {JIX_IFC_KIND_VOX, u"-5", u"-5", JIX_IFC_DIR_INPUT, JIX_IFC_MODE_NORMAL, enoent},
      {JIX_IFC_KIND_FILE, missing, missing, JIX_IFC_DIR_OUTPUT, JIX_IFC_MODE_INVERTED,
       "error [2] of creating file \"" + U8(missing) + "\": " + enoent},
      {JIX_IFC_KIND_GPIO, u"", u"gpio9", JIX_IFC_DIR_INPUT, JIX_IFC_MODE_NORMAL,
       "error [2] of opening file \"" + dir.Path() + "/gpio9/direction\": " + enoent},
  };
  // Each row fails with ENOENT for its own reason: no such port, a negative threshold, a directory
  // that is not there, a pin that is not there. The code is the same in each row, and only the
  // text tells the kinds apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(RadioIfcKindName(c.kind)));
    std::unique_ptr<TJIXRadioIfc> dev = CreateRadioIfc(c.kind, c.device, c.key, env);
    int32_t handle = -1;
    // COM needs the name of a serial line. For the other kinds the key will do, which for GPIO is
    // the pin directory "gpio9".
    const UnicodeString wire = c.kind == JIX_IFC_KIND_COM ? u"RTS" : c.key;
    // The wire is attached before Open, so the device already knows its direction and mode when it
    // opens. Without a successful attach the open result would say nothing about the row.
    ASSERT_EQ(dev->AttachWire(c.direction, wire, c.mode, u"", u"", handle), JIX_WIRE_ERR_OK);
    const int code = dev->Open();
    EXPECT_EQ(code, ENOENT);
    EXPECT_EQ(U8(dev->ErrorText(code)), c.text);
  }
}

// ---------------------------------------------------------------------------

struct PoolTest : ::testing::Test {
  PoolTest() { fake.AddPort("/dev/fake0"); }
  // The destructor body runs before the members are destroyed. Freeing the devices here means that
  // closing them still finds a live fake port and a live errors vector. The vector is declared
  // after the pool and would otherwise be gone before it.
  ~PoolTest() override { pool.FreeAll(); }
  // The environment keeps only a pointer to the fake, so the fake has to outlive the pool and its
  // devices.
  static TJIXRadioEnvironment With(TFakeSerialLineOps& ops) {
    TJIXRadioEnvironment env;
    env.SerialLines = &ops;
    return env;
  }
  // Clears the text first, so that what a test finds in error belongs to this call and not to an
  // earlier refusal. A refused binding returns an empty pointer and fills error, and a malformed
  // specification throws.
  std::unique_ptr<TJIXRadioIfcLine> Attach(uint8_t wire, const UnicodeString& spec) {
    error.clear();
    return AttachRadioLine(wire, spec, pool, onLog, onError, error);
  }
  // Declared before the pool on purpose: members are built in this order and destroyed in reverse,
  // and the pool's initializer already takes the address of this object.
  TFakeSerialLineOps fake;
  // The devices the pool creates reach the fake ports through its environment.
  TJIXRadioIfcPool pool{With(fake)};
  std::vector<UnicodeString> errors;
  TJIXRadioIfc::TTextEvent onLog = [](const UnicodeString&) {};
  // Captures the fixture, so devices using this event must not report after the fixture is gone.
  TJIXRadioIfc::TTextEvent onError = [this](const UnicodeString& t) { errors.push_back(t); };
  UnicodeString error;
};

// Kind and wire are spelled in different cases, yet the three lines meet in one pooled device. The
// device is opened by the first write and not by attaching.
TEST_F(PoolTest, WiresOnOnePortShareOneDeviceAndOneOpen) {
  auto ptt = Attach(JIX_WIRE_PTT, u"COM:/dev/fake0:RTS");
  auto light = Attach(JIX_WIRE_LIGHT, u"com:/dev/fake0:dtr:inverted");
  auto cos = Attach(JIX_WIRE_COS, u"COM:/dev/fake0:CTS");
  ASSERT_TRUE(ptt && light && cos);
  EXPECT_EQ(pool.Count(), 1u);
  EXPECT_EQ(ptt->Device(), light->Device());
  EXPECT_EQ(pool.Find(JIX_IFC_KIND_COM, u"/dev/fake0"), ptt->Device());
  EXPECT_EQ(ptt->Device()->State(), JIX_IFC_STATE_CLOSED) << "binding does not open";
  // A handle identifies the wire on its device and does not follow the order of attaching: RTS
  // came first and has 8, DTR came second and has 7.
  EXPECT_EQ(ptt->Handle(), 8);
  EXPECT_EQ(light->Handle(), 7);
  EXPECT_TRUE(light->IsInverted());
  // The specification said "dtr"; once attached, the line reports the device's own spelling.
  EXPECT_EQ(light->GetWireName(), u"DTR");
  EXPECT_EQ(ptt->GetDeviceName(), u"/dev/fake0");
  EXPECT_EQ(ptt->GetDeviceKind(), JIX_IFC_KIND_COM);

  ASSERT_EQ(ptt->SetValue(1, 0), 0);
  ASSERT_EQ(light->SetValue(1, 0), 0);
  // Two lines were written, but the second write found the device open already.
  EXPECT_EQ(fake.OpenTotal("/dev/fake0"), 1);
  // Both lines were switched on. RTS is normal, so its bit is set; DTR is inverted, so on means a
  // cleared bit. The mask leaves out the other bits of the port.
  EXPECT_EQ(fake.Bits("/dev/fake0") & (JIX_TIOCM_RTS | JIX_TIOCM_DTR), JIX_TIOCM_RTS);

  // The same serial wire again is refused, and the device stays pooled.
  auto again = Attach(JIX_WIRE_STATIC, u"COM:/dev/fake0:rts");
  EXPECT_FALSE(again);
  // The text rebuilds the specification from its parsed parts: the wire keeps the case it was
  // typed in, and the mode is written out although it was omitted.
  EXPECT_EQ(error, u"WRITE: wire \"COM:/dev/fake0:rts:NORMAL\": wire already used");
  EXPECT_EQ(pool.Count(), 1u);
}

// Each row is well formed and fails only when the wire is attached. The prefix follows the use of
// the line, READ for COS and WRITE for the others. Empty parts keep their colons, so "VOX:250" is
// shown as "VOX:250::NORMAL" and "COM:" as "COM:::NORMAL".
TEST_F(PoolTest, RefusedBindingsAndTheirTexts) {
  struct Case {
    uint8_t wire;
    const char16_t* spec;
    const char16_t* error;
  } cases[] = {
      {JIX_WIRE_COS, u"COM:/dev/fake0:RTS:I", u"READ: wire \"COM:/dev/fake0:RTS:INVERTED\": invalid access to wire"},
      {JIX_WIRE_PTT, u"COM:/dev/fake0:CTS", u"WRITE: wire \"COM:/dev/fake0:CTS:NORMAL\": invalid access to wire"},
      {JIX_WIRE_LIGHT, u"COM:/dev/fake0:TXD", u"WRITE: wire \"COM:/dev/fake0:TXD:NORMAL\": wire not found on device"},
      {JIX_WIRE_PTT, u"VOX:250", u"WRITE: wire \"VOX:250::NORMAL\": invalid access to wire"},
      {JIX_WIRE_STATIC, u"COM:", u"WRITE: wire \"COM:::NORMAL\": wire not found on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.spec));
    EXPECT_FALSE(Attach(c.wire, c.spec));
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(PoolTest, SharingRulesOfTheOtherKinds) {
  // VOX: one device per threshold, any number of inputs.
  auto v1 = Attach(JIX_WIRE_COS, u"VOX:250");
  // The blank before 250 is trimmed before the key is formed, so both lines find the same device.
  auto v2 = Attach(JIX_WIRE_COS, u"VOX: 250");
  ASSERT_TRUE(v1 && v2);
  EXPECT_EQ(v1->Device(), v2->Device());
  // GPIO: keyed by the pin directory, not the export number.
  auto g1 = Attach(JIX_WIRE_PTT, u"GPIO:17:gpio17");
  // Leaves out the export number, yet still meets the device of g1, because the key is "gpio17". A
  // pin takes one wire, so this one is refused.
  auto g2 = Attach(JIX_WIRE_LIGHT, u"GPIO::gpio17");
  EXPECT_TRUE(g1);
  EXPECT_FALSE(g2);
  EXPECT_EQ(error, u"WRITE: wire \"GPIO::gpio17:NORMAL\": wire already used");
  EXPECT_EQ(pool.Find(JIX_IFC_KIND_GPIO, u"gpio17"), g1->Device());
  // The device keeps the export number of the binding that created it.
  EXPECT_EQ(g1->Device()->DeviceName(), u"17");
  // FILE: one wire per path; paths compare exactly.
  auto f1 = Attach(JIX_WIRE_PTT, u"FILE:/tmp/jix-A");
  // Differs from f1 only in the case of the last letter, and so gets a device of its own.
  auto f2 = Attach(JIX_WIRE_LIGHT, u"FILE:/tmp/jix-a");
  auto f3 = Attach(JIX_WIRE_STATIC, u"FILE:/tmp/jix-A");
  ASSERT_TRUE(f1 && f2);
  EXPECT_NE(f1->Device(), f2->Device());
  EXPECT_FALSE(f3);
  EXPECT_EQ(error, u"WRITE: wire \"FILE:/tmp/jix-A::NORMAL\": wire already used");
  // One VOX, one GPIO and two FILE devices. The refused g2 and f3 met existing devices and added
  // none.
  EXPECT_EQ(pool.Count(), 4u);
  // A key is the kind name, a bar and the device key, so equal device keys of two kinds do not
  // collide.
  EXPECT_EQ(TJIXRadioIfcPool::MakeKey(JIX_IFC_KIND_FILE, u"/tmp/jix-A"), u"FILE|/tmp/jix-A");
}

TEST_F(PoolTest, DevicesGetTheEventsOfTheirFirstBinding) {
  // This port was not added to the fake, so opening it will fail. Attaching succeeds all the same,
  // since it does not open.
  auto line = Attach(JIX_WIRE_PTT, u"COM:/dev/missing:RTS");
  ASSERT_TRUE(line);
  std::vector<UnicodeString> other;
  UnicodeString err;
  auto second = AttachRadioLine(JIX_WIRE_LIGHT, u"COM:/dev/missing:DTR", pool, nullptr,
                                [&](const UnicodeString& t) { other.push_back(t); }, err);
  ASSERT_TRUE(second);
  // The write returns 0 although the device cannot open, so a caller learns of the failure from
  // the error event and not from the result.
  EXPECT_EQ(second->SetValue(1, 0), 0);  // open fails: reported to the first events
  EXPECT_TRUE(other.empty());
  ASSERT_EQ(errors.size(), 1u);
  // Comparing rfind at position 0 with 0 tests for a prefix. The rest is the system's own error
  // text.
  EXPECT_EQ(U8(errors[0]).rfind("OPEN DEVICE: /dev/missing: Serial port error [2]: ", 0), 0u);
}

// A specification that cannot be parsed throws, unlike a refused binding, and it does so before a
// device enters the pool.
TEST_F(PoolTest, SpecificationErrorsGoToTheCaller) {
  EXPECT_THROW(Attach(JIX_WIRE_PTT, u"COM"), Exception);
  EXPECT_EQ(pool.Count(), 0u);
}

// The caller still owns the line after FreeAll, so the line has to lose its device pointer instead
// of keeping a dangling one. Freeing also closes the port and drops RTS, which the write had
// raised.
TEST_F(PoolTest, FreeAllLeavesLinesWithoutDevice) {
  auto line = Attach(JIX_WIRE_PTT, u"COM:/dev/fake0:RTS");
  ASSERT_TRUE(line);
  ASSERT_EQ(line->SetValue(1, 0), 0);
  EXPECT_EQ(pool.Devices().size(), 1u);
  pool.FreeAll();
  EXPECT_EQ(pool.Count(), 0u);
  EXPECT_FALSE(line->HasDevice());
  EXPECT_EQ(fake.OpenCount("/dev/fake0"), 0);
  EXPECT_EQ(fake.Bits("/dev/fake0") & JIX_TIOCM_RTS, 0u);
}

// A second device with the same kind and key is refused by an exception, and the first one stays
// in the pool.
TEST_F(PoolTest, AddRefusesATakenKey) {
  pool.Add(CreateRadioIfc(JIX_IFC_KIND_VOX, u"1", u"1"));
  EXPECT_THROW(pool.Add(CreateRadioIfc(JIX_IFC_KIND_VOX, u"1", u"1")), Exception);
  EXPECT_EQ(pool.Count(), 1u);
}

}  // namespace
