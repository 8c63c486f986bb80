#pragma once
// The settlement panel: while the camera hovers within 400 units of a
// settlement whose figures the server sent (Session::own_settlements), a
// framed text at the top right describes it: owner, population, food,
// morale, production and idle villagers. It follows the camera, not the
// pointer, refreshing twice a second.

#include <optional>
#include <string>
#include <unordered_map>

#include "kit/ui/skins.hpp"
#include "shared/session.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/system.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/protocol/server_msg.hpp"

namespace quarn::plugins::hud {

struct SettlementPanel {};
struct SettlementPanelText {};

// The farthest a settlement may be from the point under the camera to be shown.
inline constexpr double kSettlementReach = 400.0;

using SettlementTable = std::unordered_map<std::uint64_t, protocol::SettlementView::Own>;

// The nearest settlement within reach of the unit point `at` (great-circle
// distance × 12742), or null; a later one wins only when strictly nearer.
const protocol::SettlementView::Own* nearest_settlement(const SettlementTable& table, const protocol::Vec3d& at);
std::string settlement_text(const protocol::SettlementView::Own& s, const std::optional<protocol::PlayerId>& me,
                            double per_villager_per_day);

struct SettlementPanelPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::hud
