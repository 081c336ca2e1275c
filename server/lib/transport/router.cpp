/*
 * Keeps routes in order of registration, finds the one for a request and runs its handler so that
 * exceptions become answers. pre_route runs the guard and run the handler; both hand exceptions to
 * answer_exception and bare failure statuses to complete_error. find returns a pointer into
 * routes_, which adding another route may leave dangling, so registration has to be finished
 * before requests are matched.
 */
#include "transport/router.h"

namespace quillet {
namespace {

thread_local bool network_thread = false;

// The characters every match of `pattern` starts with: those before its first special one (or
// before the last literal one, which a following quantifier could make optional).
std::string literal_prefix(const std::string& pattern) {
  const auto special = pattern.find_first_of("\\^$.|?*+()[]{}");
  if (special == std::string::npos) return pattern;
  // `/items/(\d+)` has its first special character at index 7, so the prefix is `/items`. Index 0
  // is handled apart because 0 - 1 would wrap and return the whole pattern.
  return pattern.substr(0, special == 0 ? 0 : special - 1);
}

}  // namespace

bool on_network_thread() {
  return network_thread;
}

void mark_network_thread() {
  network_thread = true;
}

Router& Router::add(const char* method, const std::string& pattern, Handler h,
                    HandlerWithContentReader r, std::uint64_t budget) {
  routes_.push_back(Route{method, std::regex(pattern), std::move(h), std::move(r), budget,
                          RunsOn::kWorker, literal_prefix(pattern)});
  return *this;
}

Router& Router::Get(const std::string& pattern, Handler h, RunsOn runs_on) {
  add("GET", pattern, std::move(h), nullptr, 0);
  routes_.back().runs_on = runs_on;
  return *this;
}
Router& Router::Post(const std::string& pattern, Handler h, std::uint64_t budget) {
  return add("POST", pattern, std::move(h), nullptr, budget);
}
Router& Router::Put(const std::string& pattern, Handler h, std::uint64_t budget) {
  return add("PUT", pattern, std::move(h), nullptr, budget);
}
Router& Router::Delete(const std::string& pattern, Handler h, std::uint64_t budget) {
  return add("DELETE", pattern, std::move(h), nullptr, budget);
}
Router& Router::Post(const std::string& pattern, HandlerWithContentReader h, std::uint64_t budget) {
  return add("POST", pattern, nullptr, std::move(h), budget);
}
Router& Router::Put(const std::string& pattern, HandlerWithContentReader h, std::uint64_t budget) {
  return add("PUT", pattern, nullptr, std::move(h), budget);
}

const Route* Router::find(Request& req) const {
  const std::string& method = req.method == "HEAD" ? std::string("GET") : req.method;
  for (const Route& route : routes_) {
    if (route.method != method || req.path.compare(0, route.prefix.size(), route.prefix) != 0)
      continue;
    // req.matches holds iterators into req.path, so the path must stay alive and unchanged while a
    // handler reads the groups.
    if (std::regex_match(req.path, req.matches, route.pattern)) return &route;
  }
  return nullptr;
}

std::uint64_t Router::budget_of(const Route& route) const {
  // Worked out at each call, so set_upload_budget also reaches streaming routes registered
  // earlier. A buffered route with budget 0 keeps 0.
  return route.streamed() && route.budget == 0 ? upload_budget_ : route.budget;
}

HandlerResponse Router::pre_route(const Request& req, Response& res) const {
  if (!pre_routing_) return HandlerResponse::Unhandled;
  HandlerResponse outcome = HandlerResponse::Unhandled;
  try {
    outcome = pre_routing_(req, res);
  } catch (...) {
    // A guard that throws is reported as Handled, so its failure is not taken for leave to go on.
    answer_exception(req, res, std::current_exception());
    return HandlerResponse::Handled;
  }
  if (outcome == HandlerResponse::Handled) complete_error(req, res);
  return outcome;
}

bool Router::run(const Route& route, const Request& req, Response& res,
                 const ContentReader* reader) const {
  try {
    if (route.streamed())
      route.reader(req, res, *reader);
    else
      route.handler(req, res);
  } catch (const RunOnWorker&) {
    if (on_network_thread()) {
      // Drops whatever the handler had written, so the second run starts from an empty answer.
      // Effects outside res are not undone, so a handler should throw RunOnWorker before it causes
      // any.
      res = Response{};
      return false;
    }
    answer_exception(req, res, std::current_exception());
  } catch (...) {
    answer_exception(req, res, std::current_exception());
  }
  complete_error(req, res);
  return true;
}

void Router::complete_error(const Request& req, Response& res) const {
  if (res.status < 400 || !res.body.empty() || res.shared_body || res.provider ||
      res.chunked_provider || res.writer)
    return;
  try {
    if (on_error_) on_error_(req, res);
  } catch (...) {
  }
}

void Router::answer_exception(const Request& req, Response& res, std::exception_ptr ep) const {
  // The half-built answer is dropped first, so an exception handler starts from status 200 and has
  // to set its own. The 500 below is reached when there is no such handler or it throws.
  res = Response{};
  try {
    if (on_exception_) {
      on_exception_(req, res, ep);
      return;
    }
  } catch (...) {
  }
  res.status = 500;
}

}  // namespace quillet
