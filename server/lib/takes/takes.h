// Takes in progress: a recording sent in numbered parts while it is made, appended durably,
// and finished into an ordinary upload (or kept after a crash, or discarded).
#pragma once

#include <chrono>

#include "handler.h"

namespace quillet {

// Largest part of a take accepted in one request.
inline constexpr std::size_t kMaxTakeChunkBytes = 4 * 1024 * 1024;
// Most unfinished takes one account may hold.
inline constexpr std::size_t kMaxOpenTakes = 20;

// Takes (and files) changed this recently may be in the hands of another instance that shares
// the media folder: recovery leaves them alone.
inline constexpr std::chrono::hours kSharedTakeQuiet{1};

// Cuts each take's file back to what was acknowledged, completes finishes that a kill
// interrupted, removes files no take owns and forgets week-old finished takes; takes and files
// changed within the last `quiet_for` are left as they are. Run at start, or by the leader.
void recover_takes(App& app, std::chrono::seconds quiet_for = std::chrono::seconds(0));

// The raw body of one part of a take or a restore upload; throws PayloadTooLarge beyond
// kMaxTakeChunkBytes and BadRequest when it is empty or incomplete.
std::string read_part_body(const Request& req, const ContentReader& reader);

void post_take(App& app, const Request& req, Response& res);
void get_takes(App& app, const Request& req, Response& res);
void post_take_chunk(App& app, const Request& req, Response& res, const ContentReader& body);
void post_take_finish(App& app, const Request& req, Response& res);
void delete_take_route(App& app, const Request& req, Response& res);

}  // namespace quillet
