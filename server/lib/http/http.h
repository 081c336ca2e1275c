// HTTP helpers shared by every resource: typed errors that become {"error"} answers in one place,
// JSON bodies, cookies.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "transport/message.h"

namespace quillet {

using json = nlohmann::json;

// A failure with the HTTP status it answers with; the message is shown to the user as it is.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& message, int retry_after = 0)
      : std::runtime_error(message), status_(status), retry_after_(retry_after) {}
  int status() const { return status_; }
  // Seconds after which the client may try again (answered as Retry-After), or 0.
  int retry_after() const { return retry_after_; }

 private:
  int status_;
  int retry_after_;
};

struct BadRequest : HttpError { explicit BadRequest(const std::string& m) : HttpError(400, m) {} };
struct Unauthorized : HttpError { explicit Unauthorized(const std::string& m) : HttpError(401, m) {} };
struct Forbidden : HttpError { explicit Forbidden(const std::string& m) : HttpError(403, m) {} };
struct NotFound : HttpError { explicit NotFound(const std::string& m) : HttpError(404, m) {} };
struct Conflict : HttpError { explicit Conflict(const std::string& m) : HttpError(409, m) {} };
struct PayloadTooLarge : HttpError { explicit PayloadTooLarge(const std::string& m) : HttpError(413, m) {} };
struct UnsupportedMedia : HttpError { explicit UnsupportedMedia(const std::string& m) : HttpError(415, m) {} };
struct TooManyRequests : HttpError {
  explicit TooManyRequests(const std::string& m, int retry_after = 0) : HttpError(429, m, retry_after) {}
};
struct BadGateway : HttpError { explicit BadGateway(const std::string& m) : HttpError(502, m) {} };
struct Unavailable : HttpError { explicit Unavailable(const std::string& m) : HttpError(503, m) {} };

// Deepest nesting a request body may have, and the most values (of any kind) it may hold.
inline constexpr int kMaxJsonDepth = 64;
inline constexpr size_t kMaxJsonValues = 200000;

// Parses the request body as a JSON value, in time linear in its size. An empty body is an
// empty object. Throws BadRequest for malformed JSON, or JSON nested deeper than kMaxJsonDepth or
// holding more than kMaxJsonValues values.
json parse_json_body(const Request& req);

// Parses the body and requires a JSON object; throws BadRequest otherwise.
json parse_json_object(const Request& req);

// Answers `value` as JSON with `status`.
void send_json(Response& res, const json& value, int status = 200);

// Answers {"error": message} with `status`.
void send_error(Response& res, int status, const std::string& message);

// `message` (an English text of the message table) in the language the request's
// Accept-Language asks for.
std::string error_text(const Request& req, const std::string& message);

// Answers {"error": message} with `status`, in the language the request asks for.
void send_error(Response& res, int status, const std::string& message, const Request& req);

// The value of cookie `name` in the request, or "" when absent.
std::string cookie_value(const Request& req, const std::string& name);

// Typed field readers for validated bodies: absent -> fallback; wrong type -> BadRequest naming it.
std::string string_field(const json& body, const char* name, const std::string& fallback = "");
bool bool_field(const json& body, const char* name, bool fallback);

}  // namespace quillet
