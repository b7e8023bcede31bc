// The COM kind: opening real ports (a missing path, /dev/null, a
// pseudo-terminal), and the modem-control bits through the fake serial lines.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "radio/nuv_jix_ifc_com.h"
#include "radio/nuv_jix_ifc_line.h"

namespace {

// Tests the serial port device on two levels. The first group opens real paths and looks at error
// numbers and descriptors; a pseudo-terminal serves as a port that opens but refuses modem-control
// requests. The second group uses fake serial lines, whose bits and failures the test controls, to
// follow RTS and DTR through open, write, close, failure and reopen. Times are passed in as plain
// millisecond numbers, so the three-second reopen wait costs no real time.
int OpenDescriptorCount() {
  // The result includes the "." and ".." entries and the descriptor that opendir itself holds.
  // Only the difference between two calls means something.
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

// Builds the expected message from the error number, so the tests do not depend on the system's
// wording.
UnicodeString SerialError(int code) {
  return u"Serial port error [" + IntToStrU(code) + u"]: " + SysErrorText(code);
}

// A pseudo-terminal pair; the device opens the slave by name.
struct TPty {
  // If openpty fails, the path stays empty, and the tests check for that before they use the pair.
  TPty() {
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    path = name;
  }
  ~TPty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  // Both ends stay open as long as the object lives, so the device can close the slave and later
  // open it again by name.
  int master = -1;
  int slave = -1;
  AnsiString path;
};

struct RealComTest : ::testing::Test {
  RealComTest() { Reset(u"/nonexistent/jix-serial"); }
  void Reset(const UnicodeString& path) {
    device = std::make_unique<TJIXRadioIfcCom>(path, path, &RealSerialLineOps());
    // A new device has no handler. Without one a failed open would raise and not add to errors.
    device->OnError = [this](const UnicodeString& t) { errors.push_back(t); };
  }
  std::unique_ptr<TJIXRadioIfcCom> device;
  std::vector<UnicodeString> errors;
};

TEST_F(RealComTest, MissingPathFailsWithErrorTwo) {
  device->OpenDevice(10);
  EXPECT_EQ(device->State(), JIX_IFC_STATE_FAILED);
  // ENOENT is 2 on Linux, the number in the test name.
  EXPECT_EQ(device->LastOpenError(), ENOENT);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], u"OPEN DEVICE: /nonexistent/jix-serial: " + SerialError(ENOENT));
}

TEST_F(RealComTest, NonTerminalFailsWithTwentyFiveAndClosesTheDescriptor) {
  Reset(u"/dev/null");
  // Counted after Reset, so that only the open attempt lies between the two counts.
  const int before = OpenDescriptorCount();
  device->OpenDevice(0);
  // /dev/null can be opened, but terminal requests on it fail with ENOTTY (25 on Linux). The
  // failure thus comes when a descriptor already exists, and it has to be closed again.
  EXPECT_EQ(device->LastOpenError(), ENOTTY);
  EXPECT_EQ(device->Fd(), -1);
  EXPECT_EQ(OpenDescriptorCount(), before);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], u"OPEN DEVICE: /dev/null: " + SerialError(ENOTTY));
}

TEST_F(RealComTest, PseudoTerminalOpensThenFailsModemRequestsAndReopensLater) {
  TPty pty;
  ASSERT_FALSE(pty.path.empty()) << "openpty failed: " << std::strerror(errno);
  Reset(SysCharsetToUnicode(pty.path));
  int32_t handle = -1;
  // Only an input is attached. An output would have to be set during the open, which a
  // pseudo-terminal refuses, as the next test shows.
  ASSERT_EQ(device->AttachWire(JIX_IFC_DIR_INPUT, u"cts", JIX_IFC_MODE_NORMAL, u"", u"", handle),
            0);
  TJIXRadioIfcLine cos(JIX_WIRE_COS, device.get(), handle);

  device->OpenDevice(100);
  ASSERT_TRUE(device->IsOpen()) << (errors.empty() ? "" : nuv_detail::Utf16ToUtf8ForMessage(errors[0]));
  EXPECT_GE(device->Fd(), 0);
  // A pseudo-terminal has no modem lines: the health probe fails.
  device->CheckDevice(200);
  EXPECT_EQ(device->State(), JIX_IFC_STATE_FAILED);
  EXPECT_EQ(device->Fd(), -1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], SerialError(ENOTTY));

  // 3199 - 200 is 2999 ms, still too early; the check at 3200 may reopen.
  device->CheckDevice(3199);
  EXPECT_EQ(device->State(), JIX_IFC_STATE_FAILED);
  device->CheckDevice(3200);
  EXPECT_TRUE(device->IsOpen());
  // A read goes the same way, with the wire name in the report.
  uint8_t value = 9;
  EXPECT_EQ(cos.GetValue(0, value, 3300), ENOTTY);
  EXPECT_EQ(value, 0);
  // The refused attempt at 3199 and the successful reopen added no report, so the read error is
  // the second one.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1], u"Getting value for wire CTS: " + SerialError(ENOTTY));
  EXPECT_EQ(device->State(), JIX_IFC_STATE_FAILED);
}

