#include "pipeline/quality_gate.h"

#include <algorithm>
#include <bitset>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>

#include "json/pointer.h"
#include "pipeline/slots.h"
#include "request/request_text.h"
#include "text/bytes.h"
#include "text/seeded_hash.h"
#include "text/unicode.h"

namespace quobrel {

namespace {

struct ViewPairHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& p) const noexcept {
    return hash_combine(seeded_hash(p.first), seeded_hash(p.second));
  }
};

}  // namespace

std::vector<std::string> anchor_words(const StageContext& context, const ProviderAdapter& adapter) {
  const AnchorTurn turn = anchor_turn(context, adapter);
  std::string buffer;
  for_each_request_text(context, adapter, [&](const std::string& pointer, const std::string& text) {
    if (!turn.contains(context.body, pointer)) return;
    if (text::count_code_points(text) > ANCHOR_MAX_CODE_POINTS) return;
    buffer += text;
    buffer += ' ';
  });
  return lower_words(buffer);
}

std::string gate_context_text(const StageContext& context, const ProviderAdapter& adapter) {
  const AnchorTurn turn = anchor_turn(context, adapter);
  std::string joined;
  bool first = true;
  for_each_request_text(context, adapter, [&](const std::string& pointer, const std::string& text) {
    if (turn.contains(context.body, pointer)) return;
    if (!first) joined += ' ';
    joined += text;
    first = false;
  });
  return joined;
}

std::size_t WordPairHash::operator()(const std::pair<std::string, std::string>& p) const noexcept {
  return hash_combine(seeded_hash(p.first), seeded_hash(p.second));
}

WordPairSet word_pairs(const std::vector<std::string>& words) {
  WordPairSet pairs;
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    pairs.emplace(words[i], words[i + 1]);
  return pairs;
}

double anchor_coverage(std::string_view before, std::string_view after,
                       const std::vector<std::string>& anchors) {
  const std::vector<std::string> b = lower_words(before);
  if (b.empty()) return 1.0;

  std::unordered_set<std::string, SeededHash, std::equal_to<>> anchor_set;
  for (const std::string& anchor : anchors)
    for (std::string& word : lower_words(anchor))
      anchor_set.insert(std::move(word));

  // U: the distinct anchor words of `before`; P: its distinct adjacent pairs touching one.
  // Each maps to whether `after` holds it, so `after` is scanned once and never collected whole.
  using ViewPair = std::pair<std::string_view, std::string_view>;
  std::unordered_map<std::string_view, bool, SeededHash> words_seen;
  std::unordered_map<ViewPair, bool, ViewPairHash> pairs_seen;
  std::vector<bool> is_anchor(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    is_anchor[i] = anchor_set.contains(b[i]);
    if (is_anchor[i]) words_seen.emplace(b[i], false);
  }
  for (std::size_t i = 0; i + 1 < b.size(); ++i)
    if (is_anchor[i] || is_anchor[i + 1]) pairs_seen.emplace(ViewPair{b[i], b[i + 1]}, false);
  if (words_seen.empty() && pairs_seen.empty()) return 1.0;

  const std::vector<std::string> a = lower_words(after);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (auto it = words_seen.find(a[i]); it != words_seen.end()) it->second = true;
    if (i + 1 < a.size()) {
      if (auto it = pairs_seen.find(ViewPair{a[i], a[i + 1]}); it != pairs_seen.end())
        it->second = true;
    }
  }
  std::size_t found = 0;
  for (const auto& [word, seen] : words_seen)
    found += seen ? 1 : 0;
  for (const auto& [pair, seen] : pairs_seen)
    found += seen ? 1 : 0;
  return static_cast<double>(found) / static_cast<double>(words_seen.size() + pairs_seen.size());
}

