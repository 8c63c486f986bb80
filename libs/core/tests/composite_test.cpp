/*
 * Checks the composite format from JSON text to CompositeDef and back, then the helpers that
 * derive colours, ground rectangles and labels from a definition. Parsing tests go through
 * parse_ok or parse_err, which turn the result into a value or a message to compare. The save and
 * helper tests share sample(), whose parts are addressed by index, so their order is part of the
 * tests.
 */
#include "quarn/core/composite.hpp"

#include <gtest/gtest.h>

#include "quarn/core/composite_helpers.hpp"
#include "quarn/core/file_io.hpp"
#include "test_dir.hpp"

namespace quarn::core {
namespace {

// A parse error is recorded as a failure with its message, and an empty definition is returned in
// place of the missing value.
CompositeDef parse_ok(std::string_view text) {
  auto r = parse_composite_text(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().what());
  return r.ok() ? *r : CompositeDef{};
}

// Text that loads yields "(loaded)", which matches no expected message, so a case wrongly accepted
// fails and shows why.
std::string parse_err(std::string_view text) {
  auto r = parse_composite_text(text);
  return r.ok() ? "(loaded)" : r.error().what();
}

TEST(Composite, DefaultsFillMissingKeys) {
  const CompositeDef d = parse_ok(R"({"name": "x"})");
  EXPECT_EQ(d.version, 1u);
  EXPECT_EQ(d.origin, Vec3f(0.0f));
  EXPECT_TRUE(d.slots.empty() && d.palettes.empty() && d.parts.empty());

  // A type may be a name or its index; 3 is the socket. Keys that belong to another kind, such as
  // model on a light, are skipped without an error.
  const CompositeDef s = parse_ok(R"({"name": "x", "parts": [{"type": "socket"}, {"type": 3, "name": "work_1"},
      {"type": "light", "intensity": 5, "model": "ignored"}, {"type": "model", "model": "a.glb", "intensity": 5}]})");
  ASSERT_EQ(s.parts.size(), 4u);
  // Without keys a part has no parent, no rotation (the identity quaternion) and scale 1, so it
  // stays where its origin puts it.
  EXPECT_EQ(s.parts[0], (PartDef{"", std::nullopt, Vec3f(0.0f), {0, 0, 0, 1}, Vec3f(1.0f), SocketPart{}}));
  EXPECT_EQ(s.parts[1].kind, PartKind(SocketPart{}));
  EXPECT_EQ(std::get<LightPart>(s.parts[2].kind), (LightPart{{1.0f, 0.85f, 0.6f}, 5.0f, 12.0f, false}));
  EXPECT_EQ(std::get<ModelPart>(s.parts[3].kind).model, "a.glb");
  // The parser's defaults and those of the struct must agree, or a light made in code would differ
  // from one loaded from an empty entry.
  EXPECT_EQ(std::get<LightPart>(parse_ok(R"({"name":"x","parts":[{"type":"light"}]})").parts[0].kind), LightPart{});
}

TEST(Composite, AcceptsArrayFormsAndIntegerFloats) {
  // Fields are given by position: version, name, origin, slots, palettes, parts. Shape 2 is the
  // sphere, after box and cylinder, and a null parent counts as none.
  const CompositeDef d = parse_ok(R"([1, "arr", [1, 2, 3], [["wall", [1, 0, 0, 1]]], [], [{"type": "collider",
      "shape": 2, "scale": [2, 2, 2], "parent": null}]])");
  EXPECT_EQ(d.name, "arr");
  EXPECT_EQ(d.slots[0], (SlotDef{"wall", {1, 0, 0, 1}}));
  EXPECT_EQ(std::get<ColliderPart>(d.parts[0].kind).shape, ColliderShape::Sphere);
  EXPECT_EQ(d.parts[0].scale, Vec3f(2.0f));
  EXPECT_FALSE(d.parts[0].parent.has_value());
  // Whole floats are written with a decimal point even when they were read as integers.
  EXPECT_NE(composite_to_json_text(d).find("2.0"), std::string::npos);
}

