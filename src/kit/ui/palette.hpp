/*
 * Returns fixed colours, built anew on each call: inks for text and tints for skin images, where
 * white is the plain choice. Some tints have channels above 1, such as red 1.05 in warm_tint, so
 * clamping them to 0..1 would change the colour.
 */
#pragma once
// The colours of the themed interface (sRGB with alpha).

#include "quarn/engine/ui/visuals.hpp"

namespace quarn::plugins::hud::palette {

// The popover and the debug button repeat these numbers as literals, so a change here does not
// reach them.
inline engine::ui::Color ink() { return engine::ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f); }
inline engine::ui::Color faded_ink() { return engine::ui::Color::srgba(0.44f, 0.35f, 0.25f, 0.85f); }
inline engine::ui::Color warning_ink() { return engine::ui::Color::srgba(0.64f, 0.22f, 0.16f, 1.0f); }
inline engine::ui::Color warm_tint() { return engine::ui::Color::srgba(1.05f, 0.82f, 0.74f, 1.0f); }
inline engine::ui::Color hover_tint() { return engine::ui::Color::srgba(1.06f, 1.03f, 0.95f, 1.0f); }
inline engine::ui::Color focus_tint() { return engine::ui::Color::srgba(1.06f, 1.00f, 0.90f, 1.0f); }
inline engine::ui::Color disabled_tint() { return engine::ui::Color::srgba(0.72f, 0.70f, 0.66f, 0.8f); }
inline engine::ui::Color amber() { return engine::ui::Color::srgba(0.72f, 0.50f, 0.16f, 1.0f); }
inline engine::ui::Color label_brown() { return engine::ui::Color::srgba(0.34f, 0.25f, 0.16f, 0.95f); }
inline engine::ui::Color online_green() { return engine::ui::Color::srgba(0.45f, 0.85f, 0.45f, 1.0f); }

}  // namespace quarn::plugins::hud::palette
