// The server's error texts in Portuguese, English and Italian: one table, keyed by the English
// text that the code throws. Values inside a text (a field name, a limit) are kept as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet {

enum class Lang { kEn, kPt, kIt };

// One message: a key, and its text in each language. "{1}", "{2}"... stand for the values that
// the English text embeds, in the order they appear there.
struct Message {
  const char* key;
  const char* en;
  const char* pt;
  const char* it;
};

// Every message of the table.
const std::vector<Message>& message_table();

// The language an Accept-Language header asks for among pt, en and it: the highest q-value wins,
// the first named on a tie; English when it names none of them. Reads at most the first 64 items.
Lang language_of(std::string_view accept_language);

// `english` in `lang`: the table's text whose English form matches it, with the embedded values
// put back (each value itself translated when it is one of the table's texts). A text the table
// does not know is answered as it is.
std::string translate(Lang lang, std::string_view english);

// The table's key for `english`, or "" when no text of the table matches it.
std::string message_key(std::string_view english);

}  // namespace quillet
