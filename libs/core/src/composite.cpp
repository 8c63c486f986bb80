/*
 * Converts composite definitions between JSON text and typed structures. Parsing checks the bytes
 * as UTF-8, builds a value tree, then walks it with small readers that each fill one target and
 * return either nothing or a failure; the first failure ends the walk and is reported with its
 * position in the text. Most records are described by field tables that read_record interprets,
 * while a part is read in two stages because its keys depend on its type. Writing builds a tree in
 * a fixed key order and prints it.
 */
#include "quarn/core/composite.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include "quarn/core/asset_source.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/json/messages.hpp"
#include "quarn/core/json/reader.hpp"
#include "quarn/core/json/writer.hpp"
#include "utf8.hpp"

namespace quarn::core {
namespace {

using json::Type;
using json::Value;

// The position in this list is the kind's number. read_kind switches on it and add_kind_fields
// indexes the list with the variant's own index, so the order must match the alternatives of
// PartKind.
constexpr std::string_view kKindNames[] = {"model", "light", "emitter", "socket", "collider", "ground", "scatter"};
// Cast to and from ColliderShape by position, so the order must match the enum's values.
constexpr std::string_view kShapeNames[] = {"box", "cylinder", "sphere"};

// A failure of the typed reading stage: message and the byte offset it is reported at.
struct Fail {
  std::string message;
  std::size_t offset;
};
using Check = std::optional<Fail>;

// Places the failure at the end of the offending value, not at its start. For a missing key this
// is the end of the record that lacks it.
Fail at_end(const Value& v, std::string message) { return {std::move(message), v.end}; }

Check read_string(const Value& v, std::string& out) {
  if (!v.is_string()) return at_end(v, json::invalid_type(v, "a string"));
  out = v.string;
  return std::nullopt;
}

Check read_f32(const Value& v, float& out) {
  if (!v.is_number()) return at_end(v, json::invalid_type(v, "f32"));
  const double d = v.as_double();
  const auto f = static_cast<float>(d);
  // Refused rather than kept as infinity, which would save as null.
  if (!std::isfinite(f)) return at_end(v, json::invalid_value(v, "a finite f32"));
  out = f;
  return std::nullopt;
}

Check read_bool(const Value& v, bool& out) {
  if (v.type != Type::Bool) return at_end(v, json::invalid_type(v, "a boolean"));
  out = v.boolean;
  return std::nullopt;
}

Check read_u32(const Value& v, std::uint32_t& out) {
  // A negative integer has the right type but a bad value, so its message differs from that for a
  // string or a fraction. 4294967295 is still accepted, 4294967296 is not.
  if (v.type == Type::Negative) return at_end(v, json::invalid_value(v, "u32"));
  if (v.type != Type::Unsigned) return at_end(v, json::invalid_type(v, "u32"));
  if (v.u > std::numeric_limits<std::uint32_t>::max()) return at_end(v, json::invalid_value(v, "u32"));
  out = static_cast<std::uint32_t>(v.u);
  return std::nullopt;
}

template <std::size_t N>
Check read_floats(const Value& v, std::array<float, N>& out) {
  const char* expected = N == 3 ? "an array of length 3" : "an array of length 4";
  if (!v.is_array()) return at_end(v, json::invalid_type(v, expected));
  // Elements are read before the length is judged, so a bad element is reported ahead of a wrong
  // count. The bound on N keeps surplus elements from being written past the array.
  for (std::size_t k = 0; k < v.items.size() && k < N; ++k)
    if (auto f = read_f32(v.items[k], out[k])) return f;
  if (v.items.size() != N) return at_end(v, json::invalid_length(v.items.size(), expected));
  return std::nullopt;
}

Check read_vec(const Value& v, Vec3f& out) {
  std::array<float, 3> a{};
  if (auto f = read_floats(v, a)) return f;
  out = {a[0], a[1], a[2]};
  return std::nullopt;
}

template <typename T, typename Fn>
Check read_optional(const Value& v, std::optional<T>& out, Fn read) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  // The value is created first and then read in place. On failure the optional stays set, which
  // does no harm because the failure makes parse_composite_text drop the whole definition.
  return read(v, out.emplace());
}

// Accepts a variant by exact name or by its number: for the part kinds, "light" and 1 both give
// index 1. The index is written only on success and is then below names.size().
Check read_variant_index(const Value& v, std::span<const std::string_view> names, std::size_t& out) {
  if (v.is_string()) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k] == v.string) {
        out = k;
        return std::nullopt;
      }
    }
    return at_end(v, json::unknown_variant(v.string, names));
  }
  if (v.type == Type::Unsigned) {
    if (v.u < names.size()) {
      out = static_cast<std::size_t>(v.u);
      return std::nullopt;
    }
    return at_end(v, json::invalid_value(v, fmt::format("variant index 0 <= i < {}", names.size())));
  }
  return at_end(v, json::invalid_type(v, "variant identifier"));
}

