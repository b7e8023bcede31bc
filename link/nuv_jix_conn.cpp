#include "link/nuv_jix_conn.h"

#include <algorithm>
#include <cstring>

#include "foundation/nuv_clock.h"
#include "link/nuv_jix_exception.h"

namespace {

// The waiter refuses time-outs of a day or more; longer waits are cut into
// pieces of this size.
constexpr int64_t kMaxWaitPiece = static_cast<int64_t>(WAITER2_MAX_TIMEOUT) - 1;

struct TAnsiSink {
  AnsiString& Line;
  int32_t Length() const { return static_cast<int32_t>(Line.size()); }
  void Append(const uint8_t* p, int32_t n) { Line.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n)); }
  void DropLastCR() {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
  }
};

struct TByteBufferSink {
  TByteBuffer& Buf;
  int32_t Length() const { return Buf.Length; }
  void Append(const uint8_t* p, int32_t n) {
    if (n <= 0) return;
    ByteBufferReserve(Buf, Buf.Length + n);
    std::memcpy(Buf.Data + Buf.Length, p, static_cast<size_t>(n));
    Buf.Length += n;
    Buf.Data[Buf.Length] = 0;
  }
  void DropLastCR() {
    if (Buf.Length > 0 && Buf.Data[Buf.Length - 1] == '\r') {
      --Buf.Length;
      Buf.Data[Buf.Length] = 0;
    }
  }
};

}  // namespace

TJIXConnection::TJIXConnection(bool raiseOnPeerClose) : RaiseOnPeerClose(raiseOnPeerClose) {
  Params.ReadTimeout = JIX_CONN_DEFAULT_TIMEOUT;
  // Writes get the same default, so that a connection used before any
  // SetParams does not fail its first write that has to wait for room.
  Params.WriteTimeout = JIX_CONN_DEFAULT_TIMEOUT;
}

TJIXConnection::~TJIXConnection() = default;

TTickMs TJIXConnection::Now() const { return f_Clock ? f_Clock() : GetTickMs(); }

void TJIXConnection::DoReset() {
  f_Aborted.store(0, std::memory_order_release);
  DoClearWake();
  f_BufferCount = 0;
  f_BufferPos = 0;
  f_LastRecvStatus = CS_Ok;
}

void TJIXConnection::SetParams(const TJIXConnectionParams& params) {
  Params = params;
  f_Converter.SetCodePage(Params.CodePage);
  f_Converter.SetCharset(Params.CharsetName);
}

void TJIXConnection::Close() {
  f_Aborted.store(1, std::memory_order_release);
  DoClose();
}

void TJIXConnection::Abort() {
  f_Aborted.store(1, std::memory_order_release);
  DoAbort();
}

void TJIXConnection::ReleaseIfAborted() {
  if (Aborted()) DoReleaseAborted();
}

void TJIXConnection::CheckReadTimedOut() {
  if (f_ReadTimedOut) RaiseReadTimedOut();
}

void TJIXConnection::FillBuffer() {
  const int32_t room = JIX_CONN_BUFFER_SIZE - f_BufferCount;
  if (room <= 0) return;
  int32_t count = 0;
  const TJIXConnStatus status = Recv(f_Buffer + f_BufferCount, room, count);
  f_LastRecvStatus = status;
  // An Abort from another thread shuts the socket down before its wake-up
  // arrives; the end of stream or failure that causes is the abort, not a
  // fault, and the read loop ends quietly when it sees Aborted.
  if (status != CS_Ok && Aborted()) return;
  switch (status) {
    case CS_Ok:
      if (count > 0) f_BufferCount += std::min(count, room);
      break;
    case CS_PeerClosed:
      if (RaiseOnPeerClose) {
        DoClose();
        UnicodeString text;
        GetRecvErrorText(text);
        RaisePeerDisconnectedMsg(text);
      }
      break;
    default: {
      UnicodeString text;
      GetRecvErrorText(text);
      DoClose();
      RaiseReadError(text);
    }
  }
}

int32_t TJIXConnection::BytesAvailable() {
  if (Aborted()) {
    DoReleaseAborted();
  } else {
    FillBuffer();
  }
  return std::max(0, Unread());
}

TJIXConnection::TDeadline TJIXConnection::StartDeadline(int32_t timeoutMs) const {
  TDeadline d;
  d.Start = Now();
  d.Limit = std::max<int64_t>(0, timeoutMs);
  return d;
}

bool TJIXConnection::WaitStep(TDeadline& d, bool readable, int32_t& result) {
  const TTickMs elapsed = Now() - d.Start;
  int64_t remaining = d.Limit - static_cast<int64_t>(elapsed);
  if (remaining <= 0) {
    // Expired: one last poll picks up what already arrived; after that the
    // operation is over even if the peer keeps trickling bytes.
    if (d.Polled) return false;
    d.Polled = true;
    remaining = 0;
  }
  const bool piece = remaining > kMaxWaitPiece;
  const uint32_t t = static_cast<uint32_t>(piece ? kMaxWaitPiece : remaining);
  result = readable ? DoWaitReadable(t) : DoWaitWritable(t);
  if (result == WAITER2_TIMEOUT && piece) result = WAITER2_INTERRUPT;
  return true;
}

