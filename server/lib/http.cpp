/*
 * Reads JSON bodies, typed fields and cookies from requests, and writes JSON answers. Bad input is
 * reported by throwing BadRequest, so handlers get either a usable value or no return at all. The
 * field readers expect the object that parse_json_object guarantees, and they treat null like a
 * missing field.
 */
#include "http.h"

namespace quillet {

json parse_json_body(const httplib::Request& req) {
  // A body of nothing but whitespace counts as {}, so a request without fields needs no body.
  if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) return json::object();
  try {
    // The depth is checked during parsing, so nesting past the limit stops the work at once
    // instead of after the whole value is built.
    return json::parse(req.body, [](int depth, json::parse_event_t, json&) {
      if (depth > kMaxJsonDepth) throw BadRequest("The request body is nested too deeply.");
      return true;
    });
  } catch (const json::exception&) {
    throw BadRequest("The request body is not valid JSON.");
  }
}

json parse_json_object(const httplib::Request& req) {
  json body = parse_json_body(req);
  if (!body.is_object()) throw BadRequest("The request body must be a JSON object.");
  return body;
}

void send_json(httplib::Response& res, const json& value, int status) {
  res.status = status;
  // Invalid UTF-8 is replaced with U+FFFD; by default dump would throw on it.
  res.set_content(value.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, json{{"error", message}}, status);
}

std::string cookie_value(const httplib::Request& req, const std::string& name) {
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
      // The "=" must follow the name directly, so looking for "sid" passes over "sid2=x". The
      // first match wins.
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
  if (it == body.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw BadRequest(std::string("The field \"") + name + "\" must be text.");
  return it->get<std::string>();
}

bool bool_field(const json& body, const char* name, bool fallback) {
  const auto it = body.find(name);
  if (it == body.end() || it->is_null()) return fallback;
  if (!it->is_boolean())
    throw BadRequest(std::string("The field \"") + name + "\" must be true or false.");
  return it->get<bool>();
}

}  // namespace quillet
