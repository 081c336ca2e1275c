// The transcript markup: the rich-text subset a chapter's text may hold (p, br, div, b, strong, i,
// em, u, ul, ol, li, no attributes). Any HTML is reduced to it before the server stores, renders or
// exports it: script and style go with their content, other elements give way to their content,
// every attribute is dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet {

enum class MarkupTag { kP, kBr, kDiv, kB, kStrong, kI, kEm, kU, kUl, kOl, kLi };

// One piece of reduced markup. Open and close tokens are balanced; kBr is only ever opened.
struct MarkupToken {
  enum Kind { kOpen, kClose, kText } kind;
  MarkupTag tag = MarkupTag::kP;  // for kOpen and kClose
  std::string text;               // for kText: decoded text (entities resolved, valid UTF-8)
};

// Reduces `html` to balanced tokens of the transcript markup.
std::vector<MarkupToken> transcript_tokens(std::string_view html);

// Reduces `html` to transcript markup, serialized (text escaped, no attributes).
std::string sanitize_transcript(std::string_view html);

// True when `html` holds no element at all (a plain-text transcript from older stories).
bool is_plain_transcript(std::string_view html);

// The text a reader sees: blocks and line breaks become "\n", list items start with "• " (or
// "1. " in numbered lists), runs of white space inside markup collapse to one blank. Plain-text
// transcripts keep their own line breaks.
std::string transcript_plain_text(std::string_view html);

// The element name of `tag` ("p", "strong", ...).
const char* markup_tag_name(MarkupTag tag);

// Escapes & < > " ' for HTML text and attribute values.
std::string escape_html(std::string_view text);

}  // namespace quillet