bool quality_gate_applies(const Stage& stage, bool quality_gate_on,
                          const std::vector<std::string>& anchors) {
  if (!quality_gate_on || anchors.empty()) return false;
  if (stage.bypass_token_gate() != TokenGate::Applies || stage.edit_scope() == EditScope::ToolsOnly)
    return false;
  const std::string_view name = stage.name();
  return stage.needs_quality_gate() || name == "toolout" || name == "retrieve";
}

namespace {

constexpr std::uint32_t kNoId = std::numeric_limits<std::uint32_t>::max();

// A text outside the anchor turn; both views refer into the context. `shared` holds the text's
// bytes when the context shares them (a long text), nullptr otherwise.
struct GateText {
  std::string_view pointer;
  std::string_view text;
  std::shared_ptr<const std::string> shared;
};

std::vector<GateText> gate_texts(const StageContext& context, const ProviderAdapter& adapter,
                                 const std::vector<std::string>& pointers) {
  const AnchorTurn turn = anchor_turn(context, adapter, pointers);
  std::vector<GateText> out;
  for (const std::string& pointer : pointers) {
    const json::Value* value = json::pointer_get(context.body, pointer);
    const std::string* text = value ? value->if_string() : nullptr;
    if (text == nullptr || turn.contains(context.body, pointer)) continue;
    out.push_back({pointer, *text, value->shared_string()});
  }
  return out;
}

// The texts are measured as if joined by one space. A space binds only to a following space
// (WSegSpace) or to marks after it (Extend, Format, ZWJ), so a text whose first character is none
// of these is segmented alone exactly as inside the joined text.
bool binds_to_separator(std::string_view text) {
  if (text.empty()) return false;
  const auto first = static_cast<unsigned char>(text.front());
  if (first == ' ') return true;
  if (first < 0x80) return false;
  std::size_t pos = 0;
  const char32_t cp = text::decode_utf8(text, pos);
  return text::is_word_segment_space(cp) || text::is_word_break_ignorable(cp);
}

// Where the run of WSegSpace characters ending the text begins.
std::size_t trailing_space_start(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const auto last = static_cast<unsigned char>(s[end - 1]);
    if (last == ' ') {
      --end;
      continue;
    }
    if (last < 0x80) break;
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    std::size_t pos = start;
    const char32_t cp = text::decode_utf8(s, pos);
    if (pos != end || !text::is_word_segment_space(cp)) break;
    end = start;
  }
  return end;
}

// Sized first, then written a byte at a time without a capacity check per byte.
void append_ascii_lower(std::string& out, std::string_view word) {
  out.resize(word.size());
  char* to = out.data();
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    to[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  }
}

// Word ids by lower-cased word: an open-addressed table under a hash keyed per process (so words
// crafted to share one probe chain cannot be made without the key), cheaper than a node map under
// SipHash for the many words looked up.
class WordIds {
 public:
  // The word's id, kNoId when it has none.
  std::uint32_t find(std::string_view word) const {
    if (slots_.empty()) return kNoId;
    const std::uint64_t h = hash(word);
    const auto check = static_cast<std::uint32_t>(h);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(h);; i = (i + 1) & mask) {
      const Slot slot = slots_[i];
      if (slot.index_plus1 == 0) return kNoId;
      if (slot.check == check && words_[slot.index_plus1 - 1] == word) return slot.index_plus1 - 1;
    }
  }
  // Gives an absent word the next id.
  std::uint32_t add(std::string word) {
    const auto id = static_cast<std::uint32_t>(words_.size());
    hashes_.push_back(hash(word));
    words_.push_back(std::move(word));
    if (words_.size() * 4 <= slots_.size() * 3) {
      place(id);
    } else {
      bits_ = std::max(4, bits_ + 1);
      slots_.assign(std::size_t{1} << bits_, Slot{});
      for (std::uint32_t i = 0; i <= id; ++i)
        place(i);
    }
    return id;
  }

 private:
  // An entry: the word's index + 1 (0 for an empty slot) and the low half of its hash, which
  // answers most other words without reading the word.
  struct Slot {
    std::uint32_t index_plus1 = 0;
    std::uint32_t check = 0;
  };
  static std::uint64_t hash(std::string_view word) {
    static const std::uint64_t key = seeded_hash("quality gate words") | 1;
    return keyed_word_hash(word, key);
  }
  std::size_t home(std::uint64_t h) const { return static_cast<std::size_t>(h >> (64 - bits_)); }
  void place(std::uint32_t index) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = home(hashes_[index]);
    while (slots_[i].index_plus1 != 0)
      i = (i + 1) & mask;
    slots_[i] = Slot{index + 1, static_cast<std::uint32_t>(hashes_[index])};
  }

  std::vector<std::string> words_;
  std::vector<std::uint64_t> hashes_;
  std::vector<Slot> slots_;
  int bits_ = 0;
};

