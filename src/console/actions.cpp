/*
 * Defines one accessor per console action, each returning a function-local static Handler that
 * binds the name "console/agent.<action>" to the console function of the same name. The handler is
 * built on the first call and the same object is returned afterwards.
 */
#include "console/console.hpp"

namespace varlo::console::actions {

// #name makes the route's string from the macro argument, so the name and the bound function
// always match.
#define VARLO_CONSOLE_ACTION(name)                                      \
  const ui::Handler& name() {                                           \
    static const ui::Handler handler{"console/agent." #name, console::name}; \
    return handler;                                                     \
  }

VARLO_CONSOLE_ACTION(Home)
VARLO_CONSOLE_ACTION(InstanceEnable)
VARLO_CONSOLE_ACTION(InstanceDisable)
VARLO_CONSOLE_ACTION(ServiceInstallStart)
VARLO_CONSOLE_ACTION(ServiceStart)
VARLO_CONSOLE_ACTION(ServiceRestart)
VARLO_CONSOLE_ACTION(ServiceStopUninstall)
VARLO_CONSOLE_ACTION(InstanceNew)
VARLO_CONSOLE_ACTION(InstanceEdit)
VARLO_CONSOLE_ACTION(InstanceSave)
VARLO_CONSOLE_ACTION(Companies)
VARLO_CONSOLE_ACTION(GenerateUID)
VARLO_CONSOLE_ACTION(Logs)
VARLO_CONSOLE_ACTION(LogsClear)

#undef VARLO_CONSOLE_ACTION

}  // namespace varlo::console::actions
