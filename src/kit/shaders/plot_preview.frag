#version 450
// A ground part of the composite editor shown as the plot the terrain will
// paint ("shaders/plot_preview.wgsl"): the standard material with the plot's
// soil from farm_surface_at, at the fragment's world position, drawn blended.
#include "standard_shade.glsl"
#include "farm.glsl"

layout(std140, set = 1, binding = 100) readonly buffer PlotRect { FieldRect rect; } u_plot;

layout(location = 0) out vec4 o_color;

void main() {
  PbrInput p = standard_input();
  vec3 world = v_world_position + u_view.world_origin.xyz;
  vec3 d = world - u_plot.rect.center;
  FarmSoil s = farm_surface_at(u_plot.rect, dot(d, u_plot.rect.tangent), dot(d, u_plot.rect.bitangent));
  // The soil covers what lies below by its weight, as the terrain mixes it
  // into its own colour: the plot's fading edge blends into the ground.
  p.base_color = vec4(p.base_color.rgb * s.color, p.base_color.a * s.weight);
  p.perceptual_roughness = mix(p.perceptual_roughness, s.roughness, s.weight);
  o_color = standard_output(p);
}