// One listed key of a record: how to read it, and whether it must be present.
struct FieldSpec {
  std::string_view key;
  // The readers capture their targets by reference, so a table must not outlive the object it
  // fills.
  std::function<Check(const Value&)> read;
  bool required = false;
};

// Reads a record from its object form (keys in any order, unlisted keys
// skipped, a repeated listed key refused) or its array form (values in
// declaration order, defaulted fields may be left off at the end).
Check read_record(const Value& v, std::string_view struct_name, std::span<const FieldSpec> fields) {
  if (v.is_array()) {
    // One past the last required field, not a count of the required ones, since an array cannot
    // skip a place. A composite has an optional version before its required name, so this is 2:
    // [1, "hut"] is enough and [1] is refused.
    std::size_t required = 0;
    for (std::size_t k = 0; k < fields.size(); ++k)
      if (fields[k].required) required = k + 1;
    if (v.items.size() < required)
      return at_end(v, json::invalid_length(v.items.size(), fmt::format("{} with {} elements", struct_name, fields.size())));
    if (v.items.size() > fields.size())
      return at_end(v, json::invalid_length(v.items.size(), "fewer elements in array"));
    for (std::size_t k = 0; k < v.items.size(); ++k)
      if (auto f = fields[k].read(v.items[k])) return f;
    return std::nullopt;
  }
  if (!v.is_object()) return at_end(v, json::invalid_type(v, struct_name));
  std::vector<bool> seen(fields.size(), false);
  for (const json::Member& m : v.members) {
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (fields[k].key != m.key) continue;
      // Found before the second value is read, so a repeated key is reported even if that value is
      // wrong too.
      if (seen[k]) return Fail{json::duplicate_field(m.key), m.key_end};
      seen[k] = true;
      if (auto f = fields[k].read(m.value)) return f;
    }
  }
  // Runs after the members, so a bad value is reported ahead of a missing key. Optional fields
  // that are absent keep what the target already held, which is how defaults survive.
  for (std::size_t k = 0; k < fields.size(); ++k)
    if (fields[k].required && !seen[k]) return at_end(v, json::missing_field(fields[k].key));
  return std::nullopt;
}

template <typename T, typename Fn>
Check read_list(const Value& v, std::vector<T>& out, Fn read_one) {
  if (!v.is_array()) return at_end(v, json::invalid_type(v, "a sequence"));
  // The list is replaced, not extended. Each element is built with its defaults before read_one
  // fills it in place, so a reader must not append to the same list.
  out.clear();
  for (const Value& item : v.items)
    if (auto f = read_one(item, out.emplace_back())) return f;
  return std::nullopt;
}

Check read_tint(const Value& v, TintDef& t) {
  const FieldSpec fields[] = {
      {"material", [&](const Value& x) { return read_string(x, t.material); }, true},
      {"slot", [&](const Value& x) { return read_optional(x, t.slot, read_string); }},
      {"color", [&](const Value& x) { return read_optional(x, t.color, read_floats<4>); }},
  };
  return read_record(v, "struct TintDef", fields);
}

Check read_slot(const Value& v, SlotDef& s) {
  const FieldSpec fields[] = {
      {"name", [&](const Value& x) { return read_string(x, s.name); }, true},
      {"color", [&](const Value& x) { return read_floats(x, s.color); }, true},
  };
  return read_record(v, "struct SlotDef", fields);
}

Check read_overrides(const Value& v, std::map<std::string, Color>& out) {
  // Only the object form is accepted, because the keys are free names and not listed fields.
  if (!v.is_object()) return at_end(v, json::invalid_type(v, "a map"));
  out.clear();
  for (const json::Member& m : v.members) {
    Color c{};
    if (auto f = read_floats(m.value, c)) return f;
    out[m.key] = c;  // a repeated name keeps the later colour
  }
  return std::nullopt;
}

Check read_palette(const Value& v, PaletteDef& p) {
  const FieldSpec fields[] = {
      {"name", [&](const Value& x) { return read_string(x, p.name); }, true},
      {"overrides", [&](const Value& x) { return read_overrides(x, p.overrides); }},
  };
  return read_record(v, "struct PaletteDef", fields);
}

