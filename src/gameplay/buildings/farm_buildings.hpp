#pragma once
// The farm features' view of the buildings: every building entity carries a
// FarmSite that follows its record, and FarmComposites holds the scatter and
// ground parts of each kind's composite (filled once the building assets exist).

#include "quarn/engine/app.hpp"

namespace quarn::plugins::farm {

struct FarmBuildingsPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::farm
