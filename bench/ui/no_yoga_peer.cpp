// Built when no Yoga build was given: the bench runs without its peer.
namespace quarn::bench {
bool yoga_peer_report() { return false; }
}  // namespace quarn::bench
