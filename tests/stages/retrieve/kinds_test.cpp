// The retrieve stage on texts that are not prose: code, diffs, logs and tables stay exactly as
// written, and fenced blocks inside prose are kept or dropped whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "config/presets.h"
#include "engine.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "pipeline/pipeline_test_support.h"
#include "request/request_text.h"
#include "stages/retrieve/stage.h"
#include "stages/shared/fenced_blocks.h"
#include "stages/shared/line_patterns.h"
#include "stages/shared/structured.h"
#include "stages/shared/text_kind.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

using testing::make_context;
using testing::TestAdapter;
using Texts = std::vector<std::string>;

// socket.go of git's persistent-https helper (contrib), lines 15-60.
const std::string kGo = R"fixture(package main

import (
	"fmt"
	"log"
	"net"
	"os"
	"path/filepath"
	"syscall"
)

// A Socket is a wrapper around a Unix socket that verifies directory
// permissions.
type Socket struct {
	Dir string
}

func defaultDir() string {
	sockPath := ".git-credential-cache"
	if home := os.Getenv("HOME"); home != "" {
		return filepath.Join(home, sockPath)
	}
	log.Printf("socket: cannot find HOME path. using relative directory %q for socket", sockPath)
	return sockPath
}

// DefaultSocket is a Socket in the $HOME/.git-credential-cache directory.
var DefaultSocket = Socket{Dir: defaultDir()}

// Listen announces the local network address of the unix socket. The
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
)fixture";

// tree-sitter's lib/src/tree.c, lines 1-40.
const std::string kC = R"fixture(#include "tree_sitter/api.h"
#include "./array.h"
#include "./get_changed_ranges.h"
#include "./length.h"
#include "./subtree.h"
#include "./tree_cursor.h"
#include "./tree.h"

TSTree *ts_tree_new(
  Subtree root, const TSLanguage *language,
  const TSRange *included_ranges, unsigned included_range_count
) {
  TSTree *result = ts_malloc(sizeof(TSTree));
  result->root = root;
  result->language = ts_language_copy(language);
  result->included_ranges = ts_calloc(included_range_count, sizeof(TSRange));
  memcpy(result->included_ranges, included_ranges, included_range_count * sizeof(TSRange));
  result->included_range_count = included_range_count;
  return result;
}

TSTree *ts_tree_copy(const TSTree *self) {
  ts_subtree_retain(self->root);
  return ts_tree_new(self->root, self->language, self->included_ranges, self->included_range_count);
}

void ts_tree_delete(TSTree *self) {
  if (!self) return;

  SubtreePool pool = ts_subtree_pool_new(0);
  ts_subtree_release(&pool, self->root);
  ts_subtree_pool_delete(&pool);
  ts_language_delete(self->language);
  ts_free(self->included_ranges);
  ts_free(self);
}

TSNode ts_tree_root_node(const TSTree *self) {
  return ts_node_new(self, &self->root, ts_subtree_padding(self->root), 0);
}
)fixture";

// tree-sitter's index.js, lines 1-60.
const std::string kJavaScript = R"fixture(const binding = typeof process.versions.bun === "string" ?
    // Statically analyzable enough for `bun build --compile` to embed the tree-sitter.node napi addon
    require(`./prebuilds/${process.platform}-${process.arch}/tree-sitter.node`) :
    require('node-gyp-build')(__dirname);
const {Query, Parser, NodeMethods, Tree, TreeCursor, LookaheadIterator} = binding;

const util = require('util');

/*
 * Tree
 */

const {rootNode, rootNodeWithOffset, edit} = Tree.prototype;

Object.defineProperty(Tree.prototype, 'rootNode', {
  get() {
    /*
      Due to a race condition arising from Jest's worker pool, "this"
      has no knowledge of the native extension if the extension has not
      yet loaded when multiple Jest tests are being run simultaneously.
      If the extension has correctly loaded, "this" should be an instance
      of the class whose prototype we are acting on (in this case, Tree).
      Furthermore, the race condition sometimes results in the function in
      question being undefined even when the context is correct, so we also
      perform a null function check.
    */
    if (this instanceof Tree && rootNode) {
      return unmarshalNode(rootNode.call(this), this);
    }
  },
  // Jest worker pool may attempt to override property due to race condition,
  // we don't want to error on this
  configurable: true
});

Tree.prototype.rootNodeWithOffset = function(offset_bytes, offset_extent) {
  return unmarshalNode(rootNodeWithOffset.call(this, offset_bytes, offset_extent.row, offset_extent.column), this);
}

Tree.prototype.edit = function(arg) {
  if (this instanceof Tree && edit) {
    edit.call(
      this,
      arg.startPosition.row, arg.startPosition.column,
      arg.oldEndPosition.row, arg.oldEndPosition.column,
      arg.newEndPosition.row, arg.newEndPosition.column,
      arg.startIndex,
      arg.oldEndIndex,
      arg.newEndIndex
    );
  }
};

Tree.prototype.walk = function() {
  return this.rootNode.walk()
};

/*
 * Node
 */
)fixture";

// Python 3.11's textwrap.py, lines 347-372.
const std::string kPython = R"fixture(    def wrap(self, text):
        """wrap(text : string) -> [string]

        Reformat the single paragraph in 'text' so it fits in lines of
        no more than 'self.width' columns, and return a list of wrapped
        lines.  Tabs in 'text' are expanded with string.expandtabs(),
        and all other whitespace characters (including newline) are
        converted to space.
        """
        chunks = self._split_chunks(text)
        if self.fix_sentence_endings:
            self._fix_sentence_endings(chunks)
        return self._wrap_chunks(chunks)

    def fill(self, text):
        """fill(text : string) -> string

        Reformat the single paragraph in 'text' to fit in lines of no
        more than 'self.width' columns, and return a new string
        containing the entire wrapped paragraph.
        """
        return "\n".join(self.wrap(text))


