/*
 * Moves datagrams between asio sockets and the kernel in batches. Sending cuts a buffer into equal
 * segments and lets the kernel split them (GSO), falling back to sendmmsg when it refuses.
 * Receiving waits through asio for readiness, then BatchReceiver reads with recvmmsg, where one
 * slot may hold several datagrams joined by the kernel (GRO). Sending is best effort: a batch the
 * kernel will not take is dropped, and recovery is left to QUIC.
 */
#include "udp_socket.hpp"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <asio/redirect_error.hpp>
#include <asio/socket_base.hpp>
#include <asio/use_awaitable.hpp>

namespace quarn::quic {
namespace {

// A UDP payload is always shorter than 65536 bytes, joined or not, so a slot has room for any of
// them.
constexpr std::size_t kSlotBytes = 65536;
constexpr int kSocketBuffer = 4 << 20;

core::Result<asio::ip::udp::socket> open_socket(const asio::any_io_executor& ex, asio::ip::udp protocol) {
  asio::ip::udp::socket sock(ex);
  std::error_code ec;
  sock.open(protocol, ec);
  if (ec) return core::Error(ec.message());
  // The kernel caps these at its own maximum; a smaller buffer only costs speed.
  sock.set_option(asio::socket_base::receive_buffer_size(kSocketBuffer), ec);
  sock.set_option(asio::socket_base::send_buffer_size(kSocketBuffer), ec);
  // Overwrites ec, so only this call's result counts. Non-blocking mode is required: a full send
  // buffer must return an error, not block the strand's thread.
  sock.non_blocking(true, ec);
  if (ec) return core::Error(ec.message());
  enable_gro(sock.native_handle());
  return sock;
}

// Errors that mean the kernel or device cannot segment, as opposed to a full buffer or an
// unreachable peer.
bool gso_refused(int err) { return err == EIO || err == EINVAL || err == EOPNOTSUPP || err == ENOPROTOOPT; }

}  // namespace

SocketAddress SocketAddress::from(const asio::ip::udp::endpoint& ep) {
  SocketAddress a;
  a.len = static_cast<socklen_t>(ep.size());
  std::memcpy(&a.storage, ep.data(), ep.size());
  return a;
}

asio::ip::udp::endpoint SocketAddress::endpoint() const {
  asio::ip::udp::endpoint ep;
  // A length too large for either structure yields a default endpoint instead of a copy out of
  // bounds.
  if (len <= sizeof(sockaddr_storage) && len <= ep.capacity()) {
    std::memcpy(ep.data(), &storage, len);
    ep.resize(len);
  }
  return ep;
}

bool SocketAddress::operator==(const SocketAddress& other) const {
  return len == other.len && std::memcmp(&storage, &other.storage, len) == 0;
}

// The result is ignored: without GRO each datagram simply arrives in a slot of its own.
void enable_gro(int fd) {
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_UDP, UDP_GRO, &one, sizeof one);
}

core::Result<std::shared_ptr<UdpSocket>> UdpSocket::bind(const asio::any_io_executor& ex,
                                                         const asio::ip::udp::endpoint& local) {
  auto sock = open_socket(ex, local.protocol());
  if (!sock) return std::move(sock).error();
  std::error_code ec;
  sock->bind(local, ec);
  if (ec) return core::Error(ec.message());
  return std::make_shared<UdpSocket>(std::move(*sock));
}

// A connected socket receives only from `remote` and reports ICMP errors on later calls.
core::Result<std::shared_ptr<UdpSocket>> UdpSocket::connect(const asio::any_io_executor& ex,
                                                            const asio::ip::udp::endpoint& remote,
                                                            const std::optional<asio::ip::address>& local) {
  auto sock = open_socket(ex, remote.protocol());
  if (!sock) return std::move(sock).error();
  std::error_code ec;
  if (local) {
    // Port 0 lets the kernel pick a free one.
    sock->bind(asio::ip::udp::endpoint(*local, 0), ec);
    if (ec) return core::Error::format("indirizzo locale {}: {}", local->to_string(), ec.message());
  }
  sock->connect(remote, ec);
  if (ec) return core::Error(ec.message());
  return std::make_shared<UdpSocket>(std::move(*sock));
}