// The kind's own fields, read from the part's set-aside members.
Check read_kind(std::size_t index, const Value& set_aside, PartKind& kind) {
  switch (index) {
    case 0: {
      ModelPart m;
      const FieldSpec f[] = {
          {"model", [&](const Value& x) { return read_string(x, m.model); }, true},
          {"tints", [&](const Value& x) { return read_list(x, m.tints, read_tint); }},
          {"texture", [&](const Value& x) { return read_optional(x, m.texture, read_string); }},
      };
      if (auto e = read_record(set_aside, "struct PartDef", f)) return e;
      kind = std::move(m);
      return std::nullopt;
    }
    case 1: {
      LightPart l;
      const FieldSpec f[] = {
          {"color", [&](const Value& x) { return read_vec(x, l.color); }},
          {"intensity", [&](const Value& x) { return read_f32(x, l.intensity); }},
          {"range", [&](const Value& x) { return read_f32(x, l.range); }},
          {"shadows", [&](const Value& x) { return read_bool(x, l.shadows); }},
      };
      if (auto e = read_record(set_aside, "struct PartDef", f)) return e;
      kind = l;
      return std::nullopt;
    }
    case 2: {
      EmitterPart em;
      const FieldSpec f[] = {
          {"effect", [&](const Value& x) { return read_string(x, em.effect); }, true},
          {"color", [&](const Value& x) { return read_floats(x, em.color); }},
          {"rate", [&](const Value& x) { return read_f32(x, em.rate); }},
      };
      if (auto e = read_record(set_aside, "struct PartDef", f)) return e;
      kind = std::move(em);
      return std::nullopt;
    }
    // A socket has no keys of its own, so whatever was set aside is ignored.
    case 3: kind = SocketPart{}; return std::nullopt;
    case 4: {
      ColliderPart c;
      const FieldSpec f[] = {
          {"shape",
           [&](const Value& x) {
             std::size_t i = 0;
             auto e = read_variant_index(x, kShapeNames, i);
             // Runs even when the name was refused. The index is then still 0, and the returned
             // failure drops the local value.
             c.shape = static_cast<ColliderShape>(i);
             return e;
           },
           true},
      };
      if (auto e = read_record(set_aside, "struct PartDef", f)) return e;
      kind = c;
      return std::nullopt;
    }
    case 5: {
      GroundPart g;
      const FieldSpec f[] = {
          {"surface", [&](const Value& x) { return read_string(x, g.surface); }, true},
          {"edge_fade", [&](const Value& x) { return read_f32(x, g.edge_fade); }},
      };
      if (auto e = read_record(set_aside, "struct PartDef", f)) return e;
      kind = std::move(g);
      return std::nullopt;
    }
    // Stands for index 6, scatter, as the index was already checked against kKindNames. A kind
    // added to that list needs its own case, or it would be read as a scatter part.
    default: {
      ScatterPart s;
      const FieldSpec f[] = {
          {"prop", [&](const Value& x) { return read_string(x, s.prop); }, true},
          {"density", [&](const Value& x) { return read_f32(x, s.density); }},
          {"height", [&](const Value& x) { return read_f32(x, s.height); }},
          {"jitter", [&](const Value& x) { return read_f32(x, s.jitter); }},
          {"stiffness", [&](const Value& x) { return read_f32(x, s.stiffness); }},
          {"row_pitch", [&](const Value& x) { return read_f32(x, s.row_pitch); }},
      };
      if (auto e = read_record(set_aside, "struct PartDef", f)) return e;
      kind = std::move(s);
      return std::nullopt;
    }
  }
}

