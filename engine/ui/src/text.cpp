/*
 * Turns UTF-8 text into textured quads in stages. shape() splits it into paragraphs and bidi runs
 * and has HarfBuzz produce glyphs in logical order; break_lines() cuts that list into index
 * ranges; place() puts each range in visual order, rasterizes new glyphs with FreeType and emits
 * quads. Faces, glyph slots and atlas pages live in Impl and are shared by all calls. Shaped
 * glyphs carry only the key of their face, so place() has to run on the pipeline that shaped them,
 * with lines cut from the same text.
 */
#include "quarn/engine/ui/text.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <fmt/format.h>

#include "quarn/engine/ui/bidi.hpp"

namespace quarn::engine::ui {
namespace {

constexpr std::uint32_t kPageSide = 1024;
// Blank pixels right of and below each glyph, so filtered sampling does not pick up a neighbour.
constexpr std::uint32_t kGlyphPadding = 1;
// Faces are kept per font and size; a program that asks for many sizes drops
// the oldest ones past this many.
constexpr std::size_t kMaxFaces = 64;

// Compares single bytes, which is fine in UTF-8: no byte of a multi-byte character equals a space
// or a tab.
bool is_break_space(char c) { return c == ' ' || c == '\t'; }

// The size is rounded to 1/64 pixel, so 16 gives 1024 and 16.001 shares its face. The clamp keeps
// it between 64 and 262144, below bit 20, so it never overlaps the font index and the low bits are
// never all zero. Impl::face() must round the same way.
std::uint64_t face_key(AssetIndex font, float size_px) {
  const auto size26 = static_cast<std::uint64_t>(std::lround(std::clamp(size_px, 1.0f, 4096.0f) * 64.0f));
  return (font << 20) ^ size26;
}

// Has no destructor: ft and hb are released by Impl::drop(), and moving a Face merely copies the
// two pointers. A destructor that freed them would also free the handles of the moved-from local
// in Impl::face().
struct Face {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // FreeType reads from it
  FT_Face ft = nullptr;
  hb_font_t* hb = nullptr;
  std::uint64_t last_use = 0;
};

// A zero size marks a glyph with nothing to draw, such as a space or one that failed to load.
struct GlyphSlot {
  glm::ivec2 atlas{0};  // top-left in the page
  glm::ivec2 size{0};
  glm::ivec2 bearing{0};  // left, top
  std::uint32_t page = 0;
};

// A horizontal strip of a page. Its height is fixed by the first glyph put in it, and x is where
// the next one goes.
struct Shelf {
  std::uint32_t y = 0;
  std::uint32_t height = 0;
  std::uint32_t x = 0;
};

}  // namespace

struct TextPipeline::Impl {
  FT_Library library = nullptr;
  std::unordered_map<std::uint64_t, Face> faces;
  std::uint64_t use_clock = 0;
  std::unordered_map<std::uint64_t, std::unordered_map<std::uint32_t, GlyphSlot>> glyphs;  // face → glyph → slot
  std::size_t glyph_count = 0;
  // Runs parallel to shelves: index p is the same page in both, and is what GlyphSlot::page
  // stores.
  std::vector<Handle<Image>> pages;
  std::vector<std::vector<Shelf>> shelves;

  Impl() {
    // A failed start is not fatal here; it surfaces as an error from face().
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
  }
  // Faces go before the library, because FT_Done_FreeType also destroys the faces still open in
  // it.
  ~Impl() {
    for (auto& [k, f] : faces) drop(f);
    if (library) FT_Done_FreeType(library);
  }
  static void drop(Face& f) {
    // The HarfBuzz font holds its own reference to the FT_Face, so the face really closes once
    // both are released. The font bytes must still be alive then.
    if (f.hb) hb_font_destroy(f.hb);
    if (f.ft) FT_Done_Face(f.ft);
    f.hb = nullptr;
    f.ft = nullptr;
  }