UdpSocket::UdpSocket(asio::ip::udp::socket sock) : sock_(std::move(sock)) {}

asio::awaitable<std::error_code> UdpSocket::wait_readable() {
  // Asio tries a receive at once when the reactor has seen the socket ready
  // since (a wait would only look for the next readiness edge); peeking one
  // byte leaves the datagram for the batched read.
  std::array<std::uint8_t, 1> peek{};
  std::error_code ec;
  co_await sock_.async_receive(asio::buffer(peek), asio::socket_base::message_peek,
                               asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

asio::ip::udp::endpoint UdpSocket::local_endpoint() const {
  std::error_code ec;
  return sock_.local_endpoint(ec);
}

// Sends `data` as datagrams of `segment` bytes, the last one possibly shorter: 3000 bytes at 1200
// go out as 1200, 1200 and 600.
void UdpSocket::send(const sockaddr* to, socklen_t tolen, std::span<const std::uint8_t> data, std::size_t segment) {
  if (data.empty()) return;
  // Needs the empty check above, since clamp requires 1 <= data.size(). The lower bound also rules
  // out a division by zero below.
  segment = std::clamp<std::size_t>(segment, 1, data.size());
  // One GSO call carries at most 64 segments and one UDP payload's worth of bytes.
  const std::size_t per_call = std::max<std::size_t>(1, std::min(kMaxGsoSegments, kMaxGsoBytes / segment)) * segment;
  while (!data.empty()) {
    const auto part = data.first(std::min(per_call, data.size()));
    // A single datagram gains nothing from GSO. After a refusal the same part goes through
    // send_each, so it is not lost.
    if (!(part.size() > segment && segment <= kMaxGsoBytes && gso() && send_gso(to, tolen, part, segment))) {
      send_each(to, tolen, part, segment);
    }
    data = data.subspan(part.size());
  }
}

// False only when the kernel refused GSO, which also turns it off for later sends. True means the
// part is dealt with, sent or dropped.
bool UdpSocket::send_gso(const sockaddr* to, socklen_t tolen, std::span<const std::uint8_t> data,
                         std::size_t segment) {
  iovec iov{const_cast<std::uint8_t*>(data.data()), data.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))]{};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr*>(to);
  msg.msg_namelen = tolen;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = IPPROTO_UDP;
  cm->cmsg_type = UDP_SEGMENT;
  cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  // UDP_SEGMENT takes a 16-bit size; send() has already checked the segment against kMaxGsoBytes.
  const auto seg = static_cast<std::uint16_t>(segment);
  std::memcpy(CMSG_DATA(cm), &seg, sizeof seg);
  for (;;) {
    if (::sendmsg(fd(), &msg, 0) >= 0) return true;
    if (errno == EINTR) continue;
    if (gso_refused(errno)) {
      disable_gso();
      return false;
    }
    return true;  // full buffer or unreachable peer: the batch is lost like any datagram
  }
}

