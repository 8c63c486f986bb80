#pragma once
// Graphics pipeline creation for dynamic rendering, with the few variations
// the renderer uses.

#include <cstdint>
#include <span>
#include <vector>

#include <vulkan/vulkan.h>

#include "gpu.hpp"
#include "quarn/engine/render/material.hpp"
#include "quarn/engine/render/mesh.hpp"

namespace quarn::engine::render {

enum class Blend : std::uint8_t { None, Alpha, Additive, Add };  // Add: one + one (bloom)
enum class VertexInput : std::uint8_t { None, Mesh, CompactMesh, Lines };

// The input that reads meshes of `layout`.
VertexInput mesh_input(VertexLayout layout);

struct PipelineDesc {
  std::span<const std::uint32_t> vertex;
  std::span<const std::uint32_t> fragment;  // empty: depth only
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VertexInput input = VertexInput::Mesh;
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkCullModeFlags cull = VK_CULL_MODE_BACK_BIT;
  Blend blend = Blend::None;
  bool depth_test = true;
  bool depth_write = true;
  VkCompareOp depth_compare = VK_COMPARE_OP_GREATER_OR_EQUAL;  // reversed depth
  float depth_bias = 0.0f;
  VkFormat color_format = VK_FORMAT_UNDEFINED;  // UNDEFINED: no colour target
  VkFormat depth_format = VK_FORMAT_UNDEFINED;
  std::span<const ShaderConstant> constants;  // given to both stages
};

Result<VkPipeline> create_pipeline(VkDevice device, const PipelineDesc& desc);
Result<VkPipelineLayout> create_pipeline_layout(VkDevice device, std::span<const VkDescriptorSetLayout> sets,
                                                std::uint32_t push_bytes, VkShaderStageFlags push_stages);

}  // namespace quarn::engine::render