// What one text gives a side when it is segmented alone (its first character does not bind to the
// separator): then equal bytes give equal words wherever the text stands, on either side and in
// any later gate of the call.
struct TextSummary {
  bool has_words = false;
  std::string first;  // lower-cased first and last words
  std::string last;
  std::uint32_t first_anchor = kNoId;
  std::uint32_t last_anchor = kNoId;
  std::vector<std::uint32_t> anchors;  // distinct anchor ids inside the text
  std::vector<std::uint64_t> pairs;    // distinct keys of the pairs inside the text
};

}  // namespace

// What the gates of one call share: the word ids (the anchor words first) and the summaries of
// the long texts, each holding its text so that its bytes stay as they were summarised (a shared
// text is copied before it is written to while another holder has it).
struct GateMemo::State {
  explicit State(const std::vector<std::string>& anchor_list) : anchors(anchor_list) {
    for (const std::string& anchor : anchors)
      for (std::string& word : lower_words(anchor)) {
        if (words.find(word) != kNoId) continue;
        if (text::is_ascii(word)) ascii_filter.set(filter_slot(word));
        words.add(std::move(word));
        ++anchor_count;
      }
  }

  // The filter slot of an ASCII word by its length and its first and last byte with bit 5 set,
  // which a word and its lower-cased form share (lower-casing ASCII only sets that bit).
  static std::size_t filter_slot(std::string_view word) {
    const unsigned first = static_cast<unsigned char>(word.front()) | 0x20U;
    const unsigned last = static_cast<unsigned char>(word.back()) | 0x20U;
    return (word.size() * 0x9E5 + first * 0x3B + last) & (kFilterBits - 1);
  }

  struct Held {
    std::shared_ptr<const std::string> text;
    TextSummary summary;
  };

  std::vector<std::string> anchors;
  WordIds words;
  std::uint32_t anchor_count = 0;
  // Per slot of an ASCII anchor's length and end bytes, whether one has it: most other words are
  // answered without lowering or hashing them.
  static constexpr std::size_t kFilterBits = 4096;
  std::bitset<kFilterBits> ascii_filter;
  std::unordered_map<const std::string*, Held> held;
};

GateMemo::GateMemo() = default;
GateMemo::~GateMemo() = default;

void GateMemo::keep_only(std::span<const std::shared_ptr<const std::string>> texts) {
  if (!state_ || state_->held.empty()) return;
  std::unordered_set<const std::string*> kept;
  kept.reserve(texts.size());
  for (const auto& text : texts)
    kept.insert(text.get());
  std::erase_if(state_->held, [&](const auto& entry) { return !kept.contains(entry.first); });
}

void GateMemo::clear() {
  state_.reset();
}

namespace {

// The coverage computation over one before and one after side. Words get ids: the anchor words
// first, then the words next to an anchor word; a pair is the 64-bit key of its two ids. Each
// side is put together text by text: a text segmented alone that an earlier scan summarised (on
// the before side, or a long text in an earlier gate of the call) adds its summary, any other is
// segmented.
class Coverage {
 public:
  explicit Coverage(GateMemo::State& memo) : memo_(memo) {
    in_before_.assign(memo_.anchor_count, false);
    found_word_.assign(memo_.anchor_count, false);
    anchor_stamp_.assign(memo_.anchor_count, kNoId);
  }

