/*
 * Starts the release check at startup, then polls its channel on each update and carries the
 * answer into UpdateStatus until the channel is done.
 */
#include "flow/update_check/update_check_plugin.hpp"

namespace quarn::plugins::update_check {

namespace {

void start_update_check(engine::Commands commands) {
  if (auto rx = update::spawn_update_check(update::api_base_url())) commands.insert_resource(UpdateChannel{std::move(*rx)});
}

void poll_update_check(std::optional<engine::Res<UpdateChannel>> channel, engine::ResMut<update::UpdateStatus> status,
                       engine::Commands commands) {
  if (!channel) return;
  update::UpdateStatus next = status.read();
  // Works on a copy, so set_if_neq touches the resource only when the value differs. A false
  // result ends the polling by removing the channel.
  const bool open = update::receive_result((*channel)->rx, next);
  status.set_if_neq(std::move(next));
  if (!open) commands.remove_resource<UpdateChannel>();
}

}  // namespace

void UpdateCheckPlugin::build(engine::App& app) const {
  app.init_resource<update::UpdateStatus>();  // Unknown unless another plugin put one
  app.add_systems(engine::Startup, start_update_check);
  app.add_systems(engine::Update, poll_update_check);
}

}  // namespace quarn::plugins::update_check
