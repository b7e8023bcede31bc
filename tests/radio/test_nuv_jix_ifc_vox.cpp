// The VOX kind: threshold parsing, comparisons, refused writes.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "foundation/nuv_fileutils.h"
#include "radio/nuv_jix_ifc_line.h"
#include "radio/nuv_jix_ifc_vox.h"

namespace {

// A level equal to the threshold already counts as active: with 250, level 249 gives 0 and level
// 250 gives 1. A threshold of 0 is valid and still rejects -1, and a leading plus sign is
// accepted.
TEST(RadioIfcVox, ThresholdComparisons) {
  struct Case {
    const char16_t* key;
    int32_t level;
    uint8_t value;
  } cases[] = {
      {u"250", 249, 0}, {u"250", 250, 1}, {u"250", 32767, 1},
      {u"0", 0, 1},     {u"0", -1, 0},    {u"+12", 12, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(nuv_detail::Utf16ToUtf8ForMessage(c.key));
    TJIXRadioIfcVOX vox(c.key, c.key);
    ASSERT_TRUE(vox.Valid());
    ASSERT_TRUE(vox.IsUsable(0));
    // Starts at a value that is neither 0 nor 1, so a GetWire that left it unset would fail the
    // check.
    uint8_t value = 9;
    EXPECT_EQ(vox.GetWire(0, c.level, value), 0);
    EXPECT_EQ(value, c.value);
  }
}

TEST(RadioIfcVox, InvalidThresholdNeverOpens) {
  // Negative, not a number, empty, trailing text, and too large for 32 bits.
  for (const char16_t* key : {u"-1", u"abc", u"", u"25x", u"99999999999"}) {
    SCOPED_TRACE(nuv_detail::Utf16ToUtf8ForMessage(key));
    TJIXRadioIfcVOX vox(key, key);
    std::vector<UnicodeString> errors;
    vox.OnError = [&](const UnicodeString& t) { errors.push_back(t); };
    EXPECT_FALSE(vox.Valid());
    EXPECT_FALSE(vox.IsUsable(0));
    EXPECT_EQ(vox.LastOpenError(), ENOENT);
    // Every reopen attempt fails the same way.
    EXPECT_FALSE(vox.IsUsable(3000));
    // Both IsUsable calls tried to open, and each attempt reported once.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], u"OPEN DEVICE: " + UnicodeString(key) + u": " + SysErrorText(ENOENT));
    uint8_t value = 9;
    // Reading the unopened device is not an error: the code is 0 and the value inactive, even at a
    // level of 32767.
    EXPECT_EQ(vox.GetWire(0, 32767, value), 0);
    EXPECT_EQ(value, 0);
  }
}

TEST(RadioIfcVox, InputsOnlyNeverInverted) {
  TJIXRadioIfcVOX vox(u"100", u"100");
  int32_t handle = -1;
  EXPECT_EQ(vox.AttachWire(JIX_IFC_DIR_OUTPUT, u"", JIX_IFC_MODE_NORMAL, u"", u"", handle),
            JIX_WIRE_ERR_INVALID_ACCESS);
  // Inputs are not exclusive: each attach succeeds with the same handle 0. The given wire name and
  // the inverted mode are ignored, as the checks below show.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(vox.AttachWire(JIX_IFC_DIR_INPUT, u"x", JIX_IFC_MODE_INVERTED, u"", u"", handle),
              JIX_WIRE_ERR_OK);
    EXPECT_EQ(handle, 0);
  }
  EXPECT_FALSE(vox.IsInverted(0));
  EXPECT_EQ(vox.Direction(0), JIX_IFC_DIR_INPUT);
  EXPECT_EQ(vox.WireName(0), u"VOX");
  EXPECT_EQ(vox.SetWire(0, 1), EIO);
  EXPECT_EQ(vox.GetConfigWires(), (TJIXIfcWires{{u"VOX", JIX_IFC_ACCESS_READ}}));
  EXPECT_EQ(vox.GetDeviceWires(), vox.GetConfigWires());
}

TEST(RadioIfcVox, LevelSourceReplacesTheGivenLevel) {
  TJIXRadioIfcVOX vox(u"300", u"300");
  int32_t level = 299;
  vox.LevelSource = [&level] { return level; };
  TJIXRadioIfcLine cos(JIX_WIRE_COS, &vox, 0);
  uint8_t value = 9;
  // The argument 10000 would be above the threshold, but the source says 299, so the line is
  // inactive. Below it is the other way round: argument 0, source 300, active.
  EXPECT_EQ(cos.GetValue(10000, value, 0), 0);
  EXPECT_EQ(value, 0);
  level = 300;
  EXPECT_EQ(cos.GetValue(0, value, 0), 0);
  EXPECT_EQ(value, 1);
}

}  // namespace
