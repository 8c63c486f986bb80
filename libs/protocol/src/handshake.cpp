/*
 * Covers both ends of joining a server. The client signs the server's nonce with its Ed25519
 * identity and sends a Hello; precheck_hello tests what needs no outside answer, then decide_hello
 * weighs the password, the account verdict, ownership, maintenance and free places. The outcome is
 * an admission or a reject reason, which can be encoded as a reply and worded for the player.
 * Identities, nonces and signature checks rest on libsodium, which is initialised on first use.
 */
#include "quarn/protocol/handshake.hpp"

#include <sodium.h>

#include <cstdlib>

#include <fmt/format.h>

#include "quarn/core/blake3.hpp"
#include "quarn/protocol/framing.hpp"

namespace quarn::protocol {

namespace {

void ensure_sodium() {
  // Thread-safe and idempotent; fails only when no random source exists, and
  // then nothing here can work.
  static const bool ready = sodium_init() >= 0;
  if (!ready) {
    fmt::print(stderr, "libsodium non inizializzabile\n");
    std::abort();
  }
}

// Merges several lambdas into one callable, so std::visit picks one by the type of the
// alternative. An alternative that no lambda accepts stops compilation.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string_view role_name(Role r) {
  switch (r) {
    case Role::User: return "user";
    case Role::Gm: return "gm";
    case Role::Admin: return "admin";
    case Role::Superadmin: return "superadmin";
  }
  return "user";
}

std::string reject_reason_text(const RejectReason& reason) {
  using R = RejectReason;
  return std::visit(
      Overloaded{
          [](const R::VersionMismatch& v) {
            return fmt::format("versione protocollo incompatibile (server: {})", v.server_version);
          },
          [](const R::BadSignature&) { return std::string("firma non valida"); },
          [](const R::WrongPassword&) { return std::string("password errata"); },
          [](const R::ServerFull&) { return std::string("server pieno"); },
          [](const R::GameAlreadyStarted&) { return std::string("partita già avviata"); },
          [](const R::SignInRequired&) { return std::string("questo server richiede l'accesso"); },
          [](const R::SessionExpired&) { return std::string("sessione scaduta: rifai l'accesso"); },
          [](const R::VerifyUnavailable&) {
            return std::string("il server non riesce a verificare l'accesso, riprova");
          },
          [](const R::Suspended& s) {
            std::string out = "account sospeso";
            // No end date means the suspension is permanent.
            out += s.until ? fmt::format(" (fino a {})", format_unix_time(*s.until)) : " (definitivamente)";
            if (s.reason && !s.reason->empty()) out += ": " + *s.reason;
            return out;
          },
          [](const R::Maintenance&) { return std::string("server in manutenzione, riprova più tardi"); },
      },
      reason.value);
}

std::vector<std::uint8_t> encode_handshake_reply(const HandshakeReply& reply) {
  if (auto framed = encode_framed(reply)) return std::move(framed).value();
  // Only a suspension reason from the account service can be this long: the
  // player still learns of the suspension, without the reason.
  HandshakeReply shorter = reply;
  if (auto* r = std::get_if<RejectReason>(&shorter.value)) {
    if (auto* s = std::get_if<RejectReason::Suspended>(&r->value)) s->reason.reset();
  }
  return encode_framed(shorter).value();
}

// The first four bytes make eight hex digits, enough to recognise an id but not to tell all ids
// apart.
std::string short_identity_hex(const PlayerId& id) {
  return core::to_hex(std::span<const std::uint8_t>(id.data(), 4));
}

std::string format_unix_time(std::uint64_t seconds) {
  // Days to civil date (proleptic Gregorian), after H. Hinnant's algorithm.
  const auto days = static_cast<std::int64_t>(seconds / 86400);
  const std::uint64_t rem = seconds % 86400;
  // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of a counted year.
  // Second 0 gives z = 719468, era 4 and yoe 369, hence year 1969; doy 306 then gives mp 10, which
  // is 1 January.
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days already passed, so that the division by 365 lands on the right year of
  // the era.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the counted year that began the March before, so 1969 becomes
  // 1970 in the example.
  if (m <= 2) ++y;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", y, m, d, rem / 3600, (rem % 3600) / 60);
}

Identity Identity::generate() {
  ensure_sodium();
  std::array<std::uint8_t, 32> seed;
  randombytes_buf(seed.data(), seed.size());
  return from_seed(seed);
}

// The same seed rebuilds the same key pair, so keeping the seed is enough to keep the identity.
Identity Identity::from_seed(const std::array<std::uint8_t, 32>& seed) {
  ensure_sodium();
  Identity id;
  id.seed_ = seed;
  crypto_sign_ed25519_seed_keypair(id.public_key_.data(), id.secret_.data(), seed.data());
  return id;
}

// Needs an identity filled by from_seed, which has also initialised libsodium; there is no such
// call here.
Signature Identity::sign(std::span<const std::uint8_t> message) const {
  Signature sig{};
  crypto_sign_ed25519_detached(sig.data(), nullptr, message.data(), message.size(), secret_.data());
  return sig;
}

bool verify_signature(const PlayerId& public_key, std::span<const std::uint8_t> message, const Signature& sig) {
  ensure_sodium();
  return crypto_sign_ed25519_verify_detached(sig.data(), message.data(), message.size(), public_key.data()) == 0;
}

// A signature shows that the key is held now only if its nonce has not been used before.
Nonce fresh_nonce() {
  ensure_sodium();
  Nonce n;
  randombytes_buf(n.data(), n.size());
  return n;
}

Hello make_hello(const Identity& identity, const Challenge& challenge, std::string name,
                 std::optional<std::string> password, bool spectator, std::optional<std::string> token) {
  Hello h;
  h.protocol_version = PROTOCOL_VERSION;
  h.public_key = identity.public_key();
  h.name = std::move(name);
  // Signs the raw nonce bytes, the same ones precheck_hello verifies; both sides must change
  // together.
  h.signature = identity.sign(challenge.nonce);
  h.password = std::move(password);
  h.spectator = spectator;
  h.token = std::move(token);
  return h;
}

// The account id alone determines the player id, so a renamed account keeps its player. Changing
// kPlayerIdContext would give every account a different one.
PlayerId derive_player_id(std::string_view user_id) {
  return core::Blake3::derive_key(kPlayerIdContext).update(user_id).finalize();
}

std::optional<RejectReason> precheck_hello(const Hello& hello, const Nonce& nonce, bool account_registry) {
  using R = RejectReason;
  // Tested before the version, so an outdated client without a token is asked to sign in first.
  if (account_registry && (!hello.token || hello.token->empty())) return R{R::SignInRequired{}};
  if (hello.protocol_version != PROTOCOL_VERSION) return R{R::VersionMismatch{PROTOCOL_VERSION}};
  // With the registry the player is the account, whatever key signed.
  if (!account_registry && !verify_signature(hello.public_key, nonce, hello.signature)) return R{R::BadSignature{}};
  return std::nullopt;
}

// Expects a Hello that has passed precheck_hello, since neither version nor signature is looked at
// here. The order of the tests decides which reason a player sees when several apply.
std::variant<Admission, RejectReason> decide_hello(const Hello& hello, const AdmissionContext& ctx) {
  using R = RejectReason;
  if (ctx.password_required && !ctx.password_ok) return R{R::WrongPassword{}};
  Admission admitted;
  if (ctx.account_registry) {
    if (!ctx.account) return R{R::VerifyUnavailable{}};
    const auto& v = ctx.account->value;
    if (std::holds_alternative<AccountVerdict::Unavailable>(v)) return R{R::VerifyUnavailable{}};
    if (std::holds_alternative<AccountVerdict::Refused>(v)) return R{R::SessionExpired{}};
    if (const auto* s = std::get_if<AccountVerdict::Suspended>(&v)) return R{R::Suspended{s->reason, s->until}};
    // The other verdicts have returned by now. A new kind of verdict needs its own branch above,
    // or std::get throws.
    const auto& acc = std::get<AccountVerdict::Accepted>(v);
    admitted.player = derive_player_id(acc.user_id);
    admitted.role = acc.role;
    admitted.name = acc.username;
  } else {
    admitted.player = hello.public_key;
    // While there is no owner and ownership is open, a player who is not a spectator claims it and
    // becomes Superadmin. Nothing is stored here: becomes_owner tells the caller to record it.
    const bool claims = !ctx.owner && !hello.spectator && ctx.ownership_open;
    const bool owner = ctx.owner ? *ctx.owner == admitted.player : claims;
    admitted.role = owner ? Role::Superadmin : Role::User;
    admitted.becomes_owner = claims;
    admitted.name = hello.name;
  }
  // Has to follow the choice of role, because staff may enter during maintenance.
  if (ctx.maintenance && admitted.role == Role::User) return R{R::Maintenance{}};
  const bool known = ctx.known_player && ctx.known_player(admitted.player);
  // Known players and spectators skip both limits: with 8 of 8 places taken, a returning player
  // still gets in.
  if (!known && !hello.spectator) {
    if (ctx.connected_players >= ctx.max_players) return R{R::ServerFull{}};
    if (ctx.game_started && !ctx.late_join) return R{R::GameAlreadyStarted{}};
  }
  return admitted;
}

}  // namespace quarn::protocol
