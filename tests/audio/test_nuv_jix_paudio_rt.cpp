// labels: unit
// The device lists over the fake sound system: unique names, the lookups,
// the host APIs listed, and the sound system's start with standard error
// hidden.
#include "audio/nuv_jix_paudio_rt.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audio/nuv_portaudio_fake.h"
#include "support/jix_test_net.h"

namespace {

// Checks TJIXAudioRT against a TPortAudioFake: which devices land in the capture and playback
// lists, how they are named and found, and how starting and ending the sound system are paired.
// AddDevices loads rows of TDev into the fake before the TJIXAudioRT is built, because later
// devices stay unseen until RefreshDevices. The fake is declared first so that it outlives the
// object using it. The last test redirects descriptor 2 of the whole process and puts it back
// itself.
struct TDev {
  const char* api;
  const char* name;
  int in;
  int out;
};

// A fake with the devices, host APIs created in the order first named.
void AddDevices(TPortAudioFake& pa, const std::vector<TDev>& devices) {
  for (const auto& d : devices) {
    PaHostApiIndex api = -1;
    for (PaHostApiIndex i = 0; i < pa.GetHostApiCount(); ++i) {
      if (std::string(pa.GetHostApiInfo(i)->name) == d.api) api = i;
    }
    // JACK is given paOSS here as well, so the type cannot tell it from OSS. The case that expects
    // nothing from JACK holds only if the host API is chosen by something else, such as its name.
    if (api < 0) api = pa.AddHostApi(d.api, std::string(d.api) == "ALSA" ? paALSA : paOSS);
    pa.AddDevice(api, d.name, d.in, d.out);
  }
}

std::vector<UnicodeString> CaptureNames(const TJIXAudioRT& rt) {
  std::vector<UnicodeString> names;
  rt.GetCaptureDeviceNames(names);
  return names;
}

std::vector<UnicodeString> PlaybackNames(const TJIXAudioRT& rt) {
  std::vector<UnicodeString> names;
  rt.GetPlaybackDeviceNames(names);
  return names;
}

TEST(AudioDeviceLists, UniqueNamesNumberDuplicatesAndNeverCollide) {
  struct TCase {
    const char* what;
    std::vector<TDev> devices;
    std::vector<UnicodeString> capture;
  };
  // Expected names stand in device order. With X {1}, X and X, the first plain X cannot take {1},
  // so it becomes X {2} and the next one X {3}.
  const TCase cases[] = {
      {"two of a name are numbered, a single one stays",
       {{"ALSA", "USB Audio", 1, 0}, {"ALSA", "Loopback", 1, 0}, {"ALSA", "USB Audio", 2, 0}},
       {u"ALSA:USB Audio {1}", u"ALSA:Loopback", u"ALSA:USB Audio {2}"}},
      {"a name with a number suffix keeps it and is not counted",
       {{"ALSA", "X {3}", 1, 0}, {"ALSA", "X", 1, 0}, {"ALSA", "X", 1, 0}},
       {u"ALSA:X {3}", u"ALSA:X {1}", u"ALSA:X {2}"}},
      {"a number another device already carries is skipped",
       {{"ALSA", "X {1}", 1, 0}, {"ALSA", "X", 1, 0}, {"ALSA", "X", 1, 0}},
       {u"ALSA:X {1}", u"ALSA:X {2}", u"ALSA:X {3}"}},
      {"two of a suffixed name are numbered too",
       {{"ALSA", "Y {2}", 1, 0}, {"ALSA", "Y {2}", 1, 0}},
       {u"ALSA:Y {2} {1}", u"ALSA:Y {2} {2}"}},
      {"names are compared exactly, blanks and case included",
       {{"ALSA", "Z", 1, 0}, {"ALSA", "Z ", 1, 0}, {"ALSA", "z", 1, 0}},
       {u"ALSA:Z", u"ALSA:Z ", u"ALSA:z"}},
      {"the same name under two host APIs is two names",
       {{"OSS", "dsp", 1, 0}, {"ALSA", "dsp", 1, 0}},
       {u"OSS:dsp", u"ALSA:dsp"}},
      {"another host API contributes nothing",
       {{"JACK", "system", 2, 2}, {"ALSA", "hw", 1, 0}, {"JACK", "hw", 1, 0}},
       {u"ALSA:hw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TPortAudioFake pa;
    AddDevices(pa, c.devices);
    TJIXAudioRT rt(pa);
    EXPECT_EQ(CaptureNames(rt), c.capture);
  }
}

TEST(AudioDeviceLists, DevicesGoIntoTheListsOfTheirDirections) {
  TPortAudioFake pa;
  AddDevices(pa, {{"ALSA", "mic", 1, 0}, {"ALSA", "both", 2, 2}, {"ALSA", "speaker", 0, 2},
                  {"ALSA", "both", 1, 1}});
  TJIXAudioRT rt(pa);
  EXPECT_EQ(CaptureNames(rt), (std::vector<UnicodeString>{u"ALSA:mic", u"ALSA:both {1}", u"ALSA:both {2}"}));
  EXPECT_EQ(PlaybackNames(rt),
            (std::vector<UnicodeString>{u"ALSA:both {1}", u"ALSA:speaker", u"ALSA:both {2}"}));
  EXPECT_EQ(rt.CaptureDeviceCount(), 3);
  EXPECT_EQ(rt.PlaybackDeviceCount(), 3);
  const TPaRTNamesArr play = rt.PlaybackDevices();
  ASSERT_EQ(play.size(), 3u);
  EXPECT_EQ(play[1].DeviceIndex, 2);
  EXPECT_EQ(play[1].HostApiDeviceIndex, 2);
  EXPECT_EQ(play[1].HostApiName, u"ALSA");
  // The lookups return the device index, not the position in the list: the speaker is at position
  // 1 of the playback list but gives 2, since the capture-only mic is device 0.
  EXPECT_EQ(rt.FindPlaybackDevice(u"ALSA:speaker"), 2);
  EXPECT_EQ(rt.FindCaptureDevice(u"ALSA:speaker"), -1);
  EXPECT_EQ(rt.FindCaptureDevice(u"ALSA:both {2}"), 3);
}

TEST(AudioDeviceLists, TrimmedLookupFindsNamesWithBlanks) {
  TPortAudioFake pa;
  AddDevices(pa, {{"ALSA", " Mic\t ", 1, 1}, {"ALSA", "Line", 1, 1}});
  TJIXAudioRT rt(pa);
  const TPaRTNamesArr capt = rt.CaptureDevices();
  ASSERT_EQ(capt.size(), 2u);
  EXPECT_EQ(capt[0].DeviceName, u" Mic\t ");
  EXPECT_EQ(capt[0].TrimmedName, u"Mic");
  EXPECT_EQ(capt[0].FullName, u"ALSA: Mic\t ");
  EXPECT_EQ(capt[0].FullTrimmedName, u"ALSA:Mic");
  EXPECT_EQ(rt.FindCaptureDevice(u"ALSA: Mic\t "), 0);
  EXPECT_EQ(rt.FindCaptureDevice(u"ALSA:Mic"), -1);
  EXPECT_EQ(rt.FindCaptureDeviceTrimmed(u"ALSA:Mic"), 0);
  // A configured name with trailing blanks: only the trimmed lookup of its
  // trimmed form finds it.
  EXPECT_EQ(rt.FindPlaybackDevice(u"ALSA:Line  "), -1);
  EXPECT_EQ(rt.FindPlaybackDeviceTrimmed(TrimU(u"ALSA:Line  ")), 1);
  EXPECT_EQ(rt.FindPlaybackDeviceTrimmed(u"ALSA:Nothing"), -1);
}

TEST(AudioDeviceLists, NamesAreUtf8AndRefreshRebuildsTheLists) {
  TPortAudioFake pa;
  const PaHostApiIndex alsa = pa.AddHostApi("ALSA", paALSA);
  pa.AddDevice(alsa, "Caf\xc3\xa9", 1, 0);
  TJIXAudioRT rt(pa);
  EXPECT_EQ(CaptureNames(rt), std::vector<UnicodeString>{u"ALSA:Caf\u00e9"});
  pa.AddDevice(alsa, "Caf\xc3\xa9", 1, 0);
  EXPECT_EQ(rt.CaptureDeviceCount(), 1);
  // Names are worked out afresh here, so the device that was plain before now carries {1}, and a
  // name kept from before the refresh no longer finds it.
  rt.RefreshDevices();
  EXPECT_EQ(CaptureNames(rt),
            (std::vector<UnicodeString>{u"ALSA:Caf\u00e9 {1}", u"ALSA:Caf\u00e9 {2}"}));
}

TEST(AudioDeviceLists, AFailedStartRaisesWithTheTextAndTerminatesNothing) {
  TPortAudioFake pa;
  pa.SetInitializeResult(paInsufficientMemory);
  try {
    TJIXAudioRT rt(pa);
    ADD_FAILURE() << "no exception";
  } catch (const EPortAudioException& e) {
    EXPECT_STREQ(e.what(), "Insufficient memory");
  }
  EXPECT_EQ(pa.Counts().Initialize, 1);
  // The constructor threw, so no destructor ran, and a start that failed must not be paired with a
  // Terminate. The one Terminate counted further down belongs to the second, successful object.
  EXPECT_EQ(pa.Counts().Terminate, 0);
  {
    pa.SetInitializeResult(paNoError);
    TJIXAudioRT rt(pa);
    EXPECT_EQ(rt.InitResult(), paNoError);
  }
  EXPECT_EQ(pa.Counts().Terminate, 1);
}

// The count includes the two dot entries and the descriptor opendir itself holds, so only the
// difference between two calls means something.
int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

TEST(AudioDeviceLists, TheStartsNoiseIsHiddenAndStandardErrorComesBack) {
  jix_test::TTempDir dir;
  const std::string log = dir / "stderr.txt";
  const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  const int original = dup(2);
  ASSERT_GE(original, 0);
  ASSERT_EQ(dup2(file, 2), 2);
  struct stat before {};
  ASSERT_EQ(fstat(2, &before), 0);
  // Counted once the log and the saved copy are open, so both counts include them and equality
  // means that no descriptor was left behind.
  const int descriptors = OpenDescriptors();
  {
    TPortAudioFake pa;
    pa.SetInitializeNoise("ALSA lib pcm.c: cannot find card\n");
    TJIXAudioRT rt(pa);
    EXPECT_EQ(pa.Counts().Initialize, 1);
  }
  const int after = OpenDescriptors();
  struct stat now {};
  // Inode and device number together identify a file, so this tells whether descriptor 2 points at
  // the log again and not just at something open.
  const bool same = fstat(2, &now) == 0 && now.st_ino == before.st_ino && now.st_dev == before.st_dev;
  const ssize_t w = write(2, "after\n", 6);
  dup2(original, 2);
  close(original);
  close(file);
  EXPECT_EQ(w, 6);
  EXPECT_TRUE(same);
  EXPECT_EQ(after, descriptors);
  // The match is exact: noise let through during the start would stand before this text.
  EXPECT_EQ(jix_test::ReadTextFile(log), "after\n");
}

}  // namespace
