// The error texts' table: complete in three languages, the language a request asks for, and
// every text the code throws found in the table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "http/messages.h"

namespace quillet {
namespace {

// Collects the distinct numbered slots of a text. Being a set, it ignores order and repeats: "{1}
// of {2}" and "{2}: {1}" both give {1} and {2}, so a translation may move its values around but
// not drop or invent one.
std::set<std::string> placeholders(const std::string& text) {
  std::set<std::string> out;
  static const std::regex slot(R"(\{[0-9]+\})");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), slot); it != std::sregex_iterator();
       ++it)
    out.insert(it->str());
  return out;
}

TEST(Messages, EveryKeyHasThreeTextsWithTheSameValues) {
  // Both sets exist to find duplicates: insert() answers false in its second member when the value
  // is already there.
  std::set<std::string> keys, english;
  for (const auto& m : message_table()) {
    SCOPED_TRACE(m.key);
    EXPECT_TRUE(keys.insert(m.key).second) << "key used twice";
    // translate() is handed the English text and no key, so two entries with the same English
    // could not be told apart.
    EXPECT_TRUE(english.insert(m.en).second) << "English text used twice";
    for (const char* text : {m.en, m.pt, m.it}) EXPECT_NE(std::string(text), "");
    // A translation equal to the English is taken for one that was never made, so an entry whose
    // wording is the same in two languages fails here.
    EXPECT_NE(std::string(m.pt), m.en);
    EXPECT_NE(std::string(m.it), m.en);
    EXPECT_EQ(placeholders(m.pt), placeholders(m.en));
    EXPECT_EQ(placeholders(m.it), placeholders(m.en));
  }
}

TEST(Messages, AcceptLanguageChoosesAmongTheThree) {
  struct Case {
    // A std::string rather than a char pointer, because one header below holds a zero byte that
    // would otherwise cut it short and turn it into a plain "it".
    std::string header;
    Lang lang;
  };
  // The highest usable q-value among the three languages wins, and a missing one counts as 1. In
  // "de,it;q=0.5" German ranks first but is not offered, so Italian is chosen. English is the
  // answer when nothing usable is left.
  const Case cases[] = {
      {"", Lang::kEn},
      {"pt", Lang::kPt},
      {"it-IT,it;q=0.9,en;q=0.8", Lang::kIt},
      {"pt-BR", Lang::kPt},
      {"PT-br", Lang::kPt},
      {"de-DE,fr;q=0.9", Lang::kEn},
      {"de,it;q=0.5", Lang::kIt},
      {"en;q=0.2, pt;q=0.9", Lang::kPt},
      {"it;q=0.8,pt;q=0.8", Lang::kIt},  // a tie: the first named
      {"pt;q=0", Lang::kEn},             // refused outright
      {"*", Lang::kEn},
      {"  it  ;  q=0.7 ,de", Lang::kIt},
      {"pt;q=abc,it;q=0.1", Lang::kIt},  // a broken q-value does not count
      {"pt;q=2,it;q=0.1", Lang::kIt},
      {"pt;q=-1", Lang::kEn},
      {"pt;q=1e400", Lang::kEn},
      {"ptx,itx,p", Lang::kEn},
      {std::string(",", 100000) + "pt", Lang::kEn},  // past the items read
      {std::string(100000, ' ') + "pt", Lang::kPt},
      {"pt\xff\xfe", Lang::kEn},
      {std::string("it\0", 3), Lang::kEn},
      {";;;,,,;q=1", Lang::kEn},
  };
  for (const auto& c : cases) {
    // Two of the headers are about 100,000 characters long, so a failure prints only the first 60.
    EXPECT_EQ(language_of(c.header), c.lang) << c.header.substr(0, 60);
  }
}

