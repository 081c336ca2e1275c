/*
 * Reads and writes story rows through prepared statements, and builds the list answers as JSON
 * text straight from the columns. Whole rows go through load_story, insert_story and update_story,
 * with the document carried as opaque text. The two summary functions choose the SQL and the
 * matching field names; rows_as_json then writes each row through append_field and
 * append_json_string, with no JSON object in between. The media functions keep the names a story
 * refers to and mark them as used when the set changes.
 */
#include "store/stories_store.h"

#include <memory>
#include <string_view>

#include "store/media_store.h"
#include "support/support.h"

namespace quillet {
namespace {

// The order is a contract: read_row picks columns by position and insert_story binds its twelve
// values in the same sequence. A new column must be added in all three places, and in
// update_story's own list if edits may change it.
constexpr const char* kColumns =
    "id, owner_name, status, story_name, user_name, place, category, start_date, published_at, "
    "updated_at, created_at, doc";

// Appends `text` as a JSON string literal, copying runs that need no escape in one go.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The unsigned cast matters where char is signed: bytes of a multi-byte UTF-8 character would
    // turn negative and count as control characters. As it is, they pass through unescaped.
    const auto u = static_cast<unsigned char>(text[i]);
    if (u >= 0x20 && u != '"' && u != '\\') continue;
    // Flushes the unescaped run before this byte; the next run starts after it, since the switch
    // writes the byte's escaped form.
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (u) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[u >> 4]);
        out.push_back(kHex[u & 15]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

// Appends `"name":"value"` (or null for a NULL column), with a leading comma unless first.
void append_field(std::string& out, const char* name, const Stmt& st, int column, bool first) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out += name;
  out += "\":";
  if (st.is_null(column))
    out += "null";
  else
    append_json_string(out, st.view(column));
}

// Runs `sql` and writes one JSON object per row, naming column i `names[i]`; a trailing name
// "isOwner" takes the last column as a boolean.
std::string rows_as_json(Db& db, const char* sql, const std::vector<const char*>& names,
                         const std::string* bind_text, size_t size_hint) {
  Stmt st(db, sql);
  if (bind_text) st.bind(1, *bind_text);
  std::string out;
  // Leaves an eighth of growth over the earlier answer plus a little for small ones: a hint of
  // 8000 reserves 9064 bytes. A wrong hint costs only memory or regrowth.
  out.reserve(size_hint + size_hint / 8 + 64);
  out.push_back('[');
  while (st.step()) {
    // A length of 1 means only the opening bracket has been written, so this is the first row and
    // takes no comma before it.
    out += out.size() == 1 ? "{" : ",{";
    for (size_t i = 0; i < names.size(); ++i) {
      const int column = static_cast<int>(i);
      if (std::string_view(names[i]) == "isOwner") {
        // The comma is part of the text, so this name cannot come first in `names`.
        out += st.int64(column) ? ",\"isOwner\":true" : ",\"isOwner\":false";
      } else {
        append_field(out, names[i], st, column, i == 0);
      }
    }
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

StoryRow read_row(const Stmt& st) {
  return StoryRow{st.text(0),          st.text(1), st.text(2),  st.text(3),
                  st.text(4),          st.text(5), st.text(6),  st.text(7),
                  st.nullable_text(8), st.text(9), st.text(10), st.text(11)};
}

}  // namespace

std::optional<StoryRow> load_story(Db& db, const std::string& id) {
  // Built on the first call and shared by later ones; it depends on nothing but constants.
  static const std::string sql = std::string("SELECT ") + kColumns + " FROM stories WHERE id = ?";
  Stmt st(db, sql);
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return read_row(st);
}

void insert_story(Db& db, const StoryRow& row) {
  Stmt(db, std::string("INSERT INTO stories (") + kColumns +
               ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(1, row.id)
      .bind(2, row.owner_name)
      .bind(3, row.status)
      .bind(4, row.story_name)
      .bind(5, row.user_name)
      .bind(6, row.place)
      .bind(7, row.category)
      .bind(8, row.start_date)
      .bind(9, row.published_at)
      .bind(10, row.updated_at)
      .bind(11, row.created_at)
      .bind(12, row.doc)
      .run();
}

void update_story(Db& db, const StoryRow& row) {
  Stmt(db,
       "UPDATE stories SET status = ?, story_name = ?, user_name = ?, place = ?, category = ?, "
       "start_date = ?, published_at = ?, updated_at = ?, doc = ? WHERE id = ?")
      .bind(1, row.status)
      .bind(2, row.story_name)
      .bind(3, row.user_name)
      .bind(4, row.place)
      .bind(5, row.category)
      .bind(6, row.start_date)
      .bind(7, row.published_at)
      .bind(8, row.updated_at)
      .bind(9, row.doc)
      .bind(10, row.id)
      .run();
}

void delete_story(Db& db, const std::string& id) {
  Stmt(db, "DELETE FROM stories WHERE id = ?").bind(1, id).run();
}

// The old names have to be read and touched before the DELETE, because afterwards nothing here
// tells which ones the story dropped. Old and new names get the same time stamp, so a name in both
// sets is simply touched twice.
void set_story_media(Db& db, const std::string& id, const std::vector<std::string>& names) {
  const std::string now = now_iso();
  touch_media(db, story_media(db, id), now);  // the ones it drops were used until now
  touch_media(db, names, now);
  Stmt(db, "DELETE FROM story_media WHERE story_id = ?").bind(1, id).run();
  // The conflict clause lets `names` hold duplicates: the second insert of a name does nothing.
  Stmt add(db, "INSERT INTO story_media (story_id, name) VALUES (?, ?) ON CONFLICT DO NOTHING");
  for (const auto& name : names) {
    add.reset();
    add.bind(1, id).bind(2, name).run();
  }
}

std::vector<std::string> story_media(Db& db, const std::string& id) {
  Stmt st(db, "SELECT name FROM story_media WHERE story_id = ?");
  st.bind(1, id);
  std::vector<std::string> names;
  while (st.step()) names.push_back(st.text(0));
  return names;
}

std::string public_summaries_json(Db& db, size_t size_hint) {
  return rows_as_json(
      db,
      "SELECT id, story_name, user_name, place, category, start_date, published_at "
      "FROM stories WHERE status = 'published'",
      {"id", "storyName", "userName", "place", "category", "startDate", "publishedAt"}, nullptr,
      size_hint);
}

std::string admin_summaries_json(Db& db, const std::string& viewer, bool owns_all,
                                 size_t size_hint) {
  // Only the second query has a ?1, so the viewer is bound only for that one. Both return ten
  // columns in the order of the names below, the last being the owner flag: a constant 1 or the
  // comparison's result.
  const char* sql = owns_all
                        ? "SELECT id, status, story_name, owner_name, user_name, place, category, "
                          "updated_at, published_at, 1 FROM stories"
                        : "SELECT id, status, story_name, owner_name, user_name, place, category, "
                          "updated_at, published_at, lower(owner_name) = lower(?1) FROM stories";
  return rows_as_json(db, sql,
                      {"id", "status", "storyName", "ownerName", "userName", "place", "category",
                       "updatedAt", "publishedAt", "isOwner"},
                      owns_all ? nullptr : &viewer, size_hint);
}

std::vector<std::string> story_categories(Db& db) {
  Stmt st(db, "SELECT DISTINCT category FROM stories WHERE category <> '' ORDER BY category");
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

}  // namespace quillet
