// The protocol thread: voice and the own transmission. Received packets are
// decoded straight into pooled buffers and queued as play commands (with the
// latency limiter in front); the own transmission is asked for, approved
// and ended, and its captured blocks are encoded into the client's voice
// packets on a 40 ms block clock. Nothing is allocated per audio block: buffers come from
// the pool several at a time and packets are built in fixed buffers.
#include <algorithm>
#include <cstring>

#include "link/nuv_jix_proto.h"

namespace {

// Completes the last five-block packet after the capture has ended.
const uint8_t kFillerBlock[TJIXProtocol::GSM_BYTES] = {
    0x20, 0x48, 0x17, 0xd6, 0x84, 0x02, 0x80, 0x24, 0x49, 0x92, 0x24, 0x89, 0x02, 0x80, 0x24, 0x49, 0x92,
    0x24, 0x89, 0x02, 0x80, 0x24, 0x49, 0x92, 0x24, 0x89, 0x02, 0x80, 0x24, 0x49, 0x92, 0x24, 0x09, 0x82,
    0x74, 0x61, 0x4d, 0x28, 0x00, 0x48, 0x92, 0x24, 0x49, 0x92, 0x28, 0x00, 0x48, 0x92, 0x24, 0x49, 0x92,
    0x28, 0x00, 0x48, 0x92, 0x24, 0x49, 0x92, 0x28, 0x00, 0x48, 0x92, 0x24, 0x49, 0x92};

constexpr int32_t kHeaderBytes = 5;   // "TX1" or "TX8" CR LF
constexpr int32_t kPacketBlocks = 5;  // blocks of a SOUND packet and of a TX1 packet

const TJIXClientRec kNoTalker{};

}  // namespace

// ---------------------------------------------------------------------------
// Receiving

void TJIXProtocol::ReceiveAudio(uint8_t marker) {
  const int32_t blocks = marker == 0x81 ? 1 : kPacketBlocks;
  ReadPayload(f_RxPacket, 2 + blocks * GSM_BYTES);
  const int32_t index = (f_RxPacket[0] << 8 | f_RxPacket[1]) - 1;
  f_LastAudio = Now();
  const uint8_t st = State();
  if (!SoundEnabled()) {
    // Not played, but the server has given the channel to someone else all
    // the same: our own transmission ends.
    if (st == PROTO_STATE_TX_REQ_WAITS_APPROVE) {
      CancelTxRequest();
    } else if (st == PROTO_STATE_TX) {
      EndTxByServer(false);
    }
    return;
  }
  if (st == PROTO_STATE_LOGIN_SEQ) return;

  // The talker: an entry of the client list where the server's list format
  // keeps entries at their index, else nobody in particular.
  const TJIXClientsRef clients = f_Clients.Get();
  const uint32_t format = ServerFeatures() & JIX_SEF_LIST_FORMAT_MASK;
  const bool indexed = format == 0 || format == 3;
  const TJIXClientRec& talker = indexed && index >= 0 && index < static_cast<int32_t>(clients->size())
                                    ? (*clients)[static_cast<size_t>(index)]
                                    : kNoTalker;
  switch (st) {
    case PROTO_STATE_RX:
      if (talker.ID != f_TalkerId) {
        EndRxTalk();
        StartReception(talker);
      }
      break;
    case PROTO_STATE_TX_REQ_WAITS_APPROVE:
      CancelTxRequest();
      StartReception(talker);
      break;
    case PROTO_STATE_TX:
      EndTxByServer(true);
      StartReception(talker);
      break;
    case PROTO_STATE_IDLE:
      StartReception(talker);
      break;
    default:
      return;
  }
  f_AudioBlocks.fetch_add(blocks, std::memory_order_acq_rel);

  if (f_RxAlignEnabled) {
    // The latency limiter: audio that arrives later than it plays is cut so
    // that the delay never grows past RxAlignTime.
    if (f_SkipBlocks < 1) {
      f_Lag = static_cast<int64_t>(static_cast<TTickMs>(f_LastAudio - f_TalkStart.load(std::memory_order_acquire)));
      if (f_Lag > f_PlayedMs) {
        f_Lag -= f_PlayedMs;
        if (f_Lag >= f_RxAlignTime) {
          f_SkipBlocks = static_cast<int32_t>(f_Lag / BLOCK_MS);
          f_Lag = static_cast<int64_t>(f_SkipBlocks) * BLOCK_MS;
          f_PlayedMs += f_Lag;
          if (OnAudioDropped) OnAudioDropped(static_cast<int32_t>(f_Lag));
        }
      }
    }
    if (f_SkipBlocks >= 1) {
      f_SkipBlocks -= blocks;
      return;
    }
    f_PlayedMs += static_cast<int64_t>(BLOCK_MS) * blocks;
  }
  DecodePacket(f_RxPacket + 2, blocks);
}

