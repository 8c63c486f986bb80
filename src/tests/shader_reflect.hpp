/*
 * Looks up one of the game's shaders by key and stage, writes its SPIR-V words to a temporary
 * folder and returns what spirv-cross reports of it as JSON. A missing shader or a pipe that does
 * not open is recorded as a test failure and gives a null value.
 */
#pragma once
// What spirv-cross --reflect says of one of the game's compiled shaders: the
// layout tests check the C++ uniform structs against it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kit/shaders/game_shaders.hpp"
#include "test_dir.hpp"
#include "quarn/core/file_io.hpp"

namespace quarn::testing {

inline nlohmann::json reflect_shader(std::string_view key,
                                     engine::render::ShaderStage stage = engine::render::ShaderStage::Fragment) {
  core::TestDir dir;
  for (const auto& s : plugins::game_shaders()) {
    if (s.key != key || s.stage != stage) continue;
    const auto path = dir.path() / "shader.spv";
    auto bytes = std::as_bytes(s.words);
    EXPECT_TRUE(
        core::write_file_atomic(path, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}).ok());
    FILE* pipe = ::popen((std::string(QUARN_SPIRV_CROSS) + " '" + path.string() + "' --reflect").c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << "spirv-cross could not be started for " << key;
      return {};
    }
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof(buf), pipe)) out.append(buf, n);
    ::pclose(pipe);
    // With exceptions switched off, output that is not JSON, or no output at all, gives a
    // discarded value instead of a throw.
    return nlohmann::json::parse(out, nullptr, false);
  }
  ADD_FAILURE() << "no shader " << key;
  return {};
}

}  // namespace quarn::testing
