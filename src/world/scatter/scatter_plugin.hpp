#pragma once
// ScatterPlugin: completed farm buildings grow their crop fields (see
// scatter_sowing.hpp), lit by the sun and bent by the wind.

#include "quarn/engine/app.hpp"

namespace quarn::plugins::scatter {

struct ScatterPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::scatter