# -- Convenience interface ---------------------------------------------

)fixture";

// git diff of this repository's commit 83e0449.
const std::string kDiff =
    R"fixture(diff --git a/src/stages/retrieve/segment.cpp b/src/stages/retrieve/segment.cpp
index decc6f5..34a8ddc 100644
--- a/src/stages/retrieve/segment.cpp
+++ b/src/stages/retrieve/segment.cpp
@@ -21,16 +21,17 @@ constexpr std::size_t SENTENCE_PIECE_BYTES = 32 * 1024;
 // Topic segments longer than this (in characters) are split near their middle.
 constexpr std::uint64_t OVERSIZE_CHARS = 1200;
 
-std::vector<std::string> paragraphs(std::string_view text) {
+// The pieces of the text between separators, each trimmed of White_Space, empty ones skipped.
+std::vector<std::string> trimmed_pieces(std::string_view text, std::string_view separator) {
   std::vector<std::string> out;
   std::size_t pos = 0;
-  while (pos <= text.size()) {
-    std::size_t next = text.find("\n\n", pos);
+  for (;;) {
+    const std::size_t next = text.find(separator, pos);
     const std::size_t end = next == std::string_view::npos ? text.size() : next;
     const std::string_view piece = text::trim(text.substr(pos, end - pos));
     if (!piece.empty()) out.emplace_back(piece);
     if (next == std::string_view::npos) break;
-    pos = next + 2;
+    pos = next + separator.size();
   }
   return out;
 }
@@ -91,17 +92,7 @@ TermCounts term_counts(const std::vector<std::vector<std::string>>& words, std::
 }
 
 std::vector<std::string> nonblank_lines(std::string_view text) {
-  std::vector<std::string> out;
-  std::size_t pos = 0;
-  while (pos < text.size()) {
-    std::size_t next = text.find('\n', pos);
-    const std::size_t end = next == std::string_view::npos ? text.size() : next;
-    const std::string_view line = text::trim(text.substr(pos, end - pos));
-    if (!line.empty()) out.emplace_back(line);
-    if (next == std::string_view::npos) break;
-    pos = next + 1;
-  }
-  return out;
+  return trimmed_pieces(text, "\n");
 }
 
 std::vector<std::vector<std::string>> tiling_words(std::string_view text,
@@ -246,7 +237,7 @@ std::vector<std::size_t> split_oversize(const std::vector<std::uint64_t>& length
 }
 
 Segmentation segment_text(std::string_view text) {
-  std::vector<std::string> paras = paragraphs(text);
+  std::vector<std::string> paras = trimmed_pieces(text, "\n\n");
   if (paras.size() >= 2) return {std::move(paras), PARAGRAPH_JOINER};
 
   const std::vector<std::string_view> sentences = split_sentences(text);
)fixture";

// the first 8 rows of Go 1.19's modfetch/zip_sum_test/testdata/zip_sums.csv.
const std::string kCsv =
    R"fixture(9fans.net/go,v0.0.2,h1:RYM6lWITV8oADrwLfdzxmt8ucfW6UtP9v1jg4qAbqts=,2c42aad9ed60e24046fbf5720f438884942897197cb790ce58cccdacedd9532d
aahframe.work,v0.12.3,h1:hc3chv+f49yLYVT/aSEhgpoqd8bS0rDKEew1un8AkSo=,0c7e3fab03920a79ace8e0a9ddf4517225f595ce39f2124ec3d9353508da5dbd
aahframework.org/essentials.v0,v0.8.0,h1:R/lcfOuhvZptG4IWX/CzAtpiVJFUjbCxLao6DfmeWBA=,d640fe6b83a31ffe09d12eea37de000be7ec8d7330c0a1d7413d6e31a675628d
bazil.org/fuse,v0.0.0-20180421153158-65cc252bf669,h1:FNCRpXiquG1aoyqcIWVFmpTSKVcx2bQD38uZZeGtdlw=,fce7ed008451861ba30974e95468d716f5ff4fde14e9605dbc2db5fac935c71d
bitbucket.org/abex/go-optional,v0.0.0-20150902044611-5304370459de,h1:iGmurCCO42qFsQ46DzROSsZJFf8/7AKFH/VpRGd2PBw=,02e1b23db09fb6945ba4ca57c0af8125b608fceae125fe625f6536b9e466e7e0
bitbucket.org/abex/pathfinder,v0.0.0-20170507112819-bdce8b2efbc9,h1:M1jjfmrcOcmWy2/aABpm3k9h/M6NccmjgLtE5gVl+y8=,8469c0a656a895863d4714a658ee4a9634e78547142fa7239331e15d0143c679
bitbucket.org/abex/sliceconv,v0.0.0-20151017061159-594a23261816,h1:7XPf5/Oar0LfWbnUY29doBDzSr6ToseiJRqkZtb0YOo=,e2433a32246bd5e2fb5d52bf6dc36188a75c4b59b98f76eb7607035b8525dd37
bitbucket.org/abex/yumeko,v0.0.0-20190825151534-d98ca20ac08c,h1:ES4kIm83Q1RYr9uhhpQhqh/tqjt8H+Xz4xuSAv5Crcw=,1d352a11b3ed5850a425fde048cafa65b2c079c4e9647c52a339b28276065ba9
)fixture";

// a Spring Boot service that cannot reach its database.
const std::string kJavaLog =
    R"fixture(2024-03-18 09:14:02.118  INFO 48213 --- [           main] c.example.billing.BillingApplication     : Starting BillingApplication v2.3.1 using Java 17.0.10 with PID 48213 (/opt/billing/billing.jar started by svc-billing in /opt/billing)
2024-03-18 09:14:02.121  INFO 48213 --- [           main] c.example.billing.BillingApplication     : The following 1 profile is active: "prod"
2024-03-18 09:14:04.907  INFO 48213 --- [           main] o.s.b.w.embedded.tomcat.TomcatWebServer  : Tomcat initialized with port(s): 8080 (http)
2024-03-18 09:14:05.012  INFO 48213 --- [           main] o.apache.catalina.core.StandardService   : Starting service [Tomcat]
2024-03-18 09:14:05.013  INFO 48213 --- [           main] org.apache.catalina.core.StandardEngine  : Starting Servlet engine: [Apache Tomcat/10.1.19]
2024-03-18 09:14:05.188  INFO 48213 --- [           main] com.zaxxer.hikari.HikariDataSource       : HikariPool-1 - Starting...
2024-03-18 09:14:35.201 ERROR 48213 --- [           main] com.zaxxer.hikari.pool.HikariPool        : HikariPool-1 - Exception during pool initialization.
2024-03-18 09:14:35.214  WARN 48213 --- [           main] ConfigServletWebServerApplicationContext : Exception encountered during context initialization - cancelling refresh attempt: org.springframework.beans.factory.BeanCreationException: Error creating bean with name 'entityManagerFactory'
2024-03-18 09:14:35.231  INFO 48213 --- [           main] o.apache.catalina.core.StandardService   : Stopping service [Tomcat]
2024-03-18 09:14:35.260 ERROR 48213 --- [           main] o.s.boot.SpringApplication               : Application run failed

org.springframework.beans.factory.BeanCreationException: Error creating bean with name 'entityManagerFactory' defined in class path resource [org/springframework/boot/autoconfigure/orm/jpa/HibernateJpaConfiguration.class]: Failed to initialize dependency 'dataSourceScriptDatabaseInitializer'
	at org.springframework.beans.factory.support.AbstractBeanFactory.doGetBean(AbstractBeanFactory.java:326)
	at org.springframework.beans.factory.support.AbstractBeanFactory.getBean(AbstractBeanFactory.java:199)
	at org.springframework.boot.SpringApplication.refreshContext(SpringApplication.java:456)
	at org.springframework.boot.SpringApplication.run(SpringApplication.java:334)
	at com.example.billing.BillingApplication.main(BillingApplication.java:12)
Caused by: org.postgresql.util.PSQLException: Connection to db.internal:5432 refused. Check that the hostname and port are correct and that the postmaster is accepting TCP/IP connections.
	at org.postgresql.core.v3.ConnectionFactoryImpl.openConnectionImpl(ConnectionFactoryImpl.java:342)
	at org.postgresql.core.ConnectionFactory.openConnection(ConnectionFactory.java:54)
	at org.postgresql.jdbc.PgConnection.<init>(PgConnection.java:263)
	at com.zaxxer.hikari.pool.HikariPool.checkFailFast(HikariPool.java:562)
	... 14 common frames omitted
Caused by: java.net.ConnectException: Connection refused
	at java.base/sun.nio.ch.Net.pollConnect(Native Method)
	at java.base/sun.nio.ch.NioSocketImpl.timedFinishConnect(NioSocketImpl.java:549)
	at org.postgresql.core.PGStream.createSocket(PGStream.java:243)
	... 21 common frames omitted
)fixture";

// a Markdown guide with a yaml and a Python block.
const std::string kGuide = R"fixture(# Running the nightly export

The export job copies the day's orders from the primary database into the reporting bucket. It runs once a night on the batch host and takes about twenty minutes on a normal day. This guide explains how to configure the job, how to run it by hand, and what to check when it fails.

## Configuration

The job reads its settings from a YAML file next to the script. Every key has a default, so the file only needs the values that differ on your host. The bucket name and the database URL are the two values that always differ between staging and production.

```yaml
export:
  bucket: reports-prod
  database_url: postgres://export@db.internal:5432/orders

  # Rows per batch; larger batches finish sooner but hold locks longer.
  batch_size: 5000
  retries: 3
```

Keep the file readable only by the export user. The database URL holds a user name, and the password comes from the environment, never from the file.

## Running it by hand

When the nightly run fails, you can start the export for a single day from a shell on the batch host. The script below does what the scheduler does, with the date given on the command line. It stops at the first failed batch and prints the batch number, so that a second run can resume from there.

```python
import sys
from export import ExportJob, load_settings


def main(day):
    settings = load_settings("export.yaml")
    job = ExportJob(settings)
    for number, batch in enumerate(job.batches(day)):
        if not job.copy(batch):
            print(f"batch {number} failed", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
```

A run for one day usually needs fewer than forty batches. If the same batch fails twice, look at the database log before trying again.

## Checking the result

The reporting bucket keeps one folder per day. A finished export leaves a file named DONE in that folder. Dashboards read only folders with that file, so a half-finished export never shows up in reports. Old folders are removed after ninety days by the bucket's lifecycle rule.
)fixture";