TEST(Messages, TextsAreTranslatedWithTheirValuesKept) {
  struct Case {
    std::string english;
    Lang lang;
    std::string expected;
  };
  // Values come through exactly as they stood, so "100,000" keeps its English comma. A value that
  // is itself a known English text stays English too: only the "Not found: " around "/api/Wrong
  // user name or password." changes. A text without an entry comes back as it was.
  const Case cases[] = {
      {"Wrong user name or password.", Lang::kPt, "Nome de usuário ou senha incorretos."},
      {"Wrong user name or password.", Lang::kEn, "Wrong user name or password."},
      {"The password must have at least 6 characters.", Lang::kIt,
       "La password deve avere almeno 6 caratteri."},
      {"The user name \"ana\" is already taken.", Lang::kPt, "O nome de usuário \"ana\" já está em uso."},
      {"Too many failed logins. Please wait 1 second and try again.", Lang::kPt,
       "Tentativas de entrada falhadas demais. Aguarde 1 segundo e tente novamente."},
      {"Too many failed logins. Please wait 30 seconds and try again.", Lang::kIt,
       "Troppi accessi non riusciti. Attendi 30 secondi e riprova."},
      {"The field \"summary\" may have at most 100,000 characters (it has 100,001).", Lang::kPt,
       "O campo \"summary\" pode ter no máximo 100,000 caracteres (tem 100,001)."},
      {"The field \"format\" must be \"wav\", \"webm\", \"mp4\" or \"ogg\".", Lang::kIt,
       "Il campo \"format\" deve essere \"wav\", \"webm\", \"mp4\" o \"ogg\"."},
      {"The field \"recordings\" has a chapter key that may not hold control characters.",
       Lang::kPt, "O campo \"recordings\" tem uma chave de capítulo que não pode ter caracteres de controle."},
      {"The backup is damaged and was not restored: \"stories/a.json\" is missing.", Lang::kIt,
       "Il backup è danneggiato e non è stato ripristinato: \"stories/a.json\" manca."},
      {"The AI service refused the API key: API key not valid. Check the key in Settings.", Lang::kPt,
       "O serviço de IA recusou a chave da API: API key not valid. Verifique a chave em Configurações."},
      {"Not found: /api/Wrong user name or password.", Lang::kPt,
       "Não encontrado: /api/Wrong user name or password."},
      {"A text the table does not know.", Lang::kPt, "A text the table does not know."},
      {"", Lang::kIt, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(translate(c.lang, c.english), c.expected) << c.english;
}

TEST(Messages, HugeAndHostileTextsStayBounded) {
  // A megabyte of the character that opens a slot: the value must be copied as plain text and not
  // read as slots.
  const std::string value(1 << 20, '{');
  EXPECT_EQ(translate(Lang::kPt, "Not found: " + value), "Não encontrado: " + value);
  // The text repeats its own opening inside its value four times, which gives a matcher several
  // places to split it. Asking for English must still return it untouched.
  const std::string nested = "The backup is damaged and was not restored: "
                             "The backup is damaged and was not restored: "
                             "The backup is damaged and was not restored: "
                             "The backup is damaged and was not restored: x";
  EXPECT_EQ(translate(Lang::kEn, nested), nested);
  // Input that looks like a slot has no value to fill it and must come back as it is.
  EXPECT_EQ(translate(Lang::kIt, "{1}"), "{1}");
}

// The string literals of a statement that starts at `from` (its first ';' outside a literal ends
// it), unescaped.
std::vector<std::string> statement_literals(const std::string& src, size_t from) {
  std::vector<std::string> out;
  // Starts at the beginning of the matched statement and also stops at the end of the source, so a
  // missing ';' cannot run past it.
  for (size_t i = from; i < src.size() && src[i] != ';'; ++i) {
    // Character literals are stepped over so that a quote or ';' inside one is not taken for the
    // start of a string or the end of the statement. 'x' moves on by 2 and '\n' by 3, which lands
    // on the closing quote, and the loop's own step then passes it.
    if (src[i] == '\'' && i + 2 < src.size()) {
      i += src[i + 1] == '\\' ? 3 : 2;
      continue;
    }
    if (src[i] != '"') continue;
    std::string lit;
    for (++i; i < src.size() && src[i] != '"'; ++i) {
      // The backslash is dropped and the character after it kept, so \" adds a quote to the text
      // instead of ending it.
      if (src[i] == '\\' && i + 1 < src.size()) ++i;
      lit += src[i];
    }
    // Neighbouring literals stay separate pieces, as do those with a value joined between them,
    // and each is looked up by itself.
    out.push_back(lit);
  }
  return out;
}

// Every literal piece of every error the server's code raises is part of a text of the table, so a
// new error cannot be left out of it.
TEST(Messages, EveryThrownTextIsInTheTable) {
  std::string all_english;
  // The line break keeps a piece from matching across the end of one text and the start of the
  // next.
  for (const auto& m : message_table()) all_english += std::string(m.en) + "\n";
  // Finds the places where an error text is written: a throw of one of the listed types, or a call
  // of one of the three helpers. A new error type or helper has to be added here, or its texts go
  // unchecked.
  const std::regex raise(
      R"((throw (BadRequest|Unauthorized|Forbidden|NotFound|Conflict|PayloadTooLarge|UnsupportedMedia|TooManyRequests|BadGateway|Unavailable|HttpError|JobFailure|DownloadFailure)\(|\bdamaged\(|\brefuse\(|\berror_text\(req, ))");
  const std::regex field_name(R"([A-Za-z.]*)");
  size_t checked = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(QUILLET_SERVER_LIB_DIR)) {
    if (entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path());
    std::stringstream buf;
    buf << in.rdbuf();
    // The regex iterator below points into this string, so it has to stay alive and unchanged
    // through the loop.
    const std::string src = buf.str();
    for (auto it = std::sregex_iterator(src.begin(), src.end(), raise); it != std::sregex_iterator();
         ++it) {
      for (const auto& lit : statement_literals(src, it->position())) {
        // The pattern also matches an empty literal and a single word of letters, so an error text
        // of one bare word is skipped as well.
        if (std::regex_match(lit, field_name)) continue;  // a field's name ("next", "recordings.key")
        ++checked;
        // A substring search, because a literal that is joined with a value in the code is only
        // part of the whole text.
        EXPECT_NE(all_english.find(lit), std::string::npos)
            << entry.path().filename() << ": \"" << lit << "\" is in no text of the table";
      }
    }
  }
  // Guards against a scan that passes because it looked at nothing, for instance after the sources
  // moved or the helpers were renamed.
  EXPECT_GT(checked, 100u) << "the source scan found no errors: is the pattern still right?";
}

}  // namespace
}  // namespace quillet
