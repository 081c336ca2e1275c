/*
 * Reads JSON bodies, fields and cookies out of a request and writes JSON and error answers. Bad
 * JSON or a field of the wrong type leaves the readers as a BadRequest. A body is parsed twice:
 * JsonLimits walks it first, storing nothing but two counters, then json::parse builds the value.
 * Both send_error overloads end in send_json, the one with a request translating its message
 * first.
 */
#include "http/http.h"

#include "http/messages.h"

namespace quillet {
namespace {

// Checks nesting and size before the body is built into a value: a first pass without any
// callback into the value being built keeps the whole parse linear.
class JsonLimits : public nlohmann::json_sax<json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  // Keys are not counted as values, but containers are, through open(): {"a":[1,2]} counts 4
  // values (object, array, 1, 2) and reaches depth 2.
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    throw BadRequest("The request body is not valid JSON.");
  }

 private:
  bool value() {
    if (++values_ > kMaxJsonValues) throw BadRequest("The request body holds too many values.");
    return true;
  }
  bool open() {
    if (++depth_ > kMaxJsonDepth) throw BadRequest("The request body is nested too deeply.");
    return value();
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  size_t values_ = 0;
};

}  // namespace

json parse_json_body(const Request& req) {
  // A body of blanks alone counts as empty, so parse_json_object accepts it as an object without
  // fields.
  if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) return json::object();
  JsonLimits limits;
  // Must come before json::parse: exceeding a limit throws from inside this walk, before any value
  // is built.
  json::sax_parse(req.body, &limits);
  try {
    return json::parse(req.body);
  } catch (const json::exception&) {
    throw BadRequest("The request body is not valid JSON.");
  }
}

json parse_json_object(const Request& req) {
  json body = parse_json_body(req);
  if (!body.is_object()) throw BadRequest("The request body must be a JSON object.");
  return body;
}

void send_json(Response& res, const json& value, int status) {
  res.status = status;
  // With `replace`, invalid UTF-8 in a string becomes U+FFFD; the default handler would throw
  // while the answer is being written.
  res.set_content(value.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void send_error(Response& res, int status, const std::string& message) {
  send_json(res, json{{"error", message}}, status);
}

std::string error_text(const Request& req, const std::string& message) {
  return translate(language_of(req.get_header_value("Accept-Language")), message);
}

void send_error(Response& res, int status, const std::string& message, const Request& req) {
  send_error(res, status, error_text(req, message));
}

std::string cookie_value(const Request& req, const std::string& name) {
  const auto range = req.headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    const std::string& header = it->second;
    size_t pos = 0;
    while (pos < header.size()) {
      size_t end = header.find(';', pos);
      if (end == std::string::npos) end = header.size();
      std::string part = header.substr(pos, end - pos);
      const auto b = part.find_first_not_of(' ');
      if (b != std::string::npos) part = part.substr(b);
      // The "=" right after the name keeps "sid" from matching "sid2=x". In "a=1; sid=xy" the
      // second part loses its leading blank and gives "xy". The first match wins, and case counts.
      if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 &&
          part[name.size()] == '=')
        return part.substr(name.size() + 1);
      pos = end + 1;
    }
  }
  return "";
}

std::string string_field(const json& body, const char* name, const std::string& fallback) {
  const auto it = body.find(name);
  // An explicit null counts as absent and gives the fallback, not an error.
  if (it == body.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw BadRequest(std::string("The field \"") + name + "\" must be text.");
  return it->get<std::string>();
}

bool bool_field(const json& body, const char* name, bool fallback) {
  const auto it = body.find(name);
  if (it == body.end() || it->is_null()) return fallback;
  // Nothing is converted: 1 and "true" are refused like any other type.
  if (!it->is_boolean())
    throw BadRequest(std::string("The field \"") + name + "\" must be true or false.");
  return it->get<bool>();
}

}  // namespace quillet
