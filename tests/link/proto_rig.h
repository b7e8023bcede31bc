// The protocol thread on a test bench: the engine's side of it (capture
// ring, buffer pool, play queue, connection maker, link attributes with a
// server entry, a recorder) built from real objects, every event recorded,
// an optional virtual clock, and helpers that log in against the fake
// network server. Shared by the protocol test programs.
//
// Every text an event carries is also kept in one process-wide list, which
// the password scan at the end of each program checks.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/nuv_jix_conn_snps.h"
#include "link/nuv_jix_proto.h"
#include "support/jix_fake_server.h"
#include "support/jix_test_net.h"

namespace proto_rig {

// The account's password in every scenario; no text the protocol produces
// may hold it.
inline const char16_t kPassword[] = u"S3cr3t-Pw-91";
inline const char kPasswordA[] = "S3cr3t-Pw-91";

inline std::string Narrow(const UnicodeString& s) { return UnicodeToUtf8(s); }
inline UnicodeString Wide(const std::string& s) { return Utf8ToUnicode(s); }

// Every text of every event, across the whole test program.
inline std::mutex g_TextsLock;
inline std::vector<std::string> g_Texts;
inline void KeepText(const std::string& t) {
  std::lock_guard<std::mutex> lock(g_TextsLock);
  g_Texts.push_back(t);
}

// Fails the program when any text the protocol produced holds the password.
class TSecretScan : public ::testing::Environment {
 public:
  void TearDown() override {
    std::lock_guard<std::mutex> lock(g_TextsLock);
    EXPECT_FALSE(g_Texts.empty());
    for (const std::string& t : g_Texts) {
      EXPECT_EQ(t.find(kPasswordA), std::string::npos) << t;
    }
  }
};

// The recorder as the protocol sees it.
class TRecorderLog : public TJIXRecorderFeed {
 public:
  void StartRecording(uint8_t Direction, const UnicodeString& BandChannel, const UnicodeString& Description,
                      const UnicodeString& Name, const UnicodeString& City, const UnicodeString& Country) override {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Calls.push_back("start " + std::to_string(Direction) + " " + Narrow(Name) + "|" + Narrow(BandChannel) + "|" +
                      Narrow(Description) + "|" + Narrow(City) + "|" + Narrow(Country));
    f_Open = true;
  }
  void WriteData(const void*, int32_t Len) override {
    Blocks.fetch_add(1);
    if (Len != 640) BadLengths.fetch_add(1);
    if (!f_Open.load()) Stray.fetch_add(1);
  }
  void StopRecording() override {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Calls.push_back("stop");
    f_Open = false;
  }
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(f_Lock);
    return f_Calls;
  }
  bool Open() const { return f_Open.load(); }
  std::atomic<int> Blocks{0};
  std::atomic<int> BadLengths{0};
  std::atomic<int> Stray{0};  // data with no recording open

 private:
  mutable std::mutex f_Lock;
  std::vector<std::string> f_Calls;
  std::atomic<bool> f_Open{false};
};

// The real connection, telling its owner's read stalls: a wait for bytes
// that begins inside a read (a line or a payload is still incomplete), as
// opposed to the thread's idle wait, which always follows a receive that
// found nothing. A test that must act while the thread waits inside a read
// (move the clock under its time-out, cut it short) waits for one.
class TWatchedConnection : public TJIXConnSNPS {
 public:
  explicit TWatchedConnection(std::function<void()> onStall)
      : TJIXConnSNPS(false), f_OnStall(std::move(onStall)) {}
  TJIXConnStatus Recv(void* dest, int32_t maxCount, int32_t& count) override {
    const TJIXConnStatus status = TJIXConnSNPS::Recv(dest, maxCount, count);
    f_LastRecvGot = count > 0;
    return status;
  }
  int32_t DoWaitReadable(uint32_t timeoutMs) override {
    if (f_LastRecvGot) f_OnStall();
    return TJIXConnSNPS::DoWaitReadable(timeoutMs);
  }
  void Connect() override {
    f_LastRecvGot = false;
    TJIXConnSNPS::Connect();
  }

