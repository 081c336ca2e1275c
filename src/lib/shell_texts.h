#pragma once

#include <string>
#include <string_view>
#include <vector>

// The few texts that the shell itself shows, in the interface's three languages.
namespace quillet::shell_texts {

// "pt", "en" or "it": the page's stored choice when it is one of them, else the first of the
// system's languages (most preferred first, as "en_GB.UTF-8" or "it") that is, else "pt", the
// interface's default.
std::string choose_language(std::string_view page_choice,
                            const std::vector<std::string>& system_languages);
// The system's languages, most preferred first.
std::vector<std::string> system_languages();

enum class Text { ServerEnded, CloseApp };
// `text` in `lang` ("pt", "en" or "it"; anything else reads as "pt"); ServerEnded ends in the
// log's path, which is appended.
std::string text(Text text, std::string_view lang, std::string_view log_path = {});

}  // namespace quillet::shell_texts
