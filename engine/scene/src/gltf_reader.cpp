/*
 * Turns the bytes of a GLB file into a GltfModel, checking indices, sizes and values on the way.
 * tinygltf parses the container; a Reader then converts nodes, images, materials, meshes, skins
 * and animations in that order, since later steps check against or use what earlier ones produced.
 * Binary data is reached through a bounds-checked view and usually an accessor read that widens
 * components to double. Running totals are compared with the caller's limits across the whole
 * file. The first error ends the read, while some unsupported features are skipped with a warning
 * in the model.
 */
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <glm/gtc/type_ptr.hpp>

#include "quarn/engine/scene/gltf.hpp"

namespace quarn::engine::scene {

namespace {

using core::Error;
using core::Result;
using core::Status;

constexpr int kByte = TINYGLTF_COMPONENT_TYPE_BYTE;
constexpr int kUByte = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
constexpr int kShort = TINYGLTF_COMPONENT_TYPE_SHORT;
constexpr int kUShort = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
constexpr int kUInt = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
constexpr int kFloat = TINYGLTF_COMPONENT_TYPE_FLOAT;

// An unknown type gives 0. Callers must check the component type before using the size as a stride
// or divisor.
int component_size(int type) {
  switch (type) {
    case kByte:
    case kUByte: return 1;
    case kShort:
    case kUShort: return 2;
    case kUInt:
    case kFloat: return 4;
    default: return 0;
  }
}

int component_count(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    case TINYGLTF_TYPE_MAT2: return 4;
    case TINYGLTF_TYPE_MAT3: return 9;
    case TINYGLTF_TYPE_MAT4: return 16;
    default: return 0;
  }
}

// How a component may be read: as stored (integers), or as a float (floats, and
// normalised integers mapped to [0, 1] or [-1, 1]).
enum class As : std::uint8_t { Float, Integer };

// Bytes are copied out with memcpy because p need not be aligned for the type. Double holds each
// 32-bit integer exactly, so indices survive the trip. Types outside the switch are read as float,
// so the type must have been checked first.
double load_component(const std::uint8_t* p, int type, bool normalized, As as) {
  switch (type) {
    case kByte: {
      std::int8_t v;
      std::memcpy(&v, p, 1);
      // Signed values have one step more below zero than above: -128 / 127 is about -1.008, which
      // the max brings back to -1.
      return normalized && as == As::Float ? std::max(v / 127.0, -1.0) : v;
    }
    case kUByte: return normalized && as == As::Float ? *p / 255.0 : *p;
    case kShort: {
      std::int16_t v;
      std::memcpy(&v, p, 2);
      return normalized && as == As::Float ? std::max(v / 32767.0, -1.0) : v;
    }
    case kUShort: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return normalized && as == As::Float ? v / 65535.0 : v;
    }
    case kUInt: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// a + b and a * b without wrapping; false when they would.
bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }
bool mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(glm::vec4 v) { return finite(glm::vec3(v)) && std::isfinite(v.w); }

// What an accessor must look like for one use.
struct Expect {
  std::vector<int> types;            // TINYGLTF_TYPE_*
  std::vector<int> component_types;  // allowed; normalised integers only where `normalized_ok`
  // The two flags concern integer components only; read_accessor does not consult them for floats.
  // Listing an integer type without setting the matching flag still refuses it.
  bool normalized_ok = false;
  bool integers_ok = false;  // plain (not normalised) integers
};

// Converts one parsed file. It borrows the model and the limits, so both must outlive it, and its
// totals start at zero and are not reset, so a Reader serves for a single read().
class Reader {
 public:
  Reader(const tinygltf::Model& m, const GltfLimits& limits) : m_(m), limits_(limits) {}

  Result<GltfModel> read();

 private:
  // A bounds-checked view of `count` elements of `bytes` bytes, `stride` apart.
  struct Span {
    // Points into a buffer owned by the tinygltf model; it is valid while that model lives and its
    // buffers are unchanged.
    const std::uint8_t* data = nullptr;
    std::uint64_t stride = 0;
  };

  Result<Span> view_span(int view_index, std::uint64_t offset, std::uint64_t count, std::uint64_t element_bytes,
                         std::uint64_t stride_override, const std::string& what) const;
  // Reads an accessor as `count x components` values, converted to double.
  Result<std::vector<double>> read_accessor(int index, const Expect& expect, As as, const std::string& what,
                                            int* components_out = nullptr, std::size_t* count_out = nullptr) const;

  Status read_nodes(GltfModel& out);
  Status read_images(GltfModel& out);
  Status read_materials(GltfModel& out);
  Status read_meshes(GltfModel& out);
  Result<GltfPrimitive> read_primitive(const tinygltf::Primitive& p, const std::string& what, GltfModel& out);
  Status read_skins(GltfModel& out);
  Status check_skinned_meshes(const GltfModel& out) const;
  Status read_animations(GltfModel& out);

