#pragma once
// The frame graph: the ordered list of passes that draw a frame, and the
// barriers between them, which follow from the images each pass declares.
//
// A pass is one FramePass, in one file under passes/, with one entry in the
// list (build_frame_graph in frame.cpp). Each frame the renderer walks the list
// twice, on the thread that calls Renderer::render (passes are never called
// from another thread, nor concurrently):
//
// 1. Setup, for every pass in order, before any command is recorded.
//    runs() says whether the pass has work this frame; a pass that does not run
//    records nothing and declares nothing. setup() then declares the images the
//    pass uses, each as it first uses it (sampled, rendered to, copied ...), and
//    may do the frame's CPU work: fill this frame slot's host-visible buffers
//    and descriptor sets, set frame values that later passes and the view
//    uniform read (FrameContext::jitter). An error there abandons the frame.
// 2. Record, for the passes that run, in order. Before each pass the graph
//    brings its declared images to their declared uses (one barrier call), then
//    record() records into frame.cmd. A pass that uses an image another way
//    mid-pass (renders a target, then samples it) says so through frame.use()
//    or filter(); layouts never change behind the graph's back. Passes that
//    draw the scene (PassImages::draw_scene) only draw: the graph begins their
//    rendering and keeps it going from one such pass to the next.
//
// A pass may assume: its slot's previous frame has finished (so per-slot
// buffers and descriptor sets are free to write in setup), the draw list and
// the lights are built, the view uniform is written before recording starts,
// and the passes before it have recorded. It assumes nothing about later ones.
//
// Images: the frame's shared targets are in FrameContext (the HDR pair, depth,
// bloom chain, output, shadow maps); a pass may also own images of its own.
// The HDR image is a ping-pong pair: filter() reads the current image and
// writes the other, which then becomes current.
//
// Images are tracked, buffers are not: a pass that writes a buffer a later
// pass reads (GPU skinning, particle simulation) records that buffer barrier
// itself at its end.
//
// resize() runs, with the device idle, after the shared targets were rebuilt
// (window or offscreen size, output format, the bloom chain made or let go):
// a pass drops or rebuilds its own targets of frame size and rewrites
// descriptor sets that name the shared ones.
//
// Nothing is kept for work that is off: a pass that does not run is told so
// (idle()) and frees the images it owns; it makes them in setup() when it runs
// again. Its descriptor sets may be rewritten then: no frame in flight uses
// them, as the frame before did not run the pass.
//
// Where new passes go: work on meshes before the shadow pass; effects drawn
// into the scene (particles) after the blend pass, rendering into the HDR image
// with depth; full-screen effects on the HDR image (atmosphere) beside the
// custom passes before bloom, and on the tone-mapped one (colour grading)
// beside those after tone mapping, each a filter(); layers over the finished
// image (interface, developer GUI) beside the overlays, rendering to the output.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>
#include <vulkan/vulkan.h>

#include "barriers.hpp"
#include "draw_list.hpp"
#include "frame_uniforms.hpp"
#include "gpu_layouts.hpp"
#include "quarn/engine/render/renderer.hpp"
#include "render_device.hpp"
#include "resources.hpp"

namespace quarn::engine::render {

// The shadow maps mesh passes sample through the view set; the shadow pass
// draws them. A map the frame's views do not draw is one texel a layer, for
// the view sets to name.
struct ShadowMaps {
  GpuImage cascades;  // one layer per cascade of the shadowed directional light
  GpuImage points;    // six layers per shadowed point light
};

// The images a frame draws into; rebuilt when the size or output format changes.
struct FrameTargets {
  VkExtent2D extent{};
  std::array<GpuImage, 2> hdr;  // the ping-pong pair
  GpuImage depth;
  // The bloom mip chain (kept in the general layout) while the view draws
  // bloom; else one texel that tone mapping's descriptor sets name.
  GpuImage bloom;
  bool bloom_chain = false;
  GpuImage offscreen;  // the output when there is no window
  VkFormat output_format = VK_FORMAT_UNDEFINED;
};

// Mips of the bloom chain of a width x height frame: from the smaller of half
// the frame and `max_dimension` down to about 4 pixels, at most 8.
std::uint32_t bloom_mip_count(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension);
// The size of that chain's first mip: the frame's shape, its larger side that
// same smaller of half the frame and `max_dimension`.
VkExtent2D bloom_chain_extent(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension);

struct FrameContext {
  GpuContext& gpu;
  const Scene& scene;
  std::uint64_t number = 0;  // frames submitted before this one
  std::uint32_t slot = 0;    // this frame's per-frame buffers and sets: 0 .. kFramesInFlight-1
  VkExtent2D extent{};
  VkCommandBuffer cmd = VK_NULL_HANDLE;  // recording only in record()

  FrameTargets& targets;
  std::uint32_t hdr_current = 0;  // which of targets.hdr holds the image so far
  GpuImage& output;               // the swapchain image, the offscreen target or a render target
  VkRect2D output_area{};         // the part of `output` this view draws (all of it for the first view)
  bool keep_alpha = false;        // the output keeps the image's alpha (render targets), else it is opaque
  ShadowMaps& shadows;

