// The game's interface over the finished 3D image: the UI draw list's quads
// (boxes, borders, gradients, images, glyphs) as instances, one draw per run
// of quads of one kind that share a texture. Each kind has its own pipeline,
// compiled with that kind's code only: a CPU rasteriser runs every branch of
// a shader for every pixel, so one shader for all kinds would make each glyph
// pay for gradients and rounded borders.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "passes/compute_support.hpp"
#include "passes/passes.hpp"
#include "passes/texture_sets.hpp"
#include "pass_recording.hpp"

namespace quarn::engine::render {

namespace {

// The shader's UiQuad and UiGradient (std430).
struct GpuQuad {
  glm::vec4 rect, clip, color, uv, radius, border;
  glm::vec2 tiles;
  std::uint32_t kind = 0;
  std::uint32_t gradient = 0;
};
// Six vec4 take 96 bytes, the vec2 takes 8 and the two integers 4 each: 112, a multiple of 16. The
// C++ array therefore has the shader's stride, and setup() can copy it as raw bytes.
static_assert(sizeof(GpuQuad) == 112);
struct GpuGradient {
  glm::vec4 center;  // xy centre, z radius, w stop count
  std::array<glm::vec4, ui::kMaxGradientStops> colors;
  std::array<glm::vec4, ui::kMaxGradientStops> stops;  // x position, y blend exponent from the hint
};
static_assert(sizeof(GpuGradient) == 16 + 2 * 16 * ui::kMaxGradientStops);

// A run of quads for one instanced draw. `first` and `count` index staging_, which is copied
// unchanged into the quad buffer, so they are also instance numbers.
struct Batch {
  VkDescriptorSet texture = VK_NULL_HANDLE;
  ui::UiQuadKind kind = ui::UiQuadKind::Fill;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// The shader's k_kind (constant 0) takes the quad kind's number.
constexpr std::size_t kKinds = static_cast<std::size_t>(ui::UiQuadKind::Glyph) + 1;
OverlayPipeline kind_pipeline(RenderDevice& device, ui::UiQuadKind kind) {
  return OverlayPipeline(device, "shaders/ui.wgsl", {{0, static_cast<std::uint32_t>(kind)}});
}

// init() must succeed before setup(), which needs its layout and per-slot sets. setup() turns the
// draw list into staging_ and batches_ and uploads the data; record() replays the batches of that
// same frame. Batches stay in list order and are never regrouped by texture, so quads are drawn in
// the order the UI listed them.
class UiPass final : public FramePass {
 public:
  // The pipelines must stand in the numeric order of UiQuadKind, because record() indexes the
  // array with the kind's number.
  UiPass(RenderDevice& device, const std::vector<ImageSlot>& images, ImageId white)
      : device_(device),
        textures_(device, images, white),
        pipelines_{kind_pipeline(device, ui::UiQuadKind::Fill), kind_pipeline(device, ui::UiQuadKind::Border),
                   kind_pipeline(device, ui::UiQuadKind::Gradient), kind_pipeline(device, ui::UiQuadKind::Image),
                   kind_pipeline(device, ui::UiQuadKind::Glyph)} {}
  // Buffers and sets go at once, not through the device's graveyard, so the GPU must have finished
  // with them. After a failed init() the sets may still be null, which free_set() ignores.
  ~UiPass() override {
    for (GpuBuffer& b : quads_) destroy_buffer(device_.gpu(), b);
    for (GpuBuffer& b : gradients_) destroy_buffer(device_.gpu(), b);
    for (VkDescriptorSet s : data_sets_) device_.free_set(s);
  }

  Status init() {
    if (auto s = textures_.init(); !s) return s;
    auto data = device_.set_layout({{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER}, {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER}});
    if (!data) return std::move(data).error();
    // The order here fixes the set numbers used in record(): 0 holds the quads and gradients, 1
    // the batch's texture.
    const VkDescriptorSetLayout sets[] = {*data, textures_.layout()};
    // The push range is one vec2, the viewport size, for the vertex stage; record() must push with
    // the same size and stage.
    auto layout = device_.pipeline_layout(sets, sizeof(glm::vec2), VK_SHADER_STAGE_VERTEX_BIT);
    if (!layout) return std::move(layout).error();
    layout_ = *layout;
    return allocate_sets(device_, *data, data_sets_);
  }

