#pragma once

// Small real texts of each kind, as tools hand them to a model: source files in several
// languages, diffs, logs and prose. Each keeps its bytes (tabs, trailing spaces) as found.

#include <string_view>

namespace quobrel::testing::real_texts {

// Python's textwrap.py (3.11), lines 179-212: two docstrings closed by the same `"""` line.
inline constexpr std::string_view kPythonDocstrings =
    R"FIX(    def _fix_sentence_endings(self, chunks):
        """_fix_sentence_endings(chunks : [string])

        Correct for sentence endings buried in 'chunks'.  Eg. when the
        original text contains "... foo.\\nBar ...", munge_whitespace()
        and split() will convert that to [..., "foo.", " ", "Bar", ...]
        which has one too few spaces; this method simply changes the one
        space to two.
        """
        i = 0
        patsearch = self.sentence_end_re.search
        while i < len(chunks)-1:
            if chunks[i+1] == " " and patsearch(chunks[i]):
                chunks[i+1] = "  "
                i += 2
            else:
                i += 1

    def _handle_long_word(self, reversed_chunks, cur_line, cur_len, width):
        """_handle_long_word(chunks : [string],
                             cur_line : [string],
                             cur_len : int, width : int)

        Handle a chunk of text (most likely a word, not whitespace) that
        is too long to fit in any line.
        """
        # Figure out when indent is larger than the specified width, and make
        # sure at least one character is stripped off on every pass
        if width < 1:
            space_left = 1
        else:
            space_left = width - cur_len

        # If we're allowed to break long words, then do so: put as much
)FIX";

// Python's textwrap.py (3.11), lines 290-338: `else:` and `break` twice each at one indentation.
inline constexpr std::string_view kPythonLoop =
    R"FIX(                # Can at least squeeze this chunk onto the current line.
                if cur_len + l <= width:
                    cur_line.append(chunks.pop())
                    cur_len += l

                # Nope, this line is full.
                else:
                    break

            # The current line is full, and the next chunk is too big to
            # fit on *any* line (not just this one).
            if chunks and len(chunks[-1]) > width:
                self._handle_long_word(chunks, cur_line, cur_len, width)
                cur_len = sum(map(len, cur_line))

            # If the last chunk on this line is all whitespace, drop it.
            if self.drop_whitespace and cur_line and cur_line[-1].strip() == '':
                cur_len -= len(cur_line[-1])
                del cur_line[-1]

            if cur_line:
                if (self.max_lines is None or
                    len(lines) + 1 < self.max_lines or
                    (not chunks or
                     self.drop_whitespace and
                     len(chunks) == 1 and
                     not chunks[0].strip()) and cur_len <= width):
                    # Convert current line back to a string and store it in
                    # list of all lines (return value).
                    lines.append(indent + ''.join(cur_line))
                else:
                    while cur_line:
                        if (cur_line[-1].strip() and
                            cur_len + len(self.placeholder) <= width):
                            cur_line.append(self.placeholder)
                            lines.append(indent + ''.join(cur_line))
                            break
                        cur_len -= len(cur_line[-1])
                        del cur_line[-1]
                    else:
                        if lines:
                            prev_line = lines[-1].rstrip()
                            if (len(prev_line) + len(self.placeholder) <=
                                    self.width):
                                lines[-1] = prev_line + self.placeholder
                                break
                        lines.append(indent + self.placeholder.lstrip())
                    break

)FIX";

// A unittest module whose expected strings hold JSON as the code under test writes it.
inline constexpr std::string_view kPythonTest = R"FIX(import json
import unittest

from service import handler


class RenderTest(unittest.TestCase):
    def test_ok_body(self):
        body = handler.render({"status": "ok", "items": [1, 2]})
        self.assertEqual(body, '{"status": "ok", "items": [1, 2]}')

    def test_round_trip(self):
        data = json.loads('{"status": "ok", "items": [1, 2]}')
        self.assertEqual(data["items"], [1, 2])


if __name__ == "__main__":
    unittest.main()
)FIX";

// tree-sitter's lib/src/lexer.c (npm tree-sitter), lines 322-347: three functions ending in `}`.
inline constexpr std::string_view kCLexer = R"FIX(  return self->column_data.value;
}

// Is the lexer at a boundary between two disjoint included ranges of
// source code? This is exposed as an API because some languages' external
// scanners need to perform custom actions at these boundaries.
static bool ts_lexer__is_at_included_range_start(const TSLexer *_self) {
  const Lexer *self = (const Lexer *)_self;
  if (self->current_included_range_index < self->included_range_count) {
    TSRange *current_range = &self->included_ranges[self->current_included_range_index];
    return self->current_position.bytes == current_range->start_byte;
  } else {
    return false;
  }
}

