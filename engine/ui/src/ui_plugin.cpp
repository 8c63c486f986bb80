/*
 * Wires the UI into an app's frame: pointer picking and wheel scrolling run in PreUpdate, text
 * shaping, layout and glyph placement in PostUpdate. The layout system remembers its last run and
 * redoes just the trees whose inputs changed since then. Shaping comes first, and glyph placement
 * last because it needs the node sizes. The interaction pass fills HoverMap, which the wheel
 * system reads right after it.
 */
#include "quarn/engine/ui/ui_plugin.hpp"

#include <set>

#include "quarn/core/file_io.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::engine::ui {
namespace {

auto logger() { return core::log("engine::ui"); }

// Kept between runs of ui_layout_system. A fresh state has no viewport, so the first run counts as
// rescaled and lays out every tree.
struct LayoutState {
  Tick last_run = 0;
  std::optional<UiViewport> viewport;
  LayoutMemo memo;  // the trees as last laid out
};

// `id` is written as soon as a handle is chosen, even when the asset is not there and null comes
// back: test the pointer before using `id`.
const Font* font_of(World& world, const Text& text, AssetIndex& id) {
  const auto* fonts = world.get_resource<Assets<Font>>();
  if (!fonts) return nullptr;
  Handle<Font> h = text.font;
  if (!h.valid()) {
    const auto* def = world.get_resource<DefaultFont>();
    if (!def) return nullptr;
    h = def->font;
  }
  id = h.id().index;
  return fonts->get(h);
}

FontRef fallback_font(World& world) {
  const auto* fonts = world.get_resource<Assets<Font>>();
  const auto* fallback = world.get_resource<FallbackFont>();
  if (!fonts || !fallback) return {};
  return {fallback->font.id().index, fonts->get(fallback->font)};
}

// Shapes the texts whose input changed; the reshaped ones go into `changed`.
void shape_texts(World& world, float scale, bool rescaled, Tick since, std::vector<Entity>& changed) {
  auto* pipeline = world.get_resource_mut<TextPipeline>();
  if (!pipeline) return;
  Query<Entity, Ref<Text>, Mut<TextLayoutInfo>> texts(world, since, world.change_tick());
  for (auto [e, text, info] : texts) {
    const TextLayoutInfo& old = info.read();
    // shaped_font is set only by a successful shaping, so while it is 0 the text is tried again
    // each frame, changed or not.
    if (!text.is_changed() && !rescaled && old.shaped_font != 0) continue;
    AssetIndex font_id = 0;
    const Font* font = font_of(world, *text, font_id);
    if (!font) continue;  // not loaded yet: tried again next frame
    // Shaping works in scaled pixels: size 16 at scale 1.5 is shaped at 24, so a new scale also
    // fails the comparison below.
    const float size_px = text->font_size * scale;
    if (old.shaped_font == font_id && old.shaped_size == size_px && old.shaped_line_height == text->line_height &&
        old.shaped_value == text->value) {
      continue;  // the same string written again
    }
    auto shaped = pipeline->shape(font_id, *font, text->value, size_px, text->line_height, fallback_font(world));
    if (!shaped) {
      logger()->warn("testo non impaginabile: {}", shaped.error().what());
      continue;
    }
    // The old line breaks and glyph positions belong to the former text. The stale flag makes
    // place_glyphs redo them even at the same width and justification.
    TextLayoutInfo& out = *info;
    out.shaped = std::move(*shaped);
    out.shaped_value = text->value;
    out.shaped_size = size_px;
    out.shaped_line_height = text->line_height;
    out.shaped_font = font_id;
    out.wrap_width.reset();
    out.lines.clear();
    out.glyphs_stale = true;
    ++out.shape_count;
    changed.push_back(e);
  }
}

template <typename... F>
void changed_roots(World& world, Tick since, std::set<Entity>& roots) {
  Query<Entity, F...> q(world, since, world.change_tick());
  for (Entity e : q) roots.insert(layout_root_of(world, e));
}

// The trees whose layout inputs changed since `since`; all of them (null) when
// nodes went away, since their old trees are not known any more. `restack`
// tells whether the stacking order may have changed too: nodes added or moved
// in the hierarchy, or a z-index changed.
std::optional<std::set<Entity>> dirty_roots(World& world, Tick since, bool& restack) {
  restack = true;
  // The Changed filters below cannot report a component that is gone, so a lost ZIndex or
  // BorderRadius is caught here, even if its node lives on.
  if (!world.removed_since<Node>(since).empty() || !world.removed_since<Parent>(since).empty() ||
      !world.removed_since<ZIndex>(since).empty() || !world.removed_since<GlobalZIndex>(since).empty() ||
      !world.removed_since<BorderRadius>(since).empty()) {
    return std::nullopt;
  }
  std::set<Entity> roots;
  changed_roots<Changed<Children>, With<Node>>(world, since, roots);
  changed_roots<Changed<Parent>, With<Node>>(world, since, roots);
  changed_roots<Changed<ZIndex>, With<Node>>(world, since, roots);
  changed_roots<Changed<GlobalZIndex>, With<Node>>(world, since, roots);
  // A new root without children has no Parent or Children to change, so only this query finds it.
  changed_roots<Added<Node>>(world, since, roots);
  // Must stay between the two groups of queries: the ones above can alter the stacking, the ones
  // below cannot. A tree that only scrolled leaves `restack` false.
  restack = !roots.empty();
  changed_roots<Changed<Node>>(world, since, roots);
  changed_roots<Changed<ScrollPosition>, With<Node>>(world, since, roots);
  changed_roots<Changed<BorderRadius>, With<Node>>(world, since, roots);
  return roots;
}

void place_glyphs(World& world) {
  auto* pipeline = world.get_resource_mut<TextPipeline>();
  auto* images = world.get_resource_mut<Assets<Image>>();
  if (!pipeline || !images) return;
  for (auto [text, info, node] : world.query<Text, Mut<TextLayoutInfo>, ComputedNode>()) {
    const TextLayoutInfo& old = info.read();
    // Padding and border hold their two horizontal sides in x and y. A node 100 wide with padding
    // 3 and border 2 on each side leaves 90.
    const float width = node.size.x - node.padding.x - node.padding.y - node.border.x - node.border.y;
    if (!old.glyphs_stale && old.placed_width == width && old.placed_justify == text.justify) continue;
    TextLayoutInfo& out = *info;
    out.glyphs = pipeline->place(out.shaped, out.lines, width, text.justify, *images);
    out.placed_width = width;
    out.placed_justify = text.justify;
    out.glyphs_stale = false;
  }
}

void ui_layout_system(World& world, Local<LayoutState> state) {
  const UiViewport viewport = current_viewport(world);
  const Tick since = state->last_run;
  const bool rescaled = !state->viewport || state->viewport->scale != viewport.scale;
  std::vector<Entity> reshaped;
  shape_texts(world, viewport.scale, rescaled, since, reshaped);
  // Null lays out every tree, an empty set none, a filled set just those roots. A viewport that
  // differs from the last one keeps it null.
  std::optional<std::set<Entity>> roots;
  bool restack = true;
  if (state->viewport == viewport) roots = dirty_roots(world, since, restack);
  if (roots) {
    // A text can be reshaped with no component changed, for instance once its font has loaded, and
    // dirty_roots would then miss its tree.
    for (Entity e : reshaped) {
      if (world.has<Node>(e)) roots->insert(layout_root_of(world, e));
    }
  }
  auto& stats = world.resource_mut<LayoutStats>();
  if (!roots || !roots->empty()) {
    ++stats.layouts;
    compute_layout(world, viewport, roots ? &*roots : nullptr, !roots || restack, &state->memo);
    if (!roots || restack) ++stats.restacks;
    place_glyphs(world);
  } else {
    ++stats.skipped;
  }
  state->viewport = viewport;
  // Recorded after a skipped layout too, so the next run looks only at later changes.
  state->last_run = world.change_tick();
}

void update_interactions(World& world, Local<std::set<Entity>> held_over) { update_interactions_pass(world, *held_over); }

}  // namespace

