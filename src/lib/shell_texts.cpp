/*
 * Picks one of three interface languages and looks up the shell's own messages in a fixed table.
 * The result of system_languages is meant as the second argument of choose_language, whose answer
 * then selects the column in text. Nothing is cached, so each call works from its arguments and
 * the table alone.
 */
#include "shell_texts.h"

#include <glib.h>

#include <array>

namespace quillet::shell_texts {
namespace {

constexpr std::array<std::string_view, 3> kLanguages = {"pt", "en", "it"};

struct Entry {
  // Entries are filled by position, so the texts must keep the order pt, en, it.
  Text key;
  std::string_view pt, en, it;
};
// ServerEnded ends in a colon and a space because text() appends the log path with no separator.
constexpr std::array kTexts = {
    Entry{Text::ServerEnded,
          "O servidor de histórias do Quillet parou inesperadamente, e esta janela não consegue "
          "mais salvar nem carregar nada. O que já estava salvo está seguro. Copie o texto que "
          "ainda não foi salvo, feche o Quillet e abra-o de novo. Detalhes no registro: ",
          "Quillet's story server stopped unexpectedly, so this window can no longer save or load "
          "anything. What was already saved is safe. Copy any text that is not saved yet, then "
          "close Quillet and start it again. Details are in the log: ",
          "Il server delle storie di Quillet si è fermato inaspettatamente, quindi questa finestra "
          "non può più salvare né caricare nulla. Ciò che era già salvato è al sicuro. Copia il "
          "testo non ancora salvato, poi chiudi Quillet e riaprilo. Dettagli nel registro: "},
    Entry{Text::CloseApp, "Fechar o Quillet", "Close Quillet", "Chiudi Quillet"},
};

bool is_supported(std::string_view lang) {
  for (auto l : kLanguages)
    if (l == lang) return true;
  return false;
}

}  // namespace

std::string choose_language(std::string_view page_choice,
                            const std::vector<std::string>& system_languages) {
  if (is_supported(page_choice)) return std::string(page_choice);
  for (const std::string& name : system_languages) {
    // Cuts region, encoding and modifier: "en_GB.UTF-8" and "en-US" both give "en", "it" stays
    // whole, and "C" matches nothing and is passed over.
    std::string_view code = std::string_view(name).substr(0, name.find_first_of("_.@-"));
    if (is_supported(code)) return std::string(code);
  }
  return "pt";
}

std::vector<std::string> system_languages() {
  std::vector<std::string> out;
  // GLib owns this null-terminated array, so the names are copied.
  for (const char* const* name = g_get_language_names(); *name != nullptr; ++name)
    out.emplace_back(*name);
  return out;
}

std::string text(Text key, std::string_view lang, std::string_view log_path) {
  for (const Entry& e : kTexts) {
    if (e.key != key) continue;
    std::string_view chosen = lang == "en" ? e.en : lang == "it" ? e.it : e.pt;
    return std::string(chosen) + std::string(log_path);
  }
  return {};
}

}  // namespace quillet::shell_texts
