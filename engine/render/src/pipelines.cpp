/*
 * Turns a PipelineDesc into a Vulkan graphics pipeline for dynamic rendering, and builds pipeline
 * layouts. create_pipeline() wraps the SPIR-V words in temporary modules, fills one state struct
 * after another from the description, and drops the modules once the driver has answered. The
 * structs point at each other and at local arrays, so these must stay alive and unmoved until the
 * create call. Nothing is cached here: the caller owns each returned handle.
 */
#include "pipelines.hpp"

#include <array>
#include <cstddef>

namespace quarn::engine::render {

namespace {

// The caller must destroy the module. Vulkan wants the size in bytes, while the span counts 32-bit
// words.
Result<VkShaderModule> make_module(VkDevice device, std::span<const std::uint32_t> words) {
  VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  ci.codeSize = words.size() * sizeof(std::uint32_t);
  ci.pCode = words.data();
  VkShaderModule m = VK_NULL_HANDLE;
  if (auto s = vk_check(vkCreateShaderModule(device, &ci, nullptr, &m), "vkCreateShaderModule"); !s) {
    return std::move(s).error();
  }
  return m;
}

}  // namespace

Result<VkPipelineLayout> create_pipeline_layout(VkDevice device, std::span<const VkDescriptorSetLayout> sets,
                                                std::uint32_t push_bytes, VkShaderStageFlags push_stages) {
  VkPushConstantRange range{push_stages, 0, push_bytes};
  VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  ci.setLayoutCount = static_cast<std::uint32_t>(sets.size());
  ci.pSetLayouts = sets.data();
  // Vulkan forbids a push range of size zero, so with no push bytes the count is 0 and the pointer
  // is ignored.
  ci.pushConstantRangeCount = push_bytes ? 1 : 0;
  ci.pPushConstantRanges = &range;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  if (auto s = vk_check(vkCreatePipelineLayout(device, &ci, nullptr, &layout), "vkCreatePipelineLayout"); !s) {
    return std::move(s).error();
  }
  return layout;
}

VertexInput mesh_input(VertexLayout layout) {
  return layout == VertexLayout::Compact ? VertexInput::CompactMesh : VertexInput::Mesh;
}

// Viewport and scissor are left dynamic, so commands must set both before drawing. The target
// formats given here must match those of the rendering scope the pipeline is used in.
Result<VkPipeline> create_pipeline(VkDevice device, const PipelineDesc& d) {
  if (d.vertex.empty()) return Error("pipeline without a vertex shader");
  auto vs = make_module(device, d.vertex);
  if (!vs) return std::move(vs).error();
  VkShaderModule fs = VK_NULL_HANDLE;
  if (!d.fragment.empty()) {
    auto m = make_module(device, d.fragment);
    if (!m) {
      // The vertex module already exists at this point and would leak on an early return.
      vkDestroyShaderModule(device, *vs, nullptr);
      return std::move(m).error();
    }
    fs = *m;
  }
  // Each constant is one 32-bit value; a stage that does not declare an id ignores it.
  std::vector<VkSpecializationMapEntry> entries;
  // Values are packed without gaps: constants {0, 2} and {3, 7} give entries at offsets 0 and 4
  // over the values 2, 7.
  std::vector<std::uint32_t> values;
  for (const ShaderConstant& c : d.constants) {
    entries.push_back({c.id, static_cast<std::uint32_t>(values.size() * sizeof(std::uint32_t)), sizeof(std::uint32_t)});
    values.push_back(c.value);
  }
  // Built after the loop, because a push_back may move the vectors and leave earlier data()
  // pointers dangling.
  const VkSpecializationInfo spec{static_cast<std::uint32_t>(entries.size()), entries.data(),
                                  values.size() * sizeof(std::uint32_t), values.data()};
  const VkSpecializationInfo* specialized = entries.empty() ? nullptr : &spec;
  std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
  stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, *vs,
               "main", specialized};
  // Filled even without a fragment shader; stageCount then stops before this entry, so its null
  // module is not read.
  stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT, fs,
               "main", specialized};

  std::array<VkVertexInputBindingDescription, 2> bindings{};
  std::vector<VkVertexInputAttributeDescription> attrs;
  std::uint32_t binding_count = 0;
  // Both mesh inputs use locations 0 to 9 with the same meaning, so a vertex shader can serve
  // either. VertexInput::None matches no branch and leaves zero bindings, for shaders that make
  // vertices from the vertex index.
  if (d.input == VertexInput::Mesh) {
    bindings[0] = {0, static_cast<std::uint32_t>(vertex_stride(VertexLayout::Standard)), VK_VERTEX_INPUT_RATE_VERTEX};
    // 64 bytes per instance are four vec4, read at locations 6 to 9 from offsets 0, 16, 32 and 48.
    bindings[1] = {1, 64, VK_VERTEX_INPUT_RATE_INSTANCE};
    binding_count = 2;
    attrs.push_back({0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0});
    attrs.push_back({1, 0, VK_FORMAT_R32G32B32_SFLOAT, 12});
    attrs.push_back({2, 0, VK_FORMAT_R32G32_SFLOAT, 24});
    attrs.push_back({3, 0, VK_FORMAT_R32G32_SFLOAT, 32});
    attrs.push_back({4, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 40});
    attrs.push_back({5, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 56});
    for (std::uint32_t c = 0; c < 4; ++c) attrs.push_back({6 + c, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 16 * c});
  } else if (d.input == VertexInput::CompactMesh) {
    // CompactVertex: uv1 reads uv0's bytes, the tangent the normal's (w = 1).
    bindings[0] = {0, static_cast<std::uint32_t>(vertex_stride(VertexLayout::Compact)), VK_VERTEX_INPUT_RATE_VERTEX};
    bindings[1] = {1, 64, VK_VERTEX_INPUT_RATE_INSTANCE};
    binding_count = 2;
    // The 16-bit normalised formats reach the shader as floats, just like the full-size ones, so
    // the packing does not show in the shader's input types.
    attrs.push_back({0, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(CompactVertex, position)});
    attrs.push_back({1, 0, VK_FORMAT_R16G16B16A16_SNORM, offsetof(CompactVertex, normal)});
    attrs.push_back({2, 0, VK_FORMAT_R16G16_UNORM, offsetof(CompactVertex, uv0)});
    attrs.push_back({3, 0, VK_FORMAT_R16G16_UNORM, offsetof(CompactVertex, uv0)});
    attrs.push_back({4, 0, VK_FORMAT_R16G16B16A16_UNORM, offsetof(CompactVertex, color)});
    attrs.push_back({5, 0, VK_FORMAT_R16G16B16A16_SNORM, offsetof(CompactVertex, normal)});
    for (std::uint32_t c = 0; c < 4; ++c) attrs.push_back({6 + c, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 16 * c});
  } else if (d.input == VertexInput::Lines) {
    // 28 bytes: three position floats (12), then four more floats.
    bindings[0] = {0, 28, VK_VERTEX_INPUT_RATE_VERTEX};
    binding_count = 1;
    attrs.push_back({0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0});
    attrs.push_back({1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 12});
  }
  VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vi.vertexBindingDescriptionCount = binding_count;
  vi.pVertexBindingDescriptions = bindings.data();
  vi.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attrs.size());
  vi.pVertexAttributeDescriptions = attrs.data();

  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = d.topology;
  // Only the counts are fixed here; the rectangles come from the dynamic state below.
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.cullMode = d.cull;
  // The main views flip Y in the viewport, which keeps GL's counter-clockwise front faces.
  rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  rs.lineWidth = 1.0f;
  // A bias of zero switches the feature off. The slope factor stays zero, so the bias is the same
  // at any surface angle.
  rs.depthBiasEnable = d.depth_bias != 0.0f;
  rs.depthBiasConstantFactor = d.depth_bias;
  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  ds.depthTestEnable = d.depth_test;
  ds.depthWriteEnable = d.depth_write;
  ds.depthCompareOp = d.depth_compare;
  // Zero-initialised, so blending is off and the source overwrites the target unless a case below
  // turns it on.
  VkPipelineColorBlendAttachmentState att{};
  att.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                       VK_COLOR_COMPONENT_A_BIT;
  auto blend = [&](VkBlendFactor src_c, VkBlendFactor dst_c, VkBlendFactor src_a, VkBlendFactor dst_a) {
    att.blendEnable = VK_TRUE;
    att.srcColorBlendFactor = src_c;
    att.dstColorBlendFactor = dst_c;
    att.srcAlphaBlendFactor = src_a;
    att.dstAlphaBlendFactor = dst_a;
    att.colorBlendOp = att.alphaBlendOp = VK_BLEND_OP_ADD;
  };
  switch (d.blend) {
    case Blend::None: break;
    case Blend::Alpha:
      // A source of colour 1 and alpha 0.25 over 0.2 gives 0.25 + 0.75 * 0.2 = 0.4. The source
      // alpha factor is one, not its own alpha, so coverage builds up as a + (1 - a) * target
      // instead of being squared.
      blend(VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_ONE,
            VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
      break;
    case Blend::Additive:  // premultiplied colour with alpha 0
      // With source alpha 0 the target keeps its full weight: 0.3 over 0.5 gives 0.8. A higher
      // alpha would dim the target. The alpha factors leave the target's alpha untouched.
      blend(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE);
      break;
    case Blend::Add:
      // Unlike Additive, the source alpha has no say in the colour, and the alpha channels are
      // summed as well.
      blend(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE);
      break;
  }
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  // Must equal colorAttachmentCount in the rendering info below; both use the same test on the
  // format.
  cb.attachmentCount = d.color_format != VK_FORMAT_UNDEFINED ? 1 : 0;
  cb.pAttachments = &att;
  std::array<VkDynamicState, 2> dyn_states{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dyn{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dyn.dynamicStateCount = static_cast<std::uint32_t>(dyn_states.size());
  dyn.pDynamicStates = dyn_states.data();
  // Takes the place of a render pass: chained through pNext, it tells the driver the attachment
  // formats. An UNDEFINED depth format means no depth attachment.
  VkPipelineRenderingCreateInfoKHR rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO_KHR};
  rendering.colorAttachmentCount = d.color_format != VK_FORMAT_UNDEFINED ? 1 : 0;
  rendering.pColorAttachmentFormats = &d.color_format;
  rendering.depthAttachmentFormat = d.depth_format;

  VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  ci.pNext = &rendering;
  ci.stageCount = fs ? 2 : 1;
  ci.pStages = stages.data();
  ci.pVertexInputState = &vi;
  ci.pInputAssemblyState = &ia;
  ci.pViewportState = &vp;
  ci.pRasterizationState = &rs;
  ci.pMultisampleState = &ms;
  ci.pDepthStencilState = &ds;
  ci.pColorBlendState = &cb;
  ci.pDynamicState = &dyn;
  ci.layout = d.layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkResult r = vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &ci, nullptr, &pipeline);
  // A finished pipeline no longer needs its modules, so they are destroyed before the result is
  // checked and both outcomes free them.
  vkDestroyShaderModule(device, *vs, nullptr);
  if (fs) vkDestroyShaderModule(device, fs, nullptr);
  if (auto s = vk_check(r, "vkCreateGraphicsPipelines"); !s) return std::move(s).error();
  return pipeline;
}

}  // namespace quarn::engine::render