  // Returns the cached face or opens one. A hit is decided by key alone, without looking at font.
  // The pointer survives insertions, since unordered_map does not move its elements, but not the
  // eviction of that face.
  core::Result<Face*> face(std::uint64_t key, const Font& font, float size_px) {
    ++use_clock;
    if (auto it = faces.find(key); it != faces.end()) {
      it->second.last_use = use_clock;
      return &it->second;
    }
    if (!library) return core::Error{"FreeType non inizializzato"};
    if (!font.bytes || font.bytes->empty()) return core::Error{"font vuoto"};
    if (faces.size() >= kMaxFaces) {
      auto oldest = std::min_element(faces.begin(), faces.end(),
                                     [](const auto& a, const auto& b) { return a.second.last_use < b.second.last_use; });
      if (oldest != faces.end()) {
        // Erasing alone would leak the handles. Glyph slots already made from this face stay in
        // the atlas and remain usable.
        drop(oldest->second);
        faces.erase(oldest);
      }
    }
    Face f;
    f.bytes = font.bytes;
    if (FT_New_Memory_Face(library, f.bytes->data(), static_cast<FT_Long>(f.bytes->size()), 0, &f.ft) != 0) {
      return core::Error{"font non leggibile"};
    }
    const auto size26 = static_cast<FT_F26Dot6>(std::lround(std::clamp(size_px, 1.0f, 4096.0f) * 64.0f));
    // At 72 dpi a point is a pixel, so the size passed in is in pixels.
    if (FT_Set_Char_Size(f.ft, 0, size26, 72, 72) != 0) {
      drop(f);
      return core::Error{fmt::format("dimensione del font non valida: {}", size_px)};
    }
    f.hb = hb_ft_font_create_referenced(f.ft);
    // The same flags as in glyph(), so the advances belong to the unhinted outlines that get
    // drawn.
    hb_ft_font_set_load_flags(f.hb, FT_LOAD_DEFAULT | FT_LOAD_NO_HINTING);
    f.last_use = use_clock;
    auto [it, inserted] = faces.emplace(key, std::move(f));
    return &it->second;
  }

  // Finds room for a w × h bitmap, opening a new page when the others are full.
  std::pair<std::uint32_t, glm::ivec2> allocate(std::uint32_t w, std::uint32_t h, Assets<Image>& images) {
    const std::uint32_t pw = w + kGlyphPadding, ph = h + kGlyphPadding;
    for (std::uint32_t p = 0; p < shelves.size(); ++p) {
      auto& list = shelves[p];
      for (auto& s : list) {
        if (ph <= s.height && s.x + pw <= kPageSide) {
          const glm::ivec2 at(s.x, s.y);
          s.x += pw;
          return {p, at};
        }
      }
      const std::uint32_t top = list.empty() ? 0 : list.back().y + list.back().height;
      if (top + ph <= kPageSide) {
        list.push_back({top, ph, pw});
        return {p, glm::ivec2(0, top)};
      }
    }
    auto image = Image::with_layout(ImageDimension::D2, TextureFormat::R8Unorm, kPageSide, kPageSide, 1, 1,
                                    std::vector<std::uint8_t>(std::size_t{kPageSide} * kPageSide, 0));
    pages.push_back(images.add(std::move(*image)));
    shelves.push_back({{0, ph, pw}});
    return {static_cast<std::uint32_t>(pages.size() - 1), glm::ivec2(0, 0)};
  }