 private:
  std::function<void()> f_OnStall;
  bool f_LastRecvGot = false;  // the owner's thread only
};

struct TRigOptions {
  bool VirtualClock = false;
  int PoolBuffers = 1050;
  int QueueCapacity = 2400;
  int PreCapturedMs = 0;
  bool RxAlign = false;
  int RxAlignTime = 600;
  uint32_t ClientVersion = 2014004;
  uint8_t ExtensionFlags = 0;
  TJixLegacyLoginAnswer LegacyAnswer;
  // Assign OnPoolUnderflow (otherwise an underflow raises).
  bool PoolUnderflowEvent = true;
  // Assign the events that fire per audio block or packet as counters only.
  bool QuietAudioEvents = false;
  // Makes the protocol's connection (a test's own, with hold points); empty:
  // the maker's.
  std::function<std::unique_ptr<TJIXConnection>(TJIXConnectionMaker& maker)> MakeConnection;
  // The protocol's connection is a TWatchedConnection: ReadStalls() and
  // WaitReadStalls() tell its read stalls.
  bool WatchReads = false;
};

class TRig {
 public:
  explicit TRig(const TRigOptions& o = TRigOptions())
      : Options(o), Pool(640, o.PoolBuffers), Capture(1500, 4), Queue(o.QueueCapacity, &Pool), Maker(Internet(), 0) {
    TJIXAccount a;
    a.Callsign = u"EA1XYZ";
    a.OperatorName = u"Ana";
    a.EMailAddress = u"ana@example.org";
    a.City = u"Leon";
    a.Country = u"Spain";
    a.Password = kPassword;
    a.Description = u"Test gateway";
    a.BandChannel = u"145.500";
    a.CharsetName = u"UTF-8";
    a.ClientType = TJIXClientType::GATEWAY;
    TJIXLoginInfo info(a);
    info.LoginPassword = kPassword;
    LinkAttr.AssignLoginInfo(info);
    LinkAttr.AssignServer(&Server);
    LinkAttr.ExtensionFlags = o.ExtensionFlags;
    LinkAttr.Network = u"Demo";
    TJIXServerParametersWork work;
    work.RxAlignEnabled = o.RxAlign;
    work.RxAlignTime = o.RxAlignTime;
    TJIXProtocolEnv env;
    if (o.VirtualClock) env.Clock = [this] { return Clock.load(); };
    env.LegacyLoginAnswer = o.LegacyAnswer;
    if (o.MakeConnection) env.MakeConnection = [this, make = o.MakeConnection] { return make(Maker); };
    if (o.WatchReads) {
      env.MakeConnection = [this] {
        auto c = std::make_unique<TWatchedConnection>([this] {
          std::lock_guard<std::mutex> lock(f_Lock);
          ++f_ReadStalls;
          f_Changed.notify_all();
        });
        ApplyConnectionParams(*c, Maker, TJIXTriState::NOT_SET);
        return std::unique_ptr<TJIXConnection>(std::move(c));
      };
    }
    env.OnPass = [this] {
      std::lock_guard<std::mutex> lock(f_Lock);
      ++f_Passes;
      f_Changed.notify_all();
    };
    Proto = std::make_unique<TJIXProtocol>(Capture, Pool, Queue, Internet(), work, Maker, o.PreCapturedMs,
                                           std::move(env));
    Proto->ClientVersion = o.ClientVersion;
    Proto->WantedNetwork = u"Demo";
    Proto->SetLinkAttributes(&LinkAttr);
    Proto->SetRecorder(&Recorder);
    Hook();
  }
  ~TRig() {
    Proto->Shutdown();
    Proto.reset();
    // Whatever the queue still holds goes back to the pool.
    Queue.Clear();
  }

  static TJIXInternetParameters Internet() {
    TJIXInternetParameters p;
    p.ConnectTimeout = 5;
    p.ProxyConnectTimeout = 5;
    p.PreferIPV4 = true;
    return p;
  }

