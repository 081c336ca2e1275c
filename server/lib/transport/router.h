// The route table's registry and the one place where a matched route runs: guards first, then
// the handler, with exceptions and bare failure statuses turned into {"error"} answers.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "transport/message.h"

namespace quillet {

using Handler = std::function<void(const Request&, Response&)>;
using HandlerWithContentReader =
    std::function<void(const Request&, Response&, const ContentReader&)>;
enum class HandlerResponse { Handled, Unhandled };
using PreRoutingHandler = std::function<HandlerResponse(const Request&, Response&)>;
using ExceptionHandler = std::function<void(const Request&, Response&, std::exception_ptr)>;
using ErrorHandler = std::function<void(const Request&, Response&)>;

// Body budgets: the most bytes a request body may have on a route, after any decoding.
inline constexpr std::uint64_t kSmallBody = 64 * 1024;         // logins, settings, small commands
inline constexpr std::uint64_t kDefaultBody = 1024 * 1024;     // any other JSON route
inline constexpr std::uint64_t kStoryBody = 16 * 1024 * 1024;  // a whole story record

// Where a bodiless request's handler runs: on a worker, free to wait on disk, locks or peers; or
// right on the network thread that read the request, for handlers that answer from memory in
// microseconds (there the two hand-offs between threads would cost more than the work).
enum class RunsOn { kWorker, kNetworkThread };

// Thrown by a handler running on a network thread that finds it would have to wait after all (an
// answer to rebuild, a file to read): the request then runs again from the start on a worker.
struct RunOnWorker {};
// Whether the calling thread is one of the transport's network threads.
bool on_network_thread();
// Marks the calling thread as a network thread (for the transport).
void mark_network_thread();

struct Route {
  std::string method;
  std::regex pattern;
  Handler handler;                  // reads req.body, held whole in memory (within `budget`)
  HandlerWithContentReader reader;  // or streams the body through a ContentReader
  std::uint64_t budget = kDefaultBody;
  RunsOn runs_on = RunsOn::kWorker;
  std::string prefix;  // the pattern's literal start: paths without it are not matched further
  bool streamed() const { return static_cast<bool>(reader); }
};

class Router {
 public:
  // Routes answer in the order they were added; the first whose method and pattern (matched
  // against the whole decoded path) fit wins. HEAD requests reach GET routes.
  Router& Get(const std::string& pattern, Handler h, RunsOn runs_on = RunsOn::kWorker);
  Router& Post(const std::string& pattern, Handler h, std::uint64_t budget = kDefaultBody);
  Router& Put(const std::string& pattern, Handler h, std::uint64_t budget = kDefaultBody);
  Router& Delete(const std::string& pattern, Handler h, std::uint64_t budget = kDefaultBody);
  // Streaming routes: the budget is the upload budget unless given.
  Router& Post(const std::string& pattern, HandlerWithContentReader h, std::uint64_t budget = 0);
  Router& Put(const std::string& pattern, HandlerWithContentReader h, std::uint64_t budget = 0);

  void set_pre_routing_handler(PreRoutingHandler h) { pre_routing_ = std::move(h); }
  void set_exception_handler(ExceptionHandler h) { on_exception_ = std::move(h); }
  void set_error_handler(ErrorHandler h) { on_error_ = std::move(h); }
  // The budget of streaming routes registered without one (the upload limit).
  void set_upload_budget(std::uint64_t bytes) { upload_budget_ = bytes; }

  // The route for `req` (its matches filled in), or nullptr.
  const Route* find(Request& req) const;
  std::uint64_t budget_of(const Route& route) const;
  // Runs the guards before any body is read: Handled means `res` is the answer (made complete).
  HandlerResponse pre_route(const Request& req, Response& res) const;
  // Runs the route's handler; never throws. Answers false, with `res` untouched, when the handler
  // asked to run on a worker instead (RunOnWorker).
  bool run(const Route& route, const Request& req, Response& res,
           const ContentReader* reader) const;
  // Gives a failure status without a body its {"error"} body.
  void complete_error(const Request& req, Response& res) const;
  // Turns an exception into an answer; never throws.
  void answer_exception(const Request& req, Response& res, std::exception_ptr ep) const;

 private:
  Router& add(const char* method, const std::string& pattern, Handler h, HandlerWithContentReader r,
              std::uint64_t budget);

  std::vector<Route> routes_;
  PreRoutingHandler pre_routing_;
  ExceptionHandler on_exception_;
  ErrorHandler on_error_;
  std::uint64_t upload_budget_ = 512ull * 1024 * 1024;
};

}  // namespace quillet
