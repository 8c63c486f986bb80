/*
 * Runs ImGui as part of the app's schedule, with or without an SDL window. Building the plugin
 * creates the context, turns the font atlas into an image asset, then schedules a frame opening in
 * PreUpdate and a closing in PostUpdate; widgets have to be issued between the two. The opening
 * feeds input, from the SDL backend or from the world's input resources, and publishes what ImGui
 * wants to capture. The closing flattens ImGui's draw lists into one ImGuiFrame in framebuffer
 * pixels, whose commands refer to textures by their position in that frame's own list. A shared
 * open flag keeps each NewFrame paired with one Render or EndFrame.
 */
#include "quarn/engine/ui/imgui.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <thread>

#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include "quarn/core/log.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::engine::ui {
namespace {

auto logger() { return core::log("engine::imgui"); }

// The asset index itself is carried as the pointer's value and must never be dereferenced;
// index_of turns it back.
void* texture_id_of(AssetIndex index) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(index)); }
AssetIndex index_of(void* id) { return static_cast<AssetIndex>(reinterpret_cast<std::uintptr_t>(id)); }

// SDL hands events to watchers on the thread that pushed them: only the main
// thread's (input pumped by the window backend) go to ImGui.
int forward_event(void* owner_thread, SDL_Event* event) {
  // The pointer is to the id held by ImGuiContextOwner, which has to outlive the watch.
  if (*static_cast<std::thread::id*>(owner_thread) == std::this_thread::get_id()) ImGui_ImplSDL2_ProcessEvent(event);
  return 0;
}

// The ImGui context and, with a window, the SDL backend; torn down with the app.
struct ImGuiContextOwner {
  // Null in an owner that was moved from, whose destructor then does nothing.
  ImGuiContext* context = nullptr;
  bool sdl = false;
  // On the heap because SDL keeps its address: the owner moves into the world's resources after
  // the watch is added, and the id must not move with it.
  std::unique_ptr<std::thread::id> main_thread;

  ImGuiContextOwner() = default;
  ImGuiContextOwner(ImGuiContextOwner&& o) noexcept
      : context(std::exchange(o.context, nullptr)), sdl(std::exchange(o.sdl, false)), main_thread(std::move(o.main_thread)) {}
  // Swapping leaves the previous context in `o`, whose destructor tears it down.
  ImGuiContextOwner& operator=(ImGuiContextOwner&& o) noexcept {
    std::swap(context, o.context);
    std::swap(sdl, o.sdl);
    std::swap(main_thread, o.main_thread);
    return *this;
  }
  // The watch goes first, so no event reaches a backend that is shut down, and the backend goes
  // before the context it works on. The thread id is still alive here, as members are destroyed
  // after this body.
  ~ImGuiContextOwner() {
    if (!context) return;
    ImGui::SetCurrentContext(context);
    if (sdl) {
      SDL_DelEventWatch(forward_event, main_thread.get());
      ImGui_ImplSDL2_Shutdown();
    }
    ImGui::DestroyContext(context);
  }
};

struct FrameState {
  bool open = false;  // NewFrame called, Render not yet
};