static void ts_lexer__log(const TSLexer *_self, const char *fmt, ...) {
  Lexer *self = (Lexer *)_self;
  va_list args;
  va_start(args, fmt);
  if (self->logger.log) {
    vsnprintf(self->debug_buffer, TREE_SITTER_SERIALIZATION_BUFFER_SIZE, fmt, args);
    self->logger.log(self->logger.payload, TSLogTypeLex, self->debug_buffer);
  }
  va_end(args);
}
)FIX";

// tree-sitter-ruby's src/scanner.c, lines 810-835: dense enough in symbols to read as structured;
// `advance(lexer);` twice in a row.
inline constexpr std::string_view kCRubyScanner =
    R"FIX(            if (scan_short_interpolation(lexer, has_content, STRING_CONTENT)) {
                return true;
            }
        } else if (lexer->lookahead == '\\') {
            if (literal->allows_interpolation) {
                if (has_content) {
                    lexer->mark_end(lexer);
                    lexer->result_symbol = STRING_CONTENT;
                    return true;
                }
                return false;
            }
            advance(lexer);
            advance(lexer);

        } else if (lexer->eof(lexer)) {
            advance(lexer);
            lexer->mark_end(lexer);
            return false;
        } else {
            advance(lexer);
        }

        has_content = true;
    }
}
)FIX";

// Debian's /usr/include/iproute2/bpf_elf.h, lines 31-53: a struct and a macro ending in the
// initialiser `{ }`.
inline constexpr std::string_view kCBpfHeader = R"FIX(/* ELF map definition */
struct bpf_elf_map {
	__u32 type;
	__u32 size_key;
	__u32 size_value;
	__u32 max_elem;
	__u32 flags;
	__u32 id;
	__u32 pinning;
	__u32 inner_id;
	__u32 inner_idx;
};

#define BPF_ANNOTATE_KV_PAIR(name, type_key, type_val)		\
	struct ____btf_map_##name {				\
		type_key key;					\
		type_val value;					\
	};							\
	struct ____btf_map_##name				\
	    __attribute__ ((section(".maps." #name), used))	\
	    ____btf_map_##name = { }

#endif /* __BPF_ELF__ */
)FIX";

// git's contrib/persistent-https/socket.go, lines 44-80: `network, addr := ...`, `return err` and
// `}` repeated.
inline constexpr std::string_view kGoSocket =
    R"FIX(// Listen announces the local network address of the unix socket. The
// permissions on the socket directory are verified before attempting
// the actual listen.
func (s Socket) Listen() (net.Listener, error) {
	network, addr := "unix", s.Path()
	if err := s.mkdir(); err != nil {
		return nil, &net.OpError{Op: "listen", Net: network, Addr: &net.UnixAddr{Name: addr, Net: network}, Err: err}
	}
	return net.Listen(network, addr)
}

// Dial connects to the unix socket. The permissions on the socket directory
// are verified before attempting the actual dial.
func (s Socket) Dial() (net.Conn, error) {
	network, addr := "unix", s.Path()
	if err := s.checkPermissions(); err != nil {
		return nil, &net.OpError{Op: "dial", Net: network, Addr: &net.UnixAddr{Name: addr, Net: network}, Err: err}
	}
	return net.Dial(network, addr)
}

// Path returns the fully specified file name of the unix socket.
func (s Socket) Path() string {
	return filepath.Join(s.Dir, "persistent-https-proxy-socket")
}

func (s Socket) mkdir() error {
	if err := s.checkPermissions(); err == nil {
		return nil
	} else if !os.IsNotExist(err) {
		return err
	}
	if err := os.MkdirAll(s.Dir, 0700); err != nil {
		return err
	}
	return s.checkPermissions()
}
)FIX";

// tree-sitter-c-sharp's bindings/node/index.js (npm): `catch { }` twice, arrays of strings.
inline constexpr std::string_view kJsBinding = R"FIX(import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../..", import.meta.url));

const binding = typeof process.versions.bun === "string"
  // Support `bun build --compile` by being statically analyzable enough to find the .node file at build-time
  ? await import(`${root}/prebuilds/${process.platform}-${process.arch}/tree-sitter-c-sharp.node`)
  : (await import("node-gyp-build")).default(root);

try {
  const nodeTypes = await import(`${root}/src/node-types.json`, { with: { type: "json" } });
  binding.nodeTypeInfo = nodeTypes.default;
} catch { }

const queries = [
  ["HIGHLIGHTS_QUERY", `${root}/queries/highlights.scm`],
  ["INJECTIONS_QUERY", `${root}/queries/injections.scm`],
  ["LOCALS_QUERY", `${root}/queries/locals.scm`],
  ["TAGS_QUERY", `${root}/queries/tags.scm`],
];

for (const [prop, path] of queries) {
  Object.defineProperty(binding, prop, {
    configurable: true,
    enumerable: true,
    get() {
      delete binding[prop];
      try {
        binding[prop] = readFileSync(path, "utf8");
      } catch { }
      return binding[prop];
    }
  });
}

