#include "write_behind.h"

#include <algorithm>
#include <utility>

namespace quillet {

WriteBehind::WriteBehind(Sink sink, std::size_t block_size, std::size_t blocks)
    : sink_(std::move(sink)), blocks_(blocks == 0 ? 1 : blocks) {
  for (Block& block : blocks_) {
    block.data.resize(block_size == 0 ? 1 : block_size);
    free_.push_back(&block);
  }
  writer_ = std::thread([this] { write_loop(); });
}

WriteBehind::~WriteBehind() {
  if (writer_.joinable()) finish();
}

std::span<char> WriteBehind::space() {
  std::unique_lock lock(mutex_);
  if (current_ == nullptr) {
    changed_.wait(lock, [this] { return !free_.empty() || error_ != 0; });
    if (error_ != 0) return {};
    current_ = free_.front();
    free_.pop_front();
    current_->used = 0;
  }
  if (error_ != 0) return {};
  return std::span<char>(current_->data).subspan(current_->used);
}

void WriteBehind::fill(std::size_t size) {
  if (current_ == nullptr) return;
  current_->used += std::min(size, current_->data.size() - current_->used);
  if (current_->used == current_->data.size()) hand_over();
}

void WriteBehind::hand_over() {
  std::lock_guard lock(mutex_);
  if (current_->used > 0)
    pending_.push_back(current_);
  else
    free_.push_back(current_);
  current_ = nullptr;
  changed_.notify_all();
}

int WriteBehind::finish() {
  if (current_ != nullptr) hand_over();
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    changed_.notify_all();
  }
  if (writer_.joinable()) writer_.join();
  std::lock_guard lock(mutex_);
  return error_;
}

void WriteBehind::write_loop() {
  for (;;) {
    Block* block = nullptr;
    bool failed = false;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !pending_.empty() || closing_; });
      if (pending_.empty()) return;
      block = pending_.front();
      pending_.pop_front();
      failed = error_ != 0;
    }
    // After a failure the rest is dropped: the destination is abandoned anyway.
    int error = failed ? 0 : sink_(block->data.data(), block->used);
    std::lock_guard lock(mutex_);
    if (error != 0 && error_ == 0) error_ = error;
    free_.push_back(block);
    changed_.notify_all();
  }
}

}  // namespace quillet