// Rebuilds the hover lists, then derives each Interaction from its old value, the hits and the
// left button. `held_over` carries the entities left Pressed with the button up from one pass to
// the next, so the caller must hand in the same set each time.
void update_interactions_pass(World& world, std::set<Entity>& held_over) {
  auto& hover = world.resource_mut<HoverMap>();
  hover.hovered.clear();
  for (const Window& window : world.query<Window, With<PrimaryWindow>>()) {
    if (window.physical_cursor_position) hover.hovered[PointerId::mouse()] = pick_nodes(world, *window.physical_cursor_position);
  }
  if (const auto* extra = world.get_resource<ExtraPointers>()) {
    for (const auto& [id, pos] : extra->positions) hover.hovered[id] = pick_nodes(world, pos);
  }
  bool pressed = false, released = false, held = false;
  if (const auto* mouse = world.get_resource<ButtonInput<MouseButton>>()) {
    pressed = mouse->just_pressed(MouseButton::Left);
    released = mouse->just_released(MouseButton::Left);
    held = mouse->pressed(MouseButton::Left);
  }
  const HoverMap& map = hover;
  std::set<Entity> kept;
  for (auto [e, interaction] : world.query<Entity, Mut<Interaction>>()) {
    bool hovered = false;
    for (const auto& [id, list] : map.hovered) hovered = hovered || std::find(list.begin(), list.end(), e) != list.end();
    Interaction next = interaction.read();
    // Pressed lasts while the left button is held. A press written by game
    // code (a gamepad's accept) is left for one pass, so the frame's systems
    // see it, and dropped at the next: the following press is a change again.
    if (next == Interaction::Pressed && !held && (released || held_over.count(e))) next = Interaction::None;
    // A release over the node ends as Hovered, elsewhere as None. A press still held stays Pressed
    // when the cursor leaves, since only Hovered falls back here.
    if (hovered) {
      if (pressed) next = Interaction::Pressed;
      else if (next == Interaction::None) next = Interaction::Hovered;
    } else if (next == Interaction::Hovered) {
      next = Interaction::None;
    }
    // A click pressed and released within one frame also lands here: it shows as Pressed for this
    // pass and is dropped at the next.
    if (next == Interaction::Pressed && !held) kept.insert(e);
    interaction.set_if_neq(next);
  }
  held_over = std::move(kept);
}