TEST(Composite, ReportsPositionedErrors) {
  struct Case { const char* text; const char* message; };
  // The column is that of the last byte read. In the second case the part's closing brace is byte
  // 33, where the missing type becomes certain; a duplicate is reported at the closing quote of
  // the repeated key. In the invalid UTF-8 cases the index counts from zero: the text up to the
  // opening quote of the value takes 9 bytes, so a bad first byte has index 9. A sequence cut off
  // by the end of input is called incomplete only if its bytes so far could still be valid.
  const Case cases[] = {
      {"{}", "missing field `name` at line 1 column 2"},
      {R"({"name":"x","parts":[{"name":"p"}]})", "missing field `type` at line 1 column 33"},
      {R"({"name":"x","name":"y"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"x","parts":[{"type":"socket","type":"light"}]})", "duplicate field `type` at line 1 column 44"},
      {R"({"name":"x","parts":[{"type":"model"}]})", "missing field `model` at line 1 column 37"},
      {R"({"name":"x","parts":[{"type":"Model"}]})",
       "unknown variant `Model`, expected one of `model`, `light`, `emitter`, `socket`, `collider`, `ground`, `scatter` at line 1 column 36"},
      {R"({"name":"x","parts":[{"type":7}]})", "invalid value: integer `7`, expected variant index 0 <= i < 7 at line 1 column 30"},
      {R"({"name":"x","parts":[{"type":"collider","shape":3}]})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"name":"x","parts":[{"type":"collider","shape":"cube"}]})", "unknown variant `cube`, expected one of `box`, `cylinder`, `sphere`"},
      {R"({"name":"x","parts":[{"type":true}]})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"name":"x","origin":[1,2]})", "invalid length 2, expected an array of length 3 at line 1 column 26"},
      {R"({"name":"x","origin":[1,2,3,4]})", "invalid length 4, expected an array of length 3"},
      {R"({"name":"x","slots":[{"name":"a","color":[1,1,1]}]})", "invalid length 3, expected an array of length 4"},
      {R"({"name":"x","version":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"name":"x","parts":[{"type":"light","shadows":1}]})", "invalid type: integer `1`, expected a boolean"},
      {R"({"name":"x","parts":[{"type":"socket","parent":-1}]})", "expected usize"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"x","slots":{}})", "invalid type: map, expected a sequence"},
      {R"({"name":"x","palettes":[{"name":"p","overrides":[]}]})", "invalid type: sequence, expected a map"},
      {R"({"name":"x","scale":"big","parts":[{"type":"ground","surface":"dirt","edge_fade":"soft"}]})",
       "invalid type: string \"soft\", expected f32"},
      {R"("x")", "invalid type: string \"x\", expected struct CompositeDef"},
      {R"([1])", "invalid length 1, expected struct CompositeDef with 6 elements"},
      {R"({"name":"x","slots":[["a"]]})", "invalid length 1, expected struct SlotDef with 2 elements"},
      {R"({"name":"x","parts":[{"type":"model","model":"m","tints":[[]]}]})", "invalid length 0, expected struct TintDef with 3 elements"},
      {R"({"name":"x","origin":[1e39,0,0]})", "invalid value: floating point `1e39`, expected a finite f32"},
      {"{\"name\":\"x\"} x", "trailing characters at line 1"},
      {"\xEF\xBB\xBF{\"name\":\"x\"}", "at line 1 column"},
      {"{\"name\":\"\xC3\x28\"}", "invalid utf-8 sequence of 1 bytes from index 9"},
      {"{\"name\":\"x\xE2\x82", "incomplete utf-8 byte sequence from index 10"},
      // The bad run ends at the first byte that no valid sequence could hold.
      {"{\"name\":\"\xE0\x80\x80\"}", "invalid utf-8 sequence of 1 bytes from index 9"},
      {"{\"name\":\"\xED\xA0\x80\"}", "invalid utf-8 sequence of 1 bytes from index 9"},
      {"{\"name\":\"\xF0\x90\x28\"}", "invalid utf-8 sequence of 2 bytes from index 9"},
      {"{\"name\":\"x\xF0\x80", "invalid utf-8 sequence of 1 bytes from index 10"},
  };
  // The expected text is searched for as a substring, so a case may leave out the position.
  for (const Case& c : cases) EXPECT_NE(parse_err(c.text).find(c.message), std::string::npos) << c.text << " -> " << parse_err(c.text);
}

// Every part becomes entities in every copy of the composite: a file may hold 4096.
TEST(Composite, RefusesMoreThan4096Parts) {
  auto text = [](std::size_t n) {
    std::string t = R"({"name":"x","parts":[)";
    // Each element after the first brings its own leading comma, because JSON allows no trailing
    // one.
    for (std::size_t i = 0; i < n; ++i) t += i ? R"(,{"type":"socket"})" : R"({"type":"socket"})";
    return t + "]}";
  };
  // Comparing with the literal 4096 pins the limit itself; changing the constant alone would fail
  // here.
  EXPECT_EQ(parse_ok(text(kMaxCompositeParts)).parts.size(), 4096u);
  EXPECT_NE(parse_err(text(kMaxCompositeParts + 1)).find("invalid length 4097, expected at most 4096 parts"),
            std::string::npos);
}

