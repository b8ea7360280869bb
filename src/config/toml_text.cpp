#include "config/toml_text.h"

#include <optional>

#include "text/unicode.h"

namespace quobrel {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr char HEX[] = "0123456789ABCDEF";

bool is_ascii(char c) {
  return static_cast<unsigned char>(c) < 0x80;
}

void append_escape(std::string& out, char32_t cp) {
  const int digits = cp > 0xFFFF ? 8 : 4;
  out += '\\';
  out += digits == 8 ? 'U' : 'u';
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += HEX[(cp >> shift) & 0xF];
}

// The number of consecutive `quote` characters from doc[i].
std::size_t quote_run(std::string_view doc, std::size_t i, char quote) {
  std::size_t n = 0;
  while (i + n < doc.size() && doc[i + n] == quote)
    ++n;
  return n;
}

class Rewriter {
 public:
  explicit Rewriter(std::string_view doc) : doc_(doc) { out_.reserve(doc.size()); }

  Result<std::string> run() {
    if (doc_.starts_with(BYTE_ORDER_MARK)) {
      out_ += BYTE_ORDER_MARK;
      i_ = BYTE_ORDER_MARK.size();
    }
    while (i_ < doc_.size()) {
      const char c = doc_[i_];
      if (!is_ascii(c)) return error("non-ASCII character outside a string or comment");
      if (c == '#') {
        copy_comment();
      } else if (c == '"' || c == '\'') {
        if (std::optional<Error> error = copy_string(c)) return std::move(*error);
      } else {
        copy(1);
      }
    }
    return std::move(out_);
  }

 private:
  void copy(std::size_t n) {
    out_.append(doc_.substr(i_, n));
    i_ += n;
  }

  void copy_comment() {
    const std::size_t end = doc_.find('\n', i_);
    copy((end == std::string_view::npos ? doc_.size() : end) - i_);
  }

  // Copies the string that starts at a quote, up to and including its closing delimiter, or up
  // to the line feed or end of text that leaves a single-line string open (the parser then
  // reports it).
  std::optional<Error> copy_string(char quote) {
    const bool basic = quote == '"';
    const bool multi_line = quote_run(doc_, i_, quote) >= 3;
    copy(multi_line ? 3 : 1);
    while (i_ < doc_.size()) {
      const char c = doc_[i_];
      if (c == quote) {
        if (!multi_line) {
          copy(1);
          return std::nullopt;
        }
        // Up to two quotes before the closing three belong to the string.
        const std::size_t run = quote_run(doc_, i_, quote);
        copy(run);
        if (run >= 3) return std::nullopt;
        continue;
      }
      if (c == '\n' && !multi_line) return std::nullopt;
      if (basic && c == '\\') {
        if (i_ + 1 < doc_.size() && !is_ascii(doc_[i_ + 1])) {
          ++i_;
          return error("backslash before a non-ASCII character");
        }
        copy(i_ + 1 < doc_.size() ? 2 : 1);
        continue;
      }
      if (is_ascii(c) || !basic) {
        copy(1);
        continue;
      }
      append_escape(out_, text::decode_utf8(doc_, i_));
    }
    return std::nullopt;
  }

  Error error(std::string_view what) const {
    // Line and column of doc_[i_], both from 1, the column counted in characters.
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t pos = 0;
    while (pos < i_) {
      if (doc_[pos] == '\n') {
        ++line;
        column = 1;
        ++pos;
        continue;
      }
      text::decode_utf8(doc_, pos);
      ++column;
    }
    return Error("TOML parse error at line " + std::to_string(line) + ", column " +
                 std::to_string(column) + ": " + std::string(what));
  }

  std::string_view doc_;
  std::size_t i_ = 0;
  std::string out_;
};

}  // namespace

Result<std::string> toml_text_for_parser(std::string_view doc) {
  return Rewriter(doc).run();
}

}  // namespace quobrel
