/*
 * Does the arithmetic of one flex container on plain items, in terms of a main and a cross axis
 * rather than width and height. Lines are index ranges into the item array, and each step writes
 * fields that later ones read. Breaking comes first, then growing or shrinking sets the main
 * sizes; line cross sizes need the items' cross sizes, stretching needs the line sizes, and
 * positioning needs them all.
 */
#include "flex.hpp"

namespace quarn::engine::ui::flex {

float content_main_size(std::span<const Item> items, float gap, OptF avail_main, bool wrap, float min_main,
                        float max_main) {
  float sum_hyp = 0.0f;
  for (const Item& it : items) sum_hyp += it.hyp + it.m0 + it.m1;
  const float gaps = items.empty() ? 0.0f : gap * static_cast<float>(items.size() - 1);
  float content = sum_hyp + gaps;
  if (avail_main) {
    // A wrapped container is never narrower than its widest item (its min-content size).
    float widest = 0.0f;
    if (wrap) {
      for (const Item& it : items) widest = std::max(widest, it.hyp + it.m0 + it.m1);
    }
    // Items of 100 and 150 with a gap of 10 want 260. With 120 available, a wrapping container
    // gets 150 and a non-wrapping one 120.
    content = std::min(content, std::max(*avail_main, widest));
  }
  // Negative bounds count as 0, so the result is never negative.
  return clampf(content, std::max(0.0f, min_main), std::max(0.0f, max_main));
}

void break_into_lines(std::span<const Item> items, float gap, float main_inner, bool wrap, std::vector<Line>& lines) {
  lines.clear();
  if (!wrap) {
    lines.push_back({0, items.size()});
    return;
  }
  std::size_t begin = 0;
  float used = 0.0f;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const float outer = items[i].hyp + items[i].m0 + items[i].m1;
    // The first item of a line is always accepted, so an item wider than the container gets its
    // own line and no line is left empty between items. The small tolerance keeps rounding errors
    // from forcing a break. Three items of 40 with gap 10 in 100 give [0, 2) and [2, 3).
    if (i > begin && used + gap + outer > main_inner + 1e-3f) {
      lines.push_back({begin, i});
      begin = i;
      used = outer;
    } else {
      used += (i > begin ? gap : 0.0f) + outer;
    }
  }
  // Also runs without items, so there is always at least one line; line_cross_sizes relies on
  // that.
  lines.push_back({begin, items.size()});
}

namespace {

float line_gaps(const Line& line, float gap) {
  const std::size_t count = line.end - line.begin;
  // The count is unsigned: without the test, an empty line would wrap around to a huge gap.
  return count == 0 ? 0.0f : gap * static_cast<float>(count - 1);
}

}  // namespace

// Measured from the hypothetical sizes: positive means room to grow, negative means the line
// overflows.
float free_space(std::span<const Item> items, const Line& line, float gap, float main_inner) {
  float line_hyp = 0.0f;
  for (std::size_t k = line.begin; k < line.end; ++k) line_hyp += items[k].hyp + items[k].m0 + items[k].m1;
  return main_inner - line_hyp - line_gaps(line, gap);
}

// Items that can't grow, and lines with no space left, keep the `main` they came with, so it must
// be set before the call.
void grow_line(std::span<Item> items, const Line& line, float gap, float main_inner) {
  const auto first = items.begin() + static_cast<std::ptrdiff_t>(line.begin);
  const auto last = items.begin() + static_cast<std::ptrdiff_t>(line.end);
  const std::size_t count = line.end - line.begin;
  const float gaps = line_gaps(line, gap);
  for (auto i = first; i != last; ++i) i->frozen = i->grow <= 0.0f;
  // Another pass happens only after an item froze, so count + 1 passes are enough. Two items of 50
  // with factor 1 in 200, the first limited to 60: both aim for 100, the first freezes at 60, and
  // the second pass gives the other 50 + 90 = 140.
  for (std::size_t pass = 0; pass <= count; ++pass) {
    float total = 0.0f, left = main_inner - gaps;
    for (auto i = first; i != last; ++i) {
      left -= i->m0 + i->m1 + (i->frozen ? i->main : i->hyp);
      if (!i->frozen) total += i->grow;
    }
    if (total <= 0.0f || left <= 0.0f) break;
    bool clamped = false;
    for (auto i = first; i != last; ++i) {
      if (i->frozen) continue;
      // Factors summing below 1 hand out only that fraction of the space.
      const float share = total < 1.0f ? i->grow : i->grow / total;
      const float target = i->hyp + left * share;
      i->main = target;
      if (target > i->max_main) {
        i->main = i->max_main;
        i->frozen = true;
        clamped = true;
      }
    }
    if (!clamped) break;
  }
}