// One part of each kind, in a fixed order: 0 model, 1 light, 2 emitter, 3 socket, 4 collider, 5
// ground, 6 scatter. The quotes in the name exercise escaping.
CompositeDef sample() {
  CompositeDef d;
  d.name = "house \"big\"";
  d.origin = {0.5f, 0, -1.25f};
  d.slots = {{"wall", {0.9f, 0.8f, 0.7f, 1}}, {"roof", {0.4f, 0.1f, 0.1f, 1}}};
  // "ghost" matches no slot; the tint test relies on this to have a colour that exists only under
  // the winter palette.
  d.palettes = {{"winter", {{"roof", {1, 1, 1, 1}}, {"ghost", {0, 0, 0, 1}}}}};
  d.parts.push_back({"body", std::nullopt, {0, 1, 0}, {0, 0, 0, 1}, {4, 2, 4},
                     ModelPart{"models/buildings/house.glb", {{"Wall", std::string("wall"), std::nullopt}, {"Door", std::nullopt, Color{0.1f, 0.2f, 0.3f, 1}}}, "planks"}});
  d.parts.push_back({"lamp", 0, {1, 2, 3}, {0, 0.70710677f, 0, 0.70710677f}, {1, 1, 1}, LightPart{}});
  d.parts.push_back({"smoke", 0, {0, 3, 0}, {0, 0, 0, 1}, {1, 1, 1}, EmitterPart{"h:smoke", {1, 1, 1, 0.5f}, 3}});
  d.parts.push_back({"work_b", std::nullopt, {2, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}, SocketPart{}});
  d.parts.push_back({"", std::nullopt, {0, 0, 0}, {0, 0, 0, 1}, {4, 3, 4}, ColliderPart{ColliderShape::Cylinder}});
  // The negative x scale is deliberate input for the ground rectangle test, which expects a
  // positive half size.
  d.parts.push_back({"yard", std::nullopt, {3, 0, 2}, {0, 0.70710677f, 0, 0.70710677f}, {-4, 1, 2}, GroundPart{"trampled", 0.25f}});
  d.parts.push_back({"crop", std::nullopt, {0, 0, 5}, {0, 0, 0, 1}, {6, 1, 6}, ScatterPart{"wheat", 20, 0.6f, 0.5f, 0.1f, 0.4f}});
  return d;
}

TEST(Composite, SaveLoadRoundTripIsExactAndStable) {
  TestDir dir;
  const CompositeDef d = sample();
  // Nothing here creates a/b, so saving has to make the parent directories.
  const auto path = dir.path() / "a" / "b" / "c.json";
  ASSERT_TRUE(composite_to_json(path, d).ok());
  auto back = parse_composite(path);
  ASSERT_TRUE(back.ok()) << back.error().what();
  // Exact equality, so floats such as 0.1f must be written with enough digits to read back as the
  // same value.
  EXPECT_EQ(*back, d);
  const std::string text = *read_text_file(path);
  EXPECT_NE(text.back(), '\n');
  ASSERT_TRUE(composite_to_json(path, *back).ok());
  // Saving what was loaded gives the same bytes, so a file does not change merely by being opened
  // and saved.
  EXPECT_EQ(*read_text_file(path), text);
  EXPECT_FALSE(parse_composite(dir.path() / "none.json").ok());
}

TEST(Composite, WritesKeysInDeclarationOrderAndOmitsAbsentOnes) {
  CompositeDef d;
  d.name = "x";
  d.parts.push_back({"s", std::nullopt, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}, ModelPart{"m.glb", {}, std::nullopt}});
  d.parts.push_back({"t", 0, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}, ColliderPart{ColliderShape::Box}});
  const std::string text = composite_to_json_text(d);
  // rfind with start 0 can match only at the beginning, so this tests the prefix of the text.
  EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n  \"name\": \"x\",\n  \"origin\": [\n    0.0,\n    0.0,\n", 0), 0u) << text;
  EXPECT_NE(text.find("\"slots\": [],\n  \"palettes\": [],"), std::string::npos);
  // Empty slots and palettes are written as [], but empty tints and an absent texture leave out
  // the key.
  EXPECT_EQ(text.find("tints"), std::string::npos);
  EXPECT_EQ(text.find("texture"), std::string::npos);
  EXPECT_LT(text.find("\"scale\""), text.find("\"type\": \"model\""));
  EXPECT_NE(text.find("\"parent\": 0"), std::string::npos);
  // First and last position coincide: only the second part has a parent, and the first does not
  // write null.
  EXPECT_EQ(text.find("\"parent\""), text.rfind("\"parent\""));
}