// Stands in for the SDL backend. A resource missing from the world leaves its part of the input as
// it was.
void feed_headless_input(ImGuiIO& io, World& world, MessageCursor& keys_cursor) {
  // ImGui's value for "no mouse"; it stays when there is no primary window or the cursor has no
  // position.
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  for (const Window& w : world.query<Window, With<PrimaryWindow>>()) {
    if (auto p = w.cursor_position()) io.MousePos = ImVec2(p->x, p->y);
  }
  if (const auto* mouse = world.get_resource<ButtonInput<MouseButton>>()) {
    const MouseButton order[3] = {MouseButton::Left, MouseButton::Right, MouseButton::Middle};
    // A button pressed and released within one frame is no longer `pressed`, so `just_pressed`
    // keeps that click visible for a frame.
    for (int i = 0; i < 3; ++i) io.MouseDown[i] = mouse->pressed(order[i]) || mouse->just_pressed(order[i]);
  }
  if (const auto* scroll = world.get_resource<AccumulatedMouseScroll>()) {
    // Pixel scrolling counts 40 pixels as one wheel step: a delta of 80 pixels gives 2.
    const float per_line = scroll->unit == MouseScrollUnit::Line ? 1.0f : 1.0f / 40.0f;
    io.MouseWheel += scroll->delta.y * per_line;
    io.MouseWheelH += scroll->delta.x * per_line;
  }
  if (const auto* keys = world.get_resource<ButtonInput<KeyCode>>()) {
    // Rebuilt from the pressed set on each run, so a released key cannot stay down.
    for (bool& k : io.KeysDown) k = false;
    // KeysDown has 512 entries and the modulo keeps the index inside it. map_keys stores codes
    // without the modulo, so the codes it lists must be below 512 for the two to agree.
    for (KeyCode k : keys->get_pressed()) io.KeysDown[static_cast<std::size_t>(k) % 512] = true;
    io.KeyCtrl = keys->pressed(KeyCode::ControlLeft) || keys->pressed(KeyCode::ControlRight);
    io.KeyShift = keys->pressed(KeyCode::ShiftLeft) || keys->pressed(KeyCode::ShiftRight);
    io.KeyAlt = keys->pressed(KeyCode::AltLeft) || keys->pressed(KeyCode::AltRight);
    io.KeySuper = keys->pressed(KeyCode::SuperLeft) || keys->pressed(KeyCode::SuperRight);
  }
  if (const auto* messages = world.get_resource<Messages<KeyboardInput>>()) {
    MessageReader<KeyboardInput> reader(messages, &keys_cursor);
    for (const KeyboardInput& k : reader.read()) {
      // Releases, keys without a character and presses that is_shortcut accepts add no text.
      if (k.state == ButtonState::Pressed && k.logical_key.kind == Key::Kind::Character && !is_shortcut(k)) {
        io.AddInputCharactersUTF8(k.logical_key.text.c_str());
      }
    }
  }
}

// Tells ImGui which KeysDown entry stands for each key it knows by name, in the same codes
// feed_headless_input writes. Used only without the SDL backend, which sets up its own mapping.
void map_keys(ImGuiIO& io) {
  const std::pair<ImGuiKey, KeyCode> table[] = {
      {ImGuiKey_Tab, KeyCode::Tab}, {ImGuiKey_LeftArrow, KeyCode::ArrowLeft}, {ImGuiKey_RightArrow, KeyCode::ArrowRight},
      {ImGuiKey_UpArrow, KeyCode::ArrowUp}, {ImGuiKey_DownArrow, KeyCode::ArrowDown}, {ImGuiKey_PageUp, KeyCode::PageUp},
      {ImGuiKey_PageDown, KeyCode::PageDown}, {ImGuiKey_Home, KeyCode::Home}, {ImGuiKey_End, KeyCode::End},
      {ImGuiKey_Insert, KeyCode::Insert}, {ImGuiKey_Delete, KeyCode::Delete}, {ImGuiKey_Backspace, KeyCode::Backspace},
      {ImGuiKey_Space, KeyCode::Space}, {ImGuiKey_Enter, KeyCode::Enter}, {ImGuiKey_Escape, KeyCode::Escape},
      {ImGuiKey_KeyPadEnter, KeyCode::NumpadEnter}, {ImGuiKey_A, KeyCode::KeyA}, {ImGuiKey_C, KeyCode::KeyC},
      {ImGuiKey_V, KeyCode::KeyV}, {ImGuiKey_X, KeyCode::KeyX}, {ImGuiKey_Y, KeyCode::KeyY}, {ImGuiKey_Z, KeyCode::KeyZ}};
  for (auto [imgui_key, code] : table) io.KeyMap[imgui_key] = static_cast<int>(code);
}

