/*
 * Turns handshake results into what goes to the client: a rejection reason into Italian text, and
 * a nonce into the bytes of the challenge. Both functions depend on their arguments alone and keep
 * no state.
 */
#include "quarn/server/handshake_wire.hpp"

#include <ctime>

namespace quarn::server {

std::string reject_text(const RejectReason& reason) {
  // One overload per reason and no catch-all, so a new kind of rejection fails to compile until it
  // has a text.
  struct Visitor {
    std::string operator()(const reject::VersionMismatch& v) const {
      return fmt::format("versione protocollo incompatibile (server: {})", v.server);
    }
    std::string operator()(const reject::BadSignature&) const { return "firma non valida"; }
    std::string operator()(const reject::WrongPassword&) const { return "password errata"; }
    std::string operator()(const reject::ServerFull&) const { return "server pieno"; }
    std::string operator()(const reject::GameAlreadyStarted&) const { return "partita già avviata"; }
    std::string operator()(const reject::SignInRequired&) const { return "questo server richiede l'accesso"; }
    std::string operator()(const reject::SessionExpired&) const { return "sessione scaduta: rifai l'accesso"; }
    std::string operator()(const reject::VerifyUnavailable&) const {
      return "il server non riesce a verificare l'accesso, riprova";
    }
    std::string operator()(const reject::Suspended& s) const {
      if (!s.until) return "account sospeso (definitivamente)";
      // The cap comes before the cast, so that a huge value cannot overflow the signed time. An
      // until of 0 prints as 1970-01-01 00:00 UTC.
      const auto t = static_cast<std::time_t>(std::min<std::uint64_t>(*s.until, 253402300799ull));
      std::tm tm{};
      gmtime_r(&t, &tm);
      char buf[64];
      std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", &tm);
      return fmt::format("account sospeso fino a {}", buf);
    }
    std::string operator()(const reject::Maintenance&) const { return "server in manutenzione, riprova più tardi"; }
  };
  return std::visit(Visitor{}, reason);
}

std::vector<std::uint8_t> challenge_body(const std::array<std::uint8_t, 32>& nonce) {
  std::vector<std::uint8_t> out;
  // One version byte followed by the 32 of the nonce makes 33.
  out.reserve(33);
  out.push_back(static_cast<std::uint8_t>(PROTOCOL_VERSION));
  out.insert(out.end(), nonce.begin(), nonce.end());
  return out;
}

}  // namespace quarn::server