// GNU GPL version 3, preamble, lines 30-60.
const std::string kLicence =
    R"fixture(these rights or asking you to surrender the rights.  Therefore, you have
certain responsibilities if you distribute copies of the software, or if
you modify it: responsibilities to respect the freedom of others.

  For example, if you distribute copies of such a program, whether
gratis or for a fee, you must pass on to the recipients the same
freedoms that you received.  You must make sure that they, too, receive
or can get the source code.  And you must show them these terms so they
know their rights.

  Developers that use the GNU GPL protect your rights with two steps:
(1) assert copyright on the software, and (2) offer you this License
giving you legal permission to copy, distribute and/or modify it.

  For the developers' and authors' protection, the GPL clearly explains
that there is no warranty for this free software.  For both users' and
authors' sake, the GPL requires that modified versions be marked as
changed, so that their problems will not be attributed erroneously to
authors of previous versions.

  Some devices are designed to deny users access to install or run
modified versions of the software inside them, although the manufacturer
can do so.  This is fundamentally incompatible with the aim of
protecting users' freedom to change the software.  The systematic
pattern of such abuse occurs in the area of products for individuals to
use, which is precisely where it is most unacceptable.  Therefore, we
have designed this version of the GPL to prohibit the practice for those
products.  If such problems arise substantially in other domains, we
stand ready to extend this provision to those domains in future versions
of the GPL, as needed to protect the freedom of users.

)fixture";

