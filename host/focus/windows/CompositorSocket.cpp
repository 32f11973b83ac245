#include "CompositorSocket.hpp"

namespace host {

namespace compositor_socket {

FocusStep failed(const std::string& what, const std::string& why, const sys::Deadline& deadline)
{
    return {false, what + why, deadline.over()};
}

WindowStepStatus answers(std::string_view name, const std::string& socket, const VersionRequest& request,
                         const sys::Deadline& deadline)
{
    WindowStepStatus status;
    std::string why;
    std::optional<sys::SocketExchange> exchange = sys::SocketExchange::open(socket, deadline, why);
    if (!exchange) {
        status.detail = "cannot reach " + socket + " (" + why + ")";
        return status;
    }
    if (!request(*exchange, deadline, why)) {
        status.detail = "no answer from " + socket + " (" + (why.empty() ? exchange->why() : why) + ")";
        return status;
    }
    status.usable = true;
    status.detail = std::string(name) + " answers on " + socket;
    return status;
}

} // namespace compositor_socket

} // namespace host
