#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "stages/toolout/minhash.h"
#include "stages/toolout/value_runs.h"

// Template folding: runs of lines with one line template, and clusters of near-identical lines
// anywhere in a text, become one fold line "template [×count: values]" when that is shorter.
namespace quobrel {

// The mark of a fold line: such lines are never clustered again, and grep selection keeps them.
inline constexpr std::string_view FOLD_MARK = "[\u00d7";

struct FoldResult {
  std::string text;
  bool folded = false;  // whether any fold line was made
  friend bool operator==(const FoldResult&, const FoldResult&) = default;
};

// The lines of a folded text as text_lines reads it, without writing the text: views into the
// text folded and into the fold lines made, which this holds (moving it keeps the views valid).
class FoldedLines {
 public:
  const std::vector<std::string_view>& lines() const { return lines_; }
  std::vector<std::string_view>& lines() { return lines_; }
  // fold_templates' text: the lines joined by line feeds.
  std::string text() const;
  bool folded = false;  // whether any fold line was made

 private:
  friend FoldedLines fold_template_lines(std::string_view text, TelemetryTarget telemetry);
  // Turns the lines the folding kept into those text_lines reads from them joined, noting what
  // that drops so that text() gives back the joined text.
  void read_as_text_lines();

  std::vector<std::string_view> lines_;
  std::deque<std::string> made_;               // fold lines; a deque never moves them
  std::vector<std::size_t> carriage_returns_;  // lines whose last carriage return was dropped
  bool empty_last_ = false;                    // whether an empty last line was dropped
};

// Pass A folds runs of three or more consecutive lines sharing a template with a slot; pass B
// folds clusters of three or more lines whose templates have near-equal MinHash signatures and
// whose values are digit-like, under a consensus template. A line holding "{}" (it would read as
// a slot) takes part in neither pass; a pass-B fold takes only lines that its consensus template
// and their values give back exactly.
FoldResult fold_templates(std::string_view text, TelemetryTarget telemetry = {});
// The same folding as lines: text_lines(fold_templates(text).text) and text() that text, when
// folded. An unfolded text gives no lines (its caller has them, as text_lines(text)).
FoldedLines fold_template_lines(std::string_view text, TelemetryTarget telemetry = {});

// The values a line gives to the slots of a consensus template: one per "{}" piece, each the
// line's tokens from the cursor up to the next literal piece's token (or the end), joined by
// single spaces. A literal piece consumes the token at the cursor only when it is equal.
std::vector<std::string> extract_slot_values(std::string_view consensus, std::string_view line);

// What one reading of a line tells the folding. A verbatim line is ASCII and its own template
// (no byte a variable token can start with, White_Space only as lone spaces), so its template
// need not be built; an ASCII line's shape key comes from its token count without a second
// reading.
struct LineFacts {
  bool ascii = false;
  bool slot = false;         // holds "{}"
  bool verbatim = false;     // ASCII and its own template, without values
  std::uint32_t tokens = 0;  // White_Space-separated tokens, when ASCII
  // When ASCII, what its template needs to know (see AsciiLineShape); unset otherwise.
  bool lone_spaces = false;
  bool may_hold_token = false;
  friend bool operator==(const LineFacts&, const LineFacts&) = default;
};
LineFacts line_facts(std::string_view line);
namespace detail {
// line_facts' two copies: for any processor, and for one with the popcnt instruction (callable
// only there). Both are kept so that tests can hold them to the same answers.
LineFacts line_facts_portable(std::string_view line);
LineFacts line_facts_popcnt(std::string_view line);
}  // namespace detail

// The bucket key of a line in pass B: its token count and the code points at its start, its
// quarters and its end.
struct ShapeKey {
  std::uint64_t token_count = 0;
  std::array<char32_t, 5> points{};
  friend bool operator==(const ShapeKey&, const ShapeKey&) = default;
};
ShapeKey shape_key(std::string_view line);

// The consensus template of a cluster's sample lines: per token position, the token most of them
// share (at least half, strictly the most frequent), else a slot; adjacent slots merge.
std::string consensus_template(const std::vector<std::vector<std::string_view>>& sample);

// Signatures agreeing at this many positions (of 64) are near-identical.
inline constexpr std::size_t MIN_EQUAL_POSITIONS = 58;
// Pairs sharing a band are verified; beyond this many verified pairs per bucket (plus a floor for
// small texts, which are thus compared in full) the remaining pairs are not verified, so that
// crafted lines that share bands but do not join cannot make clustering quadratic.
inline constexpr std::size_t VERIFIED_PAIRS_PER_BUCKET = 32;
inline constexpr std::size_t VERIFIED_PAIRS_FLOOR = 8192;

// Clusters of signatures: the connected components of the pairs with at least
// MIN_EQUAL_POSITIONS equal positions, as the smallest member of each signature's component.
// Candidates are pairs that agree on one of 7 bands of 9 or 10 positions (two signatures that
// differ in at most 6 positions agree on at least one band), found by sorting band hashes; within
// the verification budget the result is that of comparing all pairs.
std::vector<std::size_t> cluster_signatures(const std::vector<MinHashSignature>& signatures);

// The hashes of a signature's 7 bands, by which clustering finds its candidate pairs.
inline constexpr std::size_t SIGNATURE_BANDS = 7;
using BandHashes = std::array<std::uint64_t, SIGNATURE_BANDS>;
BandHashes band_hashes(const MinHashSignature& signature);

// Per signature, given its band hashes, whether it shares one with another signature in the same
// band: only those are ever compared, so only their signatures need be kept.
std::vector<bool> shares_a_band(const std::vector<BandHashes>& bands);

// Signatures as clustering reads them: only those that share a band with another, each with its
// band hashes (`stored[stored_of[i]]` and `bands[stored_of[i]]`; NOT_STORED for the others).
struct BandedSignatures {
  static constexpr std::uint32_t NOT_STORED = 0xFFFFFFFF;
  std::vector<std::uint32_t> stored_of;
  std::vector<MinHashSignature> stored;
  std::vector<BandHashes> bands;
};

// cluster_signatures of the signatures these stand for.
std::vector<std::size_t> cluster_signatures(const BandedSignatures& signatures);

}  // namespace quobrel
