/*
 * Turns a prompt into one blocking HTTP request to the AI service and its reply into plain text. A
 * caller first gets the address, model and key from ai_service and hands them to generate_text,
 * which turns transport errors, refusals and empty answers into the HTTP errors a page is shown.
 * Callers that expect bare text can pass the result through strip_code_fence. Nothing is kept
 * between calls, so a key changed in the settings counts from the next ai_service call.
 */
#include "jobs/gemini.h"

#include <nlohmann/json.hpp>

#include "support/curl_client.h"
#include "http/http.h"
#include "settings/settings.h"

namespace quillet {
namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kTotalTimeout = std::chrono::seconds(120);

std::string trim_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The service's own explanation in an error answer, or the HTTP status.
std::string service_message(const HttpReply& reply) {
  // With false as the last argument a malformed body, such as a proxy's HTML page, gives a
  // discarded value instead of an exception; is_object is then false and the status is used.
  auto doc = json::parse(reply.body, nullptr, false);
  if (doc.is_object() && doc.contains("error") && doc["error"].is_object()) {
    const auto& e = doc["error"];
    if (e.contains("message") && e["message"].is_string()) return e["message"].get<std::string>();
  }
  return "HTTP status " + std::to_string(reply.status);
}

std::string answer_text(const HttpReply& reply) {
  auto doc = json::parse(reply.body, nullptr, false);
  if (!doc.is_object()) throw BadGateway("The AI service answered with something unreadable.");
  // value returns a copy, which the const reference keeps alive while candidates[0] is read below.
  const auto& candidates = doc.value("candidates", json::array());
  // A blocked prompt comes back without candidates, with the reason under promptFeedback.
  if (!candidates.is_array() || candidates.empty() || !candidates[0].is_object()) {
    std::string reason = doc.value("/promptFeedback/blockReason"_json_pointer, std::string());
    throw BadGateway(reason.empty() ? "The AI service gave no answer."
                                    : "The AI service declined the text (" + reason + ").");
  }
  // Parts are joined without a separator: "Hel" and "lo" give "Hello".
  std::string text;
  const auto& parts = candidates[0].value("/content/parts"_json_pointer, json::array());
  for (const auto& part : parts) {
    if (part.is_object() && part.contains("text") && part["text"].is_string()) {
      text += part["text"].get<std::string>();
    }
  }
  if (text.empty()) {
    std::string reason = candidates[0].value("finishReason", std::string());
    throw BadGateway("The AI service gave no text" + (reason.empty() ? "" : " (" + reason + ")") +
                     ".");
  }
  return text;
}

}  // namespace

AiService ai_service(App& app) {
  json settings = load_settings(app);
  // An empty stored key counts as absent and falls back to the configured one.
  std::string key = settings.value("geminiApiKey", std::string());
  if (key.empty()) key = app.config.gemini_api_key;
  if (key.empty()) {
    throw BadRequest(
        "No AI key is set up. Add your Gemini API key in Settings to use AI revision.");
  }
  return {trim_slash(app.config.gemini_url), app.config.gemini_model, key};
}

std::string generate_text(const AiService& ai, const std::string& prompt, bool json_answer) {
  json body = {{"contents",
                json::array({{{"role", "user"}, {"parts", json::array({{{"text", prompt}}})}}})}};
  if (json_answer) body["generationConfig"] = {{"responseMimeType", "application/json"}};
  std::string url = ai.base_url + "/v1beta/models/" + ai.model + ":generateContent";
  HttpReply reply;
  try {
    CurlClient client(kConnectTimeout, kTotalTimeout);
    // The replace handler swaps invalid UTF-8 in the prompt for a replacement character; by
    // default dump would throw.
    reply = client.request("POST", url,
                           {"Content-Type: application/json", "x-goog-api-key: " + ai.api_key},
                           body.dump(-1, ' ', false, json::error_handler_t::replace));
  } catch (const CurlError& e) {
    throw Unavailable("The AI service could not be reached (" + std::string(e.what()) +
                      "). Check the internet connection and try again.");
  }
  if (reply.status == 401 || reply.status == 403) {
    throw BadGateway("The AI service refused the API key: " + service_message(reply) +
                     " Check the key in Settings.");
  }
  if (reply.status == 429) {
    throw TooManyRequests("The AI service is busy or its quota is used up: " +
                          service_message(reply));
  }
  if (reply.status < 200 || reply.status >= 300) {
    throw BadGateway("The AI service failed: " + service_message(reply));
  }
  return answer_text(reply);
}

// For "```html\n<p>Hi</p>\n```" body is 7 and end is 18, so "<p>Hi</p>\n" is returned.
std::string strip_code_fence(std::string text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos || text.compare(start, 3, "```") != 0) return text;
  size_t body = text.find('\n', start);
  size_t end = text.rfind("```");
  // Without a closing fence rfind finds the opening one, which lies before the newline, and the
  // text is returned as it came.
  if (body == std::string::npos || end <= body) return text;
  return text.substr(body + 1, end - body - 1);
}

}  // namespace quillet
