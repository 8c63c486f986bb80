#pragma once
// A UDP socket for QUIC with batched system calls.
//
// Sending may run on any thread at once (each call is one sendmsg or sendmmsg on
// the descriptor): a batch of equal-sized packets to one address leaves in one
// sendmsg with UDP GSO, or in one sendmmsg where the kernel refuses GSO.
// Receiving belongs to one strand: `BatchReceiver` takes what the socket holds
// with recvmmsg and splits datagrams the kernel coalesced (UDP GRO) back into
// the packets that were sent.

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "quarn/core/result.hpp"

namespace quarn::quic {

// The largest UDP payload a GSO batch may carry; the kernel also caps the
// number of segments at 64.
inline constexpr std::size_t kMaxGsoBytes = 65000;
inline constexpr std::size_t kMaxGsoSegments = 64;

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t len = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  static SocketAddress from(const asio::ip::udp::endpoint& ep);
  asio::ip::udp::endpoint endpoint() const;
  bool operator==(const SocketAddress& other) const;
};

class UdpSocket {
 public:
  // Bound to `local` (a server endpoint), or connected to `remote` from a
  // free local port (a client).
  static core::Result<std::shared_ptr<UdpSocket>> bind(const asio::any_io_executor& ex,
                                                       const asio::ip::udp::endpoint& local);
  static core::Result<std::shared_ptr<UdpSocket>> connect(const asio::any_io_executor& ex,
                                                          const asio::ip::udp::endpoint& remote,
                                                          const std::optional<asio::ip::address>& local);

  explicit UdpSocket(asio::ip::udp::socket sock);

  asio::ip::udp::socket& socket() { return sock_; }
  // Completes once a datagram waits on the socket (it stays there) or the
  // socket fails or closes. The receiving strand's only way to wait: a plain
  // async_wait would miss a datagram that arrived after the last read.
  asio::awaitable<std::error_code> wait_readable();
  int fd() { return sock_.native_handle(); }
  asio::ip::udp::endpoint local_endpoint() const;

  // Sends `data` to `to` as consecutive datagrams of `segment` bytes (the last
  // may be shorter). A full socket buffer drops what does not fit: QUIC's loss
  // recovery sends it again.
  void send(const sockaddr* to, socklen_t tolen, std::span<const std::uint8_t> data, std::size_t segment);

  bool gso() const { return gso_.load(std::memory_order_relaxed); }
  // Sends every datagram on its own from now on (also what a refusal of GSO by the kernel does).
  void disable_gso() { gso_.store(false, std::memory_order_relaxed); }

 private:
  bool send_gso(const sockaddr* to, socklen_t tolen, std::span<const std::uint8_t> data, std::size_t segment);
  void send_each(const sockaddr* to, socklen_t tolen, std::span<const std::uint8_t> data, std::size_t segment);

  asio::ip::udp::socket sock_;
  std::atomic<bool> gso_{true};
};

struct Datagram {
  std::span<const std::uint8_t> bytes;
  const SocketAddress* from;
};

class BatchReceiver {
 public:
  // Room for `slots` datagrams per system call, each up to 64 KiB (a coalesced
  // GRO datagram). Memory is touched only as datagrams arrive.
  explicit BatchReceiver(std::size_t slots);
  ~BatchReceiver();
  BatchReceiver(const BatchReceiver&) = delete;
  BatchReceiver& operator=(const BatchReceiver&) = delete;

  enum class Drain { Empty, More, Failed };

  // One recvmmsg without waiting; `each` sees every packet in arrival order.
  // Empty: the socket holds nothing more; More: the batch was full, call again.
  template <typename F>
  Drain receive(int fd, F&& each) {
    const int n = receive_batch(fd);
    if (n < 0) return n == -1 ? Drain::Empty : Drain::Failed;
    for (int i = 0; i < n; ++i) {
      const auto [data, len, segment] = packet(static_cast<std::size_t>(i));
      if (data == nullptr) continue;
      for (std::size_t off = 0; off < len; off += segment) {
        each(Datagram{std::span<const std::uint8_t>(data + off, std::min(segment, len - off)), &from_[i]});
      }
    }
    return static_cast<std::size_t>(n) == slots_ ? Drain::More : Drain::Empty;
  }

 private:
  struct Packet {
    const std::uint8_t* data;
    std::size_t len;
    std::size_t segment;
  };
  // Datagrams received, -1 when none was waiting, -2 on another error.
  int receive_batch(int fd);
  Packet packet(std::size_t i);

  struct State;
  std::size_t slots_;
  std::unique_ptr<State> state_;
  std::unique_ptr<SocketAddress[]> from_;
};

// Turns on UDP GRO where the kernel has it (older kernels just keep whole datagrams).
void enable_gro(int fd);

}  // namespace quarn::quic
