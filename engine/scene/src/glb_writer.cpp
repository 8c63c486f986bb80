/*
 * Collects images, materials, meshes, nodes, skins, animations and scenes, then turns them into
 * one binary glTF file. The add calls only store their input and return its position; write()
 * emits each list in the same order, so those positions serve as the glTF indices that other items
 * refer to. Binary data goes through one builder that appends to a single buffer and records a
 * view, and where needed an accessor, for each block. write() leaves the stored content unchanged
 * and can be called again after more is added.
 */
#include <tiny_gltf.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>

#include "quarn/engine/scene/glb_writer.hpp"

namespace quarn::engine::scene {

namespace {

// Appends data to the one buffer as a buffer view, 4-byte aligned.
class BinBuilder {
 public:
  // Holds a reference, so the model must outlive the builder, and its buffer 0 must exist before
  // the first call to view().
  explicit BinBuilder(tinygltf::Model& m) : m_(m) {}

  int view(const void* data, std::size_t bytes, int target) {
    auto& buf = m_.buffers[0].data;
    while (buf.size() % 4 != 0) buf.push_back(0);
    tinygltf::BufferView v;
    v.buffer = 0;
    // The offset is taken after the padding. If a 5-byte block ended at byte 5, three zeros are
    // added and the next block starts at 8, which suits the 4-byte components stored here.
    v.byteOffset = buf.size();
    v.byteLength = bytes;
    v.target = target;
    const auto* p = static_cast<const std::uint8_t*>(data);
    buf.insert(buf.end(), p, p + bytes);
    m_.bufferViews.push_back(v);
    return static_cast<int>(m_.bufferViews.size() - 1);
  }

  // A tightly packed accessor over new data; bounds are written where glTF asks for them.
  int accessor(const void* data, std::size_t count, int type, int component_type, std::size_t element_bytes,
               int target, bool normalized = false, std::vector<double> min = {}, std::vector<double> max = {}) {
    tinygltf::Accessor a;
    // element_bytes must match type and component_type, for example 12 for three floats, because
    // the view's length is computed from it and no stride is written.
    a.bufferView = view(data, count * element_bytes, target);
    a.byteOffset = 0;
    a.componentType = component_type;
    a.type = type;
    a.count = count;
    a.normalized = normalized;
    a.minValues = std::move(min);
    a.maxValues = std::move(max);
    m_.accessors.push_back(a);
    return static_cast<int>(m_.accessors.size() - 1);
  }

