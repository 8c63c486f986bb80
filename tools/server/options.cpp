/*
 * Turns the server's command line into ServerOptions and prepares the save folder it names.
 * parse_options walks the arguments once, checks values as they are read, leaves the checks that
 * span options to the end and stops at the first error. It merely stores the save path; creating
 * and testing the folder is the task of prepare_save_dir, called afterwards with that path.
 * endpoint_text turns the address the server listens on back into text.
 */
#include "options.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <sstream>
#include <string_view>
#include <system_error>

#include "quarn/core/file_io.hpp"
#include "quarn/quic/quic.hpp"
#include "quarn/server/accounts.hpp"
#include "quarn/server/server.hpp"
#include "quarn/tools/cli.hpp"

namespace quarn::tools {
namespace {

// Must agree with the branches of parse_options: a name found only here would be accepted and its
// value dropped, while a branch missing here would never be reached. The size counts too, as a
// spare place would hold an empty name and let an empty argument pass as an option.
constexpr std::array<std::string_view, 16> kValueOptions = {
    "--bind",      "--save",        "--cert-out",    "--account-url", "--seed",      "--max-players", "--players-to-start",
    "--time-rate", "--start-day",   "--start-month", "--spawn-lat",   "--spawn-lon", "--spawn-radius", "--balance",
    "--balance-set", "--new-identities"};

// The account service's URL, to which the account paths are appended.
core::Result<std::string> read_account_url(std::string_view text) {
  // Trailing slashes go, however many, so that an appended path doesn't follow a doubled one.
  std::string url(text);
  while (!url.empty() && url.back() == '/') url.pop_back();
  // Checked after the trimming, so the text tested is the text returned; the context puts the
  // option's name on the error.
  if (auto st = server::check_account_url(url); !st) return std::move(st).error().context("--account-url");
  return url;
}

}  // namespace

// The arguments fill the eight placeholders by position, so a limit added to the text needs its
// argument at the same place in the list. Apart from the default of --new-identities, they are the
// bounds parse_options checks against, which keeps the help and the checks in step.
std::string usage() {
  return fmt::format(
      "uso: quarn-server --bind ADDR:PORTA [opzioni]\n"
      "  --bind ADDR:PORTA      indirizzo di ascolto (IPv6 tra parentesi: [::1]:4433)\n"
      "  --save CARTELLA        cartella dei salvataggi (creata se manca, deve essere scrivibile)\n"
      "  --cert-out FILE        scrive il certificato del server (DER)\n"
      "  --seed N               seme del mondo (0–{})\n"
      "  --max-players N        giocatori connessi al massimo (1–{})\n"
      "  --players-to-start N   giocatori con una capitale perché la partita inizi (0–max-players; 0: mai)\n"
      "  --late-join            ammette nuovi giocatori a partita iniziata\n"
      "  --new-identities N     chiavi nuove ammesse per indirizzo e per ora (1–{}, di base {}): N subito,\n"
      "                         poi una ogni ora/N; una chiave già vista non conta\n"
      "  --new-world            se il save non si legge lo mette da parte e comincia un mondo nuovo\n"
      "                         (senza, l'avvio è rifiutato)\n"
      "  --time-rate X          secondi di gioco per secondo reale (0–{})\n"
      "  --start-day G          giorno del mese all'avvio (1–{})\n"
      "  --start-month M        mese all'avvio (1–{})\n"
      "  --spawn-lat GRADI      latitudine del punto di partenza (-90–90)\n"
      "  --spawn-lon GRADI      longitudine del punto di partenza (-180–180)\n"
      "  --spawn-radius R       raggio del primo anello di ricerca dei territori (0–{})\n"
      "  --account-url URL      servizio degli account (https; http solo verso questa macchina)\n"
      "  --balance FILE         taratura: un file JSON applicato sui valori di base\n"
      "  --balance-set P=V      taratura: il campo P (es. work.chop_secs) vale V; ripetibile, nell'ordine\n"
      "  --help                 questo aiuto\n"
      "La password di ingresso si dà con QUARN_SERVER_PASSWORD, la chiave del registro\n"
      "degli account con QUARN_ACCOUNT_KEY (mai sulla riga di comando).\n",
      std::numeric_limits<std::uint64_t>::max(), kMaxPlayersLimit, server::kNewIdentitiesPerHourLimit,
      server::kNewIdentitiesPerHour, kTimeRateLimit, kDaysPerMonth, kMonths,
      kSpawnRadiusLimit);
}

// A repeated option isn't refused: the last value wins, except that each --balance-set adds to a
// list whose order is kept.
core::Result<ServerOptions> parse_options(const std::vector<std::string>& args) {
  ServerOptions out;
  std::optional<std::string> bind;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      // Nothing after --help is read and --bind isn't required, so the caller must look at help
      // before anything else; a fault before it is still reported.
      out.help = true;
      return out;
    }
    if (a == "--late-join") {
      out.config.late_join = true;
      continue;
    }
    if (a == "--new-world") {
      out.new_world = true;
      continue;
    }
    if (std::find(kValueOptions.begin(), kValueOptions.end(), a) == kValueOptions.end())
      return core::Error::format("opzione sconosciuta: {}", a);
    if (i + 1 >= args.size()) return core::Error::format("{} vuole un valore", a);
    const std::string& v = args[++i];
    // Catches a forgotten value: "--save --seed 5" is refused here instead of naming a folder
    // "--seed". A single dash passes, so "--spawn-lat -45" still works.
    if (v.starts_with("--")) return core::Error::format("{} vuole un valore, non l'opzione {}", a, v);
    auto& c = out.config;
    // Set only by the numeric branches; the others rely on a fresh Status counting as success in
    // the check after the chain.
    core::Status st;
    if (a == "--bind") {
      bind = v;
    } else if (v.empty() && (a == "--save" || a == "--cert-out")) {
      return core::Error::format("{} vuole un percorso, non un testo vuoto", a);
    } else if (a == "--save") {
      out.save_dir = v;
    } else if (a == "--cert-out") {
      out.cert_out = v;
    } else if (a == "--balance") {
      out.balance_file = v;
    } else if (a == "--balance-set") {
      out.balance_overrides.push_back(v);
    } else if (a == "--account-url") {
      auto url = read_account_url(v);
      if (!url) return std::move(url).error();
      out.account_url = std::move(*url);
    } else if (a == "--seed") {
      st = read_number<std::uint64_t>(a, v, 0, std::numeric_limits<std::uint64_t>::max(), c.world_seed);
    } else if (a == "--max-players") {
      st = read_number<std::uint32_t>(a, v, 1, kMaxPlayersLimit, c.max_players);
    } else if (a == "--new-identities") {
      st = read_number<std::uint32_t>(a, v, 1, server::kNewIdentitiesPerHourLimit, out.new_identities_per_hour);
    } else if (a == "--players-to-start") {
      // Only the fixed limit can be tested here, since --max-players may still follow.
      st = read_number<std::uint32_t>(a, v, 0, kMaxPlayersLimit, c.players_to_start);
    } else if (a == "--time-rate") {
      st = read_number(a, v, 0.0, kTimeRateLimit, c.time_rate);
    } else if (a == "--start-day") {
      st = read_number<std::uint32_t>(a, v, 1, kDaysPerMonth, c.start_day);
    } else if (a == "--start-month") {
      st = read_number<std::uint32_t>(a, v, 1, kMonths, c.start_month);
    } else if (a == "--spawn-lat") {
      st = read_number(a, v, -90.0, 90.0, c.spawn_lat_deg);
    } else if (a == "--spawn-lon") {
      st = read_number(a, v, -180.0, 180.0, c.spawn_lon_deg);
    } else if (a == "--spawn-radius") {
      st = read_number(a, v, 0.0, kSpawnRadiusLimit, c.spawn_radius);
    }
    if (!st) return std::move(st).error();
  }
  if (!bind) return core::Error("--bind è obbligatorio (es. --bind 127.0.0.1:4433)");
  // Parsed after the loop, so with several --bind only the last one has to be valid.
  auto ep = quic::parse_endpoint(*bind);
  if (!ep) return std::move(ep).error().context("--bind");
  out.bind = *ep;
  // Compared once both values are final, so "--players-to-start 8 --max-players 4" is refused in
  // either order. Equal numbers pass, and an option not given takes part with its default.
  if (out.config.players_to_start > out.config.max_players) {
    return core::Error::format("--players-to-start {} supera --max-players {} (ammessi 0–{})",
                               out.config.players_to_start, out.config.max_players, out.config.max_players);
  }
  return out;
}

