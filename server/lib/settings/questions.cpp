/*
 * Serves the interview questions of one account, stored as rows under two shapes of key: "own-"
 * ids made here, and library keys such as "childhood-01" whose rows hold an edit or a hidden mark.
 * A write merges the request's fields into a row with apply_fields, which also validates the
 * result, and then saves it. Counting and saving share one transaction, so that the account's
 * limit is judged together with the write. A restored backup passes the same validation, entry by
 * entry, before its transaction begins.
 */
#include "settings/questions.h"

#include <string_view>

#include "accounts/auth.h"
#include "store/questions_store.h"
#include "stories/field_text.h"
#include "support/support.h"

namespace quillet {
namespace {

// is_own_key compares the first 4 characters with this prefix, so a prefix of another length needs
// that number changed too.
constexpr std::string_view kOwnPrefix = "own-";
constexpr size_t kMaxThemeChars = 40;
constexpr size_t kMaxQuestionKeyChars = 80;

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_id_char(char c) {
  return is_lower(c) || is_digit(c) || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

// A theme id: lower-case letters, as the library names its themes.
bool is_theme(std::string_view s) {
  if (s.empty() || s.size() > kMaxThemeChars) return false;
  for (char c : s)
    if (!is_lower(c)) return false;
  return true;
}

// A built-in question's key: a theme id, "-" and one to three digits ("childhood-01").
bool is_builtin_key(std::string_view s) {
  // The last dash separates theme and number. A theme holds only a-z, so a key with a second dash,
  // such as "a-b-01", fails the theme check.
  const auto dash = s.rfind('-');
  if (dash == std::string_view::npos || !is_theme(s.substr(0, dash))) return false;
  const auto digits = s.substr(dash + 1);
  if (digits.empty() || digits.size() > 3) return false;
  for (char c : digits)
    if (!is_digit(c)) return false;
  return true;
}

// A key such as "own-12" fits this shape and the built-in one; callers let this function decide,
// so it counts as an own question. The bare prefix is refused.
bool is_own_key(std::string_view s) {
  if (s.size() <= kOwnPrefix.size() || s.size() > kMaxQuestionKeyChars || s.substr(0, 4) != kOwnPrefix)
    return false;
  for (char c : s.substr(kOwnPrefix.size()))
    if (!is_id_char(c)) return false;
  return true;
}

// One line of text: control characters dropped, tabs and line breaks made spaces, trimmed;
// refused over kMaxQuestionChars.
std::string question_text(const std::string& value, const std::string& field) {
  std::string text = without_control_chars(value);
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  const auto first = text.find_first_not_of(' ');
  text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
  // Measured after trimming, so 500 characters with spaces around them still pass.
  if (const size_t n = char_count(text); n > kMaxQuestionChars)
    throw BadRequest("The field \"" + field + "\" " + too_long_reason(kMaxQuestionChars, n));
  return text;
}

// The fallback is checked as well: a new question starts with an empty theme, so leaving the field
// out is refused, while an update keeps the stored theme.
std::string theme_field(const json& body, const std::string& fallback) {
  const std::string theme = string_field(body, "theme", fallback);
  if (!is_theme(theme))
    throw BadRequest("The field \"theme\" must name a theme of the question library.");
  return theme;
}

json to_json(const QuestionRow& row) {
  json out = {{"key", row.key}, {"text", row.text}, {"hidden", row.hidden}};
  if (!row.theme.empty()) out["theme"] = row.theme;
  return out;
}

// Applies the fields of `body` to `row` (absent fields keep their values) and checks the result.
void apply_fields(const json& body, QuestionRow& row, bool own) {
  if (!body.is_object()) throw BadRequest("A question must be a JSON object.");
  // A theme sent for a built-in key is ignored without an error.
  if (own) row.theme = theme_field(body, row.theme);
  row.text = question_text(string_field(body, "text", row.text), "text");
  row.hidden = bool_field(body, "hidden", row.hidden);
  // A built-in question may have empty text, since its row can exist just for the hidden mark.
  if (own && row.text.empty()) throw BadRequest("Write the question before saving it.");
}

// With `adding` 1 it asks before an insert: 999 stored rows pass, 1000 throw Conflict. With 0 it
// judges rows already written, so it must run inside their transaction.
void check_room(Db& db, const std::string& owner, int adding) {
  if (count_questions(db, owner) + adding > kMaxQuestionsPerAccount)
    throw Conflict("You can keep at most " + std::to_string(kMaxQuestionsPerAccount) +
                   " questions of your own. Delete some before adding more.");
}

std::string path_key(const Request& req) {
  const std::string key = req.matches[1];
  // A malformed key gets the same 404 as a well-formed one without a row.
  if (!is_builtin_key(key) && !is_own_key(key)) throw NotFound("This question does not exist.");
  return key;
}

}  // namespace

json questions_of(App& app, const std::string& owner) {
  json list = json::array();
  for (const auto& row : list_questions(app.store.db(), owner)) list.push_back(to_json(row));
  return {{"questions", std::move(list)}};
}

void get_questions(App& app, const Request& req, Response& res) {
  const User user = require_user(app, req);
  send_json(res, questions_of(app, user.name));
}

void post_question(App& app, const Request& req, Response& res) {
  const User user = require_user(app, req);
  QuestionRow row{std::string(kOwnPrefix) + random_id(), "", "", false};
  apply_fields(parse_json_object(req), row, true);
  Db& db = app.store.db();
  in_transaction(db, [&] {
    check_room(db, user.name, 1);
    save_question(db, user.name, row);
  });
  send_json(res, to_json(row), 201);
}

void put_question(App& app, const Request& req, Response& res) {
  const User user = require_user(app, req);
  const std::string key = path_key(req);
  const json body = parse_json_object(req);
  Db& db = app.store.db();
  const QuestionRow next = in_transaction(db, [&] {
    auto row = find_question(db, user.name, key);
    const bool own = is_own_key(key);
    // A built-in question has no row until its first change, so a missing one is created here, if
    // there is room; an own question must already exist.
    if (!row && own) throw NotFound("This question does not exist.");
    if (!row) check_room(db, user.name, 1);
    QuestionRow next = row.value_or(QuestionRow{key, "", "", false});
    apply_fields(body, next, own);
    save_question(db, user.name, next);
    return next;
  });
  send_json(res, to_json(next));
}

void delete_question_route(App& app, const Request& req, Response& res) {
  const User user = require_user(app, req);
  const std::string key = path_key(req);
  if (!delete_question(app.store.db(), user.name, key))
    throw NotFound("This question does not exist.");
  send_json(res, json::object());
}

void restore_questions(App& app, const std::string& owner, const json& backup) {
  // A backup that is not an object yields end() on both sides, and so fails the same test as a
  // missing list.
  const auto it = backup.is_object() ? backup.find("questions") : backup.end();
  if (it == backup.end() || !it->is_array() ||
      it->size() > static_cast<size_t>(kMaxQuestionsPerAccount))
    throw BadRequest("The questions of the backup are not a list of at most " +
                     std::to_string(kMaxQuestionsPerAccount) + " questions.");
  std::vector<QuestionRow> rows;
  for (const json& entry : *it) {
    if (!entry.is_object()) throw BadRequest("A question of the backup is not an object.");
    const std::string key = string_field(entry, "key");
    const bool own = is_own_key(key);
    if (!own && !is_builtin_key(key))
      throw BadRequest("A question of the backup has the key \"" + key.substr(0, kMaxQuestionKeyChars) +
                       "\", which no question has.");
    // Each entry starts from a blank row, so fields it leaves out take defaults and not the values
    // of a row stored under that key.
    QuestionRow row{key, "", "", false};
    apply_fields(entry, row, own);
    rows.push_back(std::move(row));
  }
  Db& db = app.store.db();
  in_transaction(db, [&] {
    for (const auto& row : rows) save_question(db, owner, row);
    // Counted after saving, because entries that replace rows add nothing: with 900 rows stored,
    // 200 entries of which 150 replace make 950, which fits, though 900 + 200 would not.
    check_room(db, owner, 0);
  });
}

}  // namespace quillet
