// A stand-in of the Gemini service on loopback: records each generateContent request and answers
// like the real service, with a text part or with the service's error document.
#pragma once

#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace quillet::test {

class AiServiceStandin {
 public:
  struct Seen {
    std::string path;
    std::string api_key;  // the x-goog-api-key header
    nlohmann::json body;
  };

  AiServiceStandin() {
    server_.Post(R"(/v1beta/models/([^/:]+):generateContent)",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   std::lock_guard lock(mu_);
                   seen_.push_back({req.path + (req.params.empty() ? "" : "?query"),
                                    req.get_header_value("x-goog-api-key"),
                                    nlohmann::json::parse(req.body, nullptr, false)});
                   res.status = status_;
                   res.set_content(reply_, "application/json");
                 });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~AiServiceStandin() {
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Answers every request with one candidate whose single text part is `text`.
  void answer_text(const std::string& text) {
    nlohmann::json doc = {{"candidates",
                           {{{"content", {{"role", "model"}, {"parts", {{{"text", text}}}}}},
                             {"finishReason", "STOP"}}}}};
    answer(200, doc.dump());
  }
  // Answers every request with the service's error document.
  void answer_error(int status, const std::string& message, const std::string& code) {
    nlohmann::json doc = {{"error", {{"code", status}, {"message", message}, {"status", code}}}};
    answer(status, doc.dump());
  }

  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // The prompt text of request `i`.
  std::string prompt(size_t i) {
    auto s = seen();
    if (i >= s.size()) return "";
    return s[i].body.value("/contents/0/parts/0/text"_json_pointer, std::string());
  }

 private:
  void answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    reply_ = std::move(body);
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  int status_ = 200;
  std::string reply_ = "{}";
  std::vector<Seen> seen_;
};

}  // namespace quillet::test
