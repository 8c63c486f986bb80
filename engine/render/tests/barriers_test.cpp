/*
 * Checks barrier_between against a table of image uses. Each row gives the last use, the next use
 * and whether the contents are kept, then the barrier expected, if there is one. A single loop
 * runs the rows and compares the old layout, source access and source stages exactly.
 */
#include "barriers.hpp"

#include <gtest/gtest.h>

namespace quarn::engine::render {
namespace {

// The rules every barrier of a frame follows from, one image use to the next.
TEST(Barriers, FollowFromTheLastAndNextUse) {
  constexpr VkAccessFlags kNone = 0;
  struct Case {
    const char* what;
    ImageUse from;
    ImageUse to;
    Contents contents;
    // False only where a read follows the same read, as with Sampled twice. ColorTarget twice
    // keeps its layout but still needs a barrier, because the second pass must wait for the first
    // one's writes.
    bool barrier;
    // Discarded contents expect UNDEFINED whatever the last use was, which lets the driver drop
    // the old pixels. Rows without a barrier leave this and the fields below empty, as they are
    // not compared.
    VkImageLayout old_layout;
    VkAccessFlags src_access;  // the writes made visible
    // Still set when the last use only read: there are no writes to make visible, but the next use
    // has to wait for those reads.
    VkPipelineStageFlags src_stages;
  };
  const Case cases[] = {
      {"sampled twice", ImageUse::Sampled, ImageUse::Sampled, Contents::Keep, false, {}, kNone, 0},
      {"copied from twice", ImageUse::CopySource, ImageUse::CopySource, Contents::Keep, false, {}, kNone, 0},
      {"drawn over in a second pass", ImageUse::ColorTarget, ImageUse::ColorTarget, Contents::Keep, true,
       VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT},
      {"depth kept for a second pass", ImageUse::DepthTarget, ImageUse::DepthTarget, Contents::Keep, true,
       VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
       VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT},
      {"rendered, then sampled", ImageUse::ColorTarget, ImageUse::Sampled, Contents::Keep, true,
       VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT},
      {"sampled, then overwritten whole", ImageUse::Sampled, ImageUse::ColorTarget, Contents::Discard, true,
       VK_IMAGE_LAYOUT_UNDEFINED, kNone, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT},
      {"one bloom level after another", ImageUse::General, ImageUse::General, Contents::Keep, true,
       VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT},
      {"chain sampled frame after frame", ImageUse::GeneralRead, ImageUse::GeneralRead, Contents::Keep, false, {},
       kNone, 0},
      {"chain drawn again after it was sampled", ImageUse::GeneralRead, ImageUse::General, Contents::Keep, true,
       VK_IMAGE_LAYOUT_GENERAL, kNone, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT},
      {"never used, then sampled", ImageUse::None, ImageUse::Sampled, Contents::Keep, true, VK_IMAGE_LAYOUT_UNDEFINED,
       kNone, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT},
      // Acquisition waits at colour output; the layout change must come after that wait.
      {"acquired swapchain image", ImageUse::Present, ImageUse::ColorTarget, Contents::Discard, true,
       VK_IMAGE_LAYOUT_UNDEFINED, kNone, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT},
      {"copied into, then sampled", ImageUse::CopyDest, ImageUse::Sampled, Contents::Keep, true,
       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = barrier_between(c.from, c.to, c.contents);
    // An assertion, so a mismatch ends the test at this row, before b could be read while empty;
    // the trace names the row.
    ASSERT_EQ(b.has_value(), c.barrier);
    if (!b) continue;
    EXPECT_EQ(b->barrier.oldLayout, c.old_layout);
    EXPECT_EQ(b->barrier.newLayout, layout_of(c.to));
    EXPECT_EQ(b->barrier.srcAccessMask, c.src_access);
    EXPECT_EQ(b->src_stages, c.src_stages);
    // Only checked to be set, so a row does not fix which stages wait.
    EXPECT_NE(b->dst_stages, 0u);
  }
}

}  // namespace
}  // namespace quarn::engine::render
