#pragma once
// The building info panel's contents: the selected building's name, its
// structure (or construction progress) as a text and a coloured bar, and what
// it stores or still misses. Rewritten every frame while a building is
// selected and known.

#include <string>

#include "gameplay/buildings/buildings_types.hpp"
#include "hud/hud_layout.hpp"
#include "kit/ui/hud_types.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/system.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/engine/ui/visuals.hpp"
#include "quarn/protocol/balance/balance.hpp"
#include "quarn/protocol/records.hpp"

namespace quarn::plugins::hud {

// Lists the server sends (stock, missing materials, production) show at most
// this many entries, then "…".
inline constexpr std::size_t kMaxListedEntries = 19;

struct InfoPanelView {
  std::string title;
  std::string health;
  std::string store;
  float fill_percent = 0.0f;  // 0..100
  engine::ui::Color fill;
};

InfoPanelView info_panel_view(const protocol::BuildingRecord& building, const protocol::balance::Balance& balance);
// Red through yellow to green as the structure goes from 0 to full (t in 0..1).
engine::ui::Color health_colour(float t);

void update_info_panel(engine::Res<HudSelection> sel, engine::Res<game::buildings::BuildingRegistry> registry,
                       engine::Query<engine::Mut<engine::ui::Text>, engine::With<InfoTitle>> title,
                       engine::Query<engine::Mut<engine::ui::Text>, engine::With<InfoHealthText>> health,
                       engine::Query<engine::Mut<engine::ui::Text>, engine::With<InfoStoreText>> store,
                       engine::Query<engine::Mut<engine::ui::Node>, engine::Mut<engine::ui::BackgroundColor>,
                                     engine::With<InfoHealthFill>>
                           fill);

}  // namespace quarn::plugins::hud