// Serialises the text as a JSON string value, with quotes and escapes, so it can be pasted as raw
// JSON into the request bodies built below.
std::string quoted(const std::string& text) {
  return json::to_compact(json::Value(text));
}

// One configuration to run the stage under, with a label that failure messages print.
struct Mode {
  const char* name;
  RetrieveSettings settings;
};

// The rag and aggressive presets' sentence mode, and segment mode with its selections.
std::vector<Mode> modes() {
  // Sentence mode keeping 0.35 of the text. The other two entries rely on RetrieveSettings
  // defaults for everything except mmr and reorder.
  RetrieveSettings rag;
  rag.sentence = true;
  rag.keep_ratio = 0.35;
  RetrieveSettings segments;
  RetrieveSettings ranked;
  ranked.mmr = true;
  ranked.reorder = true;
  return {{"sentence", rag}, {"segment", segments}, {"segment mmr reorder", ranked}};
}

// A long text sent back by the assistant, then the question.
std::string run_on(const std::string& text, const std::string& question,
                   const RetrieveSettings& settings) {
  // The long text goes into an assistant message first and the question into a user message after
  // it, so the stage has a question to rank against. Only message 0, the long text, is read back.
  StageContext context =
      make_context(R"({"messages":[{"role":"assistant","content":)" + quoted(text) +
                   R"(},{"role":"user","content":)" + quoted(question) + "}]}");
  Extras extras;
  // EXPECT rather than ASSERT: this helper returns a string, so a failed run is recorded and the
  // caller still gets an answer to compare.
  EXPECT_TRUE(RetrieveStage(settings).run(context, TestAdapter(), extras));
  const json::Value* out = json::pointer_get(context.body, "/messages/0/content");
  // A missing or non-string content yields the marker "<missing>". No input text equals it, so the
  // caller's comparison fails instead of dereferencing null.
  return out && out->is_string() ? out->as_string() : "<missing>";
}

// text refers to one of the namespace-level strings above, so no fixture is copied into the table.
struct Verbatim {
  const char* name;
  const std::string& text;
  const char* question;  // shares words with the text, so span compression would cut it
};

const std::vector<Verbatim>& verbatim_fixtures() {
  // Built once, on the first call. Each entry pairs a text that must come back unchanged with a
  // question that shares words with it.
  static const std::vector<Verbatim> all = {
      {"Go", kGo, "How does Listen check the permissions of the socket directory?"},
      {"C", kC, "Which function copies the included ranges with memcpy?"},
      {"JavaScript", kJavaScript, "How does rootNode unmarshal the node of a Tree?"},
      {"Python", kPython, "How does fill wrap the paragraph into lines?"},
      {"git diff", kDiff, "Why do nonblank_lines and paragraphs now call trimmed_pieces?"},
      {"CSV", kCsv, "Which checksum does aahframe.work v0.12.3 have?"},
      {"Java log", kJavaLog, "Why does the billing application fail to start?"},
  };
  return all;
}

// For each fixture and each mode, the test first shows that span compression alone would change
// the text. It then shows that the whole stage returns the text byte for byte.
TEST(RetrieveKinds, CodeDiffsLogsAndTablesStayAsWritten) {
  for (const Verbatim& fixture : verbatim_fixtures()) {
    // The text must reach the default min_segment_chars. A shorter text might be left alone for
    // its length, and the test would then prove nothing about how kinds are handled.
    ASSERT_GE(fixture.text.size(), RetrieveSettings{}.min_segment_chars) << fixture.name;
    for (const Mode& mode : modes()) {
      // Span compression on its own would cut the text (lines split and trimmed, hunks, rows and
      // "Caused by:" lines dropped); the stage must not let it.
      const std::optional<std::string> cut =
          compress_span(fixture.text, lower_words(fixture.question), mode.settings);
      // Requiring the cut to differ keeps the test from passing vacuously. If compress_span
      // already returned the text unchanged, the equality below would not show that the stage held
      // it back.
      ASSERT_TRUE(cut && *cut != fixture.text) << fixture.name << ", " << mode.name;
      EXPECT_EQ(run_on(fixture.text, fixture.question, mode.settings), fixture.text)
          << fixture.name << ", " << mode.name;
    }
  }
}

// Calls keeps_as_written directly. Code, the diff, the log, CSV rows and a JSON array are kept.
// Key/value lines, the licence and the guide are not; the guide's fenced blocks are covered by the
// later tests.
TEST(RetrieveKinds, KindsLeftAlone) {
  struct Case {
    const char* name;
    std::string text;
    bool kept;
  };
  const Case cases[] = {
      {"Go", kGo, true},
      {"Python", kPython, true},
      {"git diff", kDiff, true},
      {"Java log", kJavaLog, true},
      {"CSV rows", kCsv, true},
      {"JSON array", "[\n  {\"id\": 1},\n  {\"id\": 2}\n]", true},
      // Structured but no table: key/value lines still read as lines of prose.
      {"key/value listing", "name: export\nowner: data team\nschedule: nightly at two", false},
      {"licence prose", kLicence, false},
      {"guide with fences", kGuide, false},
  };
  // Each case names itself on failure, so one wrong kind is reported without hiding the others.
  for (const Case& c : cases)
    EXPECT_EQ(keeps_as_written(c.text), c.kept) << c.name;
}