  // The slot table is consulted before the face, so a glyph rasterized earlier is found even after
  // its face was evicted. A new glyph needs the face open, and null means it is not.
  const GlyphSlot* glyph(std::uint64_t face_id, std::uint32_t gid, Assets<Image>& images) {
    auto& table = glyphs[face_id];
    if (auto it = table.find(gid); it != table.end()) return &it->second;
    auto fit = faces.find(face_id);
    if (fit == faces.end()) return nullptr;
    FT_Face ft = fit->second.ft;
    GlyphSlot slot;
    if (FT_Load_Glyph(ft, gid, FT_LOAD_DEFAULT | FT_LOAD_NO_HINTING) == 0 &&
        FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& bm = ft->glyph->bitmap;
      slot.size = {static_cast<int>(bm.width), static_cast<int>(bm.rows)};
      slot.bearing = {ft->glyph->bitmap_left, ft->glyph->bitmap_top};
      // Strictly smaller, to leave room for the padding: 1023 + 1 still fits in 1024.
      if (bm.width > 0 && bm.rows > 0 && bm.width < kPageSide && bm.rows < kPageSide &&
          bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
        auto [page, at] = allocate(bm.width, bm.rows, images);
        slot.page = page;
        slot.atlas = at;
        if (Image* img = images.get_mut(pages[page].id())) {
          for (unsigned y = 0; y < bm.rows; ++y) {
            // Rows are pitch bytes apart in FreeType's bitmap, which may be more than its width.
            // The page has one byte per pixel, so its rows are kPageSide apart.
            const std::uint8_t* src = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
            std::copy(src, src + bm.width, img->data.begin() + (std::size_t(at.y) + y) * kPageSide + at.x);
          }
        }
      } else {
        slot.size = {0, 0};
      }
    }
    ++glyph_count;
    // Failures and blank glyphs are stored too, with zero size, so they are not rasterized again
    // on each call.
    return &table.emplace(gid, slot).first->second;
  }
};

// Checks just the length. Data that FreeType cannot read is reported later, when shape() first
// opens a face. The bytes are shared, so an open face keeps them alive without the Font.
core::Result<Font> Font::from_bytes(std::vector<std::uint8_t> bytes) {
  if (bytes.size() < 12) return core::Error{"file di font troppo corto"};
  Font f;
  f.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return f;
}

TextPipeline::TextPipeline() : impl_(std::make_unique<Impl>()) {}
// Defined where Impl is complete, as unique_ptr needs the full type to delete it. A moved-from
// pipeline has no Impl and can only be destroyed or assigned to.
TextPipeline::~TextPipeline() = default;
TextPipeline::TextPipeline(TextPipeline&&) noexcept = default;
TextPipeline& TextPipeline::operator=(TextPipeline&&) noexcept = default;

const std::vector<Handle<Image>>& TextPipeline::atlas_pages() const { return impl_->pages; }
// Includes glyphs without a bitmap, and does not drop when a face is evicted.
std::size_t TextPipeline::cached_glyphs() const { return impl_->glyph_count; }

namespace {

// One run of one level shaped with one face in the run's direction, glyphs
// in logical order (a right-to-left run's come back reversed from HarfBuzz).
void shape_run(hb_buffer_t* buf, hb_font_t* font, std::string_view para, std::size_t begin, std::size_t end,
               std::uint8_t level, std::uint64_t face, std::vector<ShapedGlyph>& out,
               std::vector<std::uint32_t>& clusters) {
  hb_buffer_reset(buf);
  // The whole paragraph is passed with the run as a window in it, so letters at the run's edges
  // can join according to their neighbours, and clusters come back as byte offsets into para.
  hb_buffer_add_utf8(buf, para.data(), static_cast<int>(para.size()), static_cast<unsigned>(begin),
                     static_cast<int>(end - begin));
  hb_buffer_set_direction(buf, level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  // Fills in only what is unset, here script and language; the direction above stays.
  hb_buffer_guess_segment_properties(buf);
  hb_shape(font, buf, nullptr, 0);
  if (level % 2) hb_buffer_reverse(buf);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
  for (unsigned i = 0; i < count; ++i) {
    ShapedGlyph g;
    g.glyph = info[i].codepoint;
    g.face = face;
    // HarfBuzz positions are in 1/64 pixel with this font: 640 is 10 pixels.
    g.advance = static_cast<float>(pos[i].x_advance) / 64.0f;
    g.offset = {static_cast<float>(pos[i].x_offset) / 64.0f, static_cast<float>(pos[i].y_offset) / 64.0f};
    g.space = info[i].cluster < para.size() && is_break_space(para[info[i].cluster]);
    g.level = level;
    out.push_back(g);
    clusters.push_back(info[i].cluster);
  }
}

}  // namespace

core::Result<ShapedText> TextPipeline::shape(AssetIndex font_id, const Font& font, std::string_view value,
                                             float size_px, float line_height, FontRef fallback) {
  if (!(size_px > 0.0f) || !std::isfinite(size_px)) return core::Error{fmt::format("dimensione del testo non valida: {}", size_px)};
  const std::uint64_t key = face_key(font_id, size_px);
  auto face = impl_->face(key, font, size_px);
  if (!face) return face.error();
  Face& f = **face;
  ShapedText out;
  out.face = key;
  const auto& metrics = f.ft->size->metrics;
  const float ascent = static_cast<float>(metrics.ascender) / 64.0f;
  // FreeType gives the descender as negative below the baseline.
  const float descent = -static_cast<float>(metrics.descender) / 64.0f;
  out.line_height = std::max(0.0f, line_height) * size_px;
  // Half the leading above the ascent, as in CSS line boxes.
  out.ascent = (out.line_height - (ascent + descent)) / 2.0f + ascent;

  // The fallback face is opened on the first missing glyph. The text's own
  // face was used last, so opening another never evicts it.
  const bool may_fall_back = fallback.font && fallback.id != font_id;
  const std::uint64_t fallback_key = may_fall_back ? face_key(fallback.id, size_px) : 0;
  hb_font_t* fallback_hb = nullptr;
  bool fallback_tried = false;

  hb_buffer_t* buf = hb_buffer_create();
  std::vector<ShapedGlyph> own, patch;
  std::vector<std::uint32_t> clusters, patch_clusters;
  std::size_t start = 0;
  // Uses <= because start equals the size for empty text or after a final newline, leaving one
  // empty paragraph. The exit is the break below.
  while (start <= value.size()) {
    const std::size_t nl = value.find('\n', start);
    const std::string_view para = value.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    for (const BidiRun& run : bidi_runs(para)) {
      own.clear();
      clusters.clear();
      shape_run(buf, f.hb, para, run.begin, run.end, run.level, key, own, clusters);
      const bool missing = std::any_of(own.begin(), own.end(), [](const ShapedGlyph& g) { return g.glyph == 0; });
      if (missing && may_fall_back && !fallback_tried) {
        // Set before opening, so a fallback that fails is not retried for every run; the missing
        // glyphs then stay as glyph 0 of the own face.
        fallback_tried = true;
        auto fb = impl_->face(fallback_key, *fallback.font, size_px);
        if (fb) fallback_hb = (*fb)->hb;
      }
      for (std::size_t i = 0; i < own.size();) {
        if (own[i].glyph != 0 || !fallback_hb) {
          out.glyphs.push_back(own[i++]);
          continue;
        }
        // A stretch of missing glyphs: the characters of its clusters, up to
        // the next cluster of the run that is not in the stretch, are shaped
        // with the fallback.
        std::size_t j = i;
        std::uint32_t lo = clusters[i], hi = clusters[i];
        for (; j < own.size() && own[j].glyph == 0; ++j) {
          lo = std::min(lo, clusters[j]);
          hi = std::max(hi, clusters[j]);
        }
        // With clusters 0, 1, 2, 3 and glyphs missing at 1 and 2, lo is 1, hi is 2 and end becomes
        // 3, so bytes 1 to 3 are reshaped. Taking the next cluster rather than hi + 1 keeps
        // multi-byte characters whole.
        std::size_t end = run.end;
        for (std::uint32_t c : clusters) {
          if (c > hi && c < end) end = c;
        }
        patch.clear();
        patch_clusters.clear();
        shape_run(buf, fallback_hb, para, lo, end, run.level, fallback_key, patch, patch_clusters);
        // Taken as it is: what the fallback lacks too remains glyph 0. The number of glyphs may
        // differ from the stretch replaced.
        out.glyphs.insert(out.glyphs.end(), patch.begin(), patch.end());
        i = j;
      }
    }
    if (nl == std::string_view::npos) break;
    ShapedGlyph brk;
    brk.newline = true;
    out.glyphs.push_back(brk);
    start = nl + 1;
  }
  hb_buffer_destroy(buf);
  return out;
}

// Greedy breaking at spaces. With advances of 10, "aa bb" and a limit of 45, the second b would
// reach 50, so the line ends at the opening, index 3, with trimmed width 20. The next starts
// there, and refill counts the first b again. Ranges keep their trailing spaces, but widths leave
// them out.
std::vector<TextLine> break_lines(const ShapedText& text, std::optional<float> max_width) {
  std::vector<TextLine> lines;
  const auto& g = text.glyphs;
  if (g.empty()) return lines;
  const auto n = static_cast<std::uint32_t>(g.size());
  std::uint32_t start = 0;
  float width = 0.0f;     // all glyphs of the line so far
  float trimmed = 0.0f;   // up to the last glyph that is not a space
  // First glyph after the last run of spaces on this line (0: none yet).
  std::uint32_t opening = 0;
  float opening_trimmed = 0.0f;
  auto refill = [&](std::uint32_t from, std::uint32_t to) {
    width = 0.0f;
    trimmed = 0.0f;
    for (std::uint32_t k = from; k < to; ++k) {
      width += g[k].advance;
      if (!g[k].space) trimmed = width;
    }
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    if (g[i].newline) {
      // The newline glyph belongs to no line: this one ends before it and the next begins after
      // it.
      lines.push_back({start, i, trimmed});
      start = i + 1;
      width = trimmed = 0.0f;
      opening = 0;
      continue;
    }
    // Spaces never cause a break; they hang past the limit. Requiring i > start gives each wrapped
    // line at least one glyph, even with a limit of 0.
    if (max_width && !g[i].space && i > start && width + g[i].advance > *max_width) {
      if (opening > start) {
        lines.push_back({start, opening, opening_trimmed});
        start = opening;
      } else {
        lines.push_back({start, i, trimmed});  // one word wider than the line
        start = i;
      }
      opening = 0;
      refill(start, i);
    }
    width += g[i].advance;
    if (g[i].space) {
      opening = i + 1;
      opening_trimmed = trimmed;
    } else {
      trimmed = width;
    }
  }
  // Added even when empty, so text ending in a newline has a last blank line that counts in the
  // height.
  lines.push_back({start, n, trimmed});
  return lines;
}

glm::vec2 measure_lines(const ShapedText& text, std::span<const TextLine> lines) {
  float w = 0.0f;
  for (const auto& l : lines) w = std::max(w, l.width);
  return {w, text.line_height * static_cast<float>(lines.size())};
}

// Gives indices into text.glyphs, left to right. This is done per line, after breaking, because
// bidi reordering depends on where lines end. A line entirely at level 0 keeps its logical order.
std::vector<std::uint32_t> line_visual_order(const ShapedText& text, const TextLine& line) {
  std::vector<std::uint8_t> levels;
  levels.reserve(line.end - line.begin);
  bool mixed = false;
  for (std::uint32_t i = line.begin; i < line.end; ++i) {
    levels.push_back(text.glyphs[i].level);
    mixed = mixed || levels.back() != 0;
  }
  std::vector<std::uint32_t> order = mixed ? visual_order(levels) : std::vector<std::uint32_t>(levels.size());
  // visual_order() counts from the start of the line: position 2 on a line beginning at glyph 5 is
  // glyph 7.
  for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = line.begin + (mixed ? order[k] : k);
  return order;
}

std::vector<PositionedGlyph> TextPipeline::place(const ShapedText& text, std::span<const TextLine> lines, float width,
                                                 JustifyText justify, Assets<Image>& images) {
  std::vector<PositionedGlyph> out;
  float baseline = text.ascent;
  for (const auto& line : lines) {
    float pen = 0.0f;
    // A line of 120 in a width of 200 starts at 40; one wider than width starts at a negative pen.
    if (justify == JustifyText::Center) pen = (width - line.width) / 2.0f;
    if (justify == JustifyText::Right) pen = width - line.width;
    for (std::uint32_t i : line_visual_order(text, line)) {
      const ShapedGlyph& g = text.glyphs[i];
      if (g.newline) continue;
      const GlyphSlot* slot = impl_->glyph(g.face != 0 ? g.face : text.face, g.glyph, images);
      // Glyphs without a bitmap give no quad but still advance the pen.
      if (slot && slot->size.x > 0) {
        PositionedGlyph p;
        // Only the drawn position is rounded to whole pixels. The pen keeps its fraction, so
        // errors do not add up along the line. Y grows downwards here, while offsets and bearings
        // point up, hence the subtractions.
        p.position = {std::round(pen + g.offset.x) + static_cast<float>(slot->bearing.x),
                      std::round(baseline - g.offset.y) - static_cast<float>(slot->bearing.y)};
        p.size = glm::vec2(slot->size);
        p.uv_min = glm::vec2(slot->atlas) / static_cast<float>(kPageSide);
        p.uv_max = glm::vec2(slot->atlas + slot->size) / static_cast<float>(kPageSide);
        p.page = slot->page;
        out.push_back(p);
      }
      pen += g.advance;
    }
    baseline += text.line_height;
  }
  return out;
}

}  // namespace quarn::engine::ui