TEST(CompositeHelpers, PalettesAndTints) {
  CompositeDef d = sample();
  // Adds a second "wall" slot and a second "winter" palette to show that duplicates resolve in
  // opposite ways: the last slot wins, but the first palette does.
  d.slots.push_back({"wall", {0, 1, 0, 1}});
  d.palettes.push_back({"winter", {{"roof", {0, 0, 1, 1}}}});
  auto plain = palette_color_map(d, std::nullopt);
  EXPECT_EQ(plain.at("wall"), (Color{0, 1, 0, 1}));  // the later slot wins
  // An unknown palette name falls back to the slot colours.
  EXPECT_EQ(palette_color_map(d, "summer"), plain);
  auto winter = palette_color_map(d, "winter");
  EXPECT_EQ(winter.at("roof"), (Color{1, 1, 1, 1}));  // the first palette of the name
  EXPECT_EQ(winter.at("ghost"), (Color{0, 0, 0, 1}));

  auto& tints = std::get<ModelPart>(d.parts[0].kind).tints;
  // Names a slot and also carries a colour of its own. The slot decides: without the winter
  // palette "ghost" has no colour, and the tint is dropped instead of using its red.
  tints.push_back({"Ghost", std::string("ghost"), Color{1, 0, 0, 1}});
  tints.push_back({"Nothing", std::nullopt, std::nullopt});
  EXPECT_EQ(resolve_part_tints(d, 0, std::nullopt),
            (std::vector<ResolvedTint>{{"Wall", {0, 1, 0, 1}}, {"Door", {0.1f, 0.2f, 0.3f, 1}}}));
  EXPECT_EQ(resolve_part_tints(d, 0, "winter").back(), (ResolvedTint{"Ghost", {0, 0, 0, 1}}));
  EXPECT_TRUE(resolve_part_tints(d, 1, std::nullopt).empty());
  // An index past the end gives an empty list, as does a part that is not a model.
  EXPECT_TRUE(resolve_part_tints(d, d.parts.size(), std::nullopt).empty());
}

TEST(CompositeHelpers, GroundRectsAndLabels) {
  CompositeDef d = sample();
  d.origin = {1, 5, 2};
  const auto rects = composite_ground_rects(d);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].surface, "trampled");
  // Position minus origin, keeping x and z: (3 - 1, 2 - 2) = (2, 0). The origin's height of 5
  // plays no part.
  EXPECT_EQ(rects[0].center, (std::array<float, 2>{2, 0}));
  // The quaternion (0, 0.7071, 0, 0.7071) is a quarter turn about Y.
  EXPECT_FLOAT_EQ(rects[0].yaw, 1.5707963f);
  // Half of the absolute scale: |-4| / 2 = 2 along x and 2 / 2 = 1 along z.
  EXPECT_EQ(rects[0].half_size, (std::array<float, 2>{2, 1}));
  EXPECT_EQ(rects[0].edge_fade, 0.25f);

  struct Case { std::size_t part; const char* name; const char* label; };
  // An unnamed part is labelled by its kind alone, a named one gets the kind in brackets. Models
  // show the file name without folders and extension, so models/buildings/house.glb becomes
  // "house".
  for (const Case c : {Case{0, "roof", "roof (house)"}, Case{0, "", "house"}, Case{1, "", "Light"}, Case{2, "", "Emitter"},
                       Case{3, "work_b", "work_b (Socket)"}, Case{4, "", "Col:Cyl"}, Case{5, "field", "field (Ground:trampled)"},
                       Case{6, "", "Scatter:wheat"}}) {
    PartDef p = d.parts[c.part];
    p.name = c.name;
    EXPECT_EQ(part_list_label(p), c.label);
  }
  PartDef twice = d.parts[0];
  twice.name = "";
  // The extension is removed repeatedly, not just once.
  std::get<ModelPart>(twice.kind).model = "barn.glb.glb";
  EXPECT_EQ(part_list_label(twice), "barn");
}

}  // namespace
}  // namespace quarn::core