void shrink_line(std::span<Item> items, const Line& line, float gap, float main_inner) {
  const auto first = items.begin() + static_cast<std::ptrdiff_t>(line.begin);
  const auto last = items.begin() + static_cast<std::ptrdiff_t>(line.end);
  const std::size_t count = line.end - line.begin;
  const float gaps = line_gaps(line, gap);
  for (auto i = first; i != last; ++i) {
    // Items already at or below their minimum are fixed at once, so that the others absorb the
    // whole overflow.
    i->frozen = i->shrink <= 0.0f || i->hyp <= i->min_main;
    if (i->frozen) i->main = std::max(i->hyp, i->min_main);
  }
  for (std::size_t pass = 0; pass <= count; ++pass) {
    float scaled = 0.0f, over = main_inner - gaps;
    for (auto i = first; i != last; ++i) {
      over -= i->m0 + i->m1 + (i->frozen ? i->main : i->hyp);
      if (!i->frozen) scaled += i->shrink * i->base;
    }
    // Also stops when the weights sum to 0, which would otherwise be a divisor below.
    if (scaled <= 0.0f || over >= 0.0f) break;
    bool clamped = false;
    for (auto i = first; i != last; ++i) {
      if (i->frozen) continue;
      // The loss is weighted by base size, so large items give up more: bases of 100 and 300 with
      // factor 1 in 300 lose 25 and 75.
      const float target = i->hyp + over * i->shrink * i->base / scaled;
      i->main = target;
      if (target < i->min_main) {
        i->main = i->min_main;
        i->frozen = true;
        clamped = true;
      }
    }
    if (!clamped) break;
  }
}

float line_cross_sizes(std::span<const Item> items, std::span<Line> lines, float cross_gap) {
  float lines_cross = 0.0f;
  for (Line& line : lines) {
    line.cross = 0.0f;
    for (std::size_t k = line.begin; k < line.end; ++k) {
      line.cross = std::max(line.cross, items[k].cross + items[k].c0 + items[k].c1);
    }
    lines_cross += line.cross;
  }
  // Needs at least one line, since size() - 1 is unsigned.
  return lines_cross + cross_gap * static_cast<float>(lines.size() - 1);
}

float content_cross_size(float lines_cross, bool row, AlignItems align, OptF avail_cross, float min_cross,
                         float max_cross) {
  float c = lines_cross;
  // Only a stretching column is held to the available width; a row's height follows its lines, and
  // other alignments may overflow.
  if (!row && avail_cross && align == AlignItems::Stretch) c = std::min(c, *avail_cross);
  return clampf(c, std::max(0.0f, min_cross), std::max(0.0f, max_cross));
}

void stretch_to_lines(std::span<Item> items, std::span<Line> lines, float cross_inner) {
  // A single line takes the whole inner cross size, so items align against the container; several
  // lines keep their own sizes.
  if (lines.size() == 1) lines[0].cross = cross_inner;
  for (const Line& line : lines) {
    for (std::size_t k = line.begin; k < line.end; ++k) {
      Item& it = items[k];
      // An item with a cross size of its own is not stretched. The limits still apply, so a
      // stretched item may end up smaller or larger than its line.
      if (it.align == AlignItems::Stretch && !it.own_cross) {
        it.cross = clampf(line.cross - it.c0 - it.c1, it.min_cross, it.max_cross);
      }
    }
  }
}

// Three items with 60 remaining: SpaceBetween adds 30 between them; SpaceAround starts at 10 and
// adds 20; SpaceEvenly starts at 15 and adds 15. When the line overflows, SpaceBetween packs from
// the start, while SpaceAround and SpaceEvenly centre like Center, with a negative offset.
Spacing justify_line(JustifyContent justify, float remaining, std::size_t count, float gap) {
  Spacing s{0.0f, gap};
  const auto n = static_cast<float>(count);
  switch (justify) {
    case JustifyContent::Start: break;
    case JustifyContent::End: s.offset = remaining; break;
    case JustifyContent::Center: s.offset = remaining / 2.0f; break;
    case JustifyContent::SpaceBetween:
      if (count > 1 && remaining > 0.0f) s.between += remaining / (n - 1.0f);
      break;
    case JustifyContent::SpaceAround:
      if (remaining > 0.0f) {
        s.offset = remaining / n / 2.0f;
        s.between += remaining / n;
      } else {
        s.offset = remaining / 2.0f;
      }
      break;
    case JustifyContent::SpaceEvenly:
      if (remaining > 0.0f) {
        s.offset = remaining / (n + 1.0f);
        s.between += remaining / (n + 1.0f);
      } else {
        s.offset = remaining / 2.0f;
      }
      break;
  }
  return s;
}

void position_items(std::span<Item> items, std::span<const Line> lines, JustifyContent justify, float inner_main,
                    float gap, float cross_gap, float main_start, float cross_start) {
  float line_start = cross_start;
  for (const Line& line : lines) {
    float used = line_gaps(line, gap);
    // Uses the final main sizes, so space already taken by growing is not handed out again.
    for (std::size_t k = line.begin; k < line.end; ++k) used += items[k].main + items[k].m0 + items[k].m1;
    const Spacing spacing = justify_line(justify, inner_main - used, line.end - line.begin, gap);
    float cursor = main_start + spacing.offset;
    for (std::size_t k = line.begin; k < line.end; ++k) {
      Item& it = items[k];
      // Negative when the item is larger than its line: End then overflows at the start side,
      // Center on both. Start and Stretch stay at the line's start.
      const float free_cross = line.cross - it.cross - it.c0 - it.c1;
      it.cross_pos = line_start + it.c0;
      if (it.align == AlignItems::End) it.cross_pos += free_cross;
      if (it.align == AlignItems::Center) it.cross_pos += free_cross / 2.0f;
      it.main_pos = cursor + it.m0;
      cursor = it.main_pos + it.main + it.m1 + spacing.between;
    }
    line_start += line.cross + cross_gap;
  }
}

}  // namespace quarn::engine::ui::flex