  const tinygltf::Model& m_;
  const GltfLimits& limits_;
  // Totals over the whole file, not per mesh or clip, so thousands of small items meet the same
  // limit as one large item.
  std::uint64_t vertices_ = 0;
  std::uint64_t indices_ = 0;
  std::uint64_t keyframes_ = 0;
  std::uint64_t pixels_ = 0;
};

// Checks in turn that the view exists, that its buffer exists, that the view lies inside the
// buffer, and that the elements lie inside the view. Only then is a pointer formed. A
// stride_override of 0 means the view's own stride, or tight packing if it has none.
Result<Reader::Span> Reader::view_span(int view_index, std::uint64_t offset, std::uint64_t count,
                                       std::uint64_t element_bytes, std::uint64_t stride_override,
                                       const std::string& what) const {
  if (view_index < 0 || std::size_t(view_index) >= m_.bufferViews.size()) {
    return Error::format("{}: bufferView {} inesistente", what, view_index);
  }
  const tinygltf::BufferView& view = m_.bufferViews[std::size_t(view_index)];
  if (view.buffer < 0 || std::size_t(view.buffer) >= m_.buffers.size()) {
    return Error::format("{}: buffer {} inesistente", what, view.buffer);
  }
  const auto& data = m_.buffers[std::size_t(view.buffer)].data;
  std::uint64_t view_end = 0;
  // The sum goes through add() because offset and length come from the file; a wrapped sum would
  // look small and pass the comparison.
  if (!add(view.byteOffset, view.byteLength, view_end) || view_end > data.size()) {
    return Error::format("{}: bufferView {} oltre la fine del suo buffer", what, view_index);
  }
  std::uint64_t stride = stride_override ? stride_override : (view.byteStride ? view.byteStride : element_bytes);
  // A stride shorter than the element would make elements overlap. The range 4 to 252 is the one
  // glTF sets for a declared stride.
  if (stride < element_bytes || (view.byteStride && (view.byteStride < 4 || view.byteStride > 252))) {
    return Error::format("{}: passo {} non valido per elementi di {} byte", what, stride, element_bytes);
  }
  std::uint64_t last = 0;
  std::uint64_t end = 0;
  if (count > 0) {
    // The last element needs its own bytes but not a full stride: 3 elements of 12 bytes at stride
    // 16 take 2 * 16 + 12 = 44 bytes, so a view of 44 is long enough.
    if (!mul(stride, count - 1, last) || !add(last, element_bytes, end) || !add(end, offset, end) ||
        end > view.byteLength) {
      return Error::format("{}: {} elementi oltre la fine della bufferView {}", what, count, view_index);
    }
  } else if (offset > view.byteLength) {
    return Error::format("{}: inizio oltre la fine della bufferView {}", what, view_index);
  }
  return Span{data.data() + view.byteOffset + offset, stride};
}

// Returns count * components doubles, element after element. It checks the shape against expect,
// reads the dense values if there is a view, and then lays sparse values over them. An index of
// -1, as given for a missing attribute, is reported as an error.
Result<std::vector<double>> Reader::read_accessor(int index, const Expect& expect, As as, const std::string& what,
                                                  int* components_out, std::size_t* count_out) const {
  if (index < 0 || std::size_t(index) >= m_.accessors.size()) {
    return Error::format("{}: accessor {} inesistente", what, index);
  }
  const tinygltf::Accessor& a = m_.accessors[std::size_t(index)];
  const std::string name = fmt::format("{} (accessor {})", what, index);
  if (std::find(expect.types.begin(), expect.types.end(), a.type) == expect.types.end()) {
    return Error::format("{}: tipo {} inatteso", name, a.type);
  }
  if (std::find(expect.component_types.begin(), expect.component_types.end(), a.componentType) ==
      expect.component_types.end()) {
    return Error::format("{}: componenti di tipo {} inattesi", name, a.componentType);
  }
  if (a.componentType != kFloat) {
    if (a.normalized && !expect.normalized_ok) return Error::format("{}: interi normalizzati non ammessi", name);
    // A plain integer where a real value is wanted would come through unscaled, for example 255
    // instead of 1.0, so each use has to opt in.
    if (!a.normalized && !expect.integers_ok) return Error::format("{}: interi non normalizzati non ammessi", name);
  }
  const int comps = component_count(a.type);
  const int csize = component_size(a.componentType);
  const std::uint64_t element_bytes = std::uint64_t(comps) * std::uint64_t(csize);
  std::uint64_t total = 0;
  // The product is checked for overflow and capped before it sizes a vector. A count of 2^30 with
  // four components is 2^32 values and is refused.
  if (!mul(a.count, std::uint64_t(comps), total) || total > (std::uint64_t{1} << 31)) {
    return Error::format("{}: {} elementi sono troppi", name, a.count);
  }
  // The count is checked against the bytes that back it before memory is taken
  // for it; an accessor of sparse values alone may not claim more elements than
  // the file could hold densely.
  std::optional<Span> dense;
  if (a.bufferView >= 0) {
    auto span = view_span(a.bufferView, a.byteOffset, a.count, element_bytes, 0, name);
    if (!span) return std::move(span).error();
    // glTF asks for offsets that are multiples of the component size; 6 is fine for 16-bit values
    // but not for floats.
    if (a.byteOffset % std::uint64_t(csize) != 0) return Error::format("{}: inizio non allineato", name);
    dense = *span;
  } else if (!a.sparse.isSparse) {
    return Error::format("{}: senza bufferView né dati sparsi", name);
  } else {
    std::uint64_t buffer_bytes = 0;
    for (const tinygltf::Buffer& b : m_.buffers) buffer_bytes += b.data.size();
    std::uint64_t bytes = 0;
    if (!mul(a.count, element_bytes, bytes) || bytes > buffer_bytes) {
      return Error::format("{}: {} elementi, più di quanti ne stiano nel file", name, a.count);
    }
  }
  // Zero is the base value glTF prescribes for a sparse accessor that has no buffer view, so
  // elements not named by the sparse indices are already right.
  std::vector<double> out(total, 0.0);
  auto element = [&](const std::uint8_t* e, std::size_t i) {
    for (int c = 0; c < comps; ++c) {
      out[i * std::size_t(comps) + std::size_t(c)] = load_component(e + std::size_t(c) * std::size_t(csize),
                                                                    a.componentType, a.normalized, as);
    }
  };
  if (dense) {
    for (std::size_t i = 0; i < a.count; ++i) element(dense->data + i * dense->stride, i);
  }
  if (a.sparse.isSparse) {
    const auto& s = a.sparse;
    // Sparse entries replace existing elements, so there must be at least one and no more than the
    // accessor holds.
    if (s.count <= 0 || std::size_t(s.count) > a.count) return Error::format("{}: {} valori sparsi non validi", name, s.count);
    // The offsets are converted to unsigned below, where a negative one would become a huge
    // number.
    if (s.indices.byteOffset < 0 || s.values.byteOffset < 0) return Error::format("{}: scostamento sparso negativo", name);
    const int isize = component_size(s.indices.componentType);
    if (s.indices.componentType != kUByte && s.indices.componentType != kUShort && s.indices.componentType != kUInt) {
      return Error::format("{}: indici sparsi di tipo {} non validi", name, s.indices.componentType);
    }
    // Sparse indices and values are tightly packed, so the element size is passed as the stride
    // instead of the view's own.
    auto idx = view_span(s.indices.bufferView, std::uint64_t(s.indices.byteOffset), std::uint64_t(s.count),
                         std::uint64_t(isize), std::uint64_t(isize), name + ", indici sparsi");
    if (!idx) return std::move(idx).error();
    auto vals = view_span(s.values.bufferView, std::uint64_t(s.values.byteOffset), std::uint64_t(s.count),
                          element_bytes, element_bytes, name + ", valori sparsi");
    if (!vals) return std::move(vals).error();
    for (int i = 0; i < s.count; ++i) {
      const auto target = static_cast<std::uint64_t>(
          load_component(idx->data + std::size_t(i) * std::size_t(isize), s.indices.componentType, false, As::Integer));
      // The index comes from the file and selects where element() writes, so it is checked before
      // the write.
      if (target >= a.count) return Error::format("{}: indice sparso {} oltre {} elementi", name, target, a.count);
      element(vals->data + std::size_t(i) * element_bytes, std::size_t(target));
    }
  }
  // Integer components cannot be NaN or infinite, so only floats are scanned. The scan comes after
  // the sparse pass in order to cover replaced values too.
  if (a.componentType == kFloat) {
    for (double v : out) {
      if (!std::isfinite(v)) return Error::format("{}: valore non finito", name);
    }
  }
  if (components_out) *components_out = comps;
  if (count_out) *count_out = a.count;
  return out;
}

// Runs in passes: fill the nodes and link parents, reject cycles, assign target ids from the roots
// down, then read the scenes. Skins and animations later index into out.nodes, and animations take
// their targets from it.
Status Reader::read_nodes(GltfModel& out) {
  if (m_.nodes.size() > limits_.max_nodes) return Error::format("{} nodi, più di {}", m_.nodes.size(), limits_.max_nodes);
  const std::size_t n = m_.nodes.size();
  // Sized up front because a node may list children that come later in the file. Their parent is
  // set before their own turn, and the references taken in the loop stay valid.
  out.nodes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const tinygltf::Node& src = m_.nodes[i];
    GltfNode& node = out.nodes[i];
    node.name = src.name;
    if (src.mesh >= 0) {
      if (std::size_t(src.mesh) >= m_.meshes.size()) return Error::format("nodo {}: mesh {} inesistente", i, src.mesh);
      node.mesh = std::uint32_t(src.mesh);
    }
    if (src.skin >= 0) {
      if (std::size_t(src.skin) >= m_.skins.size()) return Error::format("nodo {}: skin {} inesistente", i, src.skin);
      node.skin = std::uint32_t(src.skin);
    }
    if (src.matrix.size() == 16) {
      glm::dmat4 mat(1.0);
      // The 16 numbers are stored column by column, so number 13 is column 3, row 1: the y of the
      // translation. A matrix takes the place of separate translation, rotation and scale, and is
      // split back into those.
      for (int c = 0; c < 16; ++c) mat[c / 4][c % 4] = src.matrix[std::size_t(c)];
      GlobalTransform g{glm::dmat3(mat), glm::dvec3(mat[3])};
      node.local = g.to_transform();
    } else {
      if (src.translation.size() == 3) node.local.translation = {src.translation[0], src.translation[1], src.translation[2]};
      if (src.rotation.size() == 4) {
        glm::quat q(float(src.rotation[3]), float(src.rotation[0]), float(src.rotation[1]), float(src.rotation[2]));
        const float len = glm::length(q);
        // Rotations are stored at unit length. A zero quaternion has no direction and becomes the
        // identity instead of dividing by zero.
        node.local.rotation = len > 0.0f ? q / len : glm::quat(1, 0, 0, 0);
      }
      if (src.scale.size() == 3) node.local.scale = glm::vec3(src.scale[0], src.scale[1], src.scale[2]);
    }
    const Transform& t = node.local;
    // Tested after conversion, because a finite double can be too large for the floats used in
    // rotation and scale.
    if (!std::isfinite(t.translation.x) || !std::isfinite(t.translation.y) || !std::isfinite(t.translation.z) ||
        !finite(t.scale) || !finite(glm::vec4(t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w))) {
      return Error::format("nodo {}: trasformazione non finita", i);
    }
    for (int c : src.children) {
      if (c < 0 || std::size_t(c) >= n) return Error::format("nodo {}: figlio {} inesistente", i, c);
      GltfNode& child = out.nodes[std::size_t(c)];
      // Catches a second parent, a child listed twice by one node, and a node that is its own
      // child. With one parent at most, the hierarchy can only be trees or closed loops, which the
      // next pass tells apart.
      if (child.parent || std::size_t(c) == i) return Error::format("nodo {} con più di un genitore", c);
      child.parent = std::uint32_t(i);
      node.children.push_back(std::uint32_t(c));
    }
  }
  // A forest: walking up from any node ends at a root within n steps.
  for (std::size_t i = 0; i < n; ++i) {
    // A chain without a loop takes at most n - 1 steps. With two nodes that are each other's
    // parent, n is 2 and the third step exceeds it.
    std::size_t steps = 0;
    for (auto p = out.nodes[i].parent; p; p = out.nodes[*p].parent) {
      if (++steps > n) return Error::format("nodo {}: la gerarchia ha un ciclo", i);
    }
  }
  // Target ids, from each root down (parents first).
  std::vector<std::uint32_t> stack;
  // Each id is built from its parent's, so parents are handled first. An explicit stack keeps deep
  // hierarchies off the call stack. Nodes in a loop have no root and would get no id here, which
  // is why loops are rejected above.
  for (std::size_t i = 0; i < n; ++i) {
    if (out.nodes[i].parent) continue;
    out.nodes[i].target = root_target_id(out.nodes[i].name);
    stack.push_back(std::uint32_t(i));
    while (!stack.empty()) {
      const std::uint32_t cur = stack.back();
      stack.pop_back();
      for (std::uint32_t c : out.nodes[cur].children) {
        out.nodes[c].target = child_target_id(out.nodes[cur].target, out.nodes[c].name);
        stack.push_back(c);
      }
    }
  }
  for (std::size_t s = 0; s < m_.scenes.size(); ++s) {
    GltfScene scene{m_.scenes[s].name, {}};
    for (int r : m_.scenes[s].nodes) {
      if (r < 0 || std::size_t(r) >= n) return Error::format("scena {}: nodo {} inesistente", s, r);
      // Scene entries must be roots; a node with a parent is already reached through that parent.
      if (out.nodes[std::size_t(r)].parent) return Error::format("scena {}: il nodo {} non è una radice", s, r);
      scene.roots.push_back(std::uint32_t(r));
    }
    out.scenes.push_back(std::move(scene));
  }
  if (m_.defaultScene >= 0) {
    if (std::size_t(m_.defaultScene) >= out.scenes.size()) return Error::format("scena predefinita {} inesistente", m_.defaultScene);
    out.default_scene = std::uint32_t(m_.defaultScene);
  }
  return core::ok();
}

