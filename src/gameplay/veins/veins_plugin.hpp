#pragma once
// VeinsPlugin: the ore veins of the running world. One chain in Update, in
// every application state: start and collect the generation, apply the
// server's amounts, cull and build the patches near the camera, stand and
// tint the rocks, hover and the mining debug command; statistics every 0.5 s.

#include "quarn/engine/app.hpp"

namespace quarn::game::veins {

struct VeinsPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::game::veins
