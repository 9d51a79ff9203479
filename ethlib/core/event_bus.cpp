/*
 * Ends every subscription on the bus by closing its four feeds.
 */
#include "ethlib/core/event_bus.hpp"

namespace ethlib::core {

void EventBus::close() {
    chainHead.close();
    newTxs.close();
    newLogs.close();
    removedLogs.close();
}

}  // namespace ethlib::core
