/*
 * Loads and saves composite definitions, and carries a file dialog from request to result over
 * several calls. service_dialogs turns a request into a pending dialog, polls it on later calls,
 * and hands the chosen path to open_doc_from or save_doc_to. When either of those fails, the
 * document keeps its definition and path and last_error holds the message, which the next success
 * clears.
 */
#include "dev/editor/dialogs_system.hpp"

#include <fmt/format.h>

#include "quarn/core/log.hpp"

namespace quarn::plugins::editor {
namespace fs = std::filesystem;
namespace {
auto logger() { return core::log("quarn_game::plugins::editor"); }
}  // namespace

bool save_doc_to(Doc& doc, const fs::path& path) {
  // Checked before the file is touched, as JSON has no way to write NaN or infinity.
  if (!definition_is_finite(doc.def)) {
    doc.last_error = fmt::format("salvataggio fallito: valore non finito in {}", path.string());
    logger()->error("{}", doc.last_error);
    return false;
  }
  if (auto st = core::composite_to_json(path, doc.def); !st) {
    doc.last_error = fmt::format("salvataggio fallito: {}", st.error().what());
    logger()->error("{}", doc.last_error);
    return false;
  }
  logger()->info("salvato {}", path.string());
  doc.path = path;
  doc.last_error.clear();
  return true;
}

core::Result<core::CompositeDef> load_definition(const fs::path& path) {
  auto bytes = read_definition_file(path);
  if (!bytes) return bytes.error();
  return core::parse_composite_text(*bytes);
}

bool open_doc_from(Doc& doc, const fs::path& path) {
  auto def = load_definition(path);
  if (!def) {
    doc.last_error = fmt::format("apertura fallita: {}", def.error().what());
    logger()->error("{}", doc.last_error);
    return false;
  }
  doc.def = std::move(def).value();
  doc.path = path;
  // Selection and palette are indices into the definition just replaced, so they must not survive
  // it.
  doc.selected.reset();
  doc.palette.reset();
  doc.needs_rebuild = true;
  doc.last_error.clear();
  return true;
}

std::string file_label(const std::optional<fs::path>& path) {
  if (!path) return "(unsaved)";
  const fs::path name = path->filename();
  if (name.empty() || name == "." || name == "..") return "(unsaved)";
  std::string s = name.string();
  // Bytes that are not UTF-8 show as the replacement character.
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence: 0xC3 >> 5 is 6, hence 2 bytes. A stray
    // continuation byte such as 0x82 fits no pattern and gives 0.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(s, i, static_cast<std::size_t>(len));
      i += static_cast<std::size_t>(len);
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so reading resumes at the next possible lead byte: E2 82 41
      // gives two replacement characters and then "A".
      ++i;
    }
  }
  return out;
}

void service_dialogs(engine::World& world) {
  Dialogs& dialogs = world.resource_mut<Dialogs>();
  // The document is taken for writing only when a result is applied: a frame
  // that does not touch it leaves the history nothing to compare.
  const Doc& doc = world.resource<Doc>();
  if (!dialogs.pending) {
    auto& req = world.resource_mut<DialogReq>();
    // Taking the request out makes it count once. One that arrives while a dialog is pending waits
    // here until that dialog has finished.
    const auto kind = std::exchange(req.kind, std::nullopt);
    if (!kind) return;
    std::error_code ec;
    fs::create_directories(kCompositeDir, ec);
    if (!dialogs.backend) dialogs.backend = choose_dialog_backend(dialogs.in_app);
    DialogSpec spec;
    spec.kind = *kind;
    spec.start_dir = fs::absolute(fs::path(kCompositeDir), ec);
    // If the absolute path cannot be worked out, the relative one is used.
    if (ec) spec.start_dir = fs::path(kCompositeDir);
    spec.proposed_name = proposed_file_name(doc.def.name);
    dialogs.pending = dialogs.backend->open(spec);
    dialogs.kind = kind;
    return;
  }
  auto result = dialogs.pending->poll();
  // No outer value means the dialog is still open; an outer value with nothing inside means it was
  // cancelled.
  if (!result) return;
  // Cleared before the result is looked at, so a cancelled dialog or a failed load also lets the
  // next request start.
  dialogs.pending.reset();
  const DialogKind kind = dialogs.kind.value_or(DialogKind::Open);
  dialogs.kind.reset();
  if (!*result) return;  // cancelled
  if (kind == DialogKind::Open) {
    open_doc_from(world.resource_mut<Doc>(), **result);
  } else {
    save_doc_to(world.resource_mut<Doc>(), **result);
  }
}

}  // namespace quarn::plugins::editor