// Images are kept in file order with none skipped, because read_materials uses the file's image
// index directly. With skip_images the list stays empty, and materials then leave out their image.
Status Reader::read_images(GltfModel& out) {
  if (limits_.skip_images) return core::ok();
  for (std::size_t i = 0; i < m_.images.size(); ++i) {
    const tinygltf::Image& img = m_.images[i];
    const std::string what = fmt::format("immagine {}", i);
    std::span<const std::uint8_t> bytes;
    if (img.bufferView >= 0) {
      if (std::size_t(img.bufferView) >= m_.bufferViews.size()) return Error::format("{}: bufferView inesistente", what);
      const std::size_t length = m_.bufferViews[std::size_t(img.bufferView)].byteLength;
      if (length == 0) return Error::format("{}: vuota", what);
      // The view is treated as one element as long as the view itself, so view_span does the
      // bounds checks without a second version of them.
      auto span = view_span(img.bufferView, 0, 1, length, length, what);
      if (!span) return std::move(span).error();
      bytes = {span->data, length};
    } else {
      bytes = img.image;  // a data URI, decoded by tinygltf and kept by read_glb's image callback
    }
    auto decoded = decode_image(bytes);
    if (!decoded) return std::move(decoded).error().context(what);
    // Width is widened to 64 bits before multiplying, so 65536 x 65536 counts as 2^32 pixels and
    // does not wrap to 0. The total covers the images read so far.
    if (!add(pixels_, std::uint64_t(decoded->width) * decoded->height, pixels_) || pixels_ > limits_.max_image_pixels) {
      return Error::format("{}: immagini oltre {} pixel in tutto", what, limits_.max_image_pixels);
    }
    out.images.push_back(std::move(*decoded));
  }
  return core::ok();
}

