#pragma once
// The game flow: the application states with their screens, the running
// game's resources (Session, UiModal, ViewReport), the network pump, the
// start-up auto-start and the periodic report of the camera's view to the
// server. Added by the entry point after the network plugin.

#include <optional>

#include <glm/vec3.hpp>

#include "shared/app_state.hpp"
#include "shared/session.hpp"
#include "shared/ui_modal.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::game {

// The view last reported to the server.
struct ViewReport {
  struct View {
    glm::vec3 dir{0.0f};
    float altitude = 0.0f;
  };
  std::optional<View> last;
};

struct GamePlugin {
  void build(engine::App& app) const;
};

// Whether a view differs enough from the last one reported to be sent.
bool view_report_due(const std::optional<ViewReport::View>& last, const ViewReport::View& now);


}  // namespace quarn::game