TEST_F(RealComTest, PortWhoseOutputsCannotBeSetDoesNotOpen) {
  TPty pty;
  ASSERT_FALSE(pty.path.empty());
  Reset(SysCharsetToUnicode(pty.path));
  int32_t handle = -1;
  ASSERT_EQ(
      device->AttachWire(JIX_IFC_DIR_OUTPUT, u"RTS", JIX_IFC_MODE_INVERTED, u"", u"", handle), 0);
  device->OpenDevice(0);
  // An output has to be made inactive while opening. The port refuses that request, so the whole
  // open fails and the descriptor is given back.
  EXPECT_EQ(device->LastOpenError(), ENOTTY);
  EXPECT_EQ(device->Fd(), -1);
}

// ---------------------------------------------------------------------------

constexpr const char* kPort = "/dev/fake-serial0";

struct FakeComTest : ::testing::Test {
  FakeComTest() {
    ops.AddPort(kPort);
    com.OnError = [this](const UnicodeString& t) { errors.push_back(t); };
  }
  int32_t Attach(TJIXRadioIfcDirection direction, const UnicodeString& name,
                 TJIXRadioIfcWireMode mode) {
    int32_t handle = -1;
    // EXPECT and not ASSERT, because the fatal form cannot be used in a function that returns a
    // value. A failed attach returns -1 when the handle is left unset.
    EXPECT_EQ(com.AttachWire(direction, name, mode, u"", u"", handle), 0) << "wire";
    return handle;
  }
  // Declared before the device that keeps a pointer to it, so it still exists when the device
  // closes in its destructor.
  TFakeSerialLineOps ops;
  TJIXRadioIfcCom com{u"/dev/fake-serial0", u"/dev/fake-serial0", &ops};
  std::vector<UnicodeString> errors;
};

