// The protocol thread's marker reader on arbitrary server bytes. The
// protocol is driven pass by pass on this thread over a connection that
// plays a byte stream: a fixed handshake and network list (so every input
// reaches the markers), then the input. The first input byte gives the
// server's feature flags, the second asks for a transmission (with captured
// audio) once logged in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "link/nuv_jix_proto.h"

namespace {

// A connection whose peer is a byte string: it gives the bytes in small
// pieces, then reports the close; whatever the client writes is dropped.
class TByteStreamConnection : public TJIXConnection {
 public:
  explicit TByteStreamConnection(std::string data) : TJIXConnection(false), f_Data(std::move(data)) {}
  bool IsHandleValid() override { return f_Open; }
  bool IsConnected() override { return f_Open; }
  TJIXConnStatus Recv(void* dest, int32_t maxCount, int32_t& count) override {
    count = 0;
    if (!f_Open) return CS_Error;
    if (f_Pos >= f_Data.size()) return CS_PeerClosed;
    const size_t n = std::min<size_t>({static_cast<size_t>(std::max(maxCount, 0)), f_Data.size() - f_Pos, 97});
    std::memcpy(dest, f_Data.data() + f_Pos, n);
    f_Pos += n;
    count = static_cast<int32_t>(n);
    return CS_Ok;
  }
  TJIXConnStatus Send(const void*, int32_t count, int32_t& sent) override {
    sent = f_Open ? count : 0;
    return f_Open ? CS_Ok : CS_Error;
  }
  void DoClose() override {
    f_Open = false;
    DoReset();
  }
  int32_t DoWait(uint32_t) override { return WAITER2_TIMEOUT; }
  int32_t DoWaitReadable(uint32_t) override { return f_Open ? WAITER2_DESCRIPTOR : WAITER2_ERROR; }
  int32_t DoWaitWritable(uint32_t) override { return f_Open ? WAITER2_DESCRIPTOR : WAITER2_ERROR; }
  void DoWake() override {}
  void DoClearWake() override {}
  void Connect() override {
    DoReset();
    f_Open = true;
    if (OnConnected) OnConnected();
  }

 private:
  std::string f_Data;
  size_t f_Pos = 0;
  bool f_Open = false;
};

struct TBench {
  TNuvPoolBuffers Pool{640, 64};
  TNuvBufferPtr Capture{1500, 4};
  TJIXQueueFlat Queue{48, &Pool};
  TJIXInternetParameters Internet;
  TJIXConnectionMaker Maker{Internet, 0};
  TJIXServer Server;
  TJIXLinkAttr LinkAttr;
  TBench() {
    TJIXAccount a;
    a.Callsign = u"EA1XYZ";
    a.EMailAddress = u"fuzz@example.org";
    a.Password = u"pw";
    a.CharsetName = u"UTF-8";
    a.ClientType = TJIXClientType::GATEWAY;
    a.BandChannel = u"145.500";
    TJIXLoginInfo info(a);
    info.LoginPassword = u"pw";
    LinkAttr.AssignLoginInfo(info);
    LinkAttr.AssignServer(&Server);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TBench bench;
  if (size < 2) return 0;
  const uint8_t features = data[0] & 0x1F;
  const bool transmit = (data[1] & 1) != 0;
  std::string stream = "2014004\r\n<SV>2014000</SV><SEF>" + std::to_string(features) +
                       "</SEF><AL>OK</AL><MT>x</MT><NT>Demo</NT>\r\n" + std::string("\x05" "1\r\nDemo\r\n", 10);
  stream.append(reinterpret_cast<const char*>(data + 2), size - 2);

  uint32_t clock = 1000;
  TJIXProtocolEnv env;
  env.Clock = [&clock] { return clock += 7; };
  env.MakeConnection = [&stream] { return std::make_unique<TByteStreamConnection>(stream); };
  env.LegacyLoginAnswer = [](uint32_t kp) { return kp % 100000; };
  TJIXServerParametersWork work;
  work.RxAlignEnabled = (data[1] & 2) != 0;
  work.RxAlignTime = 200;
  {
    TJIXProtocol proto(bench.Capture, bench.Pool, bench.Queue, bench.Internet, work, bench.Maker, 200,
                       std::move(env));
    proto.ServerHost = u"127.0.0.1";
    proto.ServerPort = 5200;
    proto.SetLinkAttributes(&bench.LinkAttr);
    proto.OnPoolUnderflow = [] {};
    proto.OnLogQueued = [&proto] {
      UnicodeString line;
      while (proto.PopLogLine(line)) {
      }
    };
    proto.Connect();
    bool left = false;
    bool asked = false;
    for (int pass = 0; pass < 20000; ++pass) {
      proto.RunPass();
      const uint8_t st = proto.State();
      if (st != PROTO_STATE_DISCONNECTED) left = true;
      if (left && st == PROTO_STATE_DISCONNECTED) break;
      if (proto.IsLoggedIn() && !proto.SoundEnabled()) proto.EnableSound();
      if (transmit && !asked && st == PROTO_STATE_IDLE) {
        asked = true;
        for (int i = 0; i < 12; ++i) {
          void* b = nullptr;
          if (bench.Pool.FreeList.PopMany(&b, 1) != 1) break;
          std::memset(b, i * 9, 640);
          bench.Capture.Push(b);
        }
        proto.RequestTransmit();
      }
      if (pass % 64 == 0) bench.Queue.Clear();
    }
    proto.SetTxCaptureEnded();
    proto.DiscardCapture();
  }
  bench.Queue.Clear();
  bench.Pool.FreeList.MoveAllFrom(bench.Capture);
  // Every buffer is back: a lost one would show here.
  if (bench.Pool.FreeList.Count() != bench.Pool.Count()) __builtin_trap();
  return 0;
}