Check read_part(const Value& v, PartDef& p) {
  // Unlike the other records, a part has no array form: its keys must be sorted by name before its
  // type is known.
  if (!v.is_object()) return at_end(v, json::invalid_type(v, "struct PartDef"));
  // Stage 1: the part's own keys; everything else is set aside in file order.
  Value set_aside = Value::object();
  // Gives the new object the real one's end, so that a missing field of the kind is reported at
  // the end of the part and not at a default offset.
  set_aside.end = v.end;
  const FieldSpec own[] = {
      {"name", [&](const Value& x) { return read_string(x, p.name); }},
      {"parent",
       [&](const Value& x) -> Check {
         if (x.is_null()) {
           p.parent.reset();
           return std::nullopt;
         }
         if (x.type != Type::Unsigned) return at_end(x, json::invalid_type(x, "usize"));
         // Later parts have not been read at this point, so the index is stored without being
         // matched against the list.
         p.parent = static_cast<std::size_t>(x.u);
         return std::nullopt;
       }},
      {"translation", [&](const Value& x) { return read_vec(x, p.translation); }},
      {"rotation", [&](const Value& x) { return read_floats(x, p.rotation); }},
      {"scale", [&](const Value& x) { return read_vec(x, p.scale); }},
  };
  Value own_members = Value::object();
  own_members.end = v.end;
  // Members are copied with their key offsets, and repeats are copied too, so read_record can
  // still refuse a duplicate and say where it is.
  for (const json::Member& m : v.members) {
    bool listed = false;
    for (const FieldSpec& f : own) listed = listed || f.key == m.key;
    (listed ? own_members : set_aside).members.push_back(m);
  }
  // The part's own keys are checked first. A bad "scale" is therefore reported ahead of a missing
  // or unknown "type", whatever their order in the text.
  if (auto f = read_record(own_members, "struct PartDef", own)) return f;
  // Stage 2: "type" picks the kind, whose keys are read from the rest.
  const json::Member* type = nullptr;
  // The search goes on after the first match so that a second "type" is refused; read_record would
  // skip it, as the key is in no table.
  for (const json::Member& m : set_aside.members) {
    if (m.key != "type") continue;
    if (type) return Fail{json::duplicate_field("type"), m.key_end};
    // The pointer stays good because the set-aside members no longer change from here on.
    type = &m;
  }
  if (!type) return at_end(v, json::missing_field("type"));
  std::size_t index = 0;
  if (auto f = read_variant_index(type->value, kKindNames, index)) return f;
  return read_kind(index, set_aside, p.kind);
}

Check read_composite(const Value& v, CompositeDef& c) {
  const FieldSpec fields[] = {
      {"version", [&](const Value& x) { return read_u32(x, c.version); }},
      {"name", [&](const Value& x) { return read_string(x, c.name); }, true},
      {"origin", [&](const Value& x) { return read_vec(x, c.origin); }},
      {"slots", [&](const Value& x) { return read_list(x, c.slots, read_slot); }},
      {"palettes", [&](const Value& x) { return read_list(x, c.palettes, read_palette); }},
      {"parts",
       [&](const Value& x) -> Check {
         // Tested before read_list, so an oversized list fails without any part being built. A
         // value that is not an array passes this test and gets its type error from read_list.
         if (x.is_array() && x.items.size() > kMaxCompositeParts)
           return at_end(x, json::invalid_length(x.items.size(), "at most 4096 parts"));
         return read_list(x, c.parts, read_part);
       }},
  };
  return read_record(v, "struct CompositeDef", fields);
}

Value floats(std::span<const float> values) {
  Value a = Value::array();
  for (float f : values) a.push(Value::from_float(f));
  return a;
}
Value vec(const Vec3f& v) {
  const float a[] = {v.x, v.y, v.z};
  return floats(a);
}

// Puts the kind's keys next to the part's own keys in one flat object, the layout that read_part
// takes apart again. A key added to a kind has to be added both here and in read_kind.
void add_kind_fields(Value& part, const PartKind& kind) {
  part.add("type", Value::from_string(std::string(kKindNames[kind.index()])));
  // SocketPart matches none of the branches, so "type" is all that is written for it.
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ModelPart>) {
          part.add("model", Value::from_string(k.model));
          // An empty list is left out, as are an unset slot, colour or texture; the reader
          // requires none of these keys.
          if (!k.tints.empty()) {
            Value tints = Value::array();
            for (const TintDef& t : k.tints) {
              Value o = Value::object();
              o.add("material", Value::from_string(t.material));
              if (t.slot) o.add("slot", Value::from_string(*t.slot));
              if (t.color) o.add("color", floats(*t.color));
              tints.push(std::move(o));
            }
            part.add("tints", std::move(tints));
          }
          if (k.texture) part.add("texture", Value::from_string(*k.texture));
        } else if constexpr (std::is_same_v<K, LightPart>) {
          part.add("color", vec(k.color));
          part.add("intensity", Value::from_float(k.intensity));
          part.add("range", Value::from_float(k.range));
          part.add("shadows", Value::from_bool(k.shadows));
        } else if constexpr (std::is_same_v<K, EmitterPart>) {
          part.add("effect", Value::from_string(k.effect));
          part.add("color", floats(k.color));
          part.add("rate", Value::from_float(k.rate));
        } else if constexpr (std::is_same_v<K, ColliderPart>) {
          part.add("shape", Value::from_string(std::string(kShapeNames[static_cast<std::size_t>(k.shape)])));
        } else if constexpr (std::is_same_v<K, GroundPart>) {
          part.add("surface", Value::from_string(k.surface));
          part.add("edge_fade", Value::from_float(k.edge_fade));
        } else if constexpr (std::is_same_v<K, ScatterPart>) {
          part.add("prop", Value::from_string(k.prop));
          part.add("density", Value::from_float(k.density));
          part.add("height", Value::from_float(k.height));
          part.add("jitter", Value::from_float(k.jitter));
          part.add("stiffness", Value::from_float(k.stiffness));
          part.add("row_pitch", Value::from_float(k.row_pitch));
        }
      },
      kind);
}