// Input, display size and time step must be set before NewFrame, which works out from them the
// Want flags read afterwards.
void begin_frame(World& world, Local<MessageCursor> keys_cursor) {
  auto& owner = world.resource_mut<ImGuiContextOwner>();
  ImGui::SetCurrentContext(owner.context);
  ImGuiIO& io = ImGui::GetIO();
  auto& state = world.resource_mut<FrameState>();
  if (state.open) ImGui::EndFrame();  // a frame that was never rendered
  float scale = 1.0f;
  glm::vec2 size{0.0f};
  for (const Window& w : world.query<Window, With<PrimaryWindow>>()) {
    scale = w.scale_factor();
    size = {w.width(), w.height()};
  }
  if (owner.sdl) {
    ImGui_ImplSDL2_NewFrame();
  } else {
    io.DisplaySize = ImVec2(size.x, size.y);
    feed_headless_input(io, world, *keys_cursor);
  }
  // Set after the backend's own new-frame call, so that the window's scale factor and the world's
  // time step replace the values the backend wrote.
  io.DisplayFramebufferScale = ImVec2(scale, scale);
  const double dt = world.resource<Time>().delta;
  // ImGui needs a positive step; a zero delta becomes 1/60 s.
  io.DeltaTime = dt > 0.0 ? static_cast<float>(dt) : 1.0f / 60.0f;
  // Covers a missing primary window as well, where the size above is still 0 × 0.
  if (io.DisplaySize.x <= 0.0f || io.DisplaySize.y <= 0.0f) io.DisplaySize = ImVec2(1.0f, 1.0f);
  ImGui::NewFrame();
  state.open = true;
  // A text field that has the keyboard needs the window's text entry: without
  // it the backend delivers keys but never the text they type.
  const TextInput text_input{io.WantTextInput, std::nullopt};
  // Written only when the flag differs, so the rest of an existing TextInput survives while its
  // state already matches. Without the resource nothing is written.
  if (const TextInput* now = world.get_resource<TextInput>(); now && now->active != text_input.active) {
    world.resource_mut<TextInput>() = text_input;
  }
  const ImGuiCapture capture{io.WantCaptureMouse, io.WantCaptureKeyboard};
  if (const auto& now = world.resource<ImGuiCapture>(); now.mouse != capture.mouse || now.keyboard != capture.keyboard) {
    world.resource_mut<ImGuiCapture>() = capture;
  }
}

// Without an open frame it returns early and the previous ImGuiFrame stays as it was.
void end_frame(World& world) {
  auto& state = world.resource_mut<FrameState>();
  if (!state.open) return;
  ImGui::SetCurrentContext(world.resource<ImGuiContextOwner>().context);
  ImGui::Render();
  // Cleared before the early return below, so the next begin_frame does not call EndFrame on a
  // frame already rendered.
  state.open = false;
  const ImDrawData* data = ImGui::GetDrawData();
  ImGuiFrame& frame = world.resource_mut<ImGuiFrame>();
  // Emptied before the draw data is checked: invalid data gives an empty frame, not last frame's
  // drawing.
  frame.vertices.clear();
  frame.indices.clear();
  frame.commands.clear();
  frame.textures.clear();
  if (!data || !data->Valid) return;
  const auto& textures = world.resource<ImGuiTextures>();
  // Texture id to position in `frame.textures`, so a texture used by several commands is listed
  // once.
  std::map<void*, std::uint32_t> slots;
  const glm::vec2 scale(data->FramebufferScale.x, data->FramebufferScale.y);
  const glm::vec2 origin(data->DisplayPos.x, data->DisplayPos.y);
  frame.display_size = glm::vec2(data->DisplaySize.x, data->DisplaySize.y) * scale;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    // Each list counts its vertices from 0 but all share one buffer: after 100 vertices from
    // earlier lists, index 3 becomes 103.
    const auto base = static_cast<std::uint32_t>(frame.vertices.size());
    for (const ImDrawVert& v : list->VtxBuffer) {
      frame.vertices.push_back({(glm::vec2(v.pos.x, v.pos.y) - origin) * scale, {v.uv.x, v.uv.y}, v.col});
    }
    const auto first = static_cast<std::uint32_t>(frame.indices.size());
    for (const ImDrawIdx i : list->IdxBuffer) frame.indices.push_back(base + i);
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) continue;  // no callbacks in our tools
      ImGuiDrawCommand out;
      auto slot = slots.find(cmd.TextureId);
      if (slot == slots.end()) {
        const Handle<Image>* image = textures.image(cmd.TextureId);
        if (!image) continue;  // an id that was never registered: nothing to bind
        slot = slots.emplace(cmd.TextureId, static_cast<std::uint32_t>(frame.textures.size())).first;
        frame.textures.push_back(*image);
      }
      out.texture = slot->second;
      out.clip = {(glm::vec2(cmd.ClipRect.x, cmd.ClipRect.y) - origin) * scale,
                  (glm::vec2(cmd.ClipRect.z, cmd.ClipRect.w) - origin) * scale};
      // ImGui's index offset is relative to its own list, hence the shift by where that list's
      // indices start.
      out.first_index = first + cmd.IdxOffset;
      out.index_count = cmd.ElemCount;
      // Vertex offsets are folded into the indices above only for offset 0.
      if (cmd.VtxOffset != 0) {
        // Adds the command's vertex offset in place, so the renderer needs no base vertex: with
        // base 100 and offset 65536, index 5 ends as 65641.
        for (std::uint32_t k = 0; k < cmd.ElemCount; ++k) frame.indices[out.first_index + k] += cmd.VtxOffset;
      }
      if (out.index_count > 0 && !out.clip.empty()) frame.commands.push_back(out);
    }
  }
}