// Whether a text stays as written follows from its kind: asked before any kind is known, after
// the kind is taken, or with no memo at all, the answer is the kind's, and the rule answers it
// leaves for the call give the same kind. Real texts and random mixes of code, log, table,
// key/value and prose lines.
TEST(RetrieveKinds, KeptAsItsKindSays) {
  // The nine named texts come first; 600 random mixes are appended below.
  Texts texts = {kGo, kC, kJavaScript, kPython, kDiff, kCsv, kJavaLog, kGuide, kLicence};
  // One or more lines of each kind: code, timestamped log lines, table rows with comma, tab and
  // pipe separators, key/value, prose, a line opening with a dash character, an empty line and a
  // JSON object.
  const Texts lines = {"int x = f(1);",
                       "}",
                       "2024-05-17 09:00:01 ERROR disk full",
                       "2024-05-17 09:00:02 INFO tick",
                       "name,version,size",
                       "a\tb\tc",
                       "x | y | z",
                       "owner: data team",
                       "The export runs every night and writes its report to the shared drive.",
                       "Each row lists one package, its version and the size of its archive.",
                       "\u2014 a note",
                       "",
                       "{\"k\": 1}"};
  // A fixed seed keeps the 600 random texts identical across runs, so the count bounds at the end
  // of the test stay stable.
  std::mt19937 rng(41);
  for (int trial = 0; trial < 600; ++trial) {
    // Each text picks one dominant line. Each of its lines is that line when rng() % 3 != 0, about
    // two times in three, and otherwise a uniformly drawn line. Most texts therefore lean towards
    // one kind while still being mixed.
    const std::string& most = lines[rng() % lines.size()];
    std::string text;
    // n = 3 + rng() % 40 gives between 3 and 42 lines, each ending in a newline.
    for (std::size_t n = 3 + rng() % 40; n > 0; --n)
      text += (rng() % 3 != 0 ? most : lines[rng() % lines.size()]) + "\n";
    texts.push_back(text);
  }
  int kept = 0;
  int structured_kept = 0;
  int structured_cut = 0;
  // The expected answer comes from text_kind alone. Structured texts are kept only when
  // has_consistent_delimiters holds, Prose is never kept, and every other kind is always kept.
  for (const std::string& text : texts) {
    const TextKind kind = text_kind(text);
    bool expected = true;
    if (kind == TextKind::Structured) {
      expected = has_consistent_delimiters(text);
      (expected ? structured_kept : structured_cut) += 1;
    } else if (kind == TextKind::Prose) {
      expected = false;
    }
    kept += expected;
    // This first check runs with no memo in scope.
    ASSERT_EQ(keeps_as_written(text), expected) << text;
    // Each pass installs a fresh TextMemo through TextMemoScope. With kind_first false,
    // keeps_as_written fills the memo first; with true, text_kind does. Either order, and repeated
    // calls that read the memo, must match the memo-free answers.
    for (const bool kind_first : {false, true}) {
      TextMemo memo;
      const TextMemoScope scope(memo);
      if (kind_first) ASSERT_EQ(text_kind(text), kind);
      ASSERT_EQ(keeps_as_written(text), expected) << text;
      ASSERT_EQ(text_kind(text), kind) << text;
      ASSERT_EQ(keeps_as_written(text), expected) << text;
    }
  }
  // These bounds make the random mix exercise both outcomes: more than 100 texts kept and more
  // than 100 not. At least eleven Structured texts must fall on each side of the delimiter check.
  EXPECT_GT(kept, 100);
  EXPECT_LT(kept, static_cast<int>(texts.size()) - 100);
  EXPECT_GT(structured_kept, 10);
  EXPECT_GT(structured_cut, 10);
}

// A piece between two tag blocks is judged on its own: the code after a reminder stays whole
// while the licence before it is shortened.
TEST(RetrieveKinds, PiecesBetweenTagBlocksAreJudgedToo) {
  // The combined text is asserted to be prose as a whole, so only judging the piece after the
  // reminder on its own can keep the code whole.
  const std::string reminder = "\n<system-reminder>Answer briefly.</system-reminder>\n";
  const std::string text = kLicence + reminder + kGo;
  ASSERT_EQ(text_kind(text), TextKind::Prose);
  RetrieveSettings rag;
  rag.sentence = true;
  rag.keep_ratio = 0.35;
  // The terms draw on both the licence and the socket code. The output must end with the reminder
  // and the unchanged code, and must still be shorter, which shows the licence was cut.
  const std::optional<std::string> out = compress_text(
      text, lower_words("freedom of users, and the socket directory Listen checks"), rag);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->ends_with(reminder + kGo)) << *out;
  EXPECT_LT(out->size(), text.size());
}

// The text of every fenced block of a text.
std::vector<std::string> blocks_of(const std::string& text) {
  // Slices each fenced block out by its begin and end offsets. For a fence that is never closed,
  // the slice runs to the end of the text.
  std::vector<std::string> out;
  for (const FencedBlock& block : fenced_blocks(text))
    out.push_back(text.substr(block.begin, block.end - block.begin));
  return out;
}

