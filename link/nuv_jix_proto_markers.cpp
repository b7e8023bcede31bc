// The protocol thread: the server markers read from the end of the login
// on, their payloads (lists, text messages, voice), the acknowledgement,
// and the choice of the network at the end of the login.
#include <memory>

#include "link/nuv_jix_exception.h"
#include "link/nuv_jix_lists.h"
#include "link/nuv_jix_proto.h"

namespace {

// A "TX0" is repeated at most this often while the request waits.
constexpr TTickMs kTx0RepeatMs = 500;

}  // namespace

TJIXLineSource TJIXProtocol::LineSource() {
  return [this](AnsiString& line) {
    f_Conn->ReadLine(line, MAX_LINE);
    // A line that an abort or the peer's close cut off is no line of the
    // message.
    if (f_Conn->Aborted()) throw TLinkAborted();
    if (f_Conn->LastRecvStatus() == CS_PeerClosed) {
      f_Conn->Close();
      RaisePeerDisconnected();
    }
  };
}

void TJIXProtocol::DispatchMarker(uint8_t marker) {
  f_LastActivity = Now();
  const uint32_t features = ServerFeatures();
  uint8_t unused[2];
  switch (marker) {
    case 0x00:
      KeepAlive();
      break;
    case 0x01:
      ReadPayload(unused, 2);
      if (State() == PROTO_STATE_TX_REQ_WAITS_APPROVE) TxApproved();
      break;
    case 0x02:
    case 0x81:
      ReceiveAudio(marker);
      break;
    case 0x03:
    case 0x83:
      ReadPayload(unused, 2);
      ReadClients(marker == 0x83);
      break;
    case 0x04:
    case 0x85:
      ReadMessage(marker == 0x85);
      break;
    case 0x05:
      ReadNetworkList();
      break;
    case 0x06:
      ReadAdmins(false);
      break;
    case 0x88:
      if ((features & JIX_SEF_UNICODE) == 0) UnknownMarker(marker);
      ReadAdmins(true);
      break;
    case 0x07:
    case 0x8B:
      ReadRights(marker == 0x8B);
      break;
    case 0x08:
    case 0x86:
      ReadBansOrMutes(true, marker == 0x86);
      break;
    case 0x09:
    case 0x87:
      ReadBansOrMutes(false, marker == 0x87);
      break;
    case 0x0A: {
      auto list = std::make_shared<TJIXModesArray>();
      ::ReadAccessModes(LineSource(), *list);
      f_AccessModes.Set(std::move(list));
      if (OnAccessModesChanged) OnAccessModesChanged(Now());
      break;
    }
    case 0x0B:
      ReadNoticeList(false);
      break;
    case 0x8A:
      if ((features & JIX_SEF_UNICODE) == 0) UnknownMarker(marker);
      ReadNoticeList(true);
      break;
    case 0x80:
      if ((features & JIX_SEF_LIST_FORMAT_MASK) != static_cast<uint32_t>(TJIXProtoListFormat::NOLIST)) {
        UnknownMarker(marker);
      }
      if (OnKeepAlive) OnKeepAlive();
      break;
    case 0x82: {
      auto list = std::make_shared<TJIXClientsArray>();
      ::ReadClientCount(LineSource(), *list);
      PublishClients(std::move(list));
      break;
    }
    case 0x84: {
      ReadPayload(unused, 2);
      auto list = std::make_shared<TJIXClientsArray>();
      ::ReadClientChanges(LineSource(), f_Converter, *f_Clients.Get(), *list);
      PublishClients(std::move(list));
      break;
    }
    case 0x89:
      // The sound acknowledgement's keep-alive: no "P" for it.
      if ((features & JIX_SEF_MARKER_89) == 0) UnknownMarker(marker);
      if (OnKeepAlive) OnKeepAlive();
      return;
    default:
      UnknownMarker(marker);
  }
  WriteLine("P\r\n");
}

void TJIXProtocol::UnknownMarker(uint8_t marker) {
  void* item = reinterpret_cast<void*>(static_cast<uintptr_t>(marker) + 1);
  (void)f_UnknownMarkers.PushMany(&item, 1);
  if (OnUnknownMarker) OnUnknownMarker();
  throw EJIXErrorJIXProtocol(u"Unknown marker: " + IntToStrU(marker));
}

