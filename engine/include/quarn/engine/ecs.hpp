#pragma once
// Everything a plugin needs to register and write systems.

#include "quarn/engine/app.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/schedule.hpp"
#include "quarn/engine/state.hpp"
#include "quarn/engine/system.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/world.hpp"