namespace {

// The wheel scrolls what the mouse hovers (see scroll.hpp).
void scroll_on_wheel(World& world, Local<MessageCursor> cursor) {
  const auto* wheels = world.get_resource<Messages<MouseWheel>>();
  if (!wheels) return;
  float delta = 0.0f;
  // Reading moves the cursor on before the hover check, so wheel turns made over nothing are used
  // up and do not scroll a later target.
  for (const MouseWheel& w : MessageReader<MouseWheel>(wheels, &*cursor).read()) {
    delta -= w.unit == MouseScrollUnit::Line ? w.y * kWheelLinePx : w.y;  // wheel up moves towards the start
  }
  if (delta == 0.0f) return;
  const auto* hover = world.get_resource<HoverMap>();
  if (!hover) return;
  const auto& under = hover->under(PointerId::mouse());
  if (!under.empty()) scroll_nearest(world, under.front(), delta);
}

}  // namespace

// The primary window wins, then a UiViewport resource, then the default. A window 1920 physical
// pixels wide with scale 2 and UiScale 1.5 gives scale 3 and a logical width of 640.
UiViewport current_viewport(World& world) {
  const UiScale* setting = world.get_resource<UiScale>();
  const float ui_scale = setting ? setting->value : 1.0f;
  // Zero, negative, infinite and NaN settings count as 1, which keeps them out of the divisions
  // below.
  const float factor = ui_scale > 0.0f && std::isfinite(ui_scale) ? ui_scale : 1.0f;
  for (const Window& window : world.query<Window, With<PrimaryWindow>>()) {
    const float scale = window.scale_factor() * factor;
    return {glm::vec2(static_cast<float>(window.resolution.physical_width),
                      static_cast<float>(window.resolution.physical_height)) / scale,
            scale};
  }
  const UiViewport* fixed = world.get_resource<UiViewport>();
  UiViewport v = fixed ? *fixed : UiViewport{};
  // Works on a copy and keeps the physical size: 800 at scale 1 with factor 2 becomes 400 at scale
  // 2.
  v.logical_size /= factor;
  v.scale *= factor;
  return v;
}

void UiPlugin::build(App& app) const {
  World& w = app.world();
  init_asset<Font>(app);
  init_asset<Image>(app);
  app.init_resource<UiScale>()
      .init_resource<HoverMap>()
      .init_resource<LayoutStats>()
      .init_resource<TextPipeline>();
  // The loader is registered only if the AssetServer exists when this plugin is built.
  if (auto* server = w.get_resource_mut<AssetServer>()) {
    server->register_loader<Font>({"ttf", "otf"}, [](std::span<const std::uint8_t> bytes, LoadContext&) {
      return Font::from_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    });
  }
  // Fonts the app has already set are kept. The file is read when either one is missing, and one
  // asset serves both; a failure only logs a warning.
  if (default_font && (!w.contains_resource<DefaultFont>() || !w.contains_resource<FallbackFont>())) {
    auto bytes = core::read_file(kDejaVuSansPath);
    auto font = bytes ? Font::from_bytes(std::move(*bytes)) : core::Result<Font>(bytes.error());
    if (font) {
      const Handle<Font> dejavu = w.resource_mut<Assets<Font>>().add(std::move(*font));
      if (!w.contains_resource<DefaultFont>()) app.insert_resource(DefaultFont{dejavu});
      if (!w.contains_resource<FallbackFont>()) app.insert_resource(FallbackFont{dejavu});
    } else {
      logger()->warn("font predefinito non caricato ({}): {}", kDejaVuSansPath, font.error().what());
    }
  }
  app.add_systems(PreUpdate, systems(update_interactions).in_set<UiSystems>().after<InputSystems>());
  // After update_interactions, so the wheel acts on this frame's hover lists.
  app.add_systems(PreUpdate, systems(scroll_on_wheel).in_set<UiSystems>().after(update_interactions));
  app.add_systems(PostUpdate, systems(ui_layout_system).in_set<UiSystems>().after<TransformSystems>());
}

}  // namespace quarn::engine::ui
