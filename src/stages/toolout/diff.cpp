#include "stages/toolout/diff.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <tuple>
#include <utility>

#include "stages/shared/line_patterns.h"

namespace quobrel {
namespace {

constexpr std::uint64_t kMaxFiles = 20;
constexpr std::uint64_t kMaxHunks = 10;
constexpr std::size_t kWideContext = 3;

bool is_changed_line(std::string_view line) {
  return !line.empty() && (line.front() == '+' || line.front() == '-');
}

// The hunk's own lines: those its header's counts cover.
std::span<const std::string_view> counted_part(const DiffHunk& hunk) {
  return hunk.lines.first(hunk.counted);
}

std::size_t changed_lines(const DiffHunk& hunk) {
  const std::span<const std::string_view> lines = counted_part(hunk);
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), is_changed_line));
}

// Unchanged lines kept on each side of a change: none for sparse changes in a large diff (at most
// a quarter of 60 or more hunk lines) or in aggressive mode, never in adaptive mode.
std::size_t context_width(ToolOutMode mode, std::span<const DiffFile> files) {
  if (mode == ToolOutMode::Adaptive) return kWideContext;
  if (mode == ToolOutMode::Aggressive) return 0;
  std::uint64_t hunk_lines = 0;
  std::uint64_t changed = 0;
  for (const DiffFile& file : files) {
    for (const DiffHunk& hunk : file.hunks)
      hunk_lines += hunk.counted;
    changed += file.changed_lines;
  }
  const bool sparse = hunk_lines >= 60 && changed > 0 && 100 * changed <= 25 * hunk_lines;
  return sparse ? 0 : kWideContext;
}

// Reads "{start}[,{count}]" from the front of `text`; the count is 1 when left out.
bool read_range(std::string_view& text, std::uint64_t& count) {
  std::uint64_t start = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), start);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  count = 1;
  if (!text.starts_with(',')) return true;
  text.remove_prefix(1);
  auto [count_end, count_error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (count_error != std::errc() || count_end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(count_end - text.data()));
  return true;
}

// The old and new line counts of a unified hunk header "@@ -a[,b] +c[,d] @@"; nothing for any
// other header (a bare "@@", a combined diff's "@@@").
std::optional<std::pair<std::uint64_t, std::uint64_t>> hunk_counts(std::string_view header) {
  if (!header.starts_with("@@ -")) return std::nullopt;
  std::string_view rest = header.substr(4);
  std::uint64_t old_count = 0;
  std::uint64_t new_count = 0;
  if (!read_range(rest, old_count) || !rest.starts_with(" +")) return std::nullopt;
  rest.remove_prefix(2);
  if (!read_range(rest, new_count) || !rest.starts_with(" @@")) return std::nullopt;
  return std::pair{old_count, new_count};
}

// The open hunk's line counts still to cover, as its lines are placed: context lines (a space, or
// empty, as some tools leave them) take one of each count, removals an old one, additions a new
// one, and "\ No newline" notes none. The hunk's own lines end where both counts are used up or a
// line does not fit; without counts in its header, every line is its own.
struct HunkCounter {
  bool counting = false;
  bool bounded = false;
  std::uint64_t old_left = 0;
  std::uint64_t new_left = 0;

  void open(std::string_view header) {
    const auto counts = hunk_counts(header);
    counting = true;
    bounded = counts.has_value();
    if (counts) std::tie(old_left, new_left) = *counts;
  }

  // Whether the next line of the hunk is one of its own.
  bool takes(std::string_view line) {
    if (!counting) return false;
    if (!bounded) return true;
    const char first = line.empty() ? ' ' : line.front();
    if (first == '\\') return true;
    if (first == ' ' && old_left > 0 && new_left > 0) {
      --old_left;
      --new_left;
    } else if (first == '-' && old_left > 0) {
      --old_left;
    } else if (first == '+' && new_left > 0) {
      --new_left;
    } else {
      counting = false;
    }
    return counting;
  }
};

double hunk_score(const DiffHunk& hunk, const ContextTerms& context_terms) {
  double best = 0.0;
  if (!context_terms.empty()) {
    for (const std::string_view line : counted_part(hunk))
      best = std::max(best, context_overlap(line, context_terms));
  }
  return best + std::min(0.05 * static_cast<double>(changed_lines(hunk)), 0.5);
}

// The condensed text under construction, whether anything was left out, and whether a pattern
// failed on a line (the text is then left as it is).
struct Output {
  CondensedText text;
  bool omitted = false;
  bool failed = false;

  void marker(std::uint64_t count) {
    text.add_marker(count);
    omitted = true;
  }

  // Whether a line outside the hunks is kept for its failure words.
  bool keeps(std::string_view line) {
    auto failure = has_failure(line);
    if (!failure) {
      failed = true;
      return false;
    }
    return *failure;
  }
};

