#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "config/env.h"

namespace quobrel::testing_support {

// A fixed environment: the variables in the map are set, every other one is unset.
inline EnvLookup fake_env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

inline toml::table parse_toml(std::string_view text) {
  return toml::parse(text);
}

// A fresh directory under the system temporary directory, removed with its content at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quobrel-config-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }

  // Writes `content` to `relative` (directories created) and returns the full path.
  std::string write(const std::string& relative, std::string_view content) const {
    const std::filesystem::path p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return p.string();
  }

 private:
  std::filesystem::path path_;
};

// Captures what is written to file descriptor 2 while it lives.
class StderrCapture {
 public:
  StderrCapture() { ::testing::internal::CaptureStderr(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() {
    if (!taken_) ::testing::internal::GetCapturedStderr();
  }
  std::string take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

// Captures file descriptor 2 into a temporary file without gtest's machinery (which a death
// test's child already uses).
class RawStderrCapture {
 public:
  RawStderrCapture() : file_(std::tmpfile()), saved_(::dup(2)) { ::dup2(::fileno(file_), 2); }
  RawStderrCapture(const RawStderrCapture&) = delete;
  RawStderrCapture& operator=(const RawStderrCapture&) = delete;
  ~RawStderrCapture() {
    restore();
    std::fclose(file_);
  }
  std::string take() {
    restore();
    std::string out;
    std::rewind(file_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
      out.append(buf, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
  }
  std::FILE* file_;
  int saved_;
};

using Vars = std::map<std::string, std::string>;

// Runs `body` in a child process with the given environment; the child exits 0 when the body
// returns true.
template <class Body>
inline void in_child(const std::map<std::string, std::string>& vars, Body body) {
  EXPECT_EXIT(
      {
        for (const char* name : {"QUOBREL_CONFIG", "XDG_CONFIG_HOME", "HOME", "USERPROFILE",
                                 "QUOBREL_CAPTURE_DIR", "QUOBREL_SUB_MODE", "QUOBREL_PRESET"}) {
          ::unsetenv(name);
        }
        for (const auto& [k, v] : vars)
          ::setenv(k.c_str(), v.c_str(), 1);
        std::_Exit(body() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace quobrel::testing_support