TEST_F(FakeComTest, AttachRules) {
  // The rows run in order on one device and build on each other: the second RTS row is refused
  // because the first one took the wire.
  struct Case {
    TJIXRadioIfcDirection direction;
    const char16_t* name;
    int result;
    int32_t handle;
  } cases[] = {
      {JIX_IFC_DIR_OUTPUT, u"rts", JIX_WIRE_ERR_OK, 8},  // any case
      {JIX_IFC_DIR_OUTPUT, u"RTS", JIX_WIRE_ERR_ALREADY_USED, -1},
      {JIX_IFC_DIR_OUTPUT, u"Dtr", JIX_WIRE_ERR_OK, 7},
      {JIX_IFC_DIR_INPUT, u"LE", JIX_WIRE_ERR_INVALID_ACCESS, -1},
      {JIX_IFC_DIR_OUTPUT, u"CTS", JIX_WIRE_ERR_INVALID_ACCESS, -1},
      {JIX_IFC_DIR_INPUT, u"dcd", JIX_WIRE_ERR_OK, 3},
      {JIX_IFC_DIR_INPUT, u"TXD", JIX_WIRE_ERR_NOT_FOUND, -1},
      {JIX_IFC_DIR_INPUT, u" CTS", JIX_WIRE_ERR_NOT_FOUND, -1},  // not trimmed here
      {JIX_IFC_DIR_INPUT, u"", JIX_WIRE_ERR_NOT_FOUND, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(nuv_detail::Utf16ToUtf8ForMessage(c.name));
    int32_t handle = -1;
    EXPECT_EQ(com.AttachWire(c.direction, c.name, JIX_IFC_MODE_NORMAL, u"", u"", handle), c.result);
    // For a refused wire the handle reads -1; for an accepted one it is the row in the wire table,
    // such as 8 for RTS.
    EXPECT_EQ(handle, c.handle);
  }
  // A refused access does not use the wire up.
  EXPECT_FALSE(com.Used(2));
}

TEST_F(FakeComTest, EachWireUsesItsBitAndInversion) {
  // Indexed by table row and not sorted by bit: row 2 is CTS with 0x020, row 8 is RTS with 0x004.
  // The numbers check the table, so they must not be derived from it.
  const uint32_t bits[JIX_COM_WIRE_COUNT] = {0x008, 0x010, 0x020, 0x040, 0x080,
                                             0x100, 0x001, 0x002, 0x004};
  for (TJIXRadioIfcWireMode mode : {JIX_IFC_MODE_NORMAL, JIX_IFC_MODE_INVERTED}) {
    for (int32_t row = 0; row < JIX_COM_WIRE_COUNT; ++row) {
      SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " row " << row);
      TFakeSerialLineOps fake;
      fake.AddPort(kPort);
      TJIXRadioIfcCom dev(u"/dev/fake-serial0", u"k", &fake);
      const bool output = JIXComWireTable[static_cast<size_t>(row)].Writable;
      int32_t handle = -1;
      ASSERT_EQ(dev.AttachWire(output ? JIX_IFC_DIR_OUTPUT : JIX_IFC_DIR_INPUT,
                               JIXComWireTable[static_cast<size_t>(row)].Name, mode, u"", u"",
                               handle),
                0);
      EXPECT_EQ(handle, row);
      EXPECT_EQ(dev.Direction(handle), output ? JIX_IFC_DIR_OUTPUT : JIX_IFC_DIR_INPUT);
      EXPECT_EQ(dev.IsInverted(handle), mode == JIX_IFC_MODE_INVERTED);
      ASSERT_EQ(dev.Open(), 0);
      const bool inv = mode == JIX_IFC_MODE_INVERTED;
      if (output) {
        ASSERT_EQ(dev.SetWire(handle, 1), 0);
        // A normal output raises its bit for 1, an inverted one clears it; writing 0 does the
        // opposite.
        EXPECT_EQ((fake.Bits(kPort) & bits[row]) != 0, !inv);
        ASSERT_EQ(dev.SetWire(handle, 0), 0);
        EXPECT_EQ((fake.Bits(kPort) & bits[row]) != 0, inv);
      } else {
        uint8_t value = 9;
        // 0x1FF covers the nine bits. First only the tested bit is set, then all but that one, so
        // a read that looked at another bit would fail in one of the two rounds.
        fake.SetBits(kPort, 0x1FF, false);
        fake.SetBits(kPort, bits[row], true);
        ASSERT_EQ(dev.GetWire(handle, 0, value), 0);
        EXPECT_EQ(value, inv ? 0 : 1);
        fake.SetBits(kPort, 0x1FF, true);
        fake.SetBits(kPort, bits[row], false);
        ASSERT_EQ(dev.GetWire(handle, 0, value), 0);
        EXPECT_EQ(value, inv ? 1 : 0);
      }
    }
  }
}

TEST_F(FakeComTest, WritesKeepTheOtherBits) {
  const int32_t rts = Attach(JIX_IFC_DIR_OUTPUT, u"RTS", JIX_IFC_MODE_NORMAL);
  const int32_t dtr = Attach(JIX_IFC_DIR_OUTPUT, u"DTR", JIX_IFC_MODE_NORMAL);
  ASSERT_EQ(com.Open(), 0);
  ASSERT_EQ(com.SetWire(dtr, 1), 0);
  ASSERT_EQ(com.SetWire(rts, 1), 0);
  // 0x006 is DTR (0x002) plus RTS (0x004). The mask also includes LE (0x001), which has to stay
  // clear.
  EXPECT_EQ(ops.Bits(kPort) & 0x007u, 0x006u);
  ASSERT_EQ(com.SetWire(dtr, 0), 0);
  EXPECT_EQ(ops.Bits(kPort) & 0x007u, 0x004u);
}

