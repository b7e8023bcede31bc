// The FILE kind on real temporary files: inputs and outputs in both modes,
// file errors, and the inactive state after open and close.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "radio/nuv_jix_ifc_file.h"
#include "radio/nuv_jix_ifc_line.h"
#include "support/jix_state_files_support.h"

namespace {

// Runs the file-backed radio device against real paths in a temporary directory and compares what
// is on disk with the values, return codes and error texts it gives. A wire's value is carried by
// whether the file exists: present is 1 in NORMAL mode and 0 in INVERTED mode. Most tests get a
// device with wire 0 bound from the fixture, then work through a line object or the device's own
// calls. Reported errors gather in one list shared by the devices of a test.
struct FileIfcTest : ::testing::Test {
  bool Exists(const std::string& name) const {
    // lstat does not follow links, so a dangling symbolic link counts as existing too.
    struct stat st{};
    return ::lstat(Path(name).c_str(), &st) == 0;
  }
  void Touch(const std::string& name) const {
    FILE* f = std::fopen(Path(name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  UnicodeString PathU(const std::string& name) const { return Utf8ToUnicode(Path(name)); }
  // A device with one bound wire; errors collected.
  std::unique_ptr<TJIXRadioIfcFILE> Make(const std::string& name, TJIXRadioIfcDirection direction,
                                         TJIXRadioIfcWireMode mode) {
    auto dev = std::make_unique<TJIXRadioIfcFILE>(PathU(name), PathU(name));
    // The callback captures the fixture, so a device must be gone before the fixture is; the tests
    // keep theirs as locals.
    dev->OnError = [this](const UnicodeString& t) { errors.push_back(t); };
    int32_t handle = -1;
    // EXPECT rather than ASSERT, because ASSERT can only return from a void function.
    EXPECT_EQ(dev->AttachWire(direction, u"ignored", mode, u"", u"", handle), 0);
    EXPECT_EQ(handle, 0);
    return dev;
  }
  jix_test::TTempDir tmp;
  // Initialised from tmp, so it must stay declared after it.
  const std::string dir = tmp.Path();
  std::vector<UnicodeString> errors;
};

TEST_F(FileIfcTest, InputReadsTheFilesExistence) {
  for (TJIXRadioIfcWireMode mode : {JIX_IFC_MODE_NORMAL, JIX_IFC_MODE_INVERTED}) {
    SCOPED_TRACE(int(mode));
    auto dev = Make("cos", JIX_IFC_DIR_INPUT, mode);
    TJIXRadioIfcLine cos(JIX_WIRE_COS, dev.get(), 0);
    // 9 is no valid level, so the check below also proves that GetValue stored a result.
    uint8_t value = 9;
    ASSERT_EQ(cos.GetValue(0, value, 0), 0);
    EXPECT_EQ(value, mode == JIX_IFC_MODE_INVERTED ? 1 : 0);
    EXPECT_FALSE(Exists("cos"));  // opening an input creates nothing
    Touch("cos");
    ASSERT_EQ(cos.GetValue(0, value, 0), 0);
    EXPECT_EQ(value, mode == JIX_IFC_MODE_INVERTED ? 0 : 1);
    dev->CloseDevice();
    EXPECT_TRUE(Exists("cos"));  // closing an input deletes nothing
    // The second mode must start without the file again, or its first read would see the leftover.
    ASSERT_EQ(::unlink(Path("cos").c_str()), 0);
  }
  // Any kind of entry counts.
  ASSERT_EQ(::mkdir(Path("cosdir").c_str(), 0700), 0);
  auto dev = Make("cosdir", JIX_IFC_DIR_INPUT, JIX_IFC_MODE_NORMAL);
  uint8_t value = 0;
  EXPECT_EQ(dev->Check(), 0);
  EXPECT_EQ(dev->GetWire(0, 0, value), 0);
  EXPECT_EQ(value, 1);
}

TEST_F(FileIfcTest, NormalOutputCreatesAndDeletes) {
  Touch("ptt");  // left behind by an earlier run
  auto dev = Make("ptt", JIX_IFC_DIR_OUTPUT, JIX_IFC_MODE_NORMAL);
  TJIXRadioIfcLine ptt(JIX_WIRE_PTT, dev.get(), 0);
  // The device is open once this returns true, and opening is what removes the leftover file.
  ASSERT_TRUE(dev->IsUsable(0));
  EXPECT_FALSE(Exists("ptt")) << "opening leaves the output inactive";
  ASSERT_EQ(ptt.SetValue(1, 0), 0);
  EXPECT_TRUE(Exists("ptt"));
  struct stat st{};
  // Only existence carries the value, so the active file stays empty.
  ASSERT_EQ(::stat(Path("ptt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  ASSERT_EQ(ptt.SetValue(0, 0), 0);
  EXPECT_FALSE(Exists("ptt"));
  ASSERT_EQ(ptt.SetValue(0, 0), 0) << "deleting a missing file is no error";
  // Leaves the output active so that closing has a file to delete.
  ASSERT_EQ(ptt.SetValue(1, 0), 0);
  dev->CloseDevice();
  EXPECT_FALSE(Exists("ptt"));
  EXPECT_TRUE(errors.empty());
}

TEST_F(FileIfcTest, InvertedOutputStartsAndEndsWithTheFile) {
  auto dev = Make("light", JIX_IFC_DIR_OUTPUT, JIX_IFC_MODE_INVERTED);
  TJIXRadioIfcLine light(JIX_WIRE_LIGHT, dev.get(), 0);
  ASSERT_TRUE(dev->IsUsable(0));
  EXPECT_TRUE(Exists("light"));
  ASSERT_EQ(light.SetValue(1, 0), 0);
  EXPECT_FALSE(Exists("light"));
  ASSERT_EQ(light.SetValue(0, 0), 0);
  EXPECT_TRUE(Exists("light"));
  // Removes the file first, so its return can only come from the closing.
  ASSERT_EQ(light.SetValue(1, 0), 0);
  dev.reset();  // closing: back to inactive, which is the file present
  EXPECT_TRUE(Exists("light"));
}

TEST_F(FileIfcTest, FileErrorsFailTheDevice) {
  const std::string missing = "no-such-dir/ptt";
  const std::string createText = "error [2] of creating file \"" + Path(missing) +
                                 "\": " + nuv_detail::Utf16ToUtf8ForMessage(SysErrorText(ENOENT));
  // An INVERTED output cannot be opened where its file cannot be created.
  auto inv = Make(missing, JIX_IFC_DIR_OUTPUT, JIX_IFC_MODE_INVERTED);
  EXPECT_FALSE(inv->IsUsable(0));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(nuv_detail::Utf16ToUtf8ForMessage(errors[0]),
            "OPEN DEVICE: " + Path(missing) + ": " + createText);
  // The list is shared, so the count of one below must start from empty.
  errors.clear();

  // A NORMAL one opens, and fails at the first active write. The code is the
  // file operation's error number.
  auto dev = Make(missing, JIX_IFC_DIR_OUTPUT, JIX_IFC_MODE_NORMAL);
  TJIXRadioIfcLine ptt(JIX_WIRE_PTT, dev.get(), 0);
  // Opening succeeds because the inactive state only needs the file absent, which it is; writing 1
  // is the first step that must create it.
  EXPECT_EQ(ptt.SetValue(1, 5), ENOENT);
  EXPECT_EQ(dev->State(), JIX_IFC_STATE_FAILED);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(nuv_detail::Utf16ToUtf8ForMessage(errors[0]),
            "Setting value for wire " + Path(missing) + ": " + createText);

  // Deleting fails for other reasons than absence: a directory in the way.
  ASSERT_EQ(::mkdir(Path("busy").c_str(), 0700), 0);
  auto busy = Make("busy", JIX_IFC_DIR_OUTPUT, JIX_IFC_MODE_INVERTED);
  // For INVERTED, 1 means deleting, and Linux answers EISDIR when a directory is unlinked.
  ASSERT_EQ(busy->SetWire(0, 1), EISDIR);
  // The code alone does not tell creating from deleting, so the text depends on the operation that
  // failed just before.
  EXPECT_EQ(nuv_detail::Utf16ToUtf8ForMessage(busy->ErrorText(EISDIR)),
            "error [21] of deleting file \"" + Path("busy") + "\": " +
                nuv_detail::Utf16ToUtf8ForMessage(SysErrorText(EISDIR)));
  EXPECT_EQ(busy->ErrorText(0), u"");
}

TEST_F(FileIfcTest, OneWirePerFile) {
  TJIXRadioIfcFILE dev(PathU("x"), PathU("x"));
  int32_t handle = -1;
  EXPECT_EQ(dev.AttachWire(JIX_IFC_DIR_INPUT, u"", JIX_IFC_MODE_NORMAL, u"", u"", handle),
            JIX_WIRE_ERR_OK);
  // The refused second attach must leave the first binding untouched, hence the direction check
  // after it.
  EXPECT_EQ(dev.AttachWire(JIX_IFC_DIR_OUTPUT, u"", JIX_IFC_MODE_NORMAL, u"", u"", handle),
            JIX_WIRE_ERR_ALREADY_USED);
  EXPECT_EQ(dev.Direction(0), JIX_IFC_DIR_INPUT);
  // The wire was attached with an empty name, yet it reports the path given to the constructor.
  EXPECT_EQ(dev.WireName(0), PathU("x"));
  EXPECT_EQ(dev.GetConfigWires(),
            (TJIXIfcWires{{u"FILE", JIX_IFC_ACCESS_READ | JIX_IFC_ACCESS_WRITE}}));
}

}  // namespace