AddressMode address_mode(int wrap) {
  switch (wrap) {
    case TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE: return AddressMode::ClampToEdge;
    case TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT: return AddressMode::MirrorRepeat;
    // Repeat is the glTF default and also covers unknown values.
    default: return AddressMode::Repeat;
  }
}

// Must run after read_images, because it checks image indices against out.images and writes
// sampler settings into those images.
Status Reader::read_materials(GltfModel& out) {
  for (std::size_t i = 0; i < m_.materials.size(); ++i) {
    const tinygltf::Material& src = m_.materials[i];
    GltfMaterial mat;
    mat.name = src.name;
    render::StandardMaterial& b = mat.base;
    const auto& pbr = src.pbrMetallicRoughness;
    if (pbr.baseColorFactor.size() == 4) {
      b.base_color = {float(pbr.baseColorFactor[0]), float(pbr.baseColorFactor[1]), float(pbr.baseColorFactor[2]),
                      float(pbr.baseColorFactor[3])};
    }
    // std::clamp passes NaN through unchanged, so the check for finite values below still sees it.
    b.metallic = std::clamp(float(pbr.metallicFactor), 0.0f, 1.0f);
    b.perceptual_roughness = std::clamp(float(pbr.roughnessFactor), 0.0f, 1.0f);
    if (src.emissiveFactor.size() == 3) {
      b.emissive = {float(src.emissiveFactor[0]), float(src.emissiveFactor[1]), float(src.emissiveFactor[2]), 1.0f};
    }
    if (!finite(b.base_color) || !finite(b.emissive) || !std::isfinite(b.metallic) || !std::isfinite(b.perceptual_roughness)) {
      return Error::format("materiale {}: valori non finiti", i);
    }
    // A missing or unknown mode is treated as opaque, the glTF default.
    b.alpha_mode = src.alphaMode == "MASK" ? render::AlphaMode::Mask
                   : src.alphaMode == "BLEND" ? render::AlphaMode::Blend
                                              : render::AlphaMode::Opaque;
    b.alpha_cutoff = std::isfinite(src.alphaCutoff) ? float(src.alphaCutoff) : 0.5f;
    b.double_sided = src.doubleSided;
    b.unlit = src.extensions.count("KHR_materials_unlit") != 0;
    if (const int t = pbr.baseColorTexture.index; t >= 0) {
      if (std::size_t(t) >= m_.textures.size()) return Error::format("materiale {}: texture {} inesistente", i, t);
      const tinygltf::Texture& tex = m_.textures[std::size_t(t)];
      if (tex.source >= 0 && !limits_.skip_images) {
        if (std::size_t(tex.source) >= out.images.size()) return Error::format("texture {}: immagine {} inesistente", t, tex.source);
        mat.base_color_image = std::uint32_t(tex.source);
        if (tex.sampler >= 0 && std::size_t(tex.sampler) < m_.samplers.size()) {
          const tinygltf::Sampler& s = m_.samplers[std::size_t(tex.sampler)];
          // Sampler settings live on the image and not on the material. When materials reach one
          // image through different samplers, the last one read sets the address modes.
          SamplerDescriptor& d = out.images[std::size_t(tex.source)].sampler;
          d.address_u = address_mode(s.wrapS);
          d.address_v = address_mode(s.wrapT);
          if (s.magFilter == TINYGLTF_TEXTURE_FILTER_NEAREST) d.mag_filter = FilterMode::Nearest;
          if (s.minFilter == TINYGLTF_TEXTURE_FILTER_NEAREST || s.minFilter == TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST ||
              s.minFilter == TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR) {
            d.min_filter = FilterMode::Nearest;
          }
        } else {
          // glTF defines a texture without a sampler as repeating in both directions.
          out.images[std::size_t(tex.source)].sampler = SamplerDescriptor::repeating();
        }
      }
    }
    out.materials.push_back(std::move(mat));
  }
  return core::ok();
}

