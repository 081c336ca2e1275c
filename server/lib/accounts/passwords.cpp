/*
 * Hashes and verifies passwords with libsodium, letting at most four such operations run at once.
 * Each holds a HashSlot while it works, so their hashing memory stays within 4 * 64 = 256 MiB and
 * further callers block until a slot is free.
 */
#include "accounts/passwords.h"

#include <sodium.h>

#include <mutex>
#include <semaphore>
#include <stdexcept>

namespace quillet {
namespace {

// Each hash takes crypto_pwhash_MEMLIMIT_INTERACTIVE (64 MiB) while it runs.
std::counting_semaphore<> g_hash_slots(4);

class HashSlot {
 public:
  HashSlot() { g_hash_slots.acquire(); }
  ~HashSlot() { g_hash_slots.release(); }
  // A copy would release the same slot twice and so raise the limit.
  HashSlot(const HashSlot&) = delete;
  HashSlot& operator=(const HashSlot&) = delete;
};

}  // namespace

std::string hash_password(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  HashSlot slot;
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  // The text includes the salt and cost settings, so verify_password needs nothing else stored.
  return out;
}

bool verify_password(const std::string& hash, const std::string& password) {
  HashSlot slot;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void verify_nothing(const std::string& password) {
  // Made once, on the first call. Its slot is released before verify_password takes one, so a
  // thread never holds two.
  static const std::string dummy = hash_password("not a password of anyone");
  verify_password(dummy, password);
}

}  // namespace quillet
