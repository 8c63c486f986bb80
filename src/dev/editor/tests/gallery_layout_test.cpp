#include "dev/editor/gallery_layout.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace quarn::plugins::editor {
namespace {

TEST(EditorGallery, ColumnsCounterAndNames) {
  EXPECT_EQ(gallery_columns(300.0f), 2u);
  EXPECT_EQ(gallery_columns(103.0f), 1u);
  EXPECT_EQ(gallery_columns(416.0f), 4u);
  EXPECT_EQ(gallery_columns(std::nanf("")), 1u);
  EXPECT_EQ(gallery_columns(-5.0f), 1u);
  EXPECT_EQ(gallery_counter(5, 3, 9), "3/9 render");
  EXPECT_EQ(gallery_counter(2, 3, 9), "2/9 render");
  EXPECT_EQ(cut_name("ABCDEFGHIJKLM", 13), "ABCDEFGHIJKLM");
  EXPECT_EQ(cut_name("ABCDEFGHIJKLMN", 13), "ABCDEFGHIJKLM..");
  EXPECT_EQ(cut_name("ABCDEFGHIJKL\xC3\xA9Z", 13), "ABCDEFGHIJKL..");  // é across bytes 13 and 14
}

TEST(EditorGallery, QueryIsTrimmedAndCaseless) {
  EXPECT_EQ(gallery_query("  WALL\xC2\xA0"), "wall");
  EXPECT_TRUE(gallery_matches("SM_Wall_Corner", gallery_query(" wall ")));
  EXPECT_TRUE(gallery_matches("Anything", gallery_query("   ")));
  EXPECT_FALSE(gallery_matches("Roof", gallery_query("wall")));
  EXPECT_TRUE(gallery_matches("\xC3\x89table", gallery_query("\xC3\xA9TABLE")));
}

// Letters whose upper and lower case are not one fixed distance apart, or
// fold to more than one letter; and letters a plain offset would spoil.
TEST(EditorGallery, SearchFoldsCaseByUnicode) {
  struct Case {
    const char* name;
    const char* typed;
    bool matches;
  };
  const Case cases[] = {
      {"Łódź", "ł", true},         // Ł/ł are U+0141/U+0142: an odd capital
      {"Łódź", "ŁÓDŹ", true},
      {"Ń", "ł", false},
      {"wall_Ł", "ł", true},
      {"Straße", "STRASSE", true},  // ß folds to ss
      {"Ÿ", "ÿ", true},             // in different blocks
      {"Əra", "əRA", true},
      {"Σίσ", "σίς", true},          // final sigma
      {"Ёlka", "ёLKA", true},
      {"ẞ", "ss", true},             // capital sharp s
      {"Roof", "röof", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gallery_matches(c.name, gallery_query(c.typed)), c.matches) << c.name << " / " << c.typed;
  }
}

}  // namespace
}  // namespace quarn::plugins::editor
