// Streaming SHA-256 on libcrypto (which uses the CPU's SHA instructions where present).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace quillet {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view data);
  // The digest as 64 lower-case hex digits; the object starts over afterwards.
  std::string hex();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// The digest of a whole file, or nothing when it cannot be read.
std::optional<std::string> file_sha256(const std::filesystem::path& file);

}  // namespace quillet
