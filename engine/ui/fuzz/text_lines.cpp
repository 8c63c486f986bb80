// Texts come from players (chat, names) and from the network: any bytes must
// shape and break into lines that stay inside the shaped glyphs.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quarn/core/file_io.hpp"
#include "quarn/engine/ui/text.hpp"

using namespace quarn::engine::ui;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TextPipeline pipeline;
  static const Font font = [] {
    auto bytes = quarn::core::read_file(kDejaVuSansPath);
    auto f = bytes ? Font::from_bytes(std::move(*bytes)) : quarn::core::Result<Font>(bytes.error());
    if (!f) __builtin_trap();  // the fuzz target needs fonts-dejavu-core
    return *f;
  }();
  if (size < 1) return 0;
  const float width = static_cast<float>(data[0]);  // 0..255 pixels
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto shaped = pipeline.shape(1, font, text, 13.0f, 1.2f);
  if (!shaped) return 0;
  const auto lines = break_lines(*shaped, width);
  std::uint32_t previous_end = 0;
  for (const TextLine& l : lines) {
    if (l.begin > l.end || l.end > shaped->glyphs.size() || l.begin < previous_end) __builtin_trap();
    if (!(l.width >= 0.0f)) __builtin_trap();
    previous_end = l.end;
  }
  return 0;
}