  void scan_before(const std::vector<GateText>& texts) {
    after_ = false;
    summaries_.clear();
    summaries_.reserve(texts.size());
    by_pointer_.clear();
    scan_side(texts);
  }

  // Whether the before side holds an anchor word or a pair touching one.
  bool before_has_anchors() const {
    return before_has_words_ && (anchors_in_before_ + pairs_.size()) > 0;
  }

  void scan_after(const std::vector<GateText>& texts) {
    after_ = true;
    scan_side(texts);
  }

  double result() const {
    std::size_t found = 0;
    for (std::uint32_t id = 0; id < memo_.anchor_count; ++id)
      found += in_before_[id] && found_word_[id] ? 1 : 0;
    for (const bool seen : found_pair_)
      found += seen ? 1 : 0;
    return static_cast<double>(found) / static_cast<double>(anchors_in_before_ + pairs_.size());
  }

 private:
  void scan_side(const std::vector<GateText>& texts) {
    has_prev_ = false;
    prev_owned_ = true;
    prev_text_.clear();
    prev_anchor_ = kNoId;
    tail_.clear();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const GateText& text = texts[i];
      const bool reusable = !binds_to_separator(text.text);
      if (const TextSummary* same = reusable ? summary_of(text) : nullptr) {
        reuse(*same);
      } else {
        TextSummary summary;
        current_ = &summary;
        ++text_serial_;
        scan_text(text.text, i > 0);
        current_ = nullptr;
        if (reusable) keep(text, std::move(summary));
      }
      update_tail(text.text, i > 0);
    }
  }

  // The summary of a text segmented alone with these bytes, when one was made.
  const TextSummary* summary_of(const GateText& text) const {
    if (text.shared) {
      const auto it = memo_.held.find(text.shared.get());
      return it != memo_.held.end() ? &it->second.summary : nullptr;
    }
    if (!after_) return nullptr;
    const auto it = by_pointer_.find(text.pointer);
    if (it == by_pointer_.end()) return nullptr;
    const auto& [bytes, summary] = summaries_[it->second];
    return bytes == text.text ? &summary : nullptr;
  }

  void keep(const GateText& text, TextSummary summary) {
    if (text.shared) {
      memo_.held.insert_or_assign(text.shared.get(),
                                  GateMemo::State::Held{text.shared, std::move(summary)});
    } else if (!after_) {
      // A short text the stage left alone is met again on the after side only.
      by_pointer_.emplace(text.pointer, summaries_.size());
      summaries_.emplace_back(text.text, std::move(summary));
    }
  }

  // Whether an ASCII word may be an anchor word.
  bool may_be_anchor(std::string_view word) const {
    return memo_.ascii_filter.test(GateMemo::State::filter_slot(word));
  }

  // The anchor id of a word, kNoId for any other word.
  std::uint32_t anchor_of(std::string_view raw, bool ascii) {
    if (ascii && !may_be_anchor(raw)) return kNoId;
    const std::uint32_t id = memo_.words.find(lowered(raw, ascii, scratch_));
    return id < memo_.anchor_count ? id : kNoId;
  }

  static std::string_view lowered(std::string_view raw, bool ascii, std::string& scratch) {
    if (ascii) {
      append_ascii_lower(scratch, raw);
    } else {
      scratch = text::to_lower(raw);
    }
    return scratch;
  }

  // The id of a lower-cased word next to an anchor word, interned on first sight.
  std::uint32_t neighbour_id(std::string_view lower) {
    if (const std::uint32_t id = memo_.words.find(lower); id != kNoId) return id;
    return memo_.words.add(std::string(lower));
  }

  std::uint32_t prev_id() {
    if (prev_anchor_ != kNoId) return prev_anchor_;
    if (prev_owned_) return neighbour_id(prev_text_);
    return neighbour_id(lowered(prev_raw_, prev_ascii_, scratch_));
  }