// Each block of the output is one block of the input, whole; a block of the input missing from
// the output has left no line of its content behind; every fence line of the output belongs to a
// whole block.
void expect_blocks_whole(const std::string& input, const std::string& output,
                         const std::string& label) {
  // A block left open runs to the end of the text, so it is compared without the White_Space
  // there.
  std::vector<std::string> in = blocks_of(input);
  // Trailing White_Space is trimmed from both lists so that an open block matches whether or not
  // the text ended in blank lines.
  std::vector<std::string> out = blocks_of(output);
  for (std::vector<std::string>* blocks : {&in, &out})
    for (std::string& block : *blocks)
      block = std::string(text::trim_end(block));
  // Every output block must equal some input block after trimming, so a block that was altered
  // inside, or merged with another, fails here.
  for (const std::string& block : out)
    EXPECT_NE(std::find(in.begin(), in.end(), block), in.end()) << label << ": " << block;
  // A dropped block must leave nothing behind. Each of its lines with at least 8 trimmed
  // characters is searched for across the whole output. Shorter lines, such as a bare fence or a
  // brace, are skipped because they could appear elsewhere.
  for (const std::string& block : in) {
    if (output.find(block) != std::string::npos) continue;
    for (std::string_view line : text_lines(block)) {
      if (text::trim(line).size() < 8) continue;
      EXPECT_EQ(output.find(line), std::string::npos) << label << ": " << line;
    }
  }
}

// Tag blocks and fenced blocks together: a tag shown inside a fence is the fence's text, and a
// tag block running into a fence takes the fence with it, so no piece cuts a fence in two.
TEST(RetrieveKinds, TagBlocksNeverCutAFence) {
  // Four tag blocks. The second sits inside an xml fence. The third opens before a ~~~ fence and
  // closes inside it, and that fence closes only after "e".
  const std::string text =
      "<system>a</system>\n"
      "```xml\n<instructions>b</instructions>\n```\n"  // the tag inside is the fence's text
      "<directive>c\n~~~\nd</directive>\ne\n~~~\n"     // the tag ends inside the fence
      "<system>f</system>";
  Result<std::vector<text::Span>> found = protected_blocks(text);
  ASSERT_TRUE(found);
  // protected_blocks reports all four tags, including the one inside the fence. Deciding which
  // ones survive is left to blocks_around_fences.
  ASSERT_EQ(found.value().size(), 4u);
  const std::size_t directive = text.find("<directive>");
  const std::size_t last = text.rfind("<system>");
  const std::vector<text::Span> expected = {
      {0, text.find("\n```xml")}, {directive, last - 1}, {last, text.size()}};
  EXPECT_EQ(blocks_around_fences(found.value(), text), expected);

  // In a guide about prompts, the example block stays whole while the prose around it is cut,
  // however long the example runs on after its tag.
  const std::string example =
      "```xml\n<instructions>\nAnswer in French. Keep it short.\n</instructions>\n<example>\n"
      "Orders exported: 48213. Batches: 37. Duration: 19 minutes.\n"
      "Bucket folder: reports-prod/2024-03-18. Marker file: DONE.\n"
      "Failed batches: none. Retries used: 0 of 3.\n"
      "Next run: tonight at two, on the batch host, as usual.\n"
      "Questions go to the data team. Replies to this mail are read.\n</example>\n```";
  // The prompt example sits between the guide and the licence, so prose on both sides can be cut
  // while the long example block must survive as written.
  const std::string guide = std::string(kGuide) +
                            "\n## Prompt\n\nThe job's summary mail is written by a model. The "
                            "prompt it gets is fixed.\n\n" +
                            example + "\n\n" + kLicence;
  // modes()[0] is the sentence mode with keep_ratio 0.35.
  RetrieveSettings rag = modes()[0].settings;
  const std::optional<std::string> out = compress_text(
      guide,
      lower_words("Which batches and retries does the summary mail report, and what freedom?"),
      rag);
  ASSERT_TRUE(out);
  // The whole example, from its opening fence to its closing one, must appear unchanged in the
  // output.
  EXPECT_NE(out->find(example), std::string::npos) << *out;
  expect_blocks_whole(guide, *out, "prompt guide");
}

// Appends a section whose bash fence is never closed, so the last block runs to the end of the
// text. The block also holds a blank line between its two commands.
std::string with_open_fence(const std::string& text) {
  return text +
         "\n## Cleaning up\n\nTo remove one day's export by hand, delete its folder and list the "
         "bucket again.\n\n```bash\naws s3 rm --recursive s3://reports-prod/2024-03-18/\n\naws s3 "
         "ls s3://reports-prod/\n";
}

TEST(RetrieveKinds, FencedBlocksAreKeptOrDroppedWhole) {
  const std::string question = "What does main print to stderr when a copy fails?";
  // Index 1 is the guide's second block, the python one after the yaml block. The assert pins that
  // layout before the test relies on it.
  const std::string python_block = blocks_of(kGuide).at(1);
  ASSERT_TRUE(python_block.starts_with("```python\n") && python_block.ends_with("\n```"));
  for (const Mode& mode : modes()) {
    // Each mode runs on the guide as written and on the guide with an open fence at its end. The
    // label marks the open-fence variant.
    for (const std::string& input : {kGuide, with_open_fence(kGuide)}) {
      const std::string label = std::string(mode.name) + (input == kGuide ? "" : ", open fence");
      const std::string out = run_on(input, question, mode.settings);
      // The prose around the blocks is still shortened.
      EXPECT_LT(out.size(), input.size()) << label;
      // The omission marker must appear, showing that the stage dropped some chunks rather than
      // returning the text in a different form.
      EXPECT_NE(out.find(" chunk(s) omitted"), std::string::npos) << label;
      expect_blocks_whole(input, out, label);
    }
  }
  // Sentence mode keeps the block that answers, fence lines and indentation as written.
  const std::string out = run_on(kGuide, question, modes()[0].settings);
  // Blank lines on both sides show that the block is emitted as its own unit between the
  // surrounding prose.
  EXPECT_NE(out.find("\n\n" + python_block + "\n\n"), std::string::npos) << out;
}