// Latin-1 and the symbols the tools write; then the symbols alone, looked for
// in the fallback font where the interface font lacks them.
const ImWchar kTextRanges[] = {0x0020, 0x00FF, 0x2014, 0x2014, 0x2026, 0x2026, 0x2212, 0x2212, 0x25CF, 0x25CF, 0};
// Inclusive first and last pairs, ended by 0. ImGui keeps only the pointer until the atlas is
// built, so the ranges must have static storage.
const ImWchar kSymbolRanges[] = {0x2014, 0x2014, 0x2026, 0x2026, 0x2212, 0x2212, 0x25CF, 0x25CF, 0};
// Private-use code points, outside the ranges above, so the drawn symbols replace no font glyph.
constexpr ImWchar kSearchCode = 0xE000;
constexpr ImWchar kTrashCode = 0xE001;
// The coverage functions have their coordinates drawn for this 13 × 15 cell; a new size needs new
// shapes.
constexpr int kGlyphW = 13;
constexpr int kGlyphH = 15;

// Null when the font assets, the font or its bytes are missing, or the bytes are empty. The
// pointer is into the font asset and owns nothing.
const std::vector<std::uint8_t>* font_bytes(const World& world, const Handle<Font>& handle) {
  const auto* fonts = world.get_resource<Assets<Font>>();
  const Font* font = fonts ? fonts->get(handle) : nullptr;
  return font && font->bytes && !font->bytes->empty() ? font->bytes.get() : nullptr;
}

// ImGui frees the font data it owns with its own allocator.
bool add_font(ImGuiIO& io, const std::vector<std::uint8_t>& bytes, const ImWchar* ranges, bool merge) {
  void* copy = IM_ALLOC(bytes.size());
  std::memcpy(copy, bytes.data(), bytes.size());
  ImFontConfig cfg;
  cfg.MergeMode = merge;  // merged glyphs never replace those already there
  return io.Fonts->AddFontFromMemoryTTF(copy, static_cast<int>(bytes.size()), kImGuiFontSize, &cfg, ranges) != nullptr;
}

// The projection is clamped to the segment, so past an end the distance is to that end point,
// which rounds the stroke's tips. For (5, 3) and the segment (0, 0) to (4, 0), t = 1.25 becomes 1
// and the distance is about 3.16. A zero-length segment counts as a point.
float distance_to_segment(float px, float py, float ax, float ay, float bx, float by) {
  const float vx = bx - ax, vy = by - ay;
  const float len2 = vx * vx + vy * vy;
  const float t = len2 > 0.0f ? std::clamp(((px - ax) * vx + (py - ay) * vy) / len2, 0.0f, 1.0f) : 0.0f;
  return std::hypot(px - (ax + t * vx), py - (ay + t * vy));
}

