#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace quillet {

// Hands what a reader receives to a writer thread in large blocks, so that the reading never
// waits for the disk while a block is free. A fixed set of blocks is made once; when all are
// waiting to be written, `space` waits for one. Used by one reading thread.
class WriteBehind {
 public:
  // Appends a block to the destination; 0 or an errno value.
  using Sink = std::function<int(const char* data, std::size_t size)>;

  WriteBehind(Sink sink, std::size_t block_size, std::size_t blocks);
  // Waits for the writer (what was not finished is still written or dropped after a failure).
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Room to read into, at the end of the current block; empty once the sink has failed.
  std::span<char> space();
  // Counts `size` bytes of `space()` as filled; a full block goes to the writer.
  void fill(std::size_t size);
  // Hands over what is left, waits until all is written; 0 or the sink's first errno value.
  int finish();

 private:
  struct Block {
    std::vector<char> data;
    std::size_t used = 0;
  };
  void hand_over();
  void write_loop();

  Sink sink_;
  std::vector<Block> blocks_;
  Block* current_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block*> free_;     // guarded by mutex_
  std::deque<Block*> pending_;  // guarded by mutex_
  bool closing_ = false;        // guarded by mutex_
  int error_ = 0;               // guarded by mutex_
  std::thread writer_;
};

}  // namespace quillet