// After open, after close and after a failure every bound output reads
// inactive; HUPCL is set only while dropping DTR/RTS is harmless.
TEST_F(FakeComTest, OutputsAreInactiveAfterOpenCloseAndFailure) {
  // All four combinations are run, because each output has its own idle level while the hang-up
  // setting depends on both together.
  struct Case {
    bool rtsInverted;
    bool dtrInverted;
  } cases[] = {{false, false}, {true, true}, {false, true}, {true, false}};
  const auto mode = [](bool inverted) {
    return inverted ? JIX_IFC_MODE_INVERTED : JIX_IFC_MODE_NORMAL;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rtsInverted << c.dtrInverted);
    TFakeSerialLineOps fake;
    fake.AddPort(kPort);
    TJIXRadioIfcCom dev(u"/dev/fake-serial0", u"k", &fake);
    // The failing probe further down would raise if there were no handler.
    dev.OnError = [](const UnicodeString&) {};
    int32_t rts = -1, dtr = -1, cts = -1;
    ASSERT_EQ(dev.AttachWire(JIX_IFC_DIR_OUTPUT, u"RTS", mode(c.rtsInverted), u"", u"", rts), 0);
    ASSERT_EQ(dev.AttachWire(JIX_IFC_DIR_OUTPUT, u"DTR", mode(c.dtrInverted), u"", u"", dtr), 0);
    ASSERT_EQ(dev.AttachWire(JIX_IFC_DIR_INPUT, u"CTS", JIX_IFC_MODE_NORMAL, u"", u"", cts), 0);
    // An inverted output is inactive when its line is raised. With only RTS inverted, for
    // instance, the idle pattern is RTS set and DTR clear.
    const uint32_t inactive =
        (c.rtsInverted ? JIX_TIOCM_RTS : 0u) | (c.dtrInverted ? JIX_TIOCM_DTR : 0u);
    auto outputs = [&] { return fake.Bits(kPort) & (JIX_TIOCM_RTS | JIX_TIOCM_DTR); };
    // Writes go through lines because a line remembers its value, which the reopen at the end
    // depends on.
    TJIXRadioIfcLine ptt(JIX_WIRE_PTT, &dev, rts);
    TJIXRadioIfcLine light(JIX_WIRE_LIGHT, &dev, dtr);

    dev.OpenDevice(0);  // the port raises DTR and RTS on open
    ASSERT_TRUE(dev.IsOpen());
    EXPECT_EQ(outputs(), inactive) << "after open";
    // Hang-up on close drops both lines, which would activate an inverted output. One inverted
    // output is enough to turn it off.
    EXPECT_EQ(fake.HangUpOnClose(kPort), !c.rtsInverted && !c.dtrInverted);

    ASSERT_EQ(ptt.SetValue(1, 0), 0);
    ASSERT_EQ(light.SetValue(1, 0), 0);
    // Flipping both bits of the idle pattern gives the active one, whatever the inversion.
    EXPECT_EQ(outputs(), inactive ^ (JIX_TIOCM_RTS | JIX_TIOCM_DTR));
    dev.CloseDevice();
    EXPECT_EQ(outputs(), inactive) << "after close";
    EXPECT_EQ(fake.OpenCount(kPort), 0);

    // The device was closed on purpose and has not failed, so it opens at once without the wait.
    ASSERT_TRUE(dev.IsUsable(10));
    ASSERT_EQ(ptt.SetValue(1, 10), 0);
    // Only one request fails: the probe. The following requests work again, so the outputs can
    // still be set inactive before the port is closed.
    fake.FailNextRequests(kPort, 1, EIO);  // the health probe fails once
    dev.CheckDevice(20);
    EXPECT_EQ(dev.State(), JIX_IFC_STATE_FAILED);
    EXPECT_EQ(outputs(), inactive) << "after failure";

    // Reopened: the remembered PTT value is driven again.
    dev.CheckDevice(3020);
    // 3020 - 20 is 3000 ms, so the check was allowed to reopen the port.
    ASSERT_TRUE(dev.IsOpen());
    // PTT was last set to 1, which means RTS raised on a normal wire and dropped on an inverted
    // one.
    EXPECT_EQ((fake.Bits(kPort) & JIX_TIOCM_RTS) != 0, !c.rtsInverted);
  }
}

