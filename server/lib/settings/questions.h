// A person's interview questions (per account): the ones they add, and their edits and hidden
// marks on the built-in library that the web interface carries. GET/POST /api/account/questions,
// PUT/DELETE /api/account/questions/{key}.
#pragma once

#include "handler.h"

namespace quillet {

// The most rows (own questions, edits and hidden marks together) one account keeps.
inline constexpr int kMaxQuestionsPerAccount = 1000;
// Longest question text, in characters.
inline constexpr size_t kMaxQuestionChars = 500;

void get_questions(App& app, const Request& req, Response& res);
void post_question(App& app, const Request& req, Response& res);
void put_question(App& app, const Request& req, Response& res);
void delete_question_route(App& app, const Request& req, Response& res);

// The account's questions as the API answers them ({"questions": [...]}), for a backup.
json questions_of(App& app, const std::string& owner);
// Stores the questions of a backup (the shape questions_of() makes) for `owner`, each checked as
// the API checks it; existing rows under the same keys are replaced. Throws BadRequest naming the
// first bad entry, before anything is stored.
void restore_questions(App& app, const std::string& owner, const json& backup);

}  // namespace quillet
