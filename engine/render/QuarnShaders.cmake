# quarn_add_shaders(<target> NAMESPACE <ns> FUNCTION <fn> [INCLUDE_DIRS ...] SHADERS <files...>)
#
# Compiles each GLSL 450 file with glslc at build time and embeds the SPIR-V in
# <target> through a generated source that defines
#   std::span<const quarn::engine::render::EmbeddedShader> <ns>::<fn>();
# A file "name.vert" / "name.frag" / "name.comp" is registered under the logical key
# "shaders/name.wgsl" with its stage, so materials keep their asset names.
# The renderer's shader folder is always on the include path, so material
# shaders can #include "standard_shade.glsl", "pbr.glsl" and "view.glsl".
set(QUARN_RENDER_SHADER_DIR ${CMAKE_CURRENT_LIST_DIR}/shaders CACHE INTERNAL "")

function(quarn_add_shaders target)
  cmake_parse_arguments(ARG "" "NAMESPACE;FUNCTION" "INCLUDE_DIRS;SHADERS" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/spirv_${ARG_FUNCTION})
  file(MAKE_DIRECTORY ${out_dir})
  set(inc_flags -I ${QUARN_RENDER_SHADER_DIR})
  foreach(d ${ARG_INCLUDE_DIRS})
    list(APPEND inc_flags -I ${d})
  endforeach()
  set(arrays "")
  set(entries "")
  set(deps)
  set(i 0)
  foreach(src ${ARG_SHADERS})
    get_filename_component(name ${src} NAME_WE)
    get_filename_component(ext ${src} LAST_EXT)
    if(ext STREQUAL ".vert")
      set(stage Vertex)
    elseif(ext STREQUAL ".frag")
      set(stage Fragment)
    elseif(ext STREQUAL ".comp")
      set(stage Compute)
    else()
      message(FATAL_ERROR "unknown shader stage of ${src}")
    endif()
    set(inc ${out_dir}/${name}${ext}.inc)
    add_custom_command(OUTPUT ${inc}
      COMMAND ${GLSLC} --target-env=vulkan1.2 -mfmt=c ${inc_flags} -MD -MF ${inc}.d -o ${inc} ${src}
      DEPENDS ${src} DEPFILE ${inc}.d
      COMMENT "glslc ${name}${ext}" VERBATIM)
    list(APPEND deps ${inc})
    string(APPEND arrays "const std::uint32_t k${i}[] =\n#include \"${inc}\"\n;\n")
    string(APPEND entries "  {\"shaders/${name}.wgsl\", ShaderStage::${stage}, k${i}},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${ARG_FUNCTION}_embedded.cpp)
  file(CONFIGURE OUTPUT ${gen} @ONLY CONTENT "// Generated: SPIR-V compiled at build time.
#include <cstdint>
#include <span>
#include \"quarn/engine/render/shader_library.hpp\"
namespace ${ARG_NAMESPACE} {
using quarn::engine::render::EmbeddedShader;
using quarn::engine::render::ShaderStage;
namespace {
${arrays}
const EmbeddedShader kTable[] = {
${entries}};
}  // namespace
std::span<const EmbeddedShader> ${ARG_FUNCTION}() { return kTable; }
}  // namespace ${ARG_NAMESPACE}
")
  set_source_files_properties(${gen} PROPERTIES OBJECT_DEPENDS "${deps}")
  target_sources(${target} PRIVATE ${gen} ${deps})
endfunction()