// Vertex lists of the other primitive modes as triangle lists.
std::vector<std::uint32_t> triangulate(const std::vector<std::uint32_t>& idx, int mode) {
  // Each branch yields three indices per triangle. Lists of fewer than three indices give an empty
  // result in every mode.
  std::vector<std::uint32_t> tri;
  if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
    for (std::size_t i = 2; i < idx.size(); ++i) {
      if (i % 2 == 0) {
        tri.insert(tri.end(), {idx[i - 2], idx[i - 1], idx[i]});
      } else {
        // Every second triangle of a strip runs the other way round, so its first two corners are
        // swapped to keep one winding: the strip 0 1 2 3 gives (0, 1, 2) and (2, 1, 3).
        tri.insert(tri.end(), {idx[i - 1], idx[i - 2], idx[i]});
      }
    }
  } else if (mode == TINYGLTF_MODE_TRIANGLE_FAN) {
    // A fan shares its first vertex: 0 1 2 3 gives (0, 1, 2) and (0, 2, 3).
    for (std::size_t i = 2; i < idx.size(); ++i) tri.insert(tri.end(), {idx[0], idx[i - 1], idx[i]});
  } else {
    // Leftover indices that do not complete a triangle are dropped, so 7 indices keep 6. An unset
    // mode of -1 also comes here, matching the default that read_meshes assumes.
    tri.assign(idx.begin(), idx.end() - std::ptrdiff_t(idx.size() % 3));
  }
  return tri;
}

