#include "quarn/engine/ui/imgui.hpp"

#include <cfloat>
#include <thread>

#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include "quarn/core/log.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::engine::ui {
namespace {

auto logger() { return core::log("engine::imgui"); }

void* texture_id_of(AssetIndex index) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(index)); }
AssetIndex index_of(void* id) { return static_cast<AssetIndex>(reinterpret_cast<std::uintptr_t>(id)); }

// SDL hands events to watchers on the thread that pushed them: only the main
// thread's (input pumped by the window backend) go to ImGui.
int forward_event(void* owner_thread, SDL_Event* event) {
  if (*static_cast<std::thread::id*>(owner_thread) == std::this_thread::get_id()) ImGui_ImplSDL2_ProcessEvent(event);
  return 0;
}

// The ImGui context and, with a window, the SDL backend; torn down with the app.
struct ImGuiContextOwner {
  ImGuiContext* context = nullptr;
  bool sdl = false;
  std::unique_ptr<std::thread::id> main_thread;

  ImGuiContextOwner() = default;
  ImGuiContextOwner(ImGuiContextOwner&& o) noexcept
      : context(std::exchange(o.context, nullptr)), sdl(std::exchange(o.sdl, false)), main_thread(std::move(o.main_thread)) {}
  ImGuiContextOwner& operator=(ImGuiContextOwner&& o) noexcept {
    std::swap(context, o.context);
    std::swap(sdl, o.sdl);
    std::swap(main_thread, o.main_thread);
    return *this;
  }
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

void feed_headless_input(ImGuiIO& io, World& world, MessageCursor& keys_cursor) {
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  for (const Window& w : world.query<Window, With<PrimaryWindow>>()) {
    if (auto p = w.cursor_position()) io.MousePos = ImVec2(p->x, p->y);
  }
  if (const auto* mouse = world.get_resource<ButtonInput<MouseButton>>()) {
    const MouseButton order[3] = {MouseButton::Left, MouseButton::Right, MouseButton::Middle};
    for (int i = 0; i < 3; ++i) io.MouseDown[i] = mouse->pressed(order[i]) || mouse->just_pressed(order[i]);
  }
  if (const auto* scroll = world.get_resource<AccumulatedMouseScroll>()) {
    const float per_line = scroll->unit == MouseScrollUnit::Line ? 1.0f : 1.0f / 40.0f;
    io.MouseWheel += scroll->delta.y * per_line;
    io.MouseWheelH += scroll->delta.x * per_line;
  }
  if (const auto* keys = world.get_resource<ButtonInput<KeyCode>>()) {
    for (bool& k : io.KeysDown) k = false;
    for (KeyCode k : keys->get_pressed()) io.KeysDown[static_cast<std::size_t>(k) % 512] = true;
    io.KeyCtrl = keys->pressed(KeyCode::ControlLeft) || keys->pressed(KeyCode::ControlRight);
    io.KeyShift = keys->pressed(KeyCode::ShiftLeft) || keys->pressed(KeyCode::ShiftRight);
    io.KeyAlt = keys->pressed(KeyCode::AltLeft) || keys->pressed(KeyCode::AltRight);
    io.KeySuper = keys->pressed(KeyCode::SuperLeft) || keys->pressed(KeyCode::SuperRight);
  }
  if (const auto* messages = world.get_resource<Messages<KeyboardInput>>()) {
    MessageReader<KeyboardInput> reader(messages, &keys_cursor);
    for (const KeyboardInput& k : reader.read()) {
      if (k.state == ButtonState::Pressed && k.logical_key.kind == Key::Kind::Character) {
        io.AddInputCharactersUTF8(k.logical_key.text.c_str());
      }
    }
  }
}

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
  io.DisplayFramebufferScale = ImVec2(scale, scale);
  const double dt = world.resource<Time>().delta;
  io.DeltaTime = dt > 0.0 ? static_cast<float>(dt) : 1.0f / 60.0f;
  if (io.DisplaySize.x <= 0.0f || io.DisplaySize.y <= 0.0f) io.DisplaySize = ImVec2(1.0f, 1.0f);
  ImGui::NewFrame();
  state.open = true;
  const ImGuiCapture capture{io.WantCaptureMouse, io.WantCaptureKeyboard};
  if (const auto& now = world.resource<ImGuiCapture>(); now.mouse != capture.mouse || now.keyboard != capture.keyboard) {
    world.resource_mut<ImGuiCapture>() = capture;
  }
}

void end_frame(World& world) {
  auto& state = world.resource_mut<FrameState>();
  if (!state.open) return;
  ImGui::SetCurrentContext(world.resource<ImGuiContextOwner>().context);
  ImGui::Render();
  state.open = false;
  const ImDrawData* data = ImGui::GetDrawData();
  ImGuiFrame& frame = world.resource_mut<ImGuiFrame>();
  frame.vertices.clear();
  frame.indices.clear();
  frame.commands.clear();
  frame.textures.clear();
  if (!data || !data->Valid) return;
  const auto& textures = world.resource<ImGuiTextures>();
  std::map<void*, std::uint32_t> slots;
  const glm::vec2 scale(data->FramebufferScale.x, data->FramebufferScale.y);
  const glm::vec2 origin(data->DisplayPos.x, data->DisplayPos.y);
  frame.display_size = glm::vec2(data->DisplaySize.x, data->DisplaySize.y) * scale;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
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
      out.first_index = first + cmd.IdxOffset;
      out.index_count = cmd.ElemCount;
      // Vertex offsets are folded into the indices above only for offset 0.
      if (cmd.VtxOffset != 0) {
        for (std::uint32_t k = 0; k < cmd.ElemCount; ++k) frame.indices[out.first_index + k] += cmd.VtxOffset;
      }
      if (out.index_count > 0 && !out.clip.empty()) frame.commands.push_back(out);
    }
  }
}

Handle<Image> build_font_atlas(World& world) {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  std::vector<std::uint8_t> rgba(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
  auto image = Image::with_layout(ImageDimension::D2, TextureFormat::Rgba8Unorm, static_cast<std::uint32_t>(w),
                                  static_cast<std::uint32_t>(h), 1, 1, std::move(rgba));
  Handle<Image> handle = world.resource_mut<Assets<Image>>().add(std::move(*image));
  io.Fonts->SetTexID(texture_id_of(handle.id().index));
  return handle;
}

}  // namespace

void* ImGuiTextures::add(const Handle<Image>& image) {
  images_[image.id().index] = image;
  return texture_id_of(image.id().index);
}

void ImGuiTextures::remove(const Handle<Image>& image) { images_.erase(image.id().index); }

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
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  for (auto [e, raw] : world.query<Entity, RawWindow, With<PrimaryWindow>>()) {
    if (raw.sdl && ImGui_ImplSDL2_InitForVulkan(raw.sdl)) {
      owner.sdl = true;
      owner.main_thread = std::make_unique<std::thread::id>(std::this_thread::get_id());
      SDL_AddEventWatch(forward_event, owner.main_thread.get());
    } else if (raw.sdl) {
      logger()->warn("backend SDL di ImGui non avviato");
    }
  }
  if (!owner.sdl) map_keys(io);
  app.insert_resource(std::move(owner));
  ImGuiTextures textures;
  textures.set_font_atlas(build_font_atlas(world));
  app.insert_resource(std::move(textures));
  app.init_resource<ImGuiFrame>().init_resource<ImGuiCapture>().init_resource<FrameState>();
  app.add_systems(PreUpdate, systems(begin_frame).after<InputSystems>());
  app.add_systems(PostUpdate, end_frame);
}

}  // namespace quarn::engine::ui