// Coverage (0…1) of the two drawn symbols at a pixel centre of their cell.
float search_coverage(float x, float y) {
  // Both shapes are signed distances to an outline, negative inside: a circle of radius 3.8 with
  // half-width 0.8, and a segment with half-width 1.2.
  const float ring = std::fabs(std::hypot(x - 5.5f, y - 6.0f) - 3.8f) - 0.8f;
  const float handle = distance_to_segment(x, y, 8.4f, 9.0f, 11.8f, 12.6f) - 1.2f;
  // The smaller distance joins the two shapes, and the edge fades over one pixel: -0.5 gives 1, 0
  // gives 0.5, and 0.5 gives 0.
  return std::clamp(0.5f - std::min(ring, handle), 0.0f, 1.0f);
}

float trash_coverage(float x, float y) {
  // Pixel-aligned boxes (edges on whole pixels), so every stroke is solid.
  auto box = [&](float x0, float y0, float x1, float y1) {
    // Signed distance to the box. With a left edge at 1, the pixel centre 1.5 gets -0.5 and full
    // coverage, while 0.5 gets 0.5 and none.
    const float dx = std::max(x0 - x, x - x1), dy = std::max(y0 - y, y - y1);
    return std::clamp(0.5f - std::max(dx, dy), 0.0f, 1.0f);
  };
  const float lid = std::max(box(1, 3, 12, 5), box(5, 1, 8, 3));
  const float walls = std::max({box(2, 5, 4, 14), box(9, 5, 11, 14), box(2, 12, 11, 14)});
  const float ribs = std::max(box(5, 7, 6, 11), box(7, 7, 8, 11));
  return std::max({lid, walls, ribs});
}

void draw_glyph(unsigned char* pixels, int atlas_w, const ImFontAtlasCustomRect& r, float (*coverage)(float, float)) {
  for (int y = 0; y < r.Height; ++y) {
    for (int x = 0; x < r.Width; ++x) {
      unsigned char* p = pixels + (static_cast<std::size_t>(r.Y + y) * atlas_w + r.X + x) * 4;
      // White with the coverage as alpha, so the vertex colour tints the symbol as it does text.
      p[0] = p[1] = p[2] = 255;
      p[3] = static_cast<unsigned char>(std::lround(255.0f * coverage(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f)));
    }
  }
}

