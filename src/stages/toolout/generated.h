#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"
#include "text/regex.h"

// Generated files (lockfiles, minified bundles, base64 dumps) among plain tool outputs: such a
// text is replaced by one line that says what was elided.
namespace quobrel {

// A generator's header line.
inline constexpr std::string_view GENERATED_HEADER_RE =
    R"((?m)^# This file is automatically @?generated|^# yarn lockfile v1|^"lockfileVersion":|^lockfileVersion:)";
// A lockfile entry's resolved URL, integrity hash or checksum. Documents the meaning only: its
// leading "^\s*" rescans a run of blank lines from every line start, so entries are counted by
// count_lock_entries, which gives the same count in linear time.
inline constexpr std::string_view LOCK_ENTRY_RE =
    R"re((?m)^\s*"?(resolved|integrity)"?\s*[:=]|^\s*checksum = "|^\s*"resolved":)re";
// A package table of a Cargo-style lockfile.
inline constexpr std::string_view PACKAGE_TABLE_RE = R"((?m)^\[\[package\]\])";
// A run of base64 characters.
inline constexpr std::string_view BASE64_RUN_RE = R"([A-Za-z0-9+/=]{40,})";

const text::Regex& generated_header_re();
const text::Regex& package_table_re();
const text::Regex& base64_run_re();

// Whether GENERATED_HEADER_RE matches the text: whether a line begins with one of its headers,
// read at each line start without the pattern engine.
bool has_generator_header(std::string_view text);

// The number of non-overlapping LOCK_ENTRY_RE matches in the text, in linear time.
std::size_t count_lock_entries(std::string_view text);

// The bytes of the BASE64_RUN_RE matches of at least `min_run` bytes (min_run >= 40), summed,
// without the pattern engine: such matches are the maximal runs of base64 bytes, and one of
// `min_run` bytes covers a byte at every multiple of `min_run`, so only those bytes are probed
// outside the runs.
std::size_t long_base64_run_bytes(std::string_view text, std::size_t min_run);

// Whether a text (of 800 characters or more) is a generated file: a generator's header; lock
// entries on 15 % of its lines, or 5 lock entries and 5 package tables (more than 11 lines);
// minified lines (2000 characters or more, under 8 % whitespace, 4 % or more punctuation) that
// hold at least half of its characters; or base64 runs of 1500 characters or more that hold at
// least half of its characters. One long JSON line or one inline image in a long text is no
// generated file. Fails only when a pattern's engine gives up.
Result<bool> is_generated(std::string_view text);
// The same with the text's character count already known.
Result<bool> is_generated(std::string_view text, std::size_t chars);

// "[generated file elided: {lines} lines, ~{chars} chars]".
std::string generated_replacement(std::uint64_t lines, std::uint64_t chars);

}  // namespace quobrel
