// Password hashing with argon2id (libsodium's interactive limits). At most a few hashes run at
// once, so a burst of logins cannot exhaust memory.
#pragma once

#include <string>

namespace quillet {

// The argon2id hash string of `password`; throws std::runtime_error when memory runs out.
std::string hash_password(const std::string& password);
// Whether `password` matches `hash`.
bool verify_password(const std::string& hash, const std::string& password);
// Spends the time of one verification without a stored hash, so an unknown user name answers
// as slowly as a wrong password.
void verify_nothing(const std::string& password);

}  // namespace quillet