  // ---- events ----
  void Event(const std::string& e) {
    KeepText(e);
    std::unique_lock<std::mutex> lock(f_Lock);
    f_Events.push_back(e);
    f_Changed.notify_all();
    if (e == f_Gate) {
      // Holds the protocol thread inside this event until the test opens
      // the gate (to make requests while the thread cannot act on them).
      f_GateReached = true;
      f_Changed.notify_all();
      f_Changed.wait(lock, [this] { return f_Gate.empty(); });
    }
  }
  void CloseGateAt(const std::string& event) {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Gate = event;
    f_GateReached = false;
  }
  bool WaitGateReached(int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(f_Lock);
    return f_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return f_GateReached; });
  }
  void OpenGate() {
    {
      std::lock_guard<std::mutex> lock(f_Lock);
      f_Gate.clear();
    }
    f_Changed.notify_all();
  }
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(f_Lock);
    return f_Events;
  }
  // What the last OnLoggedIn and OnLoginPhase1End handed over.
  TJIXLoginFacts LoginFacts() const {
    std::lock_guard<std::mutex> lock(f_Lock);
    return f_LoginFacts;
  }
  uint8_t Phase1Level() const {
    std::lock_guard<std::mutex> lock(f_Lock);
    return f_Phase1Level;
  }
  // Events whose text starts with Prefix.
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& e : Events()) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  bool Has(const std::string& prefix) const { return Count(prefix) > 0; }
  // The first event starting with Prefix, or empty.
  std::string Find(const std::string& prefix) const {
    for (const std::string& e : Events()) {
      if (e.rfind(prefix, 0) == 0) return e;
    }
    return std::string();
  }
  // Waits until N events start with Prefix.
  bool WaitEvent(const std::string& prefix, int n = 1, int timeoutMs = 10000) {
    return WaitUntil([&] { return Count(prefix) >= n; }, timeoutMs);
  }
  bool WaitUntil(const std::function<bool()>& fn, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(f_Lock);
    for (;;) {
      lock.unlock();
      if (fn()) return true;
      lock.lock();
      if (std::chrono::steady_clock::now() >= end) return false;
      f_Changed.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
  // Returns once the thread has run a whole pass that began after the call,
  // so every request made and every clock step taken before the call has
  // been acted on and the events of that pass are in (the thread is woken
  // for it). False after TimeoutMs. Not while the thread is held at a gate.
  bool Settle(int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(f_Lock);
    // The pass under way may have served the requests before these; the
    // next one begins after them, and it has ended when one more begins.
    const uint64_t target = f_Passes + 2;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (f_Passes < target) {
      lock.unlock();
      Proto->WakeUp();
      lock.lock();
      if (std::chrono::steady_clock::now() >= end) return false;
      f_Changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return f_Passes >= target; });
    }
    return true;
  }
  // With WatchReads: read stalls of the thread so far, and a wait until
  // there are N.
  int ReadStalls() const {
    std::lock_guard<std::mutex> lock(f_Lock);
    return f_ReadStalls;
  }
  bool WaitReadStalls(int n, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(f_Lock);
    return f_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return f_ReadStalls >= n; });
  }
  bool WaitState(uint8_t state, int timeoutMs = 10000) {
    return WaitUntil([&] { return Proto->State() == state; }, timeoutMs);
  }
  // Events from index From on, joined with blanks.
  std::string Trace(size_t from = 0) const {
    std::string t;
    const auto ev = Events();
    for (size_t i = from; i < ev.size(); ++i) t += ev[i] + " ";
    return t;
  }

  // ---- the engine's side ----
  // Pops every play command; PLAY_DATA blocks go back to the pool. Returns
  // the kinds as letters: S start, D data, E end (stop), C client list.
  std::string DrainQueue() {
    std::string kinds;
    TJIXQueueFlatCmd cmd;
    while (Queue.Pop(cmd)) {
      switch (cmd.Kind) {
        case TJIXQueueFlatCmdKind::PLAY_START:
          kinds += 'S';
          Talkers.push_back(Narrow(cmd.Client.Name));
          break;
        case TJIXQueueFlatCmdKind::PLAY_DATA:
          kinds += 'D';
          Pool.FreeList.Push(cmd.Block);
          break;
        case TJIXQueueFlatCmdKind::PLAY_STOP:
          kinds += 'E';
          break;
        default:
          kinds += 'C';
      }
      cmd.Reset();
    }
    return kinds;
  }
  // Pushes N captured blocks of a tone from the pool into the capture ring.
  int Capture_(int n) {
    int pushed = 0;
    for (int i = 0; i < n; ++i) {
      void* b = nullptr;
      if (Pool.FreeList.PopMany(&b, 1) != 1) break;
      auto* s = static_cast<int16_t*>(b);
      for (int k = 0; k < 320; ++k) s[k] = static_cast<int16_t>((k % 40 < 20) ? 3000 : -3000);
      Capture.Push(b);
      ++pushed;
    }
    return pushed;
  }
  void Advance(uint32_t ms) {
    Clock.fetch_add(ms);
    Proto->WakeUp();
  }

  // ---- the server ----
  // Points the protocol at the server and connects.
  void ConnectTo(jix_test::TJixFakeServer& srv) {
    Server.MainAddress = Wide(srv.Host());
    Server.MainPort = srv.Port();
    Proto->ServerHost = Wide(srv.Host());
    Proto->ServerPort = srv.Port();
    Proto->Connect();
  }
  // Handshake, "RX0", the network list and its "P": logged in.
  static void LoginScript(jix_test::TJixFakeServer& srv,
                          const jix_test::TJixHandshake& hs = jix_test::TJixHandshake()) {
    srv.Handshake(hs).ExpectLine("RX0").Send(jix_test::NetworkList({"Demo", "Other"})).ExpectLine("P");
  }
  // Starts the thread, connects and waits for the login.
  bool LogIn(jix_test::TJixFakeServer& srv) {
    if (!Proto->Started()) Proto->Start();
    ConnectTo(srv);
    return WaitEvent("OnLoggedIn") && WaitState(PROTO_STATE_IDLE);
  }

  TRigOptions Options;
  std::atomic<uint32_t> Clock{100000};
  TNuvPoolBuffers Pool;
  TNuvBufferPtr Capture;
  TJIXQueueFlat Queue;
  TJIXConnectionMaker Maker;
  TJIXServer Server;
  TJIXLinkAttr LinkAttr;
  TRecorderLog Recorder;
  std::unique_ptr<TJIXProtocol> Proto;
  std::vector<std::string> Talkers;
  std::atomic<int> RxAudio{0};
  std::atomic<int> DataSent{0};

 private:
  void Hook() {
    TJIXProtocol& p = *Proto;
    auto n = [this](const char* name) { return [this, name] { Event(name); }; };
    auto t = [this](const char* name) {
      return [this, name](const UnicodeString& s) { Event(std::string(name) + ":" + Narrow(s)); };
    };
    auto l = [this](const char* name) { return [this, name](TTickMs) { Event(name); }; };
    p.OnLogQueued = [this] {
      UnicodeString line;
      while (Proto->PopLogLine(line)) Event("Log:" + Narrow(line));
    };
    p.OnError = t("OnError");
    p.OnFatalError = t("OnFatalError");
    p.OnProxyResolving = [this](uint8_t k, const UnicodeString& h, int32_t port) {
      Event("OnProxyResolving:" + std::to_string(k) + ":" + Narrow(h) + ":" + std::to_string(port));
    };
    p.OnProxyConnected = n("OnProxyConnected");
    p.OnProxyError = [this](uint8_t k, const UnicodeString& s) {
      Event("OnProxyError:" + std::to_string(k) + ":" + Narrow(s));
    };
    p.OnResolving = [this](const UnicodeString& h, int32_t port) {
      Event("OnResolving:" + Narrow(h) + ":" + std::to_string(port));
    };
    p.OnConnected = n("OnConnected");
    p.OnConnectError = t("OnConnectError");
    p.OnProtocolError = [this](const UnicodeString& s, const UnicodeString& c) {
      Event("OnProtocolError:" + Narrow(s) + "|" + Narrow(c));
    };
    p.OnLoginWrong = t("OnLoginWrong");
    p.OnLoginBlocked = t("OnLoginBlocked");
    p.OnLoginError = t("OnLoginError");
    p.OnPeerDisconnected = n("OnPeerDisconnected");
    p.OnDisconnecting = n("OnDisconnecting");
    p.OnDisconnected = n("OnDisconnected");
    p.OnConnectionString = [this](uint32_t v, const UnicodeString& s) {
      Event("OnConnectionString:" + std::to_string(v) + ":" + Narrow(s));
    };
    p.OnHandshakeAnswer = [this](int32_t a, int32_t b, const UnicodeString& s) {
      Event("OnHandshakeAnswer:" + std::to_string(a) + ":" + std::to_string(b) + ":" + Narrow(s));
    };
    p.OnLoginPhase1Begin = n("OnLoginPhase1Begin");
    p.OnLoginPhase1End = [this](uint8_t level) {
      {
        std::lock_guard<std::mutex> lock(f_Lock);
        f_Phase1Level = level;
      }
      Event("OnLoginPhase1End");
    };
    p.OnLoginPhase2Begin = n("OnLoginPhase2Begin");
    p.OnLoginPhase2End = n("OnLoginPhase2End");
    p.OnLoginSequence = n("OnLoginSequence");
    p.OnLoginNetworks = n("OnLoginNetworks");
    p.OnLoggedIn = [this](const TJIXLoginFacts& facts) {
      {
        std::lock_guard<std::mutex> lock(f_Lock);
        f_LoginFacts = facts;
      }
      Event("OnLoggedIn");
    };
    p.OnUnknownMarker = n("OnUnknownMarker");
    p.OnClientsChanged = n("OnClientsChanged");
    p.OnBansChanged = l("OnBansChanged");
    p.OnMutesChanged = l("OnMutesChanged");
    p.OnAdminsChanged = l("OnAdminsChanged");
    p.OnAccessListChanged = l("OnAccessListChanged");
    p.OnAccessModesChanged = l("OnAccessModesChanged");
    p.OnNoticesChanged = l("OnNoticesChanged");
    p.OnNetworksChanged = l("OnNetworksChanged");
    p.OnKeepAlive = n("OnKeepAlive");
    p.OnTxRequestRepeated = n("OnTxRequestRepeated");
    p.OnTxCaptureEnd = n("OnTxCaptureEnd");
    p.OnRxStart = n("OnRxStart");
    p.OnRxEnd = n("OnRxEnd");
    p.OnRxAborted = n("OnRxAborted");
    p.OnMessageReceived = n("OnMessageReceived");
    p.OnReceiveTimeout = n("OnReceiveTimeout");
    p.OnTxRequestCancelled = n("OnTxRequestCancelled");
    p.OnTxApproved = n("OnTxApproved");
    p.OnTxAbortedByServer = [this](bool rx) { Event(std::string("OnTxAbortedByServer:") + (rx ? "rx" : "-")); };
    p.OnAudioDropped = [this](int32_t ms) { Event("OnAudioDropped:" + std::to_string(ms)); };
    if (Options.PoolUnderflowEvent) p.OnPoolUnderflow = n("OnPoolUnderflow");
    if (Options.QuietAudioEvents) {
      p.OnRxAudio = [this] { RxAudio.fetch_add(1); };
      p.OnDataSent = [this] { DataSent.fetch_add(1); };
    } else {
      p.OnRxAudio = [this] {
        RxAudio.fetch_add(1);
        Event("OnRxAudio");
      };
      p.OnDataSent = [this] {
        DataSent.fetch_add(1);
        Event("OnDataSent");
      };
    }
  }

  mutable std::mutex f_Lock;
  std::condition_variable f_Changed;
  std::vector<std::string> f_Events;
  TJIXLoginFacts f_LoginFacts;
  uint8_t f_Phase1Level = 0;
  std::string f_Gate;
  bool f_GateReached = false;
  uint64_t f_Passes = 0;  // passes the thread has begun
  int f_ReadStalls = 0;
};

}  // namespace proto_rig
