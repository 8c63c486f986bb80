/*
 * Queues the catalogue's models at setup, then walks the queue a bounded number of entries per
 * frame and loads each cached picture that is not stale. ThumbGen holds the queue, the position in
 * it, the file names by model path and the loaded pictures, so setup_thumbs has to run before
 * thumb_gen finds work.
 */
#include "plugins/editor/thumb_gen.hpp"

#include <filesystem>

#include "plugins/editor/editor_state.hpp"
#include "plugins/editor/thumbnails.hpp"

namespace quarn::plugins::editor {
namespace fs = std::filesystem;

void setup_thumbs(engine::World& world) {
  ThumbGen& gen = world.resource_mut<ThumbGen>();
  gen.queue.clear();
  for (const CatalogGroup& g : world.resource<Catalog>().groups)
    for (const CatalogEntry& e : g.entries) gen.queue.push_back(e);
  gen.files = thumb_file_names(gen.queue);
  std::error_code ec;
  fs::create_directories(std::string(kThumbDir), ec);
}

void thumb_gen(engine::World& world) {
  ThumbGen& gen = world.resource_mut<ThumbGen>();
  for (std::size_t checks = 0; gen.next < gen.queue.size() && checks < kThumbChecksPerFrame; ++checks) {
    const std::string path = gen.queue[gen.next].path;
    // Advanced before the tests below, so a skipped entry is not looked at again on the next
    // frame.
    ++gen.next;
    if (gen.thumbs.count(path)) continue;
    const std::string& file = gen.files[path];
    const fs::path png = fs::path(std::string(kThumbDir)) / file;
    if (thumb_is_stale(png, fs::path("assets") / path)) continue;  // waits for the studio renderer
    gen.thumbs[path] = world.resource_mut<engine::AssetServer>().load<engine::Image>(".thumbcache/" + file);
  }
}

}  // namespace quarn::plugins::editor
