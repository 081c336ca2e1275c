#include "backups/library.h"

#include "accounts/auth.h"

namespace quillet {

LibraryScope library_scope(App& app, const Request& req) {
  const User user = require_user(app, req);
  return LibraryScope{user.name, app.config.single_user, user.admin};
}

Sha256::Sha256() { crypto_hash_sha256_init(&state_); }

void Sha256::update(std::string_view data) {
  crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(data.data()),
                            data.size());
}

std::string Sha256::hex() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state_, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace quillet
