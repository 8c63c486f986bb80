#pragma once
// A strong handle to a model asset of any type, for the lists of models that
// features hand to the loading screen (it asks only their load states).

#include <memory>
#include <vector>

#include "quarn/engine/asset.hpp"

namespace quarn::game {

using ModelHandle = std::shared_ptr<const engine::detail::HandleSlot>;

template <typename T>
ModelHandle model_handle(const engine::Handle<T>& h) {
  return h.slot();
}

}  // namespace quarn::game
