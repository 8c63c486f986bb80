#include "options.hpp"

#include "quarn/core/env.hpp"

namespace quarn::tools {
namespace {

template <typename T>
core::Result<T> number(const std::string& flag, const std::string& text) {
  auto v = core::parse_number<T>(text);
  if (!v) return core::Error::format("{}: valore non valido «{}»", flag, text);
  return *v;
}

}  // namespace

core::Result<ServerOptions> parse_options(const std::vector<std::string>& args) {
  ServerOptions out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      out.help = true;
      return out;
    }
    if (a == "--late-join") {
      out.config.late_join = true;
      continue;
    }
    if (i + 1 >= args.size()) return core::Error::format("{} vuole un valore", a);
    const std::string& v = args[++i];
    auto set = [&](auto& field) -> core::Status {
      auto n = number<std::remove_reference_t<decltype(field)>>(a, v);
      if (!n) return std::move(n).error();
      field = *n;
      return core::ok();
    };
    core::Status st;
    if (a == "--bind") {
      out.bind = v;
    } else if (a == "--save") {
      out.save_dir = v;
    } else if (a == "--cert-out") {
      out.cert_out = v;
    } else if (a == "--account-url") {
      out.account_url = v;
    } else if (a == "--balance") {
      out.balance_file = v;
    } else if (a == "--balance-set") {
      out.balance_overrides.push_back(v);
    } else if (a == "--seed") {
      st = set(out.config.world_seed);
    } else if (a == "--max-players") {
      st = set(out.config.max_players);
    } else if (a == "--players-to-start") {
      st = set(out.config.players_to_start);
    } else if (a == "--time-rate") {
      st = set(out.config.time_rate);
    } else if (a == "--start-day") {
      st = set(out.config.start_day);
    } else if (a == "--start-month") {
      st = set(out.config.start_month);
    } else if (a == "--spawn-lat") {
      st = set(out.config.spawn_lat_deg);
    } else if (a == "--spawn-lon") {
      st = set(out.config.spawn_lon_deg);
    } else if (a == "--spawn-radius") {
      st = set(out.config.spawn_radius);
    } else {
      return core::Error::format("opzione sconosciuta: {}", a);
    }
    if (!st) return std::move(st).error();
  }
  if (out.bind.empty()) return core::Error("--bind è obbligatorio");
  return out;
}

}  // namespace quarn::tools
