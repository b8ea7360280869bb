#pragma once

// Reading the ngram stage's glossary back, for tests that check what a whole pipeline run sent:
// the glossary "Glossary (expand when reading): §1=phrase; §2=phrase" from whichever text of the
// request holds it, and a text with its aliases expanded.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"

namespace quobrel::testing {

// The glossary's entries, alias to phrase, from whichever text of `value` holds it.
inline void find_glossary(const json::Value& value,
                          std::vector<std::pair<std::string, std::string>>& out) {
  constexpr std::string_view kOpen = "Glossary (expand when reading): ";
  if (value.is_string()) {
    const std::string& text = value.as_string();
    const std::size_t at = text.find(kOpen);
    if (at == std::string::npos) return;
    std::string_view rest = std::string_view(text).substr(at + kOpen.size());
    rest = rest.substr(0, rest.find('\n'));
    // Entries are "{sigil}{k}={phrase}" joined by "; ", k counting from 1.
    for (std::size_t k = 1; !rest.empty(); ++k) {
      const std::size_t equals = rest.find('=');
      if (equals == std::string_view::npos) break;
      const std::string alias(rest.substr(0, equals));
      const std::string sigil = alias.substr(0, alias.size() - std::to_string(k).size());
      const std::string next = "; " + sigil + std::to_string(k + 1) + "=";
      const std::size_t end = rest.find(next);
      out.emplace_back(alias, std::string(rest.substr(equals + 1, end - equals - 1)));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    }
  } else if (value.is_array()) {
    for (const json::Value& item : value.as_array())
      find_glossary(item, out);
  } else if (value.is_object()) {
    for (const auto& member : value.as_object())
      find_glossary(member.second, out);
  }
}

// The text with the glossary's aliases expanded, the longest alias first (so "§12" is not
// read as "§1" and "2").
inline std::string expanded(std::string text,
                            std::vector<std::pair<std::string, std::string>> glossary) {
  std::sort(glossary.begin(), glossary.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [alias, phrase] : glossary) {
    for (std::size_t at = text.find(alias); at != std::string::npos;
         at = text.find(alias, at + phrase.size()))
      text.replace(at, alias.size(), phrase);
  }
  return text;
}

}  // namespace quobrel::testing
