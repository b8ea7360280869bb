#include "stages/toolout/diff.h"

#include <algorithm>
#include <cstdint>
#include <deque>

#include "stages/shared/line_patterns.h"

namespace quobrel {
namespace {

constexpr std::uint64_t kMaxFiles = 20;
constexpr std::uint64_t kMaxHunks = 10;
constexpr std::size_t kWideContext = 3;

bool is_changed_line(std::string_view line) {
  return !line.empty() && (line.front() == '+' || line.front() == '-');
}

std::size_t changed_lines(const DiffHunk& hunk) {
  return static_cast<std::size_t>(
      std::count_if(hunk.lines.begin(), hunk.lines.end(), is_changed_line));
}

// Unchanged lines kept on each side of a change: none for sparse changes in a large diff (at most
// a quarter of 60 or more hunk lines) or in aggressive mode, never in adaptive mode.
std::size_t context_width(ToolOutMode mode, const std::vector<DiffFile>& files) {
  if (mode == ToolOutMode::Adaptive) return kWideContext;
  if (mode == ToolOutMode::Aggressive) return 0;
  std::uint64_t hunk_lines = 0;
  std::uint64_t changed = 0;
  for (const DiffFile& file : files) {
    for (const DiffHunk& hunk : file.hunks) {
      hunk_lines += hunk.lines.size();
      changed += changed_lines(hunk);
    }
  }
  const bool sparse = hunk_lines >= 60 && changed > 0 && 100 * changed <= 25 * hunk_lines;
  return sparse ? 0 : kWideContext;
}

double hunk_score(const DiffHunk& hunk, const ContextTerms& context_terms) {
  double best = 0.0;
  if (!context_terms.empty()) {
    for (const std::string_view line : hunk.lines)
      best = std::max(best, context_overlap(line, context_terms));
  }
  return best + std::min(0.05 * static_cast<double>(changed_lines(hunk)), 0.5);
}

// The condensed text under construction: borrowed lines of the diff and the markers between
// them (a deque keeps the markers where the views point).
struct Output {
  std::vector<std::string_view> lines;
  std::deque<std::string> markers;
  bool omitted = false;

  void marker(std::string text) {
    lines.push_back(markers.emplace_back(std::move(text)));
    omitted = true;
  }
};

// Keeps the changed lines of a hunk and those within `width` lines of one; each run of other
// lines becomes one marker, or stays when the marker would save nothing.
void append_kept_hunk_lines(const DiffHunk& hunk, std::size_t width, Output& output) {
  const std::span<const std::string_view> lines = hunk.lines;
  const std::size_t n = lines.size();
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
    const auto run = lines.subspan(run_start, end - run_start);
    if (run.empty()) return;
    if (std::optional<std::string> marker = omission_for(run)) {
      output.marker(std::move(*marker));
    } else {
      output.lines.insert(output.lines.end(), run.begin(), run.end());
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (i == after) {
      before = i;
      after = next_changed(i + 1);
    }
    const bool kept = (before != n && i - before <= width) || (after != n && after - i <= width);
    if (!kept) continue;
    close_run(i);
    output.lines.push_back(lines[i]);
    run_start = i + 1;
  }
  close_run(n);
}

void append_kept_file(const DiffFile& file, std::size_t width, const ContextTerms& context_terms,
                      Output& output) {
  output.lines.insert(output.lines.end(), file.header.begin(), file.header.end());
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
      output.lines.push_back(hunk.header);
      append_kept_hunk_lines(hunk, width, output);
    } else {
      // A dropped hunk is always marked, even when the marker is the longer text.
      output.marker(omission_marker(1 + hunk.lines.size()));
    }
  }
}

void append_dropped_file(const DiffFile& file, Output& output) {
  std::uint64_t rest = file.header.size() - 1;
  for (const DiffHunk& hunk : file.hunks)
    rest += 1 + hunk.lines.size();
  output.lines.push_back(file.header.front());
  // A file that is its first line alone loses nothing, so it gets no marker (but it was dropped).
  if (rest > 0) {
    output.marker(omission_marker(rest));
  } else {
    output.omitted = true;
  }
}

}  // namespace

bool is_git_diff(std::string_view text) {
  return text.starts_with("diff --git ") || text.find("\ndiff --git ") != std::string_view::npos;
}

ParsedDiff parse_diff(std::string_view text) {
  ParsedDiff diff;
  diff.lines = text_lines(text);
  const bool git = is_git_diff(text);
  const std::vector<std::string_view>& lines = diff.lines;
  std::vector<DiffFile>& files = diff.files;
  // Spans grow one line at a time over the list, which no longer changes.
  auto grow = [](std::span<const std::string_view>& span) {
    span = std::span<const std::string_view>(span.data(), span.size() + 1);
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const bool starts_file =
        git ? line.starts_with("diff --git ")
            : line.starts_with("--- ") && i + 1 < lines.size() && lines[i + 1].starts_with("+++ ");
    if (starts_file) {
      files.emplace_back().header = std::span<const std::string_view>(lines.data() + i, 1);
    } else if (files.empty()) {
      diff.preamble = std::span<const std::string_view>(lines.data(), i + 1);
    } else if (line.size() > 1 && line.starts_with("@@")) {
      files.back().hunks.push_back(
          DiffHunk{line, std::span<const std::string_view>(lines.data() + i + 1, 0)});
    } else if (!files.back().hunks.empty()) {
      grow(files.back().hunks.back().lines);
    } else {
      grow(files.back().header);
    }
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
    for (const DiffFile& file : files) {
      std::size_t changed = 0;
      for (const DiffHunk& hunk : file.hunks)
        changed += changed_lines(hunk);
      scores.push_back(static_cast<double>(changed));
    }
    file_mask = keep_top(scores, kMaxFiles);
  }

  Output output;
  // A test log that prints an expected-versus-actual diff reads as a diff; its failure lines
  // come before the first file and are what its reader needs.
  for (const std::string_view line : diff.preamble) {
    auto failure = has_failure(line);
    if (!failure) return std::nullopt;  // leave the text as cleaning left it
    if (*failure) output.lines.push_back(line);
  }
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (file_mask[f]) {
      append_kept_file(files[f], width, context_terms, output);
    } else {
      append_dropped_file(files[f], output);
    }
  }
  if (!output.omitted) return std::nullopt;
  return finish_condensed_views(output.lines, diff.lines.size());
}

}  // namespace quobrel