// Gives each datagram its own header and passes up to kMaxGsoSegments of them to one system call.
void UdpSocket::send_each(const sockaddr* to, socklen_t tolen, std::span<const std::uint8_t> data,
                          std::size_t segment) {
  std::array<mmsghdr, kMaxGsoSegments> msgs{};
  std::array<iovec, kMaxGsoSegments> iovs{};
  std::size_t off = 0;
  while (off < data.size()) {
    unsigned count = 0;
    for (; count < msgs.size() && off < data.size(); ++count) {
      const std::size_t len = std::min(segment, data.size() - off);
      iovs[count] = {const_cast<std::uint8_t*>(data.data() + off), len};
      msgs[count] = {};
      msgs[count].msg_hdr.msg_name = const_cast<sockaddr*>(to);
      msgs[count].msg_hdr.msg_namelen = tolen;
      msgs[count].msg_hdr.msg_iov = &iovs[count];
      msgs[count].msg_hdr.msg_iovlen = 1;
      off += len;
    }
    unsigned done = 0;
    while (done < count) {
      // May accept fewer than asked: if 5 of 8 went out, the next call starts at the sixth.
      const int n = ::sendmmsg(fd(), msgs.data() + done, count - done, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // full buffer: the rest is lost like any datagram
      done += static_cast<unsigned>(n);
    }
  }
}

// Room for one UDP_GRO control message, aligned as the kernel writes it.
struct alignas(cmsghdr) GroControl {
  char bytes[CMSG_SPACE(sizeof(int))];
};
static_assert(sizeof(GroControl) % alignof(cmsghdr) == 0, "control buffers stay aligned side by side");

// The headers point into the other three members, which are sized once in the constructor and not
// resized, so the pointers stay valid.
struct BatchReceiver::State {
  std::unique_ptr<std::uint8_t[]> buffers;
  std::vector<mmsghdr> msgs;
  std::vector<iovec> iovs;
  std::vector<GroControl> controls;
};

BatchReceiver::BatchReceiver(std::size_t slots)
    : slots_(std::max<std::size_t>(slots, 1)),
      state_(std::make_unique<State>()),
      from_(std::make_unique<SocketAddress[]>(slots_)) {
  // Left uninitialised on purpose: pages are touched only when datagrams land.
  state_->buffers.reset(new std::uint8_t[slots_ * kSlotBytes]);
  state_->msgs.resize(slots_);
  state_->iovs.resize(slots_);
  state_->controls.resize(slots_);
}

BatchReceiver::~BatchReceiver() = default;

// Returns the number of slots filled, -1 when the socket is empty and -2 on another error. A new
// call overwrites the buffers of the previous batch.
int BatchReceiver::receive_batch(int fd) {
  auto& s = *state_;
  for (std::size_t i = 0; i < slots_; ++i) {
    s.iovs[i] = {s.buffers.get() + i * kSlotBytes, kSlotBytes};
    auto& h = s.msgs[i].msg_hdr;
    // Rebuilt before each call, because the kernel overwrites the name length, control length and
    // flags with what it received.
    h = {};
    h.msg_name = &from_[i].storage;
    h.msg_namelen = sizeof(sockaddr_storage);
    h.msg_iov = &s.iovs[i];
    h.msg_iovlen = 1;
    h.msg_control = s.controls[i].bytes;
    h.msg_controllen = sizeof s.controls[i].bytes;
    s.msgs[i].msg_len = 0;
  }
  for (;;) {
    const int n = ::recvmmsg(fd, s.msgs.data(), static_cast<unsigned>(slots_), MSG_DONTWAIT, nullptr);
    if (n >= 0) {
      for (int i = 0; i < n; ++i) from_[i].len = s.msgs[static_cast<std::size_t>(i)].msg_hdr.msg_namelen;
      return n;
    }
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
  }
}

// Describes slot i without copying: the pointer leads into the slot's buffer and holds until the
// next receive_batch. Truncated and empty messages come back as null with zero length.
BatchReceiver::Packet BatchReceiver::packet(std::size_t i) {
  auto& m = state_->msgs[i];
  if ((m.msg_hdr.msg_flags & MSG_TRUNC) != 0 || m.msg_len == 0) return {nullptr, 0, 0};
  // Without a GRO message the slot is one datagram. With one, 3000 bytes and a size of 1200 stand
  // for datagrams of 1200, 1200 and 600.
  std::size_t segment = m.msg_len;
  auto& h = m.msg_hdr;
  for (cmsghdr* cm = CMSG_FIRSTHDR(&h); cm != nullptr; cm = CMSG_NXTHDR(&h, cm)) {
    if (cm->cmsg_level == IPPROTO_UDP && cm->cmsg_type == UDP_GRO) {
      int size = 0;
      std::memcpy(&size, CMSG_DATA(cm), sizeof size);
      if (size > 0) segment = static_cast<std::size_t>(size);
    }
  }
  return {state_->buffers.get() + i * kSlotBytes, m.msg_len, segment};
}

}  // namespace quarn::quic
