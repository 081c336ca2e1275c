/*
 * Computes SHA-256 digests in pieces over an OpenSSL context owned by the object. The constructor
 * starts a digest, update feeds it, and hex finishes it and starts the next; file_sha256 runs a
 * whole file through that cycle.
 */
#include "support/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <stdexcept>

namespace quillet {

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view data) {
  if (!data.empty()) EVP_DigestUpdate(ctx_.get(), data.data(), data.size());
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest, &length);
  EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, so the byte 0xAF becomes "af".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::optional<std::string> file_sha256(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Sha256 sha;
  std::string buf(1024 * 1024, '\0');
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) sha.update({buf.data(), static_cast<size_t>(n)});
  ::close(fd);
  // The loop ends on 0 at the end of the file or on a negative read error; a digest of only part
  // of the file must not be returned.
  if (n < 0) return std::nullopt;
  return sha.hex();
}

}  // namespace quillet
