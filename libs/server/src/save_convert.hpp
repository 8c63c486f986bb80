/*
 * Copies settings field by field between the running configuration and the saved header. The two
 * functions mirror each other, so a setting added to one direction only would be lost over a save
 * and a load.
 */
#pragma once
// The server configuration as the save's world header keeps it, both ways.

#include "quarn/server/save_format.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

inline save::WorldHeader header_from_config(const ServerConfig& c) {
  save::WorldHeader h;
  h.seed = c.world_seed;
  h.max_players = c.max_players;
  h.min_players = c.players_to_start;
  h.start_day = c.start_day;
  h.start_month = c.start_month;
  h.speed = c.time_rate;
  h.password = c.password;
  h.late_join = c.late_join;
  h.spawn_lat = c.spawn_lat_deg;
  h.spawn_lon = c.spawn_lon_deg;
  h.spawn_radius = c.spawn_radius;
  // The names differ here: the header's spawn_spacing carries the minimum land fraction, just as
  // min_players carries players_to_start.
  h.spawn_spacing = c.min_land_fraction;
  return h;
}

inline ServerConfig config_from_header(const save::WorldHeader& h) {
  ServerConfig c;
  c.world_seed = h.seed;
  c.max_players = h.max_players;
  c.players_to_start = h.min_players;
  c.start_day = h.start_day;
  c.start_month = h.start_month;
  c.time_rate = h.speed;
  // Copied as stored; the loader turns a clear password into a verifier afterwards.
  c.password = h.password;
  c.late_join = h.late_join;
  c.spawn_lat_deg = h.spawn_lat;
  c.spawn_lon_deg = h.spawn_lon;
  c.spawn_radius = h.spawn_radius;
  c.min_land_fraction = h.spawn_spacing;
  return c;
}

}  // namespace quarn::server