// Positions are read first because their count fixes the number of vertices, which the other
// attributes must match and which the indices must stay below. Materials must already be in out,
// since the material index is checked against them.
Result<GltfPrimitive> Reader::read_primitive(const tinygltf::Primitive& p, const std::string& what, GltfModel& out) {
  GltfPrimitive prim;
  if (p.material >= 0) {
    if (std::size_t(p.material) >= out.materials.size()) return Error::format("{}: materiale {} inesistente", what, p.material);
    prim.material = std::uint32_t(p.material);
  }
  auto attr = [&](const char* name) -> int {
    auto it = p.attributes.find(name);
    return it == p.attributes.end() ? -1 : it->second;
  };
  std::size_t n = 0;
  auto positions = read_accessor(attr("POSITION"), {{TINYGLTF_TYPE_VEC3}, {kFloat}}, As::Float, what + ", POSITION",
                                 nullptr, &n);
  if (!positions) return std::move(positions).error();
  // Counted before the vertex array is allocated, and added to what earlier primitives used.
  if (!add(vertices_, n, vertices_) || vertices_ > limits_.max_vertices) {
    return Error::format("{}: più di {} vertici in tutto", what, limits_.max_vertices);
  }
  render::MeshData& mesh = prim.mesh;
  mesh.vertices.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    mesh.vertices[i].position = glm::vec3((*positions)[i * 3], (*positions)[i * 3 + 1], (*positions)[i * 3 + 2]);
  }
  // An optional attribute of the same count as the positions; `set` copies element i.
  auto optional_attr = [&](const char* name, const Expect& expect, auto&& set) -> Status {
    const int index = attr(name);
    if (index < 0) return core::ok();
    int comps = 0;
    std::size_t count = 0;
    auto values = read_accessor(index, expect, As::Float, fmt::format("{}, {}", what, name), &comps, &count);
    if (!values) return std::move(values).error();
    if (count != n) return Error::format("{}, {}: {} elementi per {} vertici", what, name, count, n);
    for (std::size_t i = 0; i < n; ++i) set(mesh.vertices[i], &(*values)[i * std::size_t(comps)], comps);
    return core::ok();
  };
  // Integer texture coordinates are accepted only when normalised, so that 65535 in 16 bits reads
  // as 1.0.
  const Expect uv{{TINYGLTF_TYPE_VEC2}, {kFloat, kUByte, kUShort}, true};
  Status st = optional_attr("NORMAL", {{TINYGLTF_TYPE_VEC3}, {kFloat}}, [](render::Vertex& v, const double* x, int) {
    const glm::vec3 nrm(x[0], x[1], x[2]);
    const float len = glm::length(nrm);
    // Normals are brought to unit length; one of zero length points up along +Y so that no NaN
    // reaches the vertex.
    v.normal = len > 0.0f ? nrm / len : glm::vec3(0, 1, 0);
  });
  if (st) st = optional_attr("TEXCOORD_0", uv, [](render::Vertex& v, const double* x, int) { v.uv0 = glm::vec2(x[0], x[1]); });
  if (st) st = optional_attr("TEXCOORD_1", uv, [](render::Vertex& v, const double* x, int) { v.uv1 = glm::vec2(x[0], x[1]); });
  if (st) {
    st = optional_attr("COLOR_0", {{TINYGLTF_TYPE_VEC3, TINYGLTF_TYPE_VEC4}, {kFloat, kUByte, kUShort}, true},
                       [](render::Vertex& v, const double* x, int comps) {
                         // Colours may have three or four components; alpha is 1 when the file
                         // gives only three, and x[3] must not be read then.
                         v.color = glm::vec4(x[0], x[1], x[2], comps == 4 ? x[3] : 1.0);
                       });
  }
  if (st) {
    st = optional_attr("TANGENT", {{TINYGLTF_TYPE_VEC4}, {kFloat}}, [](render::Vertex& v, const double* x, int) {
      // The w component holds only the handedness, so it is reduced to exactly -1 or 1.
      v.tangent = glm::vec4(x[0], x[1], x[2], x[3] < 0 ? -1.0 : 1.0);
    });
  }
  if (!st) return std::move(st).error();

  const int joints = attr("JOINTS_0");
  const int weights = attr("WEIGHTS_0");
  if ((joints < 0) != (weights < 0)) return Error::format("{}: JOINTS_0 e WEIGHTS_0 vanno insieme", what);
  if (joints >= 0) {
    std::size_t jn = 0;
    std::size_t wn = 0;
    // Joints are read as integers because they are indices into the skin's joint list. The skin is
    // chosen by the node and not by the mesh, so their range is checked later, in
    // check_skinned_meshes.
    auto j = read_accessor(joints, {{TINYGLTF_TYPE_VEC4}, {kUByte, kUShort}, false, true}, As::Integer,
                           what + ", JOINTS_0", nullptr, &jn);
    if (!j) return std::move(j).error();
    auto w = read_accessor(weights, {{TINYGLTF_TYPE_VEC4}, {kFloat, kUByte, kUShort}, true}, As::Float,
                           what + ", WEIGHTS_0", nullptr, &wn);
    if (!w) return std::move(w).error();
    if (jn != n || wn != n) return Error::format("{}: giunti e pesi di {} e {} elementi per {} vertici", what, jn, wn, n);
    mesh.skin.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      render::SkinInfluence& s = mesh.skin[i];
      glm::vec4 wv((*w)[i * 4], (*w)[i * 4 + 1], (*w)[i * 4 + 2], (*w)[i * 4 + 3]);
      wv = glm::max(wv, glm::vec4(0.0f));
      const float sum = wv.x + wv.y + wv.z + wv.w;
      // Weights are clipped at zero and scaled to sum to 1: (2, 1, 1, 0) becomes (0.5, 0.25, 0.25,
      // 0). A vertex without any weight follows its first joint fully.
      s.weights = sum > 0.0f ? wv / sum : glm::vec4(1, 0, 0, 0);
      for (int c = 0; c < 4; ++c) s.joints[c] = static_cast<std::uint16_t>((*j)[i * 4 + std::size_t(c)]);
    }
  }

  std::vector<std::uint32_t> idx;
  if (p.indices >= 0) {
    auto raw = read_accessor(p.indices, {{TINYGLTF_TYPE_SCALAR}, {kUByte, kUShort, kUInt}, false, true}, As::Integer,
                             what + ", indici");
    if (!raw) return std::move(raw).error();
    idx.reserve(raw->size());
    for (double v : *raw) {
      // Each index must name an existing vertex. Checking here, before triangulate copies indices
      // around, covers the triangles made from them as well.
      if (v >= double(n)) return Error::format("{}: indice {} oltre {} vertici", what, v, n);
      idx.push_back(static_cast<std::uint32_t>(v));
    }
  } else {
    // Without indices the vertices are used in order, so indices 0 to n - 1 are made up and the
    // rest of the path is the same.
    idx.resize(n);
    for (std::size_t i = 0; i < n; ++i) idx[i] = std::uint32_t(i);
  }
  mesh.indices = triangulate(idx, p.mode);
  // Counted after conversion, since a strip grows: 100 strip indices become 98 triangles, or 294
  // indices.
  if (!add(indices_, mesh.indices.size(), indices_) || indices_ > limits_.max_indices) {
    return Error::format("{}: più di {} indici in tutto", what, limits_.max_indices);
  }
  mesh.aabb = render::compute_aabb(mesh.vertices);
  return prim;
}

Status Reader::read_meshes(GltfModel& out) {
  std::uint64_t primitives = 0;
  for (std::size_t i = 0; i < m_.meshes.size(); ++i) {
    const tinygltf::Mesh& src = m_.meshes[i];
    GltfMesh mesh{src.name, {}};
    for (std::size_t k = 0; k < src.primitives.size(); ++k) {
      // Counted before the mode check, so skipped primitives use up the limit too.
      if (++primitives > limits_.max_primitives) return Error::format("più di {} primitive", limits_.max_primitives);
      const tinygltf::Primitive& p = src.primitives[k];
      const std::string what = fmt::format("mesh {} primitiva {}", i, k);
      const int mode = p.mode < 0 ? TINYGLTF_MODE_TRIANGLES : p.mode;
      if (mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_TRIANGLE_STRIP && mode != TINYGLTF_MODE_TRIANGLE_FAN) {
        out.warnings.push_back(fmt::format("{}: modo {} non disegnato", what, mode));
        // Points and lines are left out with a warning, so positions in mesh.primitives can differ
        // from those in the file.
        continue;
      }
      if (!p.targets.empty()) out.warnings.push_back(fmt::format("{}: morph target ignorati", what));
      auto prim = read_primitive(p, what, out);
      if (!prim) return std::move(prim).error();
      mesh.primitives.push_back(std::move(*prim));
    }
    out.meshes.push_back(std::move(mesh));
  }
  return core::ok();
}

