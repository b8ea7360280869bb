/*
 * Finds and reads the TOML configuration file. config_path consults only environment variables
 * through the given lookup. load_config_file checks the path with stat, reads it through
 * read_text_file, bounds its nesting depth and prepares the text before toml++ parses it. Each
 * failure becomes an Error wrapped in "failed to read" or "failed to parse" plus the path.
 * has_only_tool_setting_keys lets a caller recognise a table that holds only the wider tool's
 * keys.
 */
#include "config/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "config/toml_depth.h"
#include "config/toml_text.h"
#include "text/unicode.h"

namespace quobrel {

namespace {

// A base directory that is set, not empty and absolute.
std::optional<std::string> usable_base(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (!value || value->empty() || !std::filesystem::path(*value).is_absolute()) {
    return std::nullopt;
  }
  return value;
}

std::string join(const std::string& base, std::initializer_list<const char*> parts) {
  std::filesystem::path p(base);
  for (const char* part : parts)
    p /= part;
  return p.string();
}

Error os_error(int err) {
  return Error(std::strerror(err));
}

class Fd {
 public:
  // Owns one descriptor and closes it on every return path of read_text_file. Copying is deleted,
  // so the descriptor is never closed twice, and the negative result of a failed open is never
  // closed.
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole content of a regular file of at most CONFIG_FILE_MAX_BYTES, as UTF-8 text.
Result<std::string> read_text_file(const std::string& path) {
  // O_NONBLOCK: should the path have become a FIFO since it was looked at, opening must not
  // wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return os_error(errno);
  // The type is checked again through the open descriptor, because the path may have changed after
  // load_config_file's stat.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return Error("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > CONFIG_FILE_MAX_BYTES) {
    return Error("file is larger than " + std::to_string(CONFIG_FILE_MAX_BYTES) + " bytes");
  }
  std::string text;
  // One byte beyond the reported size lets the loop reach end of file without growing the buffer:
  // a 100-byte file gets 101 bytes, the first read returns 100 and the next returns 0.
  text.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      // The file grew after fstat; keep reading up to one byte past the cap.
      if (text.size() > CONFIG_FILE_MAX_BYTES) {
        return Error("file is larger than " + std::to_string(CONFIG_FILE_MAX_BYTES) + " bytes");
      }
      // Example: a grown file that fills the 101-byte buffer gets min(266, CONFIG_FILE_MAX_BYTES +
      // 1) bytes. Once a buffer of CONFIG_FILE_MAX_BYTES + 1 bytes is full, the test above reports
      // the file as too large.
      text.resize(std::min(text.size() * 2 + 64, CONFIG_FILE_MAX_BYTES + 1));
    }
    const ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
    if (n < 0) {
      // A read interrupted by a signal is retried, not reported.
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > CONFIG_FILE_MAX_BYTES) {
    return Error("file is larger than " + std::to_string(CONFIG_FILE_MAX_BYTES) + " bytes");
  }
  text.resize(used);
  if (!text::is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
  return text;
}

std::string describe_parse_error(const toml::parse_error& e) {
  std::ostringstream out;
  const toml::source_position& pos = e.source().begin;
  out << "TOML parse error at line " << pos.line << ", column " << pos.column << ": "
      << e.description();
  return out.str();
}

}  // namespace

std::optional<std::string> config_path(const EnvLookup& env) {
  if (std::optional<std::string> explicit_path = env("QUOBREL_CONFIG")) return explicit_path;
  if (std::optional<std::string> xdg = usable_base(env, "XDG_CONFIG_HOME")) {
    return join(*xdg, {"quobrel", "config.toml"});
  }
  std::optional<std::string> home = usable_base(env, "HOME");
  // Example: with HOME unset and USERPROFILE "/u", the result is "/u/.config/quobrel/config.toml".
  if (!home) home = usable_base(env, "USERPROFILE");
  if (home) return join(*home, {".config", "quobrel", "config.toml"});
  return std::nullopt;
}

std::optional<std::string> config_path() {
  return config_path(process_env);
}

Result<std::optional<toml::table>> load_config_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<toml::table>();
  // Refused before opening: opening a FIFO releases a writer waiting on it (whose pipe then
  // breaks), and opening a device may act on the device.
  if (!S_ISREG(st.st_mode)) {
    return Error(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file")
        .context("failed to read " + path);
  }
  Result<std::string> text = read_text_file(path);
  if (!text) return std::move(text).error().context("failed to read " + path);
  // Depth is bounded on the raw text, before the text is prepared or the parser runs.
  if (!toml_depth_within(*text)) {
    return Error("TOML parse error: nesting deeper than " + std::to_string(TOML_MAX_DEPTH) +
                 " levels")
        .context("failed to parse " + path);
  }
  Result<std::string> prepared = toml_text_for_parser(*text);
  if (!prepared) return std::move(prepared).error().context("failed to parse " + path);
  try {
    // toml::parse signals syntax errors by throwing toml::parse_error, which is caught below. The
    // path is passed as the source name.
    return std::optional<toml::table>(toml::parse(*prepared, path));
  } catch (const toml::parse_error& e) {
    return Error(describe_parse_error(e)).context("failed to parse " + path);
  }
}

bool has_only_tool_setting_keys(const toml::table& table) {
  for (const auto& [key, value] : table) {
    // A linear search over the fixed keys, with no case folding.
    if (std::find(TOOL_SETTING_KEYS.begin(), TOOL_SETTING_KEYS.end(), key.str()) ==
        TOOL_SETTING_KEYS.end()) {
      return false;
    }
  }
  return true;
}

}  // namespace quobrel