TEST(RetrieveKinds, AnOpenFenceRunsToTheEndAndStaysWhole) {
  const std::string question = "How do I remove the export folder from the bucket?";
  const std::string input = with_open_fence(kGuide);
  const std::string open = blocks_of(input).back();
  ASSERT_TRUE(open.starts_with("```bash\n"));
  for (const Mode& mode : modes()) {
    // The last unit is always kept: the open block comes back whole at the end.
    const std::string out = run_on(input, question, mode.settings);
    EXPECT_NE(out, input) << mode.name;
    EXPECT_TRUE(out.ends_with(std::string(text::trim_end(open)))) << mode.name << "\n" << out;
  }
  // A block left open in the middle takes the rest of the text with it.
  const std::string middle = std::string(kLicence) + "\n```text\n" + kLicence;
  RetrieveSettings rag = modes()[0].settings;
  const std::optional<std::string> out =
      compress_text(middle, lower_words("freedom of users to change the software"), rag);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->ends_with("```text\n" + std::string(text::trim_end(kLicence)))) << *out;
}

// On plain prose with no fences or tags, compress_text must return exactly what compress_span
// returns, and still shorten the text, in every mode.
TEST(RetrieveKinds, ProseIsCompressedAsBefore) {
  const Texts terms = lower_words("Who must be told that modified versions are changed?");
  for (const Mode& mode : modes()) {
    const std::optional<std::string> out = compress_text(kLicence, terms, mode.settings);
    ASSERT_TRUE(out) << mode.name;
    EXPECT_EQ(*out, *compress_span(kLicence, terms, mode.settings)) << mode.name;
    EXPECT_LT(out->size(), kLicence.size()) << mode.name;
  }
}

// Random prose with fence lines, tag blocks, failures and blank lines, in every mode: each fenced
// block of the output is one block of the input, whole.
TEST(RetrieveKinds, RandomFencesComeBackWhole) {
  // Sentences, paragraph and line breaks, four fence openers, an indented code line, and tag
  // pieces both whole and unmatched. Random joins of these produce open fences, fences of mixed
  // markers and stray tags.
  const std::vector<std::string> atoms = {"Zebra grazes near the gate. ",
                                          "The gate opened at dawn. ",
                                          "Cargo crate w12 waits. ",
                                          "error: disk full. ",
                                          "\n\n",
                                          "\n",
                                          "\n```\n",
                                          "\n```python\n",
                                          "\n~~~\n",
                                          "\n````\n",
                                          "    x = zebra(1)\n",
                                          "<system>keep me</system>",
                                          "<system-reminder>",
                                          "</directive>",
                                          "Volcanic ash fell. "};
  // A fixed seed makes the 600 rounds repeatable, so a failure can be replayed from the printed
  // text.
  std::mt19937 rng(28);
  int compressed = 0;
  for (int round = 0; round < 600; ++round) {
    std::string text;
    // count = 5 + rng() % 70 gives between 5 and 74 atoms per text.
    const std::size_t count = 5 + rng() % 70;
    for (std::size_t i = 0; i < count; ++i)
      text += atoms[rng() % atoms.size()];
    RetrieveSettings s;
    s.sentence = rng() % 2 == 0;
    s.mmr = rng() % 2;
    s.reorder = rng() % 2;
    // (1 + rng() % 4) / 5 yields a keep ratio of 0.2, 0.4, 0.6 or 0.8.
    s.keep_ratio = static_cast<double>(1 + rng() % 4) / 5.0;
    // With min_segment_chars at 0, texts of any length are open to compression. With 60, short
    // texts may be left alone.
    s.min_segment_chars = rng() % 2 ? 0 : 60;
    // rng() % 4 is non-zero three rounds in four, which get terms. The fourth round runs with no
    // terms at all.
    const Texts terms = rng() % 4 ? lower_words("zebra gate volcanic") : Texts{};
    const std::optional<std::string> out = compress_text(text, terms, s);
    // Rounds with no result are skipped. Only compressed outputs are checked and counted.
    if (!out) continue;
    ++compressed;
    std::vector<std::string> in;
    // Input blocks are trimmed at the end, as in expect_blocks_whole, so an open block compares
    // equal whatever trailing White_Space either text holds.
    for (const FencedBlock& block : fenced_blocks(text))
      in.emplace_back(
          text::trim_end(std::string_view(text).substr(block.begin, block.end - block.begin)));
    for (const FencedBlock& block : fenced_blocks(*out)) {
      const std::string kept(
          text::trim_end(std::string_view(*out).substr(block.begin, block.end - block.begin)));
      ASSERT_NE(std::find(in.begin(), in.end(), kept), in.end()) << text << "\n----\n" << *out;
    }
  }
  // At least 151 of the 600 rounds must compress, so the block check above is not vacuous.
  EXPECT_GT(compressed, 150);
}

// The pipeline under the rag preset, on every API shape: a request holding a prose document,
// code, a diff, a log and a table, then a question touching all of them. Retrieve shortens the
// document and nothing else: the request comes out as it does with retrieve switched off, but for
// the document.
struct Shape {
  // body builds one provider's request from the list of texts, each text becoming its own user
  // message.
  const char* name;
  Provider provider;
  std::string (*body)(const std::vector<std::string>& texts);
};