  std::string_view name() const override { return "ui"; }
  bool runs(const FrameContext& frame) const override { return !frame.scene.ui.list.quads.empty(); }

  Status setup(FrameContext& frame, PassImages& images) override {
    const UiLayer& ui = frame.scene.ui;
    staging_.clear();
    batches_.clear();
    textures_.collect(frame.number);
    // The sequence Fill, Fill, Glyph A, Glyph A, Fill, Glyph A gives four batches, with `first` 0,
    // 2, 4, 5 and `count` 2, 2, 1, 1.
    for (const ui::UiQuad& q : ui.list.quads) {
      const bool textured = q.kind == ui::UiQuadKind::Image || q.kind == ui::UiQuadKind::Glyph;
      std::optional<ImageId> image;
      if (textured) {
        // A skipped quad leaves no gap, since batch offsets come from the staged count and not
        // from the list index. The range check also drops quads whose texture index has no entry.
        if (q.texture >= ui.textures.size() || !textures_.live(ui.textures[q.texture])) continue;  // not uploaded yet
        image = ui.textures[q.texture];
      }
      // Untextured quads keep the texture of the run they follow.
      VkDescriptorSet set = batches_.empty() ? VK_NULL_HANDLE : batches_.back().texture;
      // An untextured quad needs a lookup only when it opens the list, as there is no earlier set
      // to inherit; `image` is then empty. Set 1 is thus bound for untextured batches too.
      if (batches_.empty() || textured) {
        auto got = textures_.get(image, frame.number);
        if (!got) return std::move(got).error();
        set = *got;
      }
      if (batches_.empty() || batches_.back().texture != set || batches_.back().kind != q.kind) {
        // The staging size before the push is this quad's own index, so the batch starts exactly
        // at it.
        batches_.push_back({set, q.kind, static_cast<std::uint32_t>(staging_.size()), 0});
      }
      ++batches_.back().count;
      staging_.push_back(to_gpu(q));
    }
    gradient_staging_.clear();
    // None is skipped, so the gradient index stored in a quad stays valid in the uploaded array.
    for (const ui::UiGradient& g : ui.list.gradients) gradient_staging_.push_back(to_gpu(g));
    if (gradient_staging_.empty()) gradient_staging_.push_back({});  // the binding needs a buffer
    // The list may hold nothing but skipped quads. Leaving here requests no render target, and
    // record() makes the same test.
    if (staging_.empty()) return core::ok();
    // Pipelines are readied for each kind, even those absent from this frame, so record() can use
    // any batch's kind without a check.
    for (OverlayPipeline& p : pipelines_) {
      if (auto s = p.ensure(layout_, frame.targets.output_format); !s) return s;
    }
    // Buffers and sets exist once per frame slot, so writing this frame does not touch data the
    // GPU may still read for another one in flight.
    GpuBuffer& quads = quads_[frame.slot];
    GpuBuffer& gradients = gradients_[frame.slot];
    const VkDeviceSize quad_bytes = staging_.size() * sizeof(GpuQuad);
    const VkDeviceSize gradient_bytes = gradient_staging_.size() * sizeof(GpuGradient);
    if (auto s = device_.reserve(quads, quad_bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT); !s) return s;
    if (auto s = device_.reserve(gradients, gradient_bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT); !s) return s;
    std::memcpy(quads.mapped(), staging_.data(), quad_bytes);
    std::memcpy(gradients.mapped(), gradient_staging_.data(), gradient_bytes);
    // The set is rewritten each time because reserve() may have replaced a buffer. The ranges
    // cover the bytes used this frame, not the larger capacity.
    const VkDescriptorBufferInfo infos[] = {{quads.buffer, 0, quad_bytes}, {gradients.buffer, 0, gradient_bytes}};
    write_storage_set(device_.device(), data_sets_[frame.slot], infos);
    images.render_to(frame.output);
    return core::ok();
  }