 private:
  tinygltf::Model& m_;
};

template <int N, typename V>
std::pair<std::vector<double>, std::vector<double>> bounds_of(const std::vector<V>& values) {
  // Starts from reversed extremes so that the first value replaces both: (1, 5, 0) and (3, 2, 0)
  // give lo (1, 2, 0) and hi (3, 5, 0). An empty list returns the reversed extremes as they are.
  std::vector<double> lo(N, std::numeric_limits<double>::max());
  std::vector<double> hi(N, std::numeric_limits<double>::lowest());
  for (const V& v : values) {
    for (int c = 0; c < N; ++c) {
      lo[std::size_t(c)] = std::min(lo[std::size_t(c)], double(v[c]));
      hi[std::size_t(c)] = std::max(hi[std::size_t(c)], double(v[c]));
    }
  }
  return {lo, hi};
}

std::string_view alpha_name(render::AlphaMode a) {
  switch (a) {
    case render::AlphaMode::Mask: return "MASK";
    case render::AlphaMode::Blend:
    // glTF has no additive mode, so an additive material is stored as BLEND and comes back from
    // the reader as Blend.
    case render::AlphaMode::Additive: return "BLEND";
    default: return "OPAQUE";
  }
}

}  // namespace

// The returned index is used directly as a texture index in materials, since write() makes exactly
// one texture per image in the same order.
std::uint32_t GlbWriter::add_png(std::vector<std::uint8_t> png, std::string name) {
  images_.push_back({std::move(name), std::move(png)});
  return static_cast<std::uint32_t>(images_.size() - 1);
}

std::uint32_t GlbWriter::add_material(const GlbMaterial& material) {
  materials_.push_back(material);
  return static_cast<std::uint32_t>(materials_.size() - 1);
}

std::uint32_t GlbWriter::add_mesh(std::string name, std::vector<GlbPrimitive> primitives) {
  meshes_.push_back({std::move(name), std::move(primitives)});
  return static_cast<std::uint32_t>(meshes_.size() - 1);
}

// The node's mesh, skin and children are indices that write() copies as they stand. A child may be
// added before or after its parent, as long as the index it ends up with is the one named.
std::uint32_t GlbWriter::add_node(GlbNode node) {
  nodes_.push_back(std::move(node));
  return static_cast<std::uint32_t>(nodes_.size() - 1);
}

// The matrices pair up with joints by position, so both lists should have the same length and
// order; the joints are node indices.
std::uint32_t GlbWriter::add_skin(std::string name, std::vector<std::uint32_t> joints, std::vector<glm::mat4> inverse_binds) {
  skins_.push_back({std::move(name), std::move(joints), std::move(inverse_binds)});
  return static_cast<std::uint32_t>(skins_.size() - 1);
}

void GlbWriter::add_animation(std::string name, std::vector<GlbChannel> channels) {
  animations_.push_back({std::move(name), std::move(channels)});
}

std::uint32_t GlbWriter::add_scene(std::string name, std::vector<std::uint32_t> roots) {
  scenes_.emplace_back(std::move(name), std::move(roots));
  return static_cast<std::uint32_t>(scenes_.size() - 1);
}

core::Result<std::vector<std::uint8_t>> GlbWriter::write() const {
  tinygltf::Model m;
  m.asset.version = "2.0";
  m.asset.generator = "quarn";
  // The builder writes into buffers[0], so the buffer has to exist before any block is added. If
  // nothing lands in it, it is removed again at the end.
  m.buffers.resize(1);
  BinBuilder bin(m);

  for (const Png& img : images_) {
    tinygltf::Image i;
    i.name = img.name;
    i.mimeType = "image/png";
    // Target 0 leaves the view without a GPU buffer binding, which is right for image bytes;
    // vertex and index data name theirs.
    i.bufferView = bin.view(img.bytes.data(), img.bytes.size(), 0);
    m.images.push_back(i);
    tinygltf::Texture t;
    t.source = static_cast<int>(m.images.size() - 1);
    // Textures share sampler 0, which is added after this loop and only when there is at least one
    // image.
    t.sampler = 0;
    m.textures.push_back(t);
  }
  if (!images_.empty()) {
    tinygltf::Sampler s;
    s.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
    s.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
    m.samplers.push_back(s);
  }
  for (const GlbMaterial& src : materials_) {
    tinygltf::Material mat;
    mat.name = src.name;
    mat.pbrMetallicRoughness.baseColorFactor = {src.base_color.r, src.base_color.g, src.base_color.b, src.base_color.a};
    mat.pbrMetallicRoughness.metallicFactor = src.metallic;
    mat.pbrMetallicRoughness.roughnessFactor = src.roughness;
    if (src.base_color_image) mat.pbrMetallicRoughness.baseColorTexture.index = static_cast<int>(*src.base_color_image);
    mat.alphaMode = std::string(alpha_name(src.alpha));
    mat.doubleSided = src.double_sided;
    m.materials.push_back(mat);
  }
  for (const Mesh& src : meshes_) {
    tinygltf::Mesh mesh;
    mesh.name = src.name;
    for (const GlbPrimitive& gp : src.primitives) {
      const auto& vs = gp.mesh.vertices;
      const std::size_t n = vs.size();
      // Vertices are interleaved structs in memory; each attribute is copied into its own tight
      // array so that it can become a separate accessor.
      std::vector<glm::vec3> pos(n);
      std::vector<glm::vec3> nrm(n);
      std::vector<glm::vec2> uv0(n);
      std::vector<glm::vec2> uv1(n);
      std::vector<glm::vec4> col(n);
      for (std::size_t i = 0; i < n; ++i) {
        pos[i] = vs[i].position;
        nrm[i] = vs[i].normal;
        uv0[i] = vs[i].uv0;
        uv1[i] = vs[i].uv1;
        col[i] = vs[i].color;
      }
      tinygltf::Primitive p;
      p.mode = TINYGLTF_MODE_TRIANGLES;
      auto [lo, hi] = bounds_of<3>(pos);
      // glTF requires min and max on positions, so this is the one vertex attribute that passes
      // bounds.
      p.attributes["POSITION"] = bin.accessor(pos.data(), n, TINYGLTF_TYPE_VEC3, TINYGLTF_COMPONENT_TYPE_FLOAT, 12,
                                              TINYGLTF_TARGET_ARRAY_BUFFER, false, lo, hi);
      p.attributes["NORMAL"] = bin.accessor(nrm.data(), n, TINYGLTF_TYPE_VEC3, TINYGLTF_COMPONENT_TYPE_FLOAT, 12,
                                            TINYGLTF_TARGET_ARRAY_BUFFER);
      p.attributes["TEXCOORD_0"] = bin.accessor(uv0.data(), n, TINYGLTF_TYPE_VEC2, TINYGLTF_COMPONENT_TYPE_FLOAT, 8,
                                                TINYGLTF_TARGET_ARRAY_BUFFER);
      if (gp.with_uv1) {
        p.attributes["TEXCOORD_1"] = bin.accessor(uv1.data(), n, TINYGLTF_TYPE_VEC2, TINYGLTF_COMPONENT_TYPE_FLOAT, 8,
                                                  TINYGLTF_TARGET_ARRAY_BUFFER);
      }
      if (gp.with_colors) {
        p.attributes["COLOR_0"] = bin.accessor(col.data(), n, TINYGLTF_TYPE_VEC4, TINYGLTF_COMPONENT_TYPE_FLOAT, 16,
                                               TINYGLTF_TARGET_ARRAY_BUFFER);
      }
      if (!gp.mesh.skin.empty()) {
        // Influences are split into a joint stream and a weight stream. Both have one entry per
        // influence, so the skin list must be as long as the vertex list for the attribute counts
        // to agree.
        std::vector<glm::u16vec4> joints;
        std::vector<glm::vec4> weights;
        for (const auto& s : gp.mesh.skin) {
          joints.push_back(s.joints);
          weights.push_back(s.weights);
        }
        p.attributes["JOINTS_0"] = bin.accessor(joints.data(), joints.size(), TINYGLTF_TYPE_VEC4,
                                                TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, 8, TINYGLTF_TARGET_ARRAY_BUFFER);
        p.attributes["WEIGHTS_0"] = bin.accessor(weights.data(), weights.size(), TINYGLTF_TYPE_VEC4,
                                                 TINYGLTF_COMPONENT_TYPE_FLOAT, 16, TINYGLTF_TARGET_ARRAY_BUFFER);
      }
      // Without an index accessor the vertices are drawn in stored order, three per triangle, and
      // mesh.indices is left out of the file.
      if (gp.indexed) {
        p.indices = bin.accessor(gp.mesh.indices.data(), gp.mesh.indices.size(), TINYGLTF_TYPE_SCALAR,
                                 TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, 4, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
      }
      p.material = gp.material ? static_cast<int>(*gp.material) : -1;
      mesh.primitives.push_back(p);
    }
    m.meshes.push_back(mesh);
  }
  for (const Skin& src : skins_) {
    tinygltf::Skin s;
    s.name = src.name;
    for (std::uint32_t j : src.joints) s.joints.push_back(static_cast<int>(j));
    // glm and glTF both store matrices column by column, so 16 floats, 64 bytes, per joint can be
    // copied without transposing.
    s.inverseBindMatrices = bin.accessor(src.inverse_binds.data(), src.inverse_binds.size(), TINYGLTF_TYPE_MAT4,
                                         TINYGLTF_COMPONENT_TYPE_FLOAT, 64, 0);
    m.skins.push_back(s);
  }
  for (const GlbNode& src : nodes_) {
    tinygltf::Node n;
    n.name = src.name;
    const Transform& t = src.local;
    // Parts equal to the glTF defaults are left out, which a loader reads back as zero
    // translation, identity rotation and unit scale. The comparison is exact, so a tiny offset is
    // still written.
    if (t.translation != glm::dvec3(0.0)) n.translation = {t.translation.x, t.translation.y, t.translation.z};
    // glTF orders a quaternion x, y, z, w, while the glm constructor in the comparison takes w
    // first.
    if (t.rotation != glm::quat(1, 0, 0, 0)) n.rotation = {t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w};
    if (t.scale != glm::vec3(1.0f)) n.scale = {t.scale.x, t.scale.y, t.scale.z};
    n.mesh = src.mesh ? static_cast<int>(*src.mesh) : -1;
    n.skin = src.skin ? static_cast<int>(*src.skin) : -1;
    for (std::uint32_t c : src.children) n.children.push_back(static_cast<int>(c));
    m.nodes.push_back(n);
  }
  for (const Animation& src : animations_) {
    tinygltf::Animation a;
    a.name = src.name;
    for (const GlbChannel& ch : src.channels) {
      tinygltf::AnimationSampler s;
      // glTF requires min and max on key times. The floats are wrapped as one-component vectors
      // because bounds_of indexes into each value.
      auto [tlo, thi] = bounds_of<1>(std::vector<glm::vec1>(ch.times.begin(), ch.times.end()));
      s.input = bin.accessor(ch.times.data(), ch.times.size(), TINYGLTF_TYPE_SCALAR, TINYGLTF_COMPONENT_TYPE_FLOAT, 4, 0,
                             false, tlo, thi);
      if (ch.property == AnimatedProperty::Rotation) {
        s.output = bin.accessor(ch.values.data(), ch.values.size(), TINYGLTF_TYPE_VEC4, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                16, 0);
      } else {
        // Values are held as vec4 for all properties; translation and scale drop the unused w,
        // since glTF expects three components there. Cubic curves keep their three values per key
        // in the order given.
        std::vector<glm::vec3> v3(ch.values.begin(), ch.values.end());
        s.output = bin.accessor(v3.data(), v3.size(), TINYGLTF_TYPE_VEC3, TINYGLTF_COMPONENT_TYPE_FLOAT, 12, 0);
      }
      s.interpolation = ch.interpolation == Interpolation::Step          ? "STEP"
                        : ch.interpolation == Interpolation::CubicSpline ? "CUBICSPLINE"
                                                                         : "LINEAR";
      a.samplers.push_back(s);
      tinygltf::AnimationChannel c;
      // Each channel gets a sampler of its own, so the sampler just added is the one to name.
      c.sampler = static_cast<int>(a.samplers.size() - 1);
      c.target_node = static_cast<int>(ch.node);
      c.target_path = ch.property == AnimatedProperty::Translation ? "translation"
                      : ch.property == AnimatedProperty::Rotation  ? "rotation"
                                                                   : "scale";
      a.channels.push_back(c);
    }
    m.animations.push_back(a);
  }
  for (const auto& [name, roots] : scenes_) {
    tinygltf::Scene s;
    s.name = name;
    for (std::uint32_t r : roots) s.nodes.push_back(static_cast<int>(r));
    m.scenes.push_back(s);
  }
  // The first scene added becomes the default; -1 means none is declared.
  m.defaultScene = scenes_.empty() ? -1 : 0;
  if (m.buffers[0].data.empty()) {
    // A glTF buffer may not have zero length, so a model without binary data must not list one.
    m.buffers.clear();
  } else {
    while (m.buffers[0].data.size() % 4 != 0) m.buffers[0].data.push_back(0);
  }

  tinygltf::TinyGLTF writer;
  std::ostringstream out;
  // The two flags ask for compact JSON and the binary container. The bytes may include zeros, so
  // they are taken from the string by range and not as a C string.
  if (!writer.WriteGltfSceneToStream(&m, out, false, true)) return core::Error("scrittura GLB non riuscita");
  const std::string s = out.str();
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace quarn::engine::scene
