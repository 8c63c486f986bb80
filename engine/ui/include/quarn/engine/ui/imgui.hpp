#pragma once
// Dear ImGui (1.86, Debian's build) for the developer tools.
//
// The plugin owns one ImGui context. Each frame, PreUpdate (after input) starts
// an ImGui frame, systems in Update call ImGui freely, and PostUpdate ends the
// frame and copies its draw lists into `ImGuiFrame`, which the renderer draws
// (in Last) after the game's UI, binding each command's own texture (the font
// atlas or an engine image registered in `ImGuiTextures`).
//
// Input: with an SDL window, ImGui's own SDL2 backend reads SDL's events (an
// event watch on the main thread) and the mouse; headless, the engine's input
// resources feed it, so tests can click.
//
// Text: the app's DefaultFont (the interface font) at kImGuiFontSize, with
// Latin-1 and the symbols the tools use ("…", "—", "−", "●"), missing ones taken
// from the FallbackFont; without either, ImGui's own font. Characters beyond
// ImGui's 16-bit range are drawn glyphs of their own at private code points.

#include <cstdint>
#include <map>
#include <vector>

#include <glm/vec2.hpp>

#include "quarn/engine/asset.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/ui/node.hpp"

namespace quarn::engine {
class App;
}

namespace quarn::engine::ui {

inline constexpr float kImGuiFontSize = 15.0f;
// Put these in a label where 🔍 (U+1F50D) and 🗑 (U+1F5D1) are meant: they
// are drawn into the GUI's font at U+E000 and U+E001.
inline constexpr const char* kGlyphSearch = "\xEE\x80\x80";
inline constexpr const char* kGlyphTrash = "\xEE\x80\x81";

// Engine images shown inside the GUI (thumbnails, previews): register one to
// get the texture id that ImGui::Image and ImGui::ImageButton take.
class ImGuiTextures {
 public:
  void* add(const Handle<Image>& image);
  void remove(const Handle<Image>& image);
  // The image behind a texture id, if it was registered (or is the font atlas).
  const Handle<Image>* image(void* texture_id) const;
  const Handle<Image>& font_atlas() const { return font_; }
  void set_font_atlas(Handle<Image> font);

 private:
  Handle<Image> font_;
  std::map<AssetIndex, Handle<Image>> images_;
};

struct ImGuiVertex {
  glm::vec2 position{0.0f};  // physical pixels
  glm::vec2 uv{0.0f};
  std::uint32_t color = 0;   // RGBA8, R in the lowest byte
};

struct ImGuiDrawCommand {
  std::uint32_t texture = 0;  // index into ImGuiFrame::textures
  PixelRect clip;             // physical pixels
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
};

// One frame of GUI geometry, ready for the renderer (indices already include
// their list's vertex base).
struct ImGuiFrame {
  std::vector<ImGuiVertex> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<ImGuiDrawCommand> commands;
  std::vector<Handle<Image>> textures;  // each texture once
  glm::vec2 display_size{0.0f};         // physical pixels
};

// Whether the GUI wants the mouse or keyboard this frame (game input should
// then stand still).
struct ImGuiCapture {
  bool mouse = false;
  bool keyboard = false;
};

// While a GUI text field has the keyboard the plugin turns the window's text
// entry (`TextInput`) on, and off again when none has; an app with the GUI
// leaves `TextInput` to it.
struct ImGuiPlugin {
  void build(App& app) const;
};

}  // namespace quarn::engine::ui