  void record(FrameContext& frame) override {
    if (staging_.empty()) return;
    Attachment color{frame.output.view};
    begin_rendering(frame, frame.extent, &color, nullptr, false);
    // Set 0 and the viewport size hold for the whole pass. They survive pipeline changes because
    // the pipelines share layout_.
    vkCmdBindDescriptorSets(frame.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &data_sets_[frame.slot], 0,
                            nullptr);
    const glm::vec2 viewport(float(frame.extent.width), float(frame.extent.height));
    vkCmdPushConstants(frame.cmd, layout_, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(viewport), &viewport);
    VkPipeline bound = VK_NULL_HANDLE;
    for (const Batch& b : batches_) {
      const VkPipeline pipeline = pipelines_[static_cast<std::size_t>(b.kind)].get();
      // Neighbouring batches may differ in texture alone, and then the pipeline bind is skipped.
      if (pipeline != bound) {
        vkCmdBindPipeline(frame.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        bound = pipeline;
      }
      vkCmdBindDescriptorSets(frame.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 1, 1, &b.texture, 0, nullptr);
      // No vertex buffer is bound: each quad is six vertices of one instance. Passing b.first as
      // the first instance makes the shader's instance index count from the batch's first quad.
      vkCmdDraw(frame.cmd, 6, b.count, 0, b.first);
      ++frame.stats.draw_calls;
    }
    end_rendering(frame);
  }

 private:
  static GpuQuad to_gpu(const ui::UiQuad& q) {
    GpuQuad g;
    g.rect = {q.rect.min, q.rect.max};
    // Unclipped quads get a rectangle far larger than any screen, so the shader data needs no
    // separate flag for them.
    g.clip = q.clip ? glm::vec4(q.clip->min, q.clip->max) : glm::vec4(-1e9f, -1e9f, 1e9f, 1e9f);
    g.color = q.color;
    g.uv = {q.uv_min, q.uv_max};
    g.radius = q.radius;
    g.border = q.border;
    // The floor keeps zero or negative tile counts from reaching the shader.
    g.tiles = glm::max(q.uv_tiles, glm::vec2(1e-3f));
    g.kind = static_cast<std::uint32_t>(q.kind);
    g.gradient = q.gradient;
    return g;
  }
  static GpuGradient to_gpu(const ui::UiGradient& g) {
    // Zero-filled, so unused stop slots hold defined values. Stops beyond the maximum are dropped,
    // and the w of `center` carries the number kept.
    GpuGradient out{};
    const std::size_t n = std::min(g.stops.size(), ui::kMaxGradientStops);
    out.center = {g.center, g.radius, static_cast<float>(n)};
    for (std::size_t i = 0; i < n; ++i) {
      out.colors[i] = g.stops[i].color;
      // Made here once instead of for every pixel the gradient covers.
      const float exponent = std::log(0.5f) / std::log(g.stops[i].hint);
      out.stops[i] = {g.stops[i].position, exponent, 0.0f, 0.0f};
    }
    return out;
  }

  RenderDevice& device_;
  TextureSets textures_;
  std::array<OverlayPipeline, kKinds> pipelines_;  // by UiQuadKind
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  std::array<VkDescriptorSet, kFramesInFlight> data_sets_{};
  std::array<GpuBuffer, kFramesInFlight> quads_;
  std::array<GpuBuffer, kFramesInFlight> gradients_;
  // The staging vectors and batches are cleared, not freed, by each setup(), so their capacity is
  // reused from frame to frame.
  std::vector<GpuQuad> staging_;
  std::vector<GpuGradient> gradient_staging_;
  std::vector<Batch> batches_;
};

}  // namespace

// init() can fail and a constructor cannot return a Status, so both steps are joined here and
// callers never receive a half-made pass.
MadePass make_ui_pass(RenderDevice& device, const std::vector<ImageSlot>& images, ImageId white) {
  auto pass = std::make_unique<UiPass>(device, images, white);
  if (auto s = pass->init(); !s) return std::move(s).error();
  return std::unique_ptr<FramePass>(std::move(pass));
}

}  // namespace quarn::engine::render
