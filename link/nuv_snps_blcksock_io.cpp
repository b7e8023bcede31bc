// The blocking socket: sends and receives.
#include <sys/socket.h>

#include <algorithm>
#include <string>

#include "link/nuv_snps_blcksock.h"

namespace {

// Clamps at zero because unsigned subtraction would wrap: 500 less 200 gives 300, but 500 less 600
// gives 0, not a wait of weeks.
uint32_t Remaining(uint32_t timeout, TTickMs elapsed) { return elapsed >= timeout ? 0 : timeout - elapsed; }

}  // namespace

// Sends in chunks until Length bytes are out or an error stops the loop. The return value counts
// what the kernel accepted, so it can be short when f_LastError is set.
int32_t TBlockSocket::SendBuffer(const void* Buffer, int32_t Length) {
  if (TestStopFlag()) return 0;
  f_LastError = 0;
  const char* p = static_cast<const char*>(Buffer);
  // A non-positive SendMaxChunk falls back to 65536: 150000 bytes then go out as 65536, 65536 and
  // 18928 if the kernel takes each chunk whole.
  const int32_t maxChunk = SendMaxChunk > 0 ? SendMaxChunk : 65536;
  int32_t total = 0;
  while (total < Length) {
    const int32_t chunk = std::min(Length - total, maxChunk);
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process.
    ssize_t r = ::send(f_Socket, p + total, static_cast<size_t>(chunk), MSG_NOSIGNAL);
    SockCheck(static_cast<int32_t>(r));
    if (f_LastError == NUV_WSAEWOULDBLOCK) {
      // Wait for room. The wait may end early (a wake-up meant for someone
      // else): only the stop flag or the full time-out end the send.
      const TTickMs start = Now();
      for (;;) {
        const TTickMs elapsed = Now() - start;
        if (CanWrite(Remaining(NonblockSendTimeout, elapsed))) {
          r = ::send(f_Socket, p + total, static_cast<size_t>(chunk), MSG_NOSIGNAL);
          SockCheck(static_cast<int32_t>(r));
          if (f_LastError != NUV_WSAEWOULDBLOCK) break;
        } else if (StopFlag.exchange(false, std::memory_order_acq_rel)) {
          // The exchange has already cleared the flag, so one stop request ends one send and does
          // not leak into the next call.
          f_LastError = NUV_WSAECONNABORTED;
          break;
        } else if (f_LastError != 0 && f_LastError != NUV_WSAETIMEDOUT) {
          break;  // the wait itself failed
        }
        // Checked after each wake-up, so repeated early wake-ups cannot extend the wait. The clock
        // starts anew for each blocked chunk; the limit does not cover the whole buffer.
        if (Now() - start >= NonblockSendTimeout) {
          f_LastError = NUV_WSAETIMEDOUT;
          break;
        }
      }
    }
    if (f_LastError != 0) break;
    // Advances by what was accepted, not by chunk: a partial send resumes at the first unsent
    // byte.
    total += static_cast<int32_t>(r);
    f_SendCounter += static_cast<uint64_t>(r);
    if (OnStatus || f_StatusTarget != &OnStatus) DoStatus(HR_WriteCount, IntToStrU(r));
  }
  ExceptCheck();
  return total;
}

void TBlockSocket::SendString(const AnsiString& Data) {
  // SendBuffer takes a signed 32-bit length; a larger size would turn negative in the cast.
  if (Data.size() > 0x7FFFFFFF) {
    f_LastError = NUV_WSAEMSGSIZE;
    ExceptCheck();
    return;
  }
  SendBuffer(Data.data(), static_cast<int32_t>(Data.size()));
}

// Reads straight from the socket and bypasses f_Buffer, so bytes already buffered by the other
// readers are not returned here.
int32_t TBlockSocket::RecvBuffer(void* Buffer, int32_t Length) {
  if (TestStopFlag()) return 0;
  if (Length < 0) Length = 0;
  ssize_t r = ::recv(f_Socket, Buffer, static_cast<size_t>(Length), MSG_NOSIGNAL);
  // recv returns 0 for an orderly close by the peer, but also for a zero-length request, which is
  // no error.
  if (r == 0 && Length > 0) {
    f_LastError = NUV_WSAECONNRESET;
  } else {
    SockCheck(static_cast<int32_t>(r));
  }
  ExceptCheck();
  if (r > 0) {
    f_RecvCounter += static_cast<uint64_t>(r);
    if (OnStatus || f_StatusTarget != &OnStatus) DoStatus(HR_ReadCount, IntToStrU(r));
  }
  return static_cast<int32_t>(r);
}

