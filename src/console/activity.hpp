#pragma once
// The activity screen of one instance: what the central server did with it
// in this process, from the agent's record of its calls (agent/activity).
// The query texts it shows are for the console's administrators only, as is
// every page of the console; they are never written to the log.
#include <string>

#include "config/storage.hpp"
#include "ui/action/context.hpp"
#include "ui/action/registry.hpp"
#include "ui/element/attr.hpp"

namespace varlo::console {

// The action: reads the posted instance record (its party id) and returns
// the screen.
std::string Activity(ui::Context& ctx);
std::string ActivityView(ui::Context& ctx, const config::TInstance& instance);
// The dashboard row's "Activity" button, rendering into `target`.
std::string ActivityButton(ui::Context& ctx, const ui::Attr& target, const config::TInstance& instance);

namespace actions {
const ui::Handler& Activity();
}

}  // namespace varlo::console