  // What mesh passes draw with.
  VkDescriptorSet view_set = VK_NULL_HANDLE;  // set 0: view and lights uniforms, shadow maps
  const FrameLights& lights;
  const DrawList& draws;
  std::span<const MeshSlot> meshes;
  std::span<const MaterialSlot> materials;
  std::span<const ImageSlot> images;  // what passes sample beside the materials (particle textures)
  ImageId white;                      // stands in for a missing image
  VkBuffer instances = VK_NULL_HANDLE;  // per-instance transforms, indexed by DrawBatch::first_instance

  std::optional<glm::vec2> jitter;  // set in setup: sub-pixel offset of this frame's projection
  FrameStats& stats;
  // The graph has just brought the HDR pair where the pass's first filter()
  // needs it; any other barrier in the pass clears this.
  bool filter_ready = false;

  const Camera& camera() const { return scene.camera; }
  GpuImage& hdr() { return targets.hdr[hdr_current]; }
  // Brings images to their next uses now (one barrier call).
  void use(std::initializer_list<ImageAccess> accesses) {
    filter_ready = false;
    use_images(cmd, accesses);
  }
};

// Images a pass declares in setup(). The HDR roles are resolved to one of the
// pair when the pass records.
class PassImages {
 public:
  void sample(GpuImage& image) { add(&image, Hdr::No, ImageUse::Sampled, Contents::Keep); }
  // A colour or depth attachment, by the image's format.
  void render_to(GpuImage& image, Contents contents = Contents::Keep);
  // Sampled and rendered in place, in the general layout; or only sampled in it.
  void read_write(GpuImage& image) { add(&image, Hdr::No, ImageUse::General, Contents::Keep); }
  void sample_general(GpuImage& image) { add(&image, Hdr::No, ImageUse::GeneralRead, Contents::Keep); }
  void sample_hdr() { add(nullptr, Hdr::Current, ImageUse::Sampled, Contents::Keep); }
  void render_to_hdr(Contents contents = Contents::Keep) {
    add(nullptr, Hdr::Current, ImageUse::ColorTarget, contents);
  }
  // The current HDR image sampled, the other written whole (see filter()).
  void filter_hdr() {
    sample_hdr();
    add(nullptr, Hdr::Other, ImageUse::ColorTarget, Contents::Discard);
  }
  // The images the view set samples (the shadow maps): every pass that binds it.
  void sample_view_set(FrameContext& frame) {
    sample(frame.shadows.cascades);
    sample(frame.shadows.points);
  }
  // The pass draws the scene into the current HDR image and the depth buffer,
  // clearing them first when `clear` is given. The graph begins that rendering
  // (viewport Y flipped) and ends it after the pass, or keeps it going into
  // the next pass that draws on into the scene; so record() only draws, and
  // records no barrier. It samples the view set's images.
  struct SceneClear {
    glm::vec4 color{0.0f};
    float depth = 0.0f;
  };
  void draw_scene(FrameContext& frame, std::optional<SceneClear> clear = std::nullopt);

 private:
  friend class FrameGraph;
  enum class Hdr : std::uint8_t { No, Current, Other };
  struct Entry {
    GpuImage* image;
    Hdr hdr;
    ImageUse use;
    Contents contents;
  };
  void add(GpuImage* image, Hdr hdr, ImageUse use, Contents contents) {
    entries_.push_back({image, hdr, use, contents});
  }
  std::vector<Entry> entries_;
  bool draws_scene_ = false;
  std::optional<SceneClear> scene_clear_;
};

// One pass of the frame; see the contract at the top of this file.
class FramePass {
 public:
  virtual ~FramePass() = default;
  virtual std::string_view name() const = 0;
  virtual bool runs(const FrameContext& frame) const = 0;
  virtual Status setup(FrameContext& frame, PassImages& images) = 0;
  virtual void record(FrameContext& frame) = 0;
  // In place of setup in a frame the pass does not run: it lets go of what it
  // keeps only for its work (images of its own, through RenderDevice::bury_image,
  // since frames in flight may still use them), and makes it again in setup
  // when it next runs.
  virtual void idle() {}
  virtual Status resize(const FrameTargets& /*targets*/) { return core::ok(); }
};

class FrameGraph {
 public:
  void add(std::unique_ptr<FramePass> pass);
  // Every pass says whether it runs and declares its images; an error abandons the frame.
  Status setup(FrameContext& frame);
  // The passes that run, each after the barriers its declared images need.
  void record(FrameContext& frame);
  // The shared targets were rebuilt (the device is idle).
  Status resize(const FrameTargets& targets);

 private:
  struct Entry {
    std::unique_ptr<FramePass> pass;
    bool runs = false;
    PassImages images;
  };
  std::vector<Entry> passes_;
};

}  // namespace quarn::engine::render