// Joins one user message per text with commas. text_member is the raw key prefix, such as
// "content":, and the quoted text follows it directly.
std::string messages(const std::vector<std::string>& texts, const char* text_member) {
  std::string out;
  for (const std::string& text : texts) {
    if (!out.empty()) out += ',';
    out += std::string(R"({"role":"user",)") + text_member + quoted(text) + "}";
  }
  return out;
}

// Built once. Three shapes wrap the same message list and differ in their top-level key and
// required fields. The google shape instead nests each text in a parts array under contents.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"chat", Provider::OpenAi,
       [](const std::vector<std::string>& texts) {
         return R"({"model":"gpt-4o","messages":[)" + messages(texts, R"("content":)") + "]}";
       }},
      {"responses", Provider::OpenAi,
       [](const std::vector<std::string>& texts) {
         return R"({"model":"gpt-4o","input":[)" + messages(texts, R"("content":)") + "]}";
       }},
      {"anthropic", Provider::Anthropic,
       [](const std::vector<std::string>& texts) {
         return R"({"model":"claude-3-5-sonnet","max_tokens":100,"messages":[)" +
                messages(texts, R"("content":)") + "]}";
       }},
      {"google", Provider::Google,
       [](const std::vector<std::string>& texts) {
         std::string contents;
         for (const std::string& text : texts) {
           if (!contents.empty()) contents += ',';
           contents += R"({"role":"user","parts":[{"text":)" + quoted(text) + "}]}";
         }
         return R"({"contents":[)" + contents + "]}";
       }},
  };
  return all;
}

// Every string of a JSON value, in document order.
void collect_strings(const json::Value& value, std::vector<std::string>& out) {
  // Walks depth first in document order and collects only string values. Object member names,
  // numbers, booleans and nulls are skipped, so two requests line up string for string.
  if (value.is_string()) {
    out.push_back(value.as_string());
  } else if (value.is_array()) {
    for (const json::Value& item : value.as_array())
      collect_strings(item, out);
  } else if (value.is_object()) {
    for (const json::Member& member : value.as_object())
      collect_strings(member.second, out);
  }
}

std::vector<std::string> strings_of(const PipelineOutput& output) {
  std::vector<std::string> out;
  // .value() requires the pipeline's output to parse as JSON.
  collect_strings(json::parse(output.request_json).value(), out);
  return out;
}

TEST(RetrieveKinds, RagPipelineShortensOnlyTheProse) {
  std::string document;
  // Sixty sentences that differ only in their numbers, with the zebra sentence added after entry
  // 20. The question thus has one sentence to find among many near-duplicates.
  for (int i = 0; i < 60; ++i) {
    document += "Harbour entry " + std::to_string(i) + " lists cargo crate w" +
                std::to_string(i * 31) + ". ";
    if (i == 20) document += "The zebra enclosure sits behind the northern gate. ";
  }
  // The question touches the document and every verbatim text, so each text shares words with it.
  const std::string question =
      "Where is the zebra enclosure? How does Listen check the socket directory, why do "
      "nonblank_lines and paragraphs call trimmed_pieces, why does the billing application fail "
      "to start, which checksum does aahframe.work have, how does fill wrap a paragraph, what does "
      "ts_tree_delete free, and how does rootNode unmarshal a node?";
  const std::vector<std::string> texts = {document, kGo,      kC,   kJavaScript, kPython,
                                          kDiff,    kJavaLog, kCsv, question};
  // Under the aggressive preset retrieve runs as under rag, but later stages (the n-gram
  // dictionary, the cache) read all texts together, so a shorter document changes them too: the
  // comparison below holds for rag, and auto takes the rag road on a request without tools.
  DenseConfig rag = *resolve_preset("rag");
  // without differs from rag only in having retrieve switched off, so any difference between the
  // two outputs comes from retrieve.
  DenseConfig without = rag;
  without.retrieve = false;
  for (const Shape& shape : shapes()) {
    const std::string request = shape.body(texts);
    Result<PipelineOutput> on = run_pipeline(request, shape.provider, rag);
    Result<PipelineOutput> off = run_pipeline(request, shape.provider, without);
    // The auto preset must produce exactly the request that rag produces, for every shape.
    Result<PipelineOutput> chosen = run_pipeline(request, shape.provider, *resolve_preset("auto"));
    ASSERT_TRUE(on && off && chosen) << shape.name;
    // The retrieve report must be present and marked applied. On failure, its note is printed.
    const auto report = std::find_if(on->stages.begin(), on->stages.end(),
                                     [](const StageReport& r) { return r.name == "retrieve"; });
    ASSERT_NE(report, on->stages.end()) << shape.name;
    EXPECT_TRUE(report->applied) << shape.name << ": " << report->note.value_or("");
    EXPECT_EQ(chosen->request_json, on->request_json) << shape.name;

    const std::vector<std::string> with_retrieve = strings_of(*on);
    const std::vector<std::string> plain = strings_of(*off);
    // Retrieve must neither add nor remove strings, so the two lists line up index by index.
    // Exactly one string may differ.
    ASSERT_EQ(with_retrieve.size(), plain.size()) << shape.name;
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < plain.size(); ++i)
      if (with_retrieve[i] != plain[i]) changed.push_back(i);
    ASSERT_EQ(changed.size(), 1u) << shape.name;
    // The changed string must be the document, identified by its first sentence, and it must still
    // hold the zebra sentence that answers the question.
    EXPECT_TRUE(plain[changed[0]].starts_with("Harbour entry 0 ")) << shape.name;
    EXPECT_NE(with_retrieve[changed[0]].find("The zebra enclosure sits behind the northern gate."),
              std::string::npos)
        << shape.name;
  }
}

}  // namespace
}  // namespace quobrel
