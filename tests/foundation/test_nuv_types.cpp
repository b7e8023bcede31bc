/*
 * Checks that exceptions caught through a base reference keep their own class name and text, and
 * that UTF-16 messages and UTF-8 bytes convert both ways.
 */
#include "foundation/nuv_types.h"

#include <gtest/gtest.h>

NUV_DECLARE_EXCEPTION(ETestBase, Exception);
NUV_DECLARE_EXCEPTION_TEXT(ETestFixed, ETestBase, "fixed text");

TEST(Exception, CarriesTextAndClassNameThroughTheTree) {
  try {
    throw ETestFixed();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "ETestFixed");
    EXPECT_EQ(e.Message(), u"fixed text");
    EXPECT_STREQ(e.what(), "fixed text");
  }
}

TEST(Exception, WhatGivesUtf8IncludingCharactersOutsideTheBmp) {
  const ETestBase e(UnicodeString(u"caf\u00e9 \U0001F600"));
  // U+1F600, a surrogate pair in UTF-16, must come out as one four-byte sequence, not two
  // three-byte ones.
  EXPECT_STREQ(e.what(), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(ETestBase(AnsiString("caf\xC3\xA9 \xF0\x9F\x98\x80")).Message(), e.Message());
}
