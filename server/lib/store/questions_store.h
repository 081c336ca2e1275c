// SQL for a person's interview questions: the questions they wrote themselves, and their edits
// and hidden marks on the built-in ones (whose texts live in the web interface), per account.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/db.h"

namespace quillet {

struct QuestionRow {
  std::string key;    // a built-in question's key, or "own-" + a server-made id
  std::string theme;  // the theme an own question belongs to ("" for an edit of a built-in one)
  std::string text;   // an own question's text, or a built-in one's edited text ("" for none)
  bool hidden = false;
};

// The account's questions, oldest first.
std::vector<QuestionRow> list_questions(Db& db, const std::string& owner);
std::optional<QuestionRow> find_question(Db& db, const std::string& owner, const std::string& key);
int count_questions(Db& db, const std::string& owner);
// Stores `row` under its key, replacing an earlier one (which keeps its place in the order).
void save_question(Db& db, const std::string& owner, const QuestionRow& row);
// Removes the row; false when there was none.
bool delete_question(Db& db, const std::string& owner, const std::string& key);

}  // namespace quillet