void TJIXProtocol::DecodePacket(const uint8_t* blocks, int32_t count) {
  // Buffers From .. To - 1 are taken from the pool and not handed on yet;
  // they go back whatever way this ends (a recorder or handler may raise).
  struct TTaken {
    TNuvPoolBuffers& Pool;
    void* Buffers[kPacketBlocks];
    int32_t From = 0;
    int32_t To = 0;
    ~TTaken() {
      if (From < To) (void)Pool.FreeList.PushMany(Buffers + From, To - From);
    }
  } taken{f_Pool, {}};
  taken.To = f_Pool.FreeList.PopMany(taken.Buffers, count);
  const int32_t got = taken.To;
  int32_t bad = 0;
  for (int32_t i = 0; i < got; ++i) {
    void* block = taken.Buffers[taken.From];
    if (!f_Decoder.DecodeBlock(blocks + i * GSM_BYTES, static_cast<int16_t*>(block))) {
      // The same buffer serves the next block.
      ++bad;
      continue;
    }
    if (f_Recorder != nullptr && f_RxRecording) f_Recorder->WriteData(block, BLOCK_BYTES);
    // A full queue drops audio, never a talk's start or end: the queue keeps
    // room for those.
    f_DataCmd.Block = block;
    f_DataCmd.LinkAttempt = LinkAttempt();
    const bool queued = f_RxTalkOpen && f_PlayQueue.Push(f_DataCmd);
    f_DataCmd.Block = nullptr;
    if (!queued) f_Pool.FreeList.Push(block);
    ++taken.From;
    if (queued && OnRxAudio) OnRxAudio();
  }
  if (bad > 0 && OnLogQueued) PushLog(u"Bad GSM blocks: " + IntToStrU(bad));
  if (got < count) {
    if (!OnPoolUnderflow) throw Exception(u"Pool of buffers underflow {PROTO/1}");
    OnPoolUnderflow();
  }
}

void TJIXProtocol::StartReception(const TJIXClientRec& talker) {
  SetState(PROTO_STATE_RX);
  f_PlayedMs = 0;
  f_Lag = 0;
  f_SkipBlocks = 0;
  f_TalkStart.store(f_LastAudio, std::memory_order_release);
  f_TalkEnd.store(f_LastAudio, std::memory_order_release);
  f_AudioBlocks.store(0, std::memory_order_release);
  f_Passes.store(0, std::memory_order_release);
  f_Waits.store(0, std::memory_order_release);
  f_TalkerId = talker.ID;
  StartRecording(TJIXRecorderFeed::DIR_RECEIVED, talker.BandChannel, talker.Description, talker.Name,
                 talker.City, talker.Country);
  // The end of an earlier talk goes first; while it cannot, this talk is not
  // announced (and its audio not queued) either.
  FlushPendingStop();
  TJIXQueueFlatCmd start = TJIXQueueFlatCmd::PlayStart(talker);
  start.LinkAttempt = LinkAttempt();
  f_RxTalkOpen = !f_StopPending && f_PlayQueue.Push(std::move(start));
  if (OnRxStart) OnRxStart();
}

void TJIXProtocol::EndReception() {
  StopRecording();
  const TTickMs now = Now();
  f_TalkEnd.store(now, std::memory_order_release);
  if (!f_RxTalkOpen) return;
  f_RxTalkOpen = false;
  TJIXQueueFlatCmd_Stats stats;
  GetTalkStats(stats.ElapsedMs, stats.AudioMs, stats.Passes, stats.Waits);
  TJIXQueueFlatCmd stop = TJIXQueueFlatCmd::PlayStop(stats);
  stop.LinkAttempt = LinkAttempt();
  if (!f_PlayQueue.Push(stop)) {
    // Kept and queued at the next chance: the engine must see the end, and
    // a full queue is no reason to drop the connection.
    f_StopPending = true;
    f_PendingStats = stats;
    f_PendingStopAttempt = stop.LinkAttempt;
  }
}

void TJIXProtocol::EndRxTalk() {
  SetState(PROTO_STATE_IDLE);
  f_TalkerId.clear();
  EndReception();
  StopRecording();
  if (OnRxEnd) OnRxEnd();
}

void TJIXProtocol::FlushPendingStop() {
  if (!f_StopPending) return;
  TJIXQueueFlatCmd stop = TJIXQueueFlatCmd::PlayStop(f_PendingStats);
  stop.LinkAttempt = f_PendingStopAttempt;
  if (f_PlayQueue.Push(stop)) f_StopPending = false;
}

