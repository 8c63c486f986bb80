/*
 * Parses the embedded font bytes, stores the result in the interface's font assets and publishes
 * its handle as the DefaultFont resource.
 */
#include "kit/ui_font/ui_font_plugin.hpp"

#include "quarn/core/log.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/vfs/embedded.hpp"

namespace quarn::plugins::ui_font {

void UiFontPlugin::build(engine::App& app) const {
  auto* fonts = app.world().get_resource_mut<engine::Assets<engine::ui::Font>>();
  // The interface plugin must be added before this one, because it brings the font store.
  if (!fonts) engine::fatal("il font dell'interfaccia richiede il plugin dell'interfaccia");
  const auto bytes = vfs::interface_font();
  auto font = engine::ui::Font::from_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  if (!font) {
    core::log("plugins::ui_font")->warn("font dell'interfaccia {} illeggibile: {}", vfs::interface_font_name(),
                                        font.error().what());
    return;
  }
  app.insert_resource(engine::ui::DefaultFont{fonts->add(std::move(*font))});
}

}  // namespace quarn::plugins::ui_font
