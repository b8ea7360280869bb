#pragma once

#include <array>
#include <span>
#include <string_view>

// The published stop-word lists compiled into the library (generated at build time).
namespace quobrel::embedded {

// One language's list: its code and its words, spelled and ordered as published.
struct StopWordList {
  std::string_view code;
  std::span<const std::string_view> words;
};

// Twenty-four languages in a fixed order, then English ("en") last.
inline constexpr std::size_t STOPWORD_LIST_COUNT = 25;
extern const std::array<StopWordList, STOPWORD_LIST_COUNT> STOPWORD_LISTS;

}  // namespace quobrel::embedded