// ---------------------------------------------------------------------------
// Own transmission: requests, approval, ends, and the recorder

void TJIXProtocol::StartTx() {
  // TxCaptureState was set to 0 by RequestTransmit.
  const uint8_t st = State();
  if (st == PROTO_STATE_TX_REQ_WAITS_APPROVE || st == PROTO_STATE_TX) return;  // already asked
  if (st != PROTO_STATE_IDLE) {
    // Refused. Only the capture is dropped: the state and a recording of a
    // remote talk belong to whatever is going on.
    TrimCapture(false);
    if (OnTxRequestCancelled) OnTxRequestCancelled();
    return;
  }
  TrimCapture(false);
  f_FirstBlock = true;
  const TTickMs now = Now();
  f_TalkStart.store(now, std::memory_order_release);
  f_TalkEnd.store(now, std::memory_order_release);
  f_AudioBlocks.store(0, std::memory_order_release);
  f_Passes.store(0, std::memory_order_release);
  f_Waits.store(0, std::memory_order_release);
  if (TJIXLinkAttr* la = f_LinkAttr.load(std::memory_order_acquire)) {
    UnicodeString bandChannel;
    la->LoginInfo.GetBandAndChannel(bandChannel);
    const TJIXLoginInfo& li = la->LoginInfo;
    StartRecording(TJIXRecorderFeed::DIR_OWN_TX, bandChannel, li.Account.Description, li.OperatorText,
                   li.CityText, li.Account.Country);
  }
  SetState(PROTO_STATE_TX_REQ_WAITS_APPROVE);
  WriteLine("TX0\r\n");
  f_LastTx0 = Now();
}

void TJIXProtocol::CancelTxRequest() {
  SetState(PROTO_STATE_IDLE);
  TrimCapture(false);
  StopRecording();
  if (OnTxRequestCancelled) OnTxRequestCancelled();
}

void TJIXProtocol::EndOwnTx(bool sendLine) {
  TrimCapture(false);
  StopRecording();
  SetState(PROTO_STATE_IDLE);
  if (sendLine) SendRx0();
}

void TJIXProtocol::EndTxByServer(bool rxFollows) {
  SetState(PROTO_STATE_IDLE);
  f_TalkEnd.store(f_LastActivity, std::memory_order_release);
  EmptyCapture();
  StopRecording();
  if (OnTxAbortedByServer) OnTxAbortedByServer(rxFollows);
}

void TJIXProtocol::TxApproved() {
  SetState(PROTO_STATE_TX);
  try {
    if (OnTxApproved) OnTxApproved();
  } catch (const Exception& e) {
    if (OnError) OnError(e.Message());
    CancelTxRequest();
  }
}

void TJIXProtocol::EnterIdle() {
  SetState(PROTO_STATE_IDLE);
  // This thread alone resets the link state, so what it reads here is this
  // login's, whenever the event is reported.
  TJIXLoginFacts facts;
  facts.ServerHost = ServerHost;
  facts.ServerPort = ServerPort;
  {
    std::lock_guard<std::mutex> lock(f_TextLock);
    facts.Network = f_Network;
    facts.PeerAddress = f_PeerAddress;
    facts.AccessInformation = f_AccessInformation;
  }
  facts.ServerFeatures = ServerFeatures();
  facts.AccessLevel = AccessLevel();
  TJIXLinkAttr* la = f_LinkAttr.load(std::memory_order_acquire);
  if (la != nullptr && la->Server != nullptr) la->Server->MarkConnected(facts.Network);
  if (OnLoggedIn) OnLoggedIn(facts);
}

void TJIXProtocol::StartRecording(uint8_t direction, const UnicodeString& bandChannel,
                                  const UnicodeString& description, const UnicodeString& name,
                                  const UnicodeString& city, const UnicodeString& country) {
  if (f_Recorder == nullptr) return;
  StopRecording();
  f_Recorder->StartRecording(direction, bandChannel, description, name, city, country);
  if (direction == TJIXRecorderFeed::DIR_OWN_TX) {
    f_TxRecording = true;
  } else {
    f_RxRecording = true;
  }
}

void TJIXProtocol::StopRecording() {
  if (f_Recorder == nullptr || (!f_TxRecording && !f_RxRecording)) return;
  f_TxRecording = false;
  f_RxRecording = false;
  f_Recorder->StopRecording();
}

// ---------------------------------------------------------------------------
// Transmitting

