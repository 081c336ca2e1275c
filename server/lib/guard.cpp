/*
 * Always answers Unhandled, so httplib goes on to its normal routing.
 */
#include "guard.h"

namespace quillet {

httplib::Server::HandlerResponse check_host_and_origin(App&, const Request&, Response&) {
  return httplib::Server::HandlerResponse::Unhandled;
}

}  // namespace quillet