export default binding;
)FIX";

// `git show f634ad1` of this repository: three files drop the same include line.
inline constexpr std::string_view kDiffSameImport =
    R"FIX(diff --git a/src/select/keep_count.cpp b/src/select/keep_count.cpp
index 69f04bc..061d82f 100644
--- a/src/select/keep_count.cpp
+++ b/src/select/keep_count.cpp
@@ -2,7 +2,7 @@
 
 #include <algorithm>
 
-#include "request_text.h"
+#include "request/request_text.h"
 #include "select/shingle_map.h"
 #include "select/simhash.h"
 #include "text/fnv1a.h"
diff --git a/src/stages/toolout/signals.cpp b/src/stages/toolout/signals.cpp
index 8dad5d2..91323dd 100644
--- a/src/stages/toolout/signals.cpp
+++ b/src/stages/toolout/signals.cpp
@@ -5,7 +5,7 @@
 #include <limits>
 #include <numeric>
 
-#include "request_text.h"
+#include "request/request_text.h"
 #include "stages/shared/line_patterns.h"
 
 namespace quobrel {
diff --git a/tests/select/keep_count_test.cpp b/tests/select/keep_count_test.cpp
index b2e0957..e75e71b 100644
--- a/tests/select/keep_count_test.cpp
+++ b/tests/select/keep_count_test.cpp
@@ -10,7 +10,7 @@
 #include <string_view>
 #include <vector>
 
-#include "request_text.h"
+#include "request/request_text.h"
 #include "select/simhash.h"
 
 namespace quobrel {
)FIX";

// `git show 22c019d` of this repository: a hunk header ends in `{` and the next line is `}`.
inline constexpr std::string_view kDiffBraces =
    R"FIX(diff --git a/src/text/unicode.h b/src/text/unicode.h
index 74079a5..92ce544 100644
--- a/src/text/unicode.h
+++ b/src/text/unicode.h
@@ -118,7 +118,8 @@ void for_each_ascii_word(std::string_view s, Visit&& visit) {
       }
       const std::uint64_t mask = ((std::uint64_t{1} << length) - 1) << start;
       if ((bits.alphanumeric & mask) != 0)
-        visit(s.substr(base + static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
+        visit(std::string_view(s.data() + base + static_cast<std::size_t>(start),
+                               static_cast<std::size_t>(length)));
       rest &= ~mask;
     }
   }
)FIX";

// A deploy log whose error line comes back between other events.
inline constexpr std::string_view kDeployLog =
    R"FIX([deploy] Starting deployment of api-server 2.4.1 to prod-eu
[deploy] INFO  Pulling image registry.internal/api-server:2.4.1
[deploy] INFO  Image pulled in 14.2s
[deploy] INFO  Stopping 3 old containers
[deploy] INFO  Health check on 10.0.3.17:8080
[deploy] ERROR Connection refused by remote host
[deploy] INFO  Health check on 10.0.3.18:8080
[deploy] ERROR Connection refused by remote host
[deploy] INFO  Health check on 10.0.3.19:8080
[deploy] ERROR Connection refused by remote host
[deploy] FATAL Deployment aborted: 3 of 3 hosts failed their health check
)FIX";

// A deploy log that prints the same line while it waits.
inline constexpr std::string_view kWaitLog =
    R"FIX([deploy] Starting deployment of api-server 2.4.1 to prod-eu
[deploy] INFO  Pulling image registry.internal/api-server:2.4.1
[deploy] INFO  Image pulled in 14.2s
[deploy] INFO  Health check on 10.0.3.17:8080
[deploy] WARN  health check pending
[deploy] WARN  health check pending
[deploy] WARN  health check pending
[deploy] INFO  Health check passed
[deploy] INFO  Deployment finished
)FIX";

// The first 24 lines of Debian's changelog of sed (/usr/share/doc/sed/changelog.Debian.gz).
inline constexpr std::string_view kChangelog = R"FIX(sed (4.9-1) unstable; urgency=medium

  * New upstream version.
  * Switch to bundled help2man for man page generation.

 -- Clint Adams <clint@debian.org>  Thu, 05 Jan 2023 14:55:25 -0500

sed (4.8-1.1) unstable; urgency=medium

  * Non-maintainer upload.
  * d/copyright: Complete and convert to format 1.0. closes: #1019288.

  [ Clint Adams ]
  * Switch debhelper compat level to 13.
  * Bump Standards-Version to 4.6.0.
  * Set Rules-Requires-Root to no.

 -- Bastian Germann <bage@debian.org>  Wed, 21 Dec 2022 13:44:30 +0100

sed (4.8-1) unstable; urgency=medium

  * New upstream version.

 -- Clint Adams <clint@debian.org>  Tue, 31 Aug 2021 08:55:13 -0400
)FIX";

}  // namespace quobrel::testing::real_texts
