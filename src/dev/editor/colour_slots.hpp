#pragma once
// Whole-composite settings: the origin, colour slots and palettes, with
// renames and deletions carried into tints and palette overrides.

#include <cstddef>
#include <string>
#include <string_view>

#include "dev/editor/editor_doc.hpp"

namespace quarn::plugins::editor {

// Origin := the average translation of the parts (nothing without parts).
void center_on_parts(core::CompositeDef& def);

// "+" of the slot list: "slot{n}" with the count after the addition and the
// default colour for the count before it (modulo 5).
void add_slot(core::CompositeDef& def);
core::Color default_slot_color(std::size_t slots_before);

// Gives slot s the name `to` and, when `to` is non-empty and no other slot has
// it, moves the tints and overrides that named `from` along. False (nothing
// moved) otherwise.
bool rename_slot_references(core::CompositeDef& def, std::size_t s, const std::string& from, const std::string& to);

// Removes slot s; its tints and overrides go only when no remaining slot keeps
// the name.
void delete_slot(core::CompositeDef& def, std::size_t s);

// The colour shown for slot s: the active palette's override, else its own.
core::Color shown_slot_color(const Doc& doc, std::size_t s);
// An edited slot colour goes to the active palette's overrides, else to the slot.
void set_slot_color(Doc& doc, std::size_t s, const core::Color& c);

// "+" of the palette list: "pal{n}", made active.
void add_palette(Doc& doc);
// Removes palette k, keeping the same palette active (none when it was k).
void delete_palette(Doc& doc, std::size_t k);

// Whether a colour edited in a widget may be stored.
bool color_is_finite(const core::Color& c);

}  // namespace quarn::plugins::editor
