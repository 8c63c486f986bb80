#pragma once
// FarmPlugin: the ground parts of completed buildings painted into the
// terrain as farm plots (see farm_plots.hpp).

#include "quarn/engine/app.hpp"

namespace quarn::plugins::farm {

struct FarmPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::farm