TEST_F(FakeComTest, OutputBoundOnAnOpenPortStartsInactive) {
  Attach(JIX_IFC_DIR_INPUT, u"CTS", JIX_IFC_MODE_NORMAL);
  ASSERT_EQ(com.Open(), 0);
  EXPECT_TRUE(ops.HangUpOnClose(kPort));
  // Attaching to a port that is already open must act at once: RTS is raised to its idle level and
  // hang-up is turned off. Left until the next open, the inverted output would be active.
  const int32_t rts = Attach(JIX_IFC_DIR_OUTPUT, u"RTS", JIX_IFC_MODE_INVERTED);
  EXPECT_NE(ops.Bits(kPort) & JIX_TIOCM_RTS, 0u);
  EXPECT_FALSE(ops.HangUpOnClose(kPort));
  EXPECT_EQ(rts, 8);
}

TEST_F(FakeComTest, UnpluggedAdapterFailsAndComesBack) {
  const int32_t cts = Attach(JIX_IFC_DIR_INPUT, u"CTS", JIX_IFC_MODE_NORMAL);
  TJIXRadioIfcLine cos(JIX_WIRE_COS, &com, cts);
  ASSERT_TRUE(com.IsUsable(0));
  // From here on requests on the open port give EIO, while a new open gives ENOENT because the
  // path is gone.
  ops.RemovePort(kPort);
  com.CheckDevice(100);
  EXPECT_EQ(com.State(), JIX_IFC_STATE_FAILED);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], SerialError(EIO));
  com.CheckDevice(3100);  // still unplugged: the open fails
  EXPECT_EQ(com.LastOpenError(), ENOENT);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1], u"OPEN DEVICE: /dev/fake-serial0: " + SerialError(ENOENT));
  // The port returns with CTS raised, so the read after the reopen has to give 1.
  ops.AddPort(kPort, JIX_TIOCM_CTS);
  // The failed attempt at 3100 restarted the wait, so 6100 is the first time at which another open
  // is tried.
  com.CheckDevice(6100);
  ASSERT_TRUE(com.IsOpen());
  uint8_t value = 0;
  EXPECT_EQ(cos.GetValue(0, value, 6200), 0);
  EXPECT_EQ(value, 1);
  // Counts the first open and the last one; the failed attempt in between is not included.
  EXPECT_EQ(ops.OpenTotal(kPort), 2);
}

TEST_F(FakeComTest, ErrorTextAndWireLists) {
  EXPECT_EQ(com.ErrorText(0), u"");
  EXPECT_EQ(com.ErrorText(ENOENT), SerialError(ENOENT));
  const TJIXIfcWires wires = com.GetConfigWires();
  ASSERT_EQ(wires.size(), 9u);
  const char16_t* names[] = {u"ST", u"SR", u"CTS", u"DCD", u"RING", u"DSR", u"LE", u"DTR", u"RTS"};
  for (size_t i = 0; i < wires.size(); ++i) {
    EXPECT_EQ(wires[i].Name, names[i]);
    // The first six rows are inputs, the last three outputs.
    EXPECT_EQ(wires[i].Access, i < 6 ? JIX_IFC_ACCESS_READ : JIX_IFC_ACCESS_WRITE);
  }
  EXPECT_EQ(com.GetDeviceWires(), wires);
  EXPECT_EQ(com.WireName(4), u"RING");
  // 9 is one past the last row and gives an empty name.
  EXPECT_EQ(com.WireName(9), u"");
}

TEST_F(FakeComTest, DestroyingAnOpenDeviceLeavesOutputsInactive) {
  {
    TJIXRadioIfcCom dev(u"/dev/fake-serial0", u"k", &ops);
    int32_t rts = -1;
    ASSERT_EQ(dev.AttachWire(JIX_IFC_DIR_OUTPUT, u"RTS", JIX_IFC_MODE_INVERTED, u"", u"", rts), 0);
    // The fixture's own device stays closed throughout, so the open count checked at the end
    // belongs to this device alone.
    ASSERT_TRUE(dev.IsUsable(0));
    ASSERT_EQ(dev.SetWire(rts, 1), 0);
    // The wire is inverted, so the active value 1 clears the bit.
    EXPECT_EQ(ops.Bits(kPort) & JIX_TIOCM_RTS, 0u);
  }
  EXPECT_EQ(ops.OpenCount(kPort), 0);
  // Read after the device is gone: its destructor put RTS back to the raised idle level as well as
  // closing the port.
  EXPECT_NE(ops.Bits(kPort) & JIX_TIOCM_RTS, 0u);
}

}  // namespace
