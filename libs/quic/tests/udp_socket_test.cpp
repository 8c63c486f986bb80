/*
 * Sends patterned bytes over loopback between two freshly bound sockets, then compares both the
 * joined bytes and the list of datagram sizes, so lost, reordered or wrongly cut data fails. Each
 * case gets its own socket pair, which keeps a GSO switch-off from reaching the next case.
 */
#include "udp_socket.hpp"

#include <poll.h>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

namespace quarn::quic {
namespace {

// A batch sent in one call arrives as the datagrams it was cut into, whether
// the kernel segments it (GSO, then coalesced again by GRO on the receiver)
// or the sender sends each datagram itself.
TEST(UdpSocket, BatchesArriveAsTheDatagramsTheyWereCutInto) {
  struct Case {
    const char* name;
    bool gso;
    std::size_t segment;
    std::size_t total;
  };
  const std::vector<Case> cases = {
      {"one datagram", true, 1200, 1200},
      {"equal segments, gso", true, 1200, 1200 * 5},
      {"short last segment, gso", true, 1452, 1452 * 3 + 700},
      {"equal segments, one by one", false, 1200, 1200 * 5},
      {"short last segment, one by one", false, 1452, 1452 * 3 + 700},
      {"a full batch", true, 1000, 1000 * kMaxGsoSegments},
      {"more than one call can carry", true, 1200, 1200 * 100 + 5},
  };
  asio::io_context io;
  // Port 0 lets the kernel pick a free port, so the destination is read back from the bound
  // receiver.
  const asio::ip::udp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = UdpSocket::bind(io.get_executor(), loopback);
    auto rx = UdpSocket::bind(io.get_executor(), loopback);
    ASSERT_TRUE(tx.ok() && rx.ok());
    if (!c.gso) (*tx)->disable_gso();
    std::vector<std::uint8_t> data(c.total);
    // The i / 251 term keeps the pattern from repeating every 256 bytes, so misplaced data shows.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + i / 251);
    const auto to = SocketAddress::from((*rx)->local_endpoint());
    (*tx)->send(to.get(), to.len, data, c.segment);
    EXPECT_EQ((*tx)->gso(), c.gso) << "the kernel refused a batch it should take";

    BatchReceiver receiver(4);
    std::vector<std::uint8_t> got;
    std::vector<std::size_t> sizes;
    // Counts bytes, not receives, since one receive may yield several datagrams; a lost one ends
    // the test when poll times out after 5 seconds.
    while (got.size() < data.size()) {
      pollfd p{(*rx)->fd(), POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 5000), 1) << "got " << got.size() << " of " << data.size();
      while (receiver.receive((*rx)->fd(), [&](const Datagram& d) {
        EXPECT_EQ(d.from->endpoint(), (*tx)->local_endpoint());
        sizes.push_back(d.bytes.size());
        got.insert(got.end(), d.bytes.begin(), d.bytes.end());
      }) == BatchReceiver::Drain::More) {
      }
    }
    EXPECT_EQ(got, data);
    // 5056 bytes cut at 1452 give three full datagrams and one of 700; 6000 at 1200 leave no
    // remainder, hence no short entry.
    std::vector<std::size_t> expected(c.total / c.segment, c.segment);
    if (c.total % c.segment != 0) expected.push_back(c.total % c.segment);
    EXPECT_EQ(sizes, expected);
  }
}

}  // namespace
}  // namespace quarn::quic
