// Server entries: backup server changes, connected marks, small helpers.
#include <gtest/gtest.h>

#include <vector>

#include "link/nuv_jix_server.h"

namespace {

// Each fixture test starts from a TJIXServer that SetUp fills by direct assignment before it
// attaches the change handler. The handler appends its arguments to a list, so a call to
// SetBackupServer is judged both by the number of entries it adds and by the fields left in the
// server. The helper tests at the end need no fixture.
struct Change {
  UnicodeString main, backup;
  int32_t mainPort, backupPort;
};

class JixServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.MainAddress = u"main.example";
    s.MainPort = 5200;
    s.BackupAddress = u"b1";
    s.BackupPort = 5201;
    s.OnBackupServerChanged = [this](const UnicodeString& m, const UnicodeString& b, int32_t mp,
                                     int32_t bp) { changes.push_back({m, b, mp, bp}); };
  }
  TJIXServer s;
  std::vector<Change> changes;
};

TEST_F(JixServerTest, SameBackupRaisesNothing) {
  s.SetBackupServer(u"b1", 5201);
  EXPECT_TRUE(changes.empty());
}

TEST_F(JixServerTest, NewBackupRaisesOnceWithNewValues) {
  s.SetBackupServer(u"b2", 6000);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].main, u"main.example");
  EXPECT_EQ(changes[0].backup, u"b2");
  EXPECT_EQ(changes[0].mainPort, 5200);
  EXPECT_EQ(changes[0].backupPort, 6000);
  EXPECT_EQ(s.BackupAddress, u"b2");
}

TEST_F(JixServerTest, EmptyHostOrPortZeroClears) {
  // Port 0 is enough to clear the entry, even though the host b1 is the one already stored.
  s.SetBackupServer(u"b1", 0);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].backup, u"");
  EXPECT_EQ(changes[0].backupPort, 0);
  EXPECT_EQ(s.BackupAddress, u"");
  EXPECT_EQ(s.BackupPort, 0);
  s.SetBackupServer(u"", 0);  // already clear
  EXPECT_EQ(changes.size(), 1u);
}

TEST_F(JixServerTest, BackupInUseIsNotReplaced) {
  // b3:7000 differs from the stored b1:5201, so only this flag holds the change back.
  s.UsingBackup = true;
  s.SetBackupServer(u"b3", 7000);
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(s.BackupAddress, u"b1");
}

TEST_F(JixServerTest, MarkConnectedKeepsTheLoginValues) {
  s.CharsetName = u"UTF-8";
  // A fixed clock lets LastConnect be compared with an exact value.
  s.DateTimeSource = [] { return TNuvDateTime{2026, 12, 18, 10, 30, 0, 0}; };
  s.MarkConnected(u"NET1");
  EXPECT_TRUE(s.Connected);
  EXPECT_EQ(s.LastMainAddress, u"main.example");
  EXPECT_EQ(s.LastMainPort, 5200);
  EXPECT_EQ(s.LastBackupAddress, u"b1");
  EXPECT_EQ(s.LastBackupPort, 5201);
  EXPECT_EQ(s.Network, u"NET1");
  EXPECT_EQ(s.LastNetwork, u"NET1");
  EXPECT_EQ(s.LastCharsetName, u"UTF-8");
  EXPECT_DOUBLE_EQ(s.LastConnect, DateTimeToValue(TNuvDateTime{2026, 12, 18, 10, 30, 0, 0}));
}

TEST(JixServerHelpers, IndexOfTextNoCase) {
  EXPECT_EQ(IndexOfTextNoCase(u"net", {u"NET", u"Net2"}), 0);
  // Whole strings are compared: "net" at index 0 is only a prefix of NET2, so the match is 1.
  EXPECT_EQ(IndexOfTextNoCase(u"NET2", {u"net", u"net2"}), 1);
  EXPECT_EQ(IndexOfTextNoCase(u"x", {}), -1);
  EXPECT_EQ(IndexOfTextNoCase(u"\u00e9", {u"\u00c9"}), -1);  // ASCII letters only
}

TEST(JixServerHelpers, ClampCheckServerInterval) {
  const int32_t in[] = {-5, 0, 1, 2, 3, 300, 301};
  // Zero and below become 10, whereas 1 and 2 rise to the minimum of 3.
  const int32_t out[] = {10, 10, 3, 3, 3, 300, 300};
  for (size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(ClampCheckServerInterval(in[i]), out[i]) << in[i];
}

}  // namespace