  // Counts a pair on this side.
  void side_pair(std::uint64_t key) {
    if (after_) {
      if (const auto it = pairs_.find(key); it != pairs_.end()) found_pair_[it->second] = true;
      return;
    }
    if (pairs_.try_emplace(key, static_cast<std::uint32_t>(found_pair_.size())).second)
      found_pair_.push_back(false);
  }

  // Counts an anchor word on this side.
  void side_anchor(std::uint32_t id) {
    if (after_) {
      found_word_[id] = true;
    } else if (!in_before_[id]) {
      in_before_[id] = true;
      ++anchors_in_before_;
    }
  }

  void add_pair(std::uint32_t left, std::uint32_t right) {
    const std::uint64_t key = (std::uint64_t{left} << 32) | right;
    side_pair(key);
    // A pair across two texts is not the text's own: its first word may have other neighbours.
    if (prev_in_text_) current_->pairs.push_back(key);
  }

  void add_anchor(std::uint32_t id) {
    side_anchor(id);
    if (anchor_stamp_[id] != text_serial_) {
      anchor_stamp_[id] = text_serial_;
      current_->anchors.push_back(id);
    }
  }

  void visit(std::string_view raw, bool ascii) {
    const std::uint32_t anchor = anchor_of(raw, ascii);
    if (!after_) before_has_words_ = true;
    if (!current_->has_words) {
      current_->has_words = true;
      current_->first = lowered(raw, ascii, scratch_);
      current_->first_anchor = anchor;
    }
    if (has_prev_ && (anchor != kNoId || prev_anchor_ != kNoId)) {
      const std::uint32_t left = prev_id();
      const std::uint32_t right =
          anchor != kNoId ? anchor : neighbour_id(lowered(raw, ascii, scratch_));
      add_pair(left, right);
    }
    if (anchor != kNoId) add_anchor(anchor);
    has_prev_ = true;
    prev_in_text_ = true;
    prev_owned_ = false;
    prev_raw_ = raw;
    prev_ascii_ = ascii;
    prev_anchor_ = anchor;
  }

  void scan_text(std::string_view text, bool separated) {
    prev_in_text_ = false;
    // Most words are no anchor word and follow none: all such a word changes is which word came
    // last, so the last of a run of them is kept here and handed on only when another word needs
    // it. A text's first word is always visited.
    std::string_view plain;
    bool has_plain = false;
    bool primed = false;
    const auto settle = [&] {
      if (!has_plain) return;
      has_prev_ = true;
      prev_in_text_ = true;
      prev_owned_ = false;
      prev_raw_ = plain;
      prev_ascii_ = true;
      prev_anchor_ = kNoId;
      has_plain = false;
    };
    const auto visitor = [&](std::string_view word, bool ascii) {
      if (ascii && primed && (has_plain || prev_anchor_ == kNoId) && !may_be_anchor(word)) {
        plain = word;
        has_plain = true;
        return;
      }
      settle();
      visit(word, ascii);
      primed = true;
    };
    std::string_view rest = text;
    if (separated && binds_to_separator(text)) {
      // The first line is segmented behind the spaces that end the texts before it.
      const std::size_t feed = text.find('\n');
      const std::size_t head = feed == std::string_view::npos ? text.size() : feed + 1;
      joined_ = tail_;
      joined_ += ' ';
      joined_.append(text.substr(0, head));
      text::for_each_word_marking_ascii(joined_, visitor);
      rest = text.substr(head);
    }
    text::for_each_word_marking_ascii(rest, visitor);
    settle();
    if (has_prev_ && !prev_owned_) {
      prev_text_ = lowered(prev_raw_, prev_ascii_, scratch_);
      prev_owned_ = true;
    }
    if (current_->has_words) {
      current_->last = prev_text_;
      current_->last_anchor = prev_anchor_;
    }
    std::vector<std::uint64_t>& pairs = current_->pairs;
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  }