bool TJIXConnection::AwaitReadable(TDeadline& d) {
  int32_t r = WAITER2_TIMEOUT;
  if (!WaitStep(d, true, r) || r == WAITER2_TIMEOUT) FailReadTimeout();
  if (r == WAITER2_INTERRUPT) {
    // A wake-up alone does not end a read; only Aborted does.
    DoClearWake();
    return false;
  }
  return true;
}

void TJIXConnection::FailReadTimeout() {
  f_ReadTimedOut = true;
  if (OnReadTimeout) OnReadTimeout();
  RaiseReadTimedOut();
}

template <typename TSink>
void TJIXConnection::ReadLineInto(TSink& sink, int32_t maxLen, bool raiseAtPeerClose) {
  f_ReadTimedOut = false;
  TDeadline d = StartDeadline(Params.ReadTimeout);
  for (;;) {
    if (Aborted()) {
      DoReleaseAborted();
      return;
    }
    const int32_t unread = f_BufferCount - f_BufferPos;
    if (unread > 0) {
      const uint8_t* p = f_Buffer + f_BufferPos;
      const void* lf = std::memchr(p, 10, static_cast<size_t>(unread));
      if (lf != nullptr) {
        const int32_t n = static_cast<int32_t>(static_cast<const uint8_t*>(lf) - p);
        const int32_t take = std::min(n, maxLen - sink.Length());
        if (take > 0) sink.Append(p, take);
        f_BufferPos += n + 1;
        if (f_BufferPos >= f_BufferCount) f_BufferPos = f_BufferCount = 0;
        break;
      }
      const int32_t take = std::min(unread, maxLen - sink.Length());
      if (take > 0) sink.Append(p, take);
      f_BufferCount = f_BufferPos = 0;
    }
    if (f_LastRecvStatus == CS_PeerClosed) {
      if (raiseAtPeerClose && RaiseOnPeerClose) {
        DoClose();
        RaisePeerDisconnected();
      }
      break;
    }
    if (AwaitReadable(d)) FillBuffer();
  }
  sink.DropLastCR();
}

void TJIXConnection::ReadLine(AnsiString& line, int32_t maxLen) {
  line.clear();
  TAnsiSink sink{line};
  ReadLineInto(sink, maxLen, true);
}

void TJIXConnection::ReadLineToBuffer(TByteBuffer& buf, int32_t maxLen) {
  buf.Length = 0;
  ByteBufferReserve(buf, 0);
  buf.Data[0] = 0;
  TByteBufferSink sink{buf};
  ReadLineInto(sink, maxLen, false);
}

void TJIXConnection::ReadBuffer(void* dest, int32_t count) {
  f_ReadTimedOut = false;
  uint8_t* out = static_cast<uint8_t*>(dest);
  TDeadline d = StartDeadline(Params.ReadTimeout);
  while (count >= 1) {
    if (Aborted()) {
      DoReleaseAborted();
      return;
    }
    const int32_t n = std::min(f_BufferCount - f_BufferPos, count);
    if (n > 0) {
      std::memcpy(out, f_Buffer + f_BufferPos, static_cast<size_t>(n));
      f_BufferPos += n;
      if (f_BufferPos >= f_BufferCount) f_BufferPos = f_BufferCount = 0;
      out += n;
      count -= n;
      if (count < 1) return;
    }
    if (f_LastRecvStatus == CS_PeerClosed) {
      // End of stream: nothing more can come, and a closed socket stays
      // readable, so waiting for the time-out would only spin.
      DoClose();
      RaisePeerDisconnected();
    }
    if (AwaitReadable(d)) FillBuffer();
  }
}

void TJIXConnection::WriteBuffer(const void* src, int32_t count) {
  f_WriteTimedOut = false;
  const uint8_t* in = static_cast<const uint8_t*>(src);
  TDeadline d = StartDeadline(Params.WriteTimeout);
  while (count > 0) {
    if (Aborted()) {
      DoReleaseAborted();
      return;
    }
    int32_t sent = 0;
    const TJIXConnStatus status = Send(in, count, sent);
    if (status != CS_Ok && Aborted()) {
      // The send failed because another thread aborted the connection.
      DoReleaseAborted();
      return;
    }
    if (status == CS_PeerClosed) {
      DoClose();
      RaisePeerDisconnected();
    }
    if (status != CS_Ok) {
      UnicodeString text;
      GetSendErrorText(text);
      DoClose();
      RaiseWriteError(text);
    }
    sent = std::clamp(sent, 0, count);
    in += sent;
    count -= sent;
    if (count < 1) return;
    int32_t r = WAITER2_TIMEOUT;
    if (!WaitStep(d, false, r) || r == WAITER2_TIMEOUT) {
      f_WriteTimedOut = true;
      RaiseWriteTimedOut();
    }
    // A wake-up does not fail a send that waits for room; only Abort or the
    // time-out end it.
    if (r == WAITER2_INTERRUPT) DoClearWake();
  }
}