Status Reader::read_skins(GltfModel& out) {
  for (std::size_t i = 0; i < m_.skins.size(); ++i) {
    const tinygltf::Skin& src = m_.skins[i];
    const std::string what = fmt::format("skin {}", i);
    GltfSkin skin{src.name, {}, {}};
    if (src.joints.empty() || src.joints.size() > limits_.max_joints_per_skin) {
      return Error::format("{}: {} giunti (da 1 a {})", what, src.joints.size(), limits_.max_joints_per_skin);
    }
    for (int j : src.joints) {
      if (j < 0 || std::size_t(j) >= out.nodes.size()) return Error::format("{}: giunto {} inesistente", what, j);
      skin.joints.push_back(std::uint32_t(j));
    }
    // Identity is the glTF default when a skin has no matrices, and it gives the loop below one
    // slot per joint to fill.
    skin.inverse_binds.assign(skin.joints.size(), glm::mat4(1.0f));
    if (src.inverseBindMatrices >= 0) {
      std::size_t count = 0;
      auto m = read_accessor(src.inverseBindMatrices, {{TINYGLTF_TYPE_MAT4}, {kFloat}}, As::Float,
                             what + ", matrici inverse", nullptr, &count);
      if (!m) return std::move(m).error();
      // Extra matrices are tolerated and ignored; too few would leave joints without one.
      if (count < skin.joints.size()) return Error::format("{}: {} matrici per {} giunti", what, count, skin.joints.size());
      for (std::size_t k = 0; k < skin.joints.size(); ++k) {
        for (int c = 0; c < 16; ++c) skin.inverse_binds[k][c / 4][c % 4] = float((*m)[k * 16 + std::size_t(c)]);
      }
    }
    out.skins.push_back(std::move(skin));
  }
  return core::ok();
}

// Needs meshes and skins already read, since only a node brings the two together. It ensures that
// a joint carrying weight exists in the skin it is used with.
Status Reader::check_skinned_meshes(const GltfModel& out) const {
  // The highest joint each mesh names with some weight (-1: none), found once
  // per mesh: a file may place one large mesh under thousands of nodes.
  constexpr int kUnknown = -2;
  std::vector<int> highest(out.meshes.size(), kUnknown);
  for (std::size_t i = 0; i < out.nodes.size(); ++i) {
    const GltfNode& node = out.nodes[i];
    if (!node.mesh || !node.skin) continue;
    int& top = highest[*node.mesh];
    if (top == kUnknown) {
      top = -1;
      for (const GltfPrimitive& p : out.meshes[*node.mesh].primitives) {
        for (const render::SkinInfluence& s : p.mesh.skin) {
          for (int c = 0; c < 4; ++c) {
            // Slots with zero weight are passed over, so an arbitrary joint number in an unused
            // slot does not fail the file.
            if (s.weights[c] > 0.0f) top = std::max(top, int{s.joints[c]});
          }
        }
      }
    }
    const std::size_t joints = out.skins[*node.skin].joints.size();
    if (top >= 0 && std::size_t(top) >= joints) {
      return Error::format("nodo {}: la mesh {} nomina il giunto {} di una skin di {}", i, *node.mesh, top, joints);
    }
  }
  return core::ok();
}