// Lines of a dropped file or hunk: the failure lines outside the hunks stay, and each run of
// other lines becomes one marker, however short (something was dropped there).
class DroppedLines {
 public:
  explicit DroppedLines(Output& output) : output_(output) {}
  void drop(std::uint64_t count) { run_ += count; }
  void drop_or_keep(std::span<const std::string_view> lines) {
    for (const std::string_view line : lines) {
      if (output_.keeps(line)) {
        flush();
        output_.text.add_line(line);
      } else {
        ++run_;
      }
    }
  }
  // Places the marker of the last run; the whole was dropped, even where no line is missing.
  void finish() {
    flush();
    output_.omitted = true;
  }

 private:
  void flush() {
    if (run_ > 0) output_.marker(run_);
    run_ = 0;
  }

  Output& output_;
  std::uint64_t run_ = 0;
};

// The lines of a file's header that name it: up to its "+++ " line, or all of it without one (a
// git header of a binary, renamed or mode-changed file). Later lines are outside the diff.
std::size_t naming_lines(const DiffFile& file) {
  for (std::size_t i = 0; i < file.header.size(); ++i)
    if (file.header[i].starts_with("+++ ")) return i + 1;
  return file.header.size();
}

// Keeps the changed lines of a hunk, those within `width` lines of one and the failure lines after
// its counted lines (no hunk lines, so neither changes nor context); each run of other lines
// becomes one marker, or stays when the marker would save nothing.
void append_kept_hunk_lines(const DiffHunk& hunk, std::size_t width, Output& output) {
  const std::span<const std::string_view> lines = hunk.lines;
  const std::size_t n = hunk.counted;
  auto next_changed = [&](std::size_t from) {
    while (from < n && !is_changed_line(lines[from]))
      ++from;
    return from;
  };
  // The nearest changed lines at or before and at or after i (n: none).
  std::size_t before = n;
  std::size_t after = next_changed(0);
  std::size_t run_start = 0;  // first line of the current run of lines not kept
  auto close_run = [&](std::size_t end) {
    if (output.text.add_run(lines.subspan(run_start, end - run_start))) output.omitted = true;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == after) {
      before = i;
      after = next_changed(i + 1);
    }
    const bool kept =
        i < n ? (before != n && i - before <= width) || (after != n && after - i <= width)
              : output.keeps(lines[i]);
    if (!kept) continue;
    close_run(i);
    output.text.add_line(lines[i]);
    run_start = i + 1;
  }
  close_run(lines.size());
}

void append_kept_file(const DiffFile& file, std::size_t width, const ContextTerms& context_terms,
                      Output& output) {
  for (const std::string_view line : file.header)
    output.text.add_line(line);
  std::vector<bool> hunk_mask(file.hunks.size(), true);
  if (file.hunks.size() > kMaxHunks) {
    std::vector<double> scores;
    scores.reserve(file.hunks.size());
    for (const DiffHunk& hunk : file.hunks)
      scores.push_back(hunk_score(hunk, context_terms));
    hunk_mask = keep_top(scores, kMaxHunks);
  }
  for (std::size_t h = 0; h < file.hunks.size(); ++h) {
    const DiffHunk& hunk = file.hunks[h];
    if (hunk_mask[h]) {
      output.text.add_line(hunk.header);
      append_kept_hunk_lines(hunk, width, output);
    } else {
      // A dropped hunk is always marked, even when the marker is the longer text.
      DroppedLines dropped(output);
      dropped.drop(1 + hunk.counted);
      dropped.drop_or_keep(hunk.lines.subspan(hunk.counted));
      dropped.finish();
    }
  }
}

void append_dropped_file(const DiffFile& file, Output& output) {
  output.text.add_line(file.header.front());
  // A file that is its first line alone loses nothing, so it gets no marker (but it was dropped).
  DroppedLines dropped(output);
  const std::size_t naming = naming_lines(file);
  dropped.drop(naming - 1);
  dropped.drop_or_keep(file.header.subspan(naming));
  for (const DiffHunk& hunk : file.hunks) {
    dropped.drop(1 + hunk.counted);
    dropped.drop_or_keep(hunk.lines.subspan(hunk.counted));
  }
  dropped.finish();
}

// The bytes of a file's lines (with their feeds): they lie one after another in the text.
std::size_t file_bytes(const DiffFile& file) {
  const std::string_view first = file.header.front();
  const std::string_view last = file.hunks.empty()                ? file.header.back()
                                : file.hunks.back().lines.empty() ? file.hunks.back().header
                                                                  : file.hunks.back().lines.back();
  return static_cast<std::size_t>(last.data() + last.size() - first.data()) + 1;
}

