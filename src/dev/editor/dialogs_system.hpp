#pragma once
// Opening and saving definitions, and the system that serves the dialogs.

#include <filesystem>

#include "dev/editor/editor_doc.hpp"
#include "dev/editor/file_dialogs.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::plugins::editor {

inline constexpr std::string_view kCompositeDir = "assets/composites";

// Writes the definition (refused when a value is not finite); on success logs
// "salvato {}" and makes `path` the document's file, else logs and keeps the
// error for the menu bar. True when saved.
bool save_doc_to(Doc& doc, const std::filesystem::path& path);

// The definition of a file on disk (never a packed copy).
core::Result<core::CompositeDef> load_definition(const std::filesystem::path& path);

// Opens a file into the document: new definition and path, no selection or
// palette, rebuild. On failure logs "apertura fallita: {}" and keeps the document.
bool open_doc_from(Doc& doc, const std::filesystem::path& path);

// The file label of the menu bar: the file name of `path`, or "(unsaved)".
std::string file_label(const std::optional<std::filesystem::path>& path);

void service_dialogs(engine::World& world);

}  // namespace quarn::plugins::editor