  void reuse(const TextSummary& summary) {
    if (!summary.has_words) return;
    if (!after_) before_has_words_ = true;
    if (has_prev_ && (summary.first_anchor != kNoId || prev_anchor_ != kNoId)) {
      const std::uint32_t left = prev_id();
      const std::uint32_t right =
          summary.first_anchor != kNoId ? summary.first_anchor : neighbour_id(summary.first);
      side_pair((std::uint64_t{left} << 32) | right);
    }
    for (const std::uint32_t id : summary.anchors)
      side_anchor(id);
    for (const std::uint64_t key : summary.pairs)
      side_pair(key);
    has_prev_ = true;
    prev_owned_ = true;
    prev_text_ = summary.last;
    prev_anchor_ = summary.last_anchor;
  }

  // Keeps the run of spaces that ends the joined text so far.
  void update_tail(std::string_view text, bool separated) {
    const std::size_t start = trailing_space_start(text);
    if (start == 0) {
      if (separated) tail_ += ' ';
      tail_.append(text);
    } else {
      tail_.assign(text.substr(start));
    }
  }

  GateMemo::State& memo_;

  std::vector<bool> in_before_;
  std::vector<bool> found_word_;
  std::vector<std::uint32_t> anchor_stamp_;
  std::size_t anchors_in_before_ = 0;
  bool before_has_words_ = false;
  std::unordered_map<std::uint64_t, std::uint32_t, SeededU64Hash> pairs_;
  std::vector<bool> found_pair_;

  // The short texts of the before side segmented alone, by pointer, with their bytes.
  std::vector<std::pair<std::string_view, TextSummary>> summaries_;
  std::unordered_map<std::string_view, std::size_t, SeededHash> by_pointer_;
  TextSummary* current_ = nullptr;
  std::uint32_t text_serial_ = 0;

  bool after_ = false;
  bool has_prev_ = false;
  bool prev_in_text_ = false;  // the previous word lies in the text being scanned
  bool prev_owned_ = true;
  std::string_view prev_raw_;
  bool prev_ascii_ = false;
  std::string prev_text_;
  std::uint32_t prev_anchor_ = kNoId;
  std::string tail_;
  std::string joined_;
  std::string scratch_;
};

}  // namespace

double gate_coverage(const StageContext& snapshot, const StageContext& edited,
                     const ProviderAdapter& adapter, const std::vector<std::string>& anchors,
                     GateMemo& memo) {
  if (!memo.state_ || memo.state_->anchors != anchors)
    memo.state_ = std::make_unique<GateMemo::State>(anchors);
  const std::vector<std::string> before_pointers = adapter.text_pointers(snapshot);
  const std::vector<GateText> before = gate_texts(snapshot, adapter, before_pointers);
  Coverage coverage(*memo.state_);
  coverage.scan_before(before);
  if (!coverage.before_has_anchors()) return 1.0;
  const std::vector<std::string> after_pointers = adapter.text_pointers(edited);
  coverage.scan_after(gate_texts(edited, adapter, after_pointers));
  return coverage.result();
}

double gate_coverage(const StageContext& snapshot, const StageContext& edited,
                     const ProviderAdapter& adapter, const std::vector<std::string>& anchors) {
  GateMemo memo;
  return gate_coverage(snapshot, edited, adapter, anchors, memo);
}

bool quality_gate_passes(const StageContext& snapshot, const StageContext& edited,
                         const ProviderAdapter& adapter, const std::vector<std::string>& anchors,
                         GateMemo& memo) {
  return gate_coverage(snapshot, edited, adapter, anchors, memo) >= QUALITY_COVERAGE_THRESHOLD;
}

bool quality_gate_passes(const StageContext& snapshot, const StageContext& edited,
                         const ProviderAdapter& adapter, const std::vector<std::string>& anchors) {
  GateMemo memo;
  return quality_gate_passes(snapshot, edited, adapter, anchors, memo);
}

}  // namespace quobrel
