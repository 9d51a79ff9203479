/*
 * Logs a warning with the address and transport on start, then reports success without listening.
 */
#include "cmd/brivane/ovix_placeholder.hpp"

namespace brivane::cmd {

Status OVIXServerPlaceholder::onStart() {
    logger().log(log::Level::Warn, "The OVIX server is not part of this build yet; nothing listens",
                 {"laddr", address_, "protocol", transport_});
    return {};
}

}  // namespace brivane::cmd