// Describes the first bad sequence, or returns an empty string when the text is valid. "ab"
// followed by the byte FF gives an invalid sequence of 1 bytes from index 2; "ab" followed by E2
// 82 and then the end gives an incomplete sequence from index 2.
std::string utf8_error_text(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Scan r = utf8_scan(bytes, i);
    if (r.valid) {
      i += r.len;
      continue;
    }
    if (r.truncated) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", r.len, i);
  }
  return {};
}

}  // namespace

std::filesystem::path composite_path(std::string_view stem) {
  // Relative to the working directory: "hut" gives assets/composites/hut.json.
  return std::filesystem::path("assets/composites") / fmt::format("{}.json", stem);
}

Result<CompositeDef> parse_composite_text(std::string_view bytes) {
  // Done ahead of the JSON parser, so text that is not UTF-8 gets a message with a plain byte
  // index instead of a position suffix.
  if (auto bad = utf8_error_text(bytes); !bad.empty()) return Error(std::move(bad));
  json::Value root;
  json::SyntaxError syntax;
  if (!json::parse(bytes, root, syntax)) return Error(syntax.message + json::position_suffix(bytes, syntax.offset));
  CompositeDef def;
  // The definition is returned only if the whole tree was read; a partly filled one never leaves
  // this function.
  if (auto f = read_composite(root, def)) return Error(f->message + json::position_suffix(bytes, f->offset));
  return def;
}

Result<CompositeDef> parse_composite(const std::filesystem::path& path) {
  // Goes through the asset source, so a copy in the installed bundle is used ahead of a file on
  // disk.
  auto bytes = read_asset_bytes(path);
  if (!bytes) return std::move(bytes).error();
  return parse_composite_text(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Slots, palettes and parts are written even when empty, and keys come in the order they are added
// here. "version" is always written, although the reader can do without it.
std::string composite_to_json_text(const CompositeDef& def) {
  Value root = Value::object();
  root.add("version", Value::from_unsigned(def.version));
  root.add("name", Value::from_string(def.name));
  root.add("origin", vec(def.origin));
  Value slots = Value::array();
  for (const SlotDef& s : def.slots) {
    Value o = Value::object();
    o.add("name", Value::from_string(s.name));
    o.add("color", floats(s.color));
    slots.push(std::move(o));
  }
  root.add("slots", std::move(slots));
  Value palettes = Value::array();
  for (const PaletteDef& p : def.palettes) {
    Value o = Value::object();
    o.add("name", Value::from_string(p.name));
    Value overrides = Value::object();
    // The map is walked in name order, so overrides come out sorted and not in the order of the
    // file they were read from.
    for (const auto& [name, color] : p.overrides) overrides.add(name, floats(color));
    o.add("overrides", std::move(overrides));
    palettes.push(std::move(o));
  }
  root.add("palettes", std::move(palettes));
  Value parts = Value::array();
  for (const PartDef& p : def.parts) {
    Value o = Value::object();
    o.add("name", Value::from_string(p.name));
    // A part without a parent omits the key; the reader also takes null for that.
    if (p.parent) o.add("parent", Value::from_unsigned(*p.parent));
    o.add("translation", vec(p.translation));
    o.add("rotation", floats(p.rotation));
    o.add("scale", vec(p.scale));
    add_kind_fields(o, p.kind);
    parts.push(std::move(o));
  }
  root.add("parts", std::move(parts));
  return json::write_pretty(root);
}

Status composite_to_json(const std::filesystem::path& path, const CompositeDef& def) {
  // Writes to disk and not to the asset source: while an installed bundle holds the same path,
  // parse_composite keeps returning the bundle's copy.
  return write_file_atomic(path, composite_to_json_text(def));
}

}  // namespace quarn::core
