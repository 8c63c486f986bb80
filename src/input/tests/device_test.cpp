/*
 * Pins down four input rules with fixed cases: which platform is detected, how a pad is
 * classified, how its name is cleaned and which glyphs are shown. Platform detection sees the
 * environment and files only through a PlatformProbe, so its test feeds it from maps and the
 * machine's own state cannot change the result. The other tests call their functions directly with
 * literal values.
 */
#include "input/device.hpp"

#include <map>

#include <gtest/gtest.h>

namespace quarn::input {
namespace {

// Both lambdas hold their own copy of the map, so the probe stays valid after the arguments are
// gone. An absent key yields nullopt, as distinct from a present but empty string.
PlatformProbe probe(std::map<std::string, std::string> env, std::map<std::string, std::string> files = {}) {
  return {
      .env = [env](const char* n) -> std::optional<std::string> {
        auto it = env.find(n);
        return it == env.end() ? std::nullopt : std::optional(it->second);
      },
      .read_file = [files](const char* p) -> std::optional<std::string> {
        auto it = files.find(p);
        return it == files.end() ? std::nullopt : std::optional(it->second);
      },
  };
}

TEST(PlatformDetection, RulesInOrder) {
  EXPECT_EQ(detect_platform(probe({})), Platform::Linux);
  EXPECT_EQ(detect_platform(probe({{"QUARN_PLATFORM", "Deck"}})), Platform::Linux);
  EXPECT_EQ(detect_platform(probe({{"QUARN_PLATFORM", "deck"}})), Platform::SteamDeck);
  // An explicit "pc" ends the search: SteamDeck=1 alone gives SteamDeck, as the next case shows.
  EXPECT_EQ(detect_platform(probe({{"QUARN_PLATFORM", "pc"}, {"SteamDeck", "1"}})), Platform::Linux);
  EXPECT_EQ(detect_platform(probe({{"SteamDeck", "1"}})), Platform::SteamDeck);
  EXPECT_EQ(detect_platform(probe({}, {{"/sys/class/dmi/id/product_name", "Jupiter\n"}})), Platform::SteamDeck);
  EXPECT_EQ(detect_platform(probe({}, {{"/sys/devices/virtual/dmi/id/product_name", " galileo "}})),
            Platform::SteamDeck);
  EXPECT_EQ(detect_platform(probe({}, {{"/sys/class/dmi/id/product_name", "ThinkPad\n"}})), Platform::Linux);
  EXPECT_EQ(detect_platform(probe({{"XDG_CURRENT_DESKTOP", "KDE:GameScope"}})), Platform::SteamDeck);
}

TEST(PadClassification, VendorThenName) {
  EXPECT_EQ(classify_pad("Wireless Controller", 0x054C, Platform::Linux), PadKind::PlayStation);
  EXPECT_EQ(classify_pad("Wireless Controller", std::nullopt, Platform::Linux), PadKind::Generic);
  EXPECT_EQ(classify_pad("Xbox Wireless Controller", 0x1234, Platform::Linux), PadKind::Xbox);
  EXPECT_EQ(classify_pad("Pro Controller", std::nullopt, Platform::Linux), PadKind::Nintendo);
  EXPECT_EQ(classify_pad("Steam Controller", std::nullopt, Platform::Linux), PadKind::SteamDeck);
  // The platform outweighs a name that reads as Xbox on Linux.
  EXPECT_EQ(classify_pad("Xbox 360", 0x045E, Platform::SteamDeck), PadKind::SteamDeck);
}

TEST(PadClassification, NamesAreCleanedAndCapped) {
  EXPECT_EQ(clean_pad_name("Pad\n\x1b[31mRed\x7f"), "Pad[31mRed");
  // U+0085 is a control character of two bytes, so both must go.
  EXPECT_EQ(clean_pad_name("Pad\xC2\x85X"), "PadX");
  EXPECT_EQ(clean_pad_name(std::string(100, 'x')).size(), 64u);
  std::string crosses;
  for (int i = 0; i < 70; ++i) crosses += "✕";
  const std::string wide = clean_pad_name(crosses);
  // The cap counts characters, not bytes: 70 crosses of three bytes each shrink to 64, or 192
  // bytes.
  EXPECT_EQ(wide.size(), 64u * 3u);
  EXPECT_EQ(clean_pad_name("\xff"), "\xEF\xBF\xBD");
}

TEST(GlyphChoice, SettingThenPadThenPlatform) {
  const PadInfo none;
  const PadInfo ps{"DualSense", true, PadKind::PlayStation};
  const PadInfo generic{"Pad", true, PadKind::Generic};
  EXPECT_EQ(choose_glyphs(net::ButtonGlyphs::Nintendo, ps, Platform::Linux), GlyphStyle::Nintendo);
  EXPECT_EQ(choose_glyphs(net::ButtonGlyphs::Auto, ps, Platform::Linux), GlyphStyle::PlayStation);
  // A connected generic pad keeps Generic; the platform decides only when there is no pad.
  EXPECT_EQ(choose_glyphs(net::ButtonGlyphs::Auto, generic, Platform::Linux), GlyphStyle::Generic);
  EXPECT_EQ(choose_glyphs(net::ButtonGlyphs::Auto, none, Platform::Linux), GlyphStyle::Xbox);
  EXPECT_EQ(choose_glyphs(net::ButtonGlyphs::Auto, none, Platform::SteamDeck), GlyphStyle::SteamDeck);
}

}  // namespace
}  // namespace quarn::input