// Needs the context current and image assets in the world. Fonts and custom glyphs have to be
// added before the pixels are fetched, since that builds the atlas and gives the glyphs their
// places.
Handle<Image> build_font_atlas(World& world) {
  ImGuiIO& io = ImGui::GetIO();
  ImFont* font = nullptr;
  const auto* def = world.get_resource<DefaultFont>();
  const auto* fallback = world.get_resource<FallbackFont>();
  const std::vector<std::uint8_t>* main_bytes = def ? font_bytes(world, def->font) : nullptr;
  const std::vector<std::uint8_t>* fallback_bytes = fallback ? font_bytes(world, fallback->font) : nullptr;
  // A font that fails to load counts as missing: the fallback then serves as the whole interface
  // font, and ImGui's built-in one comes last.
  if (main_bytes && add_font(io, *main_bytes, kTextRanges, false)) {
    if (fallback_bytes && fallback_bytes != main_bytes) add_font(io, *fallback_bytes, kSymbolRanges, true);
  } else if (fallback_bytes && add_font(io, *fallback_bytes, kTextRanges, false)) {
  } else {
    io.Fonts->AddFontDefault();
  }
  // A merged font adds no entry of its own, so the last one is the interface font even after the
  // fallback's symbols were merged.
  font = io.Fonts->Fonts.back();
  // The advance leaves one pixel after the symbol, and the offset centres it in the line: a font
  // size of 19 moves it down by 2, one below 15 by 0.
  const int search = io.Fonts->AddCustomRectFontGlyph(font, kSearchCode, kGlyphW, kGlyphH, kGlyphW + 1.0f,
                                                      ImVec2(0.0f, std::max(0.0f, font->FontSize - kGlyphH) * 0.5f));
  const int trash = io.Fonts->AddCustomRectFontGlyph(font, kTrashCode, kGlyphW, kGlyphH, kGlyphW + 1.0f,
                                                     ImVec2(0.0f, std::max(0.0f, font->FontSize - kGlyphH) * 0.5f));
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  if (const auto* r = io.Fonts->GetCustomRectByIndex(search); r && r->IsPacked()) draw_glyph(pixels, w, *r, search_coverage);
  if (const auto* r = io.Fonts->GetCustomRectByIndex(trash); r && r->IsPacked()) draw_glyph(pixels, w, *r, trash_coverage);
  // The pixels belong to the atlas, so the image gets its own copy.
  std::vector<std::uint8_t> rgba(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
  auto image = Image::with_layout(ImageDimension::D2, TextureFormat::Rgba8Unorm, static_cast<std::uint32_t>(w),
                                  static_cast<std::uint32_t>(h), 1, 1, std::move(rgba));
  Handle<Image> handle = world.resource_mut<Assets<Image>>().add(std::move(*image));
  // Text draw commands carry this id, which ImGuiTextures::image matches against the font atlas.
  io.Fonts->SetTexID(texture_id_of(handle.id().index));
  return handle;
}

}  // namespace

// Adding the same image again replaces its entry and returns the same id.
void* ImGuiTextures::add(const Handle<Image>& image) {
  images_[image.id().index] = image;
  return texture_id_of(image.id().index);
}

void ImGuiTextures::remove(const Handle<Image>& image) { images_.erase(image.id().index); }

// The font atlas is kept apart from the added images and is tried first. The pointer is into this
// object; null makes end_frame skip the command.
const Handle<Image>* ImGuiTextures::image(void* texture_id) const {
  const AssetIndex i = index_of(texture_id);
  if (font_.valid() && font_.id().index == i) return &font_;
  auto it = images_.find(i);
  return it == images_.end() ? nullptr : &it->second;
}

void ImGuiTextures::set_font_atlas(Handle<Image> font) { font_ = std::move(font); }

void ImGuiPlugin::build(App& app) const {
  World& world = app.world();
  init_asset<Image>(app);
  ImGuiContextOwner owner;
  owner.context = ImGui::CreateContext();
  ImGui::SetCurrentContext(owner.context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // tools keep their own layout
  // Lets ImGui emit draw commands with a vertex offset, which lists too long for 16-bit indices
  // need; end_frame resolves them.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  for (auto [e, raw] : world.query<Entity, RawWindow, With<PrimaryWindow>>()) {
    if (raw.sdl && ImGui_ImplSDL2_InitForVulkan(raw.sdl)) {
      owner.sdl = true;
      // Records the thread running this build as the one whose events are forwarded, so window
      // events must be pumped on it too.
      owner.main_thread = std::make_unique<std::thread::id>(std::this_thread::get_id());
      SDL_AddEventWatch(forward_event, owner.main_thread.get());
    } else if (raw.sdl) {
      logger()->warn("backend SDL di ImGui non avviato");
    }
  }
  // Also reached when the backend failed to start, which leaves the app on the headless input
  // path.
  if (!owner.sdl) map_keys(io);
  app.insert_resource(std::move(owner));
  ImGuiTextures textures;
  textures.set_font_atlas(build_font_atlas(world));
  app.insert_resource(std::move(textures));
  app.init_resource<ImGuiFrame>().init_resource<ImGuiCapture>().init_resource<FrameState>();
  // After the input systems, so the headless path reads input they have already updated for this
  // frame.
  app.add_systems(PreUpdate, systems(begin_frame).after<InputSystems>());
  app.add_systems(PostUpdate, end_frame);
}

}  // namespace quarn::engine::ui
