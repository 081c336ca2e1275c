#include "transport/body_pipe.h"

#include <vector>

namespace quillet::transport {
namespace {

// Room for a high-water mark of data plus the one read that crosses it.
constexpr size_t kCapacity = BodyPipe::kHighWater + 256 * 1024;
constexpr size_t kPoolSize = 8;  // four bodies streaming at once reuse their buffers

std::mutex pool_lock;
std::vector<std::string> pool;

std::string pooled_buffer() {
  {
    std::lock_guard<std::mutex> guard(pool_lock);
    if (!pool.empty()) {
      std::string buffer = std::move(pool.back());
      pool.pop_back();
      return buffer;
    }
  }
  std::string buffer;
  buffer.reserve(kCapacity);
  return buffer;
}

void recycle(std::string& buffer) {
  if (buffer.capacity() < kCapacity || buffer.capacity() > 2 * kCapacity) return;
  buffer.clear();
  std::lock_guard<std::mutex> guard(pool_lock);
  if (pool.size() < kPoolSize) pool.push_back(std::move(buffer));
}

}  // namespace

BodyPipe::BodyPipe() : data(pooled_buffer()), taken(pooled_buffer()) {}

BodyPipe::~BodyPipe() {
  recycle(data);
  recycle(taken);
}

}  // namespace quillet::transport