AnsiString TBlockSocket::RecvPacket(uint32_t Timeout) {
  f_LastError = 0;
  AnsiString result;
  // Bytes left over by an earlier read go first and without touching the socket; this keeps the
  // stream in order.
  if (!f_Buffer.empty()) {
    result.swap(f_Buffer);
    return result;
  }
  int32_t x = WaitingData();
  if (x <= 0) {
    if (CanRead(Timeout)) {
      x = WaitingData();
      // Readable with nothing waiting means the peer has closed.
      if (x == 0) f_LastError = NUV_WSAECONNRESET;
    } else {
      f_LastError = NUV_WSAETIMEDOUT;
    }
  }
  if (f_LastError == 0 && x > 0) {
    result.resize(static_cast<size_t>(x));
    int32_t r = RecvBuffer(result.data(), x);
    result.resize(r > 0 ? static_cast<size_t>(r) : 0);
  }
  ExceptCheck();
  return result;
}

bool TBlockSocket::RecvPacketWithin(TTickMs Start, uint32_t Timeout, AnsiString& Packet) {
  const TTickMs elapsed = Now() - Start;
  if (elapsed > Timeout) {
    f_LastError = NUV_WSAETIMEDOUT;
    return false;
  }
  // Passes on only the time left of the caller's limit: with Timeout 500 and 200 gone, the packet
  // may take 300.
  Packet = RecvPacket(Remaining(Timeout, elapsed));
  return f_LastError == 0;
}

int32_t TBlockSocket::RecvBufferEx(void* Buffer, int32_t Length, uint32_t Timeout) {
  f_LastError = 0;
  char* out = static_cast<char*>(Buffer);
  int32_t copied = 0;
  const TTickMs start = Now();
  while (copied < Length) {
    if (f_Buffer.empty()) {
      AnsiString packet;
      if (!RecvPacketWithin(start, Timeout, packet)) break;
      f_Buffer.swap(packet);
      continue;
    }
    // Takes no more than the caller asked for; the surplus stays in f_Buffer for the next read.
    const size_t take = std::min(f_Buffer.size(), static_cast<size_t>(Length - copied));
    f_Buffer.copy(out + copied, take);
    f_Buffer.erase(0, take);
    copied += static_cast<int32_t>(take);
  }
  ExceptCheck();
  return copied;
}

AnsiString TBlockSocket::RecvBufferStr(int32_t Length, uint32_t Timeout) {
  AnsiString result;
  if (Length <= 0) return result;
  result.resize(static_cast<size_t>(Length));
  int32_t x = RecvBufferEx(result.data(), Length, Timeout);
  // All or nothing: a partly filled result is dropped on error.
  if (f_LastError != 0) return AnsiString();
  result.resize(static_cast<size_t>(x));
  return result;
}

uint8_t TBlockSocket::RecvByte(uint32_t Timeout) {
  f_LastError = 0;
  if (f_Buffer.empty()) f_Buffer = RecvPacket(Timeout);
  // 0 is also a valid byte, so a caller must look at f_LastError to tell it from a failure.
  if (f_LastError != 0 || f_Buffer.empty()) return 0;
  uint8_t b = static_cast<uint8_t>(f_Buffer[0]);
  f_Buffer.erase(0, 1);
  return b;
}

AnsiString TBlockSocket::RecvTerminated(uint32_t Timeout, const AnsiString& Terminator) {
  f_LastError = 0;
  if (Terminator.empty()) return AnsiString();
  AnsiString collected;
  size_t searchFrom = 0;
  const TTickMs start = Now();
  for (;;) {
    const size_t pos = collected.find(Terminator, searchFrom);
    if (pos != AnsiString::npos) {
      // Bytes after the terminator are put back ahead of f_Buffer, so the next read continues
      // right behind the line.
      AnsiString rest = collected.substr(pos + Terminator.size());
      collected.resize(pos);
      rest += f_Buffer;
      f_Buffer.swap(rest);
      return collected;
    }
    // Resumes just early enough to catch a terminator split between packets: with "abc\r"
    // collected and "\r\n" sought, the search restarts at 3.
    searchFrom = collected.size() >= Terminator.size() ? collected.size() - Terminator.size() + 1 : 0;
    if (MaxLineLength > 0 && collected.size() > static_cast<size_t>(MaxLineLength)) {
      f_LastError = NUV_WSAENOBUFS;
      break;
    }
    // The whole line is bounded by Timeout, so a peer that trickles bytes
    // without a terminator still times out.
    AnsiString packet;
    if (!RecvPacketWithin(start, Timeout, packet)) break;
    collected += packet;
  }
  // On failure the unfinished line goes back into the buffer, so no received byte is lost.
  collected += f_Buffer;
  f_Buffer.swap(collected);
  ExceptCheck();
  return AnsiString();
}