void TJIXProtocol::KeepAlive() {
  switch (State()) {
    case PROTO_STATE_RX:
      EndRxTalk();
      break;
    case PROTO_STATE_TX_REQ_WAITS_APPROVE:
      if (Now() - f_LastTx0 < kTx0RepeatMs) {
        if (OnKeepAlive) OnKeepAlive();
        break;
      }
      // Paced by the server's keep-alives, at most one repetition per
      // 500 ms of request time.
      f_LastTx0 += kTx0RepeatMs;
      // The first block is still to come: trimming keeps it pending, so
      // that the first packet after the approval starts the block clock.
      TrimCapture(true);
      if (OnTxRequestRepeated) OnTxRequestRepeated();
      WriteLine("TX0\r\n");
      break;
    case PROTO_STATE_TX:
      EndTxByServer(false);
      break;
    default:
      if (OnKeepAlive) OnKeepAlive();
  }
}

void TJIXProtocol::PublishClients(std::shared_ptr<TJIXClientsArray> clients) {
  TJIXClientsRef list = std::move(clients);
  f_Clients.Set(list);
  f_ClientLists.Push(list);
  if (OnClientsChanged) OnClientsChanged();
}

void TJIXProtocol::ReadClients(bool tlv) {
  auto list = std::make_shared<TJIXClientsArray>();
  ::ReadClientList(LineSource(), f_Converter, tlv, *list);
  PublishClients(std::move(list));
}

void TJIXProtocol::ReadBansOrMutes(bool bans, bool tlv) {
  auto list = std::make_shared<TJIXBlockMuteArray>();
  ::ReadBlockMuteList(LineSource(), f_Converter, tlv, *list);
  if (bans) {
    f_Blocked.Set(std::move(list));
    if (OnBansChanged) OnBansChanged(Now());
  } else {
    f_Muted.Set(std::move(list));
    if (OnMutesChanged) OnMutesChanged(Now());
  }
}

void TJIXProtocol::ReadAdmins(bool tlv) {
  auto list = std::make_shared<TJIXAdminsArray>();
  ::ReadAdminList(LineSource(), f_Converter, tlv, *list);
  f_Admins.Set(std::move(list));
  if (OnAdminsChanged) OnAdminsChanged(Now());
}

void TJIXProtocol::ReadRights(bool tlv) {
  auto list = std::make_shared<TJIXRightsArray>();
  ::ReadRightsList(LineSource(), f_Converter, tlv, *list);
  f_AccessList.Set(std::move(list));
  if (OnAccessListChanged) OnAccessListChanged(Now());
}

void TJIXProtocol::ReadNoticeList(bool utf8) {
  auto list = std::make_shared<TJIXNoticesArray>();
  f_Conn->Params.ReadTimeout = static_cast<int32_t>(RECEIVE_TIMEOUT_MS);
  ::ReadNotices(LineSource(), f_Converter, utf8, *list);
  f_Notices.Set(std::move(list));
  if (OnNoticesChanged) OnNoticesChanged(Now());
}

void TJIXProtocol::ReadNetworkList() {
  auto list = std::make_shared<TJIXNetworksArray>();
  f_Conn->Params.ReadTimeout = static_cast<int32_t>(RECEIVE_TIMEOUT_MS);
  ::ReadNetworks(LineSource(), f_Converter, (ServerFeatures() & JIX_SEF_UNICODE) != 0, *list);
  std::shared_ptr<const TJIXNetworksArray> networks = std::move(list);
  f_Networks.Set(networks);
  if (OnNetworksChanged) OnNetworksChanged(Now());
  if (State() != PROTO_STATE_LOGIN_SEQ) return;
  // The end of the login: the network the handshake named if it is listed,
  // else the wanted one, else the first.
  if (OnLoginNetworks) OnLoginNetworks();
  {
    std::lock_guard<std::mutex> lock(f_TextLock);
    f_Network = ::ChooseNetwork(*networks, f_Network, WantedNetwork);
  }
  EnterIdle();
}

void TJIXProtocol::ReadMessage(bool utf8) {
  std::unique_ptr<TJIXMessage> msg = ::ReadTextMessage(LineSource(), f_Converter, utf8, *f_Clients.Get());
  if (!msg) return;
  f_RxMessages.Push(std::move(msg));
  if (OnMessageReceived) OnMessageReceived();
}