// At least the length of the condensed text, unless failure lines of dropped files stay: kept
// files whole, a dropped file's first line and its marker, the lines before the first file, and a
// marker per line at most. Reserving it spares regrowing a long result.
std::size_t output_bound(const ParsedDiff& diff, const std::vector<bool>& file_mask) {
  constexpr std::size_t kLongestMarker = 48;  // a 20-digit count, its feed included
  std::size_t bytes = 0;
  for (const std::string_view line : diff.preamble)
    bytes += line.size() + 1;
  for (std::size_t f = 0; f < diff.files.size(); ++f) {
    const DiffFile& file = diff.files[f];
    if (file_mask[f]) {
      // Markers only replace runs longer than themselves, but a dropped hunk's may be longer.
      bytes += file_bytes(file) + file.hunks.size() * kLongestMarker;
    } else {
      bytes += file.header.front().size() + 1 + kLongestMarker;
    }
  }
  return bytes;
}

}  // namespace

bool is_git_diff(std::string_view text) {
  return text.starts_with("diff --git ") || text.find("\ndiff --git ") != std::string_view::npos;
}

ParsedDiff parse_diff(std::string_view text) {
  ParsedDiff diff;
  const bool git = is_git_diff(text);
  std::vector<std::string_view>& lines = diff.lines;
  // Exactly as many as for_each_line gives, so the list never moves and spans over it hold.
  lines.reserve(line_count(text));
  std::vector<DiffFile>& files = diff.files;
  std::vector<DiffHunk>& hunks = diff.hunks;
  // Each file's first hunk in `hunks`; its span is set once the list no longer grows.
  std::vector<std::size_t> first_hunk;
  HunkCounter counter;
  // Spans grow one line at a time over the line list.
  auto grow = [](std::span<const std::string_view>& span) {
    span = std::span<const std::string_view>(span.data(), span.size() + 1);
  };
  // Line i, once the line after it is known (a "--- " line starts a file only before "+++ ").
  auto place = [&](std::size_t i, bool next_is_new_name) {
    const std::string_view line = lines[i];
    const bool starts_file =
        git ? line.starts_with("diff --git ") : line.starts_with("--- ") && next_is_new_name;
    if (starts_file) {
      files.emplace_back().header = std::span<const std::string_view>(lines.data() + i, 1);
      first_hunk.push_back(hunks.size());
    } else if (files.empty()) {
      diff.preamble = std::span<const std::string_view>(lines.data(), i + 1);
    } else if (line.size() > 1 && line.starts_with("@@")) {
      hunks.push_back(DiffHunk{line, std::span<const std::string_view>(lines.data() + i + 1, 0)});
      counter.open(line);
    } else if (hunks.size() > first_hunk.back()) {
      grow(hunks.back().lines);
      // Counted while the line is at hand: the width and the file scores both need it.
      if (counter.takes(line)) {
        ++hunks.back().counted;
        if (is_changed_line(line)) ++files.back().changed_lines;
      }
    } else {
      grow(files.back().header);
    }
  };
  // One walk over the text: each line is placed while it is still in the cache.
  for_each_line(text, [&](std::string_view line) {
    lines.push_back(line);
    if (lines.size() >= 2) place(lines.size() - 2, line.starts_with("+++ "));
  });
  if (!lines.empty()) place(lines.size() - 1, false);
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::size_t end = f + 1 < files.size() ? first_hunk[f + 1] : hunks.size();
    files[f].hunks = std::span<const DiffHunk>(hunks).subspan(first_hunk[f], end - first_hunk[f]);
  }
  return diff;
}

std::optional<std::string> condense_diff(const ToolOutStage& stage, std::string_view text,
                                         const ContextTerms& context_terms) {
  const ParsedDiff diff = parse_diff(text);
  const std::vector<DiffFile>& files = diff.files;
  if (files.empty()) return std::nullopt;
  const std::size_t width = context_width(stage.mode, files);

  std::vector<bool> file_mask(files.size(), true);
  if (files.size() > kMaxFiles) {
    std::vector<double> scores;
    scores.reserve(files.size());
    for (const DiffFile& file : files)
      scores.push_back(static_cast<double>(file.changed_lines));
    file_mask = keep_top(scores, kMaxFiles);
  }

  Output output;
  output.text.reserve(output_bound(diff, file_mask));
  // A test log that prints expected-versus-actual diffs reads as a diff; its failure lines come
  // before the first file, between the diffs and after the last one (the runner's summary), and
  // are what its reader needs.
  for (const std::string_view line : diff.preamble) {
    if (output.keeps(line)) output.text.add_line(line);
  }
  for (std::size_t f = 0; f < files.size() && !output.failed; ++f) {
    if (file_mask[f]) {
      append_kept_file(files[f], width, context_terms, output);
    } else {
      append_dropped_file(files[f], output);
    }
  }
  // A pattern error leaves the text as cleaning left it.
  if (output.failed || !output.omitted) return std::nullopt;
  return std::move(output.text).finish(diff.lines.size());
}

}  // namespace quobrel