// Run before the server starts, so that an unusable folder stops the start and doesn't come to
// light at the first save.
core::Status prepare_save_dir(const std::filesystem::path& save_path) {
  const std::filesystem::path dir = server::save_dir_path(save_path);
  std::error_code ec;
  // A folder that already exists is no error; the error code lets a failure come back as a Status
  // rather than an exception.
  std::filesystem::create_directories(dir, ec);
  if (ec) return core::Error::format("--save {}: la cartella {} non si può creare ({})", save_path.string(), dir.string(),
                                     ec.message());
  if (!std::filesystem::is_directory(dir, ec))
    return core::Error::format("--save {}: {} non è una cartella", save_path.string(), dir.string());
  // The saves are written the same way: a temporary file renamed into place.
  const std::filesystem::path probe = dir / ".quarn-write-test";
  // Tries a real write, because a folder can exist and still refuse one, as on a read-only mount.
  // Empty content is enough to show that files can be created and renamed here.
  if (auto st = core::write_file_atomic(probe, std::string_view{}); !st) {
    return core::Error::format("--save {}: la cartella {} non è scrivibile ({})", save_path.string(), dir.string(),
                               st.error().what());
  }
  // The result is not looked at: a probe left behind does no harm to the saves, and the next start
  // replaces it.
  std::filesystem::remove(probe, ec);
  return core::ok();
}

std::string endpoint_text(const asio::ip::udp::endpoint& ep) {
  // Asio writes IPv6 addresses in brackets, so the port stays readable.
  std::ostringstream out;
  out << ep;
  return out.str();
}

}  // namespace quarn::tools
