#pragma once
// CompositeEditorPlugin: turns an engine application into the composite
// editor (document, catalogue, scene mirror, docked window, dialogs, hotkeys,
// gizmos, reference character, automatic screenshot).

#include <filesystem>
#include <optional>
#include <string>

#include <glm/vec4.hpp>

#include "quarn/engine/app.hpp"
#include "quarn/engine/world.hpp"

namespace quarn::plugins::editor {

struct CompositeEditorPlugin {
  // An absolute path (the entry resolves it against the launch folder).
  std::optional<std::filesystem::path> start_file;
  // The asset folder scanned for the catalogue and textures.
  std::filesystem::path assets = "assets";
  void build(engine::App& app) const;
};

// The history check of the frame (last of the update chain): a step stays
// open while the left button is held, a modal transform runs or a text field
// has the keyboard.
void track_history(engine::World& world);

// The viewport's background, sRGB (0.1, 0.11, 0.13) as shown.
glm::vec4 viewport_clear_color();

// The start file's path made absolute against the folder the program was
// started in (the entry moves the working directory to the assets).
std::filesystem::path resolve_start_file(const std::string& arg, const std::filesystem::path& launch_dir);

struct EditorAppOptions {
  bool window = true;  // false: headless (tests)
  bool render = true;
};

// The editor application: asset source, clear colour, engine plugins with the
// window "Quarn — Composite Editor", interface font, GUI, composite runtime
// and the editor.
void assemble_editor(engine::App& app, std::optional<std::filesystem::path> start_file,
                     const EditorAppOptions& options = {});

}  // namespace quarn::plugins::editor