void TJIXProtocol::PumpTransmit() {
  const TTickMs now = Now();
  if (f_FirstBlock) {
    if (f_CaptureRing.Count() < 1) {
      // The capture ended before a single block came: nothing to send, but
      // the end must still be reported.
      if (f_TxCaptureState.load(std::memory_order_acquire) == 1) {
        f_TxCaptureState.store(2, std::memory_order_release);
        f_TalkEnd.store(now, std::memory_order_release);
        if (OnTxCaptureEnd) OnTxCaptureEnd();
      }
      return;
    }
    // A whole first packet is due at once.
    f_BlockClock = now - static_cast<TTickMs>(f_ShortFrames ? BLOCK_MS : BLOCK_MS * kPacketBlocks);
    f_FirstBlock = false;
  }
  const int32_t due = static_cast<int32_t>(now - f_BlockClock);
  if (due < 0) return;
  const int32_t n = due / BLOCK_MS;
  int32_t handled = 0;
  bool ringEmpty = false;
  while (handled < n) {
    if (f_BatchPos >= f_BatchCount) {
      if (f_BatchCount > 0) f_Pool.FreeList.PushMany(f_Batch, f_BatchCount);
      f_BatchPos = 0;
      f_BatchCount = f_CaptureRing.PopMany(f_Batch, 64);
      if (f_BatchCount < 1) {
        f_BatchCount = 0;
        ringEmpty = true;
        break;
      }
    }
    void* block = f_Batch[f_BatchPos++];
    f_Encoder.EncodeBlock(static_cast<const int16_t*>(block), f_TxPacket + kHeaderBytes + f_TxBlocks * GSM_BYTES);
    ++f_TxBlocks;
    if (f_Recorder != nullptr && f_TxRecording) f_Recorder->WriteData(block, BLOCK_BYTES);
    f_AudioBlocks.fetch_add(1, std::memory_order_acq_rel);
    ++handled;
    if (f_ShortFrames || f_TxBlocks == kPacketBlocks) SendTxPacket();
  }
  if (ringEmpty && f_TxCaptureState.load(std::memory_order_acquire) == 1) {
    if (!f_ShortFrames) {
      while (handled < n && f_TxBlocks > 0) {
        std::memcpy(f_TxPacket + kHeaderBytes + f_TxBlocks * GSM_BYTES, kFillerBlock, GSM_BYTES);
        ++f_TxBlocks;
        f_AudioBlocks.fetch_add(1, std::memory_order_acq_rel);
        ++handled;
        if (f_TxBlocks == kPacketBlocks) SendTxPacket();
      }
    }
    if (f_TxBlocks == 0) {
      f_TxCaptureState.store(2, std::memory_order_release);
      f_TalkEnd.store(Now(), std::memory_order_release);
      if (OnTxCaptureEnd) OnTxCaptureEnd();
    }
  }
  f_BlockClock += static_cast<TTickMs>(handled * BLOCK_MS);
}

void TJIXProtocol::SendTxPacket() {
  const int32_t size = kHeaderBytes + f_TxBlocks * GSM_BYTES;
  f_TxBlocks = 0;
  WriteOut(f_TxPacket, size);
}

uint32_t TJIXProtocol::TxWaitMs() {
  if (f_FirstBlock) return BLOCK_MS;
  const int32_t ahead = static_cast<int32_t>(f_BlockClock - Now());
  if (ahead > 0) return static_cast<uint32_t>(std::min(ahead, BLOCK_MS * kPacketBlocks));
  return static_cast<uint32_t>(BLOCK_MS - (-ahead) % BLOCK_MS);
}

void TJIXProtocol::ResetTxBuffers() {
  if (f_BatchCount > 0) f_Pool.FreeList.PushMany(f_Batch, f_BatchCount);
  f_BatchCount = 0;
  f_BatchPos = 0;
  f_TxBlocks = 0;
  f_FirstBlock = false;
}

void TJIXProtocol::TrimCapture(bool keepFirstBlock) {
  const bool firstBlock = f_FirstBlock;
  ResetTxBuffers();
  if (keepFirstBlock) f_FirstBlock = firstBlock;
  if (f_PreCapturedBlocks <= 0) {
    f_Pool.FreeList.MoveAllFrom(f_CaptureRing);
    return;
  }
  const int32_t surplus = f_CaptureRing.Count() - f_PreCapturedBlocks;
  if (surplus > 0) f_Pool.FreeList.MoveFrom(f_CaptureRing, surplus);
}

void TJIXProtocol::EmptyCapture() {
  ResetTxBuffers();
  f_Pool.FreeList.MoveAllFrom(f_CaptureRing);
}
