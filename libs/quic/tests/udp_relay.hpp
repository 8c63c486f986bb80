#pragma once
// A UDP relay between one client and a server on loopback, run by a thread of
// its own. It keeps a copy of the client's latest short-header packet, can hold
// back what either side sends, and can move to a new port towards the server
// as a NAT rebinding does.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/ip/udp.hpp>

namespace quarn::quic::testing {

inline int bound_udp_socket(sockaddr_in& addr) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return fd;
}

inline asio::ip::udp::endpoint to_endpoint(const sockaddr_in& a) {
  return {asio::ip::address_v4(ntohl(a.sin_addr.s_addr)), ntohs(a.sin_port)};
}

class UdpRelay {
 public:
  explicit UdpRelay(const asio::ip::udp::endpoint& server) {
    std::memcpy(&server_, server.data(), sizeof server_);
    client_fd_ = bound_udp_socket(client_facing_);
    server_fd_ = bound_udp_socket(server_facing_);
    thread_ = std::thread([this] { run(); });
  }
  ~UdpRelay() {
    stop_ = true;
    thread_.join();
    ::close(client_fd_);
    ::close(server_fd_);
  }

  asio::ip::udp::endpoint client_facing() const { return to_endpoint(client_facing_); }
  asio::ip::udp::endpoint server_facing() {
    std::lock_guard lock(mu_);
    return to_endpoint(server_facing_);
  }

  std::vector<std::uint8_t> last_client_packet() {
    std::lock_guard lock(mu_);
    return last_short_;
  }

  // While held, that side's datagrams are dropped instead of forwarded.
  void hold_server(bool hold) { hold_server_ = hold; }
  void hold_client(bool hold) { hold_client_ = hold; }
  // Forwards only the client's first `n` datagrams, then drops the rest.
  void forward_client_only(std::size_t n) { client_budget_ = n; }

  // Sends to the server from a new port from now on; returns once it does.
  void rebind() {
    std::unique_lock lock(mu_);
    rebind_ = true;
    cv_.wait(lock, [&] { return !rebind_; });
  }

 private:
  void run() {
    std::vector<std::uint8_t> buf(65536);
    sockaddr_in client{};
    bool have_client = false;
    while (!stop_) {
      {
        std::lock_guard lock(mu_);
        if (rebind_) {
          ::close(server_fd_);
          server_fd_ = bound_udp_socket(server_facing_);
          rebind_ = false;
          cv_.notify_all();
        }
      }
      pollfd fds[2] = {{client_fd_, POLLIN, 0}, {server_fd_, POLLIN, 0}};
      if (::poll(fds, 2, 10) <= 0) continue;
      if ((fds[0].revents & POLLIN) != 0) {
        socklen_t len = sizeof client;
        const auto n = ::recvfrom(client_fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&client), &len);
        if (n > 0 && !hold_client_ && client_budget_ > 0) {
          --client_budget_;
          have_client = true;
          if ((buf[0] & 0x80) == 0) {
            std::lock_guard lock(mu_);
            last_short_.assign(buf.begin(), buf.begin() + n);
          }
          ::sendto(server_fd_, buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&server_),
                   sizeof server_);
        }
      }
      if ((fds[1].revents & POLLIN) != 0) {
        const auto n = ::recv(server_fd_, buf.data(), buf.size(), 0);
        if (n > 0 && have_client && !hold_server_) {
          ::sendto(client_fd_, buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&client),
                   sizeof client);
        }
      }
    }
  }

  sockaddr_in server_{};
  sockaddr_in client_facing_{};
  sockaddr_in server_facing_{};
  int client_fd_ = -1;
  int server_fd_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  bool rebind_ = false;
  std::vector<std::uint8_t> last_short_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hold_server_{false};
  std::atomic<bool> hold_client_{false};
  std::atomic<std::size_t> client_budget_{SIZE_MAX};
  std::thread thread_;
};

}  // namespace quarn::quic::testing