// Resolves each channel to a node's target id and a curve, then fills the clip in sorted order.
// Target ids come from read_nodes, which must have run.
Status Reader::read_animations(GltfModel& out) {
  for (std::size_t i = 0; i < m_.animations.size(); ++i) {
    const tinygltf::Animation& src = m_.animations[i];
    AnimationClip clip;
    clip.name = src.name;
    // Curves go into the clip in target order, each then landing at the end of
    // its sorted list: in file order a clip of many bones cost a shift per bone.
    std::vector<std::pair<AnimationTargetId, AnimationCurve>> curves;
    for (std::size_t c = 0; c < src.channels.size(); ++c) {
      const tinygltf::AnimationChannel& ch = src.channels[c];
      const std::string what = fmt::format("animazione {} canale {}", i, c);
      if (ch.target_node < 0) continue;  // a target given by an extension
      if (std::size_t(ch.target_node) >= out.nodes.size()) return Error::format("{}: nodo {} inesistente", what, ch.target_node);
      AnimationCurve curve;
      if (ch.target_path == "translation") {
        curve.property = AnimatedProperty::Translation;
      } else if (ch.target_path == "rotation") {
        curve.property = AnimatedProperty::Rotation;
      } else if (ch.target_path == "scale") {
        curve.property = AnimatedProperty::Scale;
      } else {
        out.warnings.push_back(fmt::format("{}: proprietà {} ignorata", what, ch.target_path));
        continue;
      }
      if (ch.sampler < 0 || std::size_t(ch.sampler) >= src.samplers.size()) {
        return Error::format("{}: campionatore {} inesistente", what, ch.sampler);
      }
      const tinygltf::AnimationSampler& s = src.samplers[std::size_t(ch.sampler)];
      if (s.interpolation == "STEP") {
        curve.interpolation = Interpolation::Step;
      } else if (s.interpolation == "CUBICSPLINE") {
        curve.interpolation = Interpolation::CubicSpline;
      } else if (s.interpolation == "LINEAR") {
        curve.interpolation = Interpolation::Linear;
      } else {
        return Error::format("{}: interpolazione {:?} sconosciuta", what, s.interpolation);
      }
      auto times = read_accessor(s.input, {{TINYGLTF_TYPE_SCALAR}, {kFloat}}, As::Float, what + ", tempi");
      if (!times) return std::move(times).error();
      if (times->empty()) return Error::format("{}: nessuna chiave", what);
      for (std::size_t k = 0; k < times->size(); ++k) {
        // Equal neighbouring times are accepted, but a step back is not: sample_curve uses a
        // binary search that needs sorted times. The first time may not be negative.
        if ((*times)[k] < 0 || (k > 0 && (*times)[k] < (*times)[k - 1])) return Error::format("{}: tempi non crescenti", what);
        curve.times.push_back(float((*times)[k]));
      }
      const bool rotation = curve.property == AnimatedProperty::Rotation;
      // Rotations may be stored as normalised signed integers, which is why the flag is set for
      // them; translation and scale must be floats.
      const Expect expect = rotation ? Expect{{TINYGLTF_TYPE_VEC4}, {kFloat, kByte, kShort}, true}
                                     : Expect{{TINYGLTF_TYPE_VEC3}, {kFloat}};
      int comps = 0;
      std::size_t count = 0;
      auto values = read_accessor(s.output, expect, As::Float, what + ", valori", &comps, &count);
      if (!values) return std::move(values).error();
      const std::size_t per_key = curve.interpolation == Interpolation::CubicSpline ? 3 : 1;
      // A cubic curve carries in-tangent, value and out-tangent for each key, so 4 keys need 12
      // values. sample_curve indexes on that layout without checking it again.
      if (count != times->size() * per_key) return Error::format("{}: {} valori per {} chiavi", what, count, times->size());
      if (!add(keyframes_, count, keyframes_) || keyframes_ > limits_.max_keyframes) {
        return Error::format("{}: più di {} chiavi in tutto", what, limits_.max_keyframes);
      }
      curve.values.resize(count);
      for (std::size_t k = 0; k < count; ++k) {
        const double* x = &(*values)[k * std::size_t(comps)];
        // Translation and scale have only three components, so x[3] is read for rotations alone
        // and w is 0 otherwise.
        curve.values[k] = glm::vec4(x[0], x[1], x[2], comps == 4 ? x[3] : 0.0);
      }
      curves.emplace_back(out.nodes[std::size_t(ch.target_node)].target, std::move(curve));
    }
    // The stable sort keeps channels with the same target in file order, so a clip's curves do not
    // depend on how the sort breaks ties.
    std::stable_sort(curves.begin(), curves.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [target, curve] : curves) clip.add_curve(target, std::move(curve));
    out.animations.push_back(std::move(clip));
  }
  return core::ok();
}

// Each step runs only if the ones before it succeeded. Required extensions come first, because a
// file that depends on an unsupported one cannot be read correctly; optional extensions do not
// stop the read.
Result<GltfModel> Reader::read() {
  for (const std::string& ext : m_.extensionsRequired) {
    if (ext != "KHR_materials_unlit") return Error::format("estensione richiesta {} non supportata", ext);
  }
  GltfModel out;
  Status st = read_nodes(out);
  if (st) st = read_images(out);
  if (st) st = read_materials(out);
  if (st) st = read_meshes(out);
  if (st) st = read_skins(out);
  if (st) st = check_skinned_meshes(out);
  if (st) st = read_animations(out);
  if (!st) return std::move(st).error();
  return out;
}

// Keeps the bytes of images given as data URIs; images in buffer views are
// read by the Reader, which checks their bounds first.
bool keep_image_bytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                      const unsigned char* bytes, int size, void*) {
  // Returning true tells tinygltf that the image was handled, so an image without usable bytes
  // does not fail the load here; read_images deals with it later.
  if (image->bufferView >= 0 || size <= 0) return true;
  image->image.assign(bytes, bytes + size);
  return true;
}

}  // namespace

// Names need not be unique in glTF; the first match in file order wins.
std::optional<std::uint32_t> GltfModel::material_named(std::string_view name) const {
  for (std::size_t i = 0; i < materials.size(); ++i) {
    if (materials[i].name == name) return std::uint32_t(i);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> GltfModel::node_named(std::string_view name) const {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].name == name) return std::uint32_t(i);
  }
  return std::nullopt;
}

Result<GltfModel> read_glb(std::span<const std::uint8_t> bytes, const GltfLimits& limits) {
  // Checked before parsing, so an oversized file costs no work. It also bounds the size that is
  // narrowed to unsigned int for the loader below.
  if (bytes.size() > limits.max_file_bytes) {
    return Error::format("GLB di {} byte, più di {}", bytes.size(), limits.max_file_bytes);
  }
  if (bytes.size() < 20 || std::memcmp(bytes.data(), "glTF", 4) != 0) return Error("non è un file GLB");
  tinygltf::TinyGLTF loader;
  // Set before loading so that tinygltf hands over the encoded bytes. Decoding then happens in
  // read_images, where the pixel limit applies and skip_images can avoid it.
  loader.SetImageLoader(&keep_image_bytes, nullptr);
  tinygltf::Model model;
  std::string err;
  std::string warn;
  if (!loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), static_cast<unsigned int>(bytes.size()))) {
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    return Error::format("GLB non valido: {}", err.empty() ? "errore sconosciuto" : err);
  }
  // The parsed model is local and ends with this call. The Reader copies what it keeps into the
  // result, so nothing returned points into the model's buffers.
  return Reader(model, limits).read();
}

}  // namespace quarn::engine::scene
