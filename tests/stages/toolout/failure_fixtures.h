/*
 * Builds four tool outputs as strings, each a mass of routine lines around a few failure lines.
 * The four are a curl runtests log with diffs and a summary, a Python unittest log, a Java service
 * log with a chained stack trace, and grep hits over three service logs. Each function is
 * independent, keeps no state and uses no randomness, so each call rebuilds the same text. The
 * routine lines come from loops whose numbers vary by index, so they differ in their values while
 * keeping one shape.
 */
#pragma once

// Tool outputs whose failure lines are what their reader needs: a test runner's log with
// expected-versus-actual diffs and a closing summary, a Python unittest log, a Java service log
// with a chained stack trace, and grep over service logs.
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace quobrel::testing {

// The test log of curl's runtests.pl: passing tests one line each, failing ones with the diff
// of what the test expected and what curl sent, a dump of the test's files, and the summary.
inline std::string curl_test_log() {
  // One failing test: its number, the name shown in its header and FAIL line, and the keywords
  // that end its FAIL line.
  struct Failed {
    int number;
    const char* name;
    const char* keywords;
  };
  // Must stay sorted by number: the loop below walks it with a single cursor and only checks the
  // next entry.
  const std::vector<Failed> failed = {
      {8, "HTTP with cookie parsing from header file", "HTTP, HTTP GET, cookies, header dump"},
      {27, "Get same cookie page several times", "HTTP, HTTP GET, cookies"},
      {46, "HTTP, get cookies and store in cookie jar", "HTTP, HTTP GET, cookies, cookiejar"},
  };
  // Header block printed before the test lines; it holds no failure lines.
  std::string out =
      "********* System characteristics ******** \n"
      "* curl 8.5.0-DEV (x86_64-pc-linux-gnu) \n"
      "* libcurl/8.5.0-DEV OpenSSL/3.0.11 zlib/1.2.13 libidn2/2.3.3\n"
      "* Features: alt-svc AsynchDNS HSTS HTTPS-proxy IDN IPv6 Largefile libz NTLM SSL "
      "threadsafe TLS-SRP UnixSockets\n"
      "* Disabled: \n"
      "* Host: buildhost\n"
      "* System: Linux buildhost 6.1.0-13-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.55-1 "
      "x86_64 GNU/Linux\n"
      "* OS: linux\n"
      "* Jobs: 4\n"
      "* Env: \n"
      "* Seed: 211044\n"
      "* Servers: HTTP-IPv6 HTTP-unix FTP-IPv6 \n"
      "***************************************** \n";
  // Titles for passing tests, picked by test % 5, so five titles cycle over the 57 passing lines.
  const char* const titles[] = {"HTTP GET", "HTTP GET with user and password",
                                "HTTP POST with auth and contents but with content-length set "
                                "to 0",
                                "HTTP --proxytunnel with proxy auth", "HTTP range support"};
  // Index of the next entry of `failed` not yet written; it moves on only when its test number
  // comes up.
  std::size_t next_failed = 0;
  for (int test = 1; test <= 60; ++test) {
    char number[8];
    // Zero-padded to four digits, e.g. test 8 gives "0008", as in the header of each test line.
    std::snprintf(number, sizeof number, "%04d", test);
    // Tests 8, 27 and 46 get the full failure block; every other number from 1 to 60 gets one OK
    // line.
    if (next_failed < failed.size() && failed[next_failed].number == test) {
      const Failed& f = failed[next_failed++];
      const std::string n = std::to_string(test);
      // The diff header names the log/3 files; only the request path and file names below carry
      // the test's number.
      out += "test " + std::string(number) + "...[" + f.name + "]\n\n data FAILED:\n";
      out += "--- log/3/check-expected\n+++ log/3/check-generated\n@@ -1,6 +1,6 @@\n";
      out += " GET /we/want/" + n + " HTTP/1.1[CR][LF]\n";
      out += " Host: 127.0.0.1:38173[CR][LF]\n";
      out += " User-Agent: curl/8.5.0-DEV[CR][LF]\n";
      out += " Accept: */*[CR][LF]\n";
      // The expected and generated Cookie lines differ only at the end, so this pair is the diff
      // that the failure is about.
      out +=
          "-Cookie: cookie=perhaps; name with space=is weird but; trailingspace=removed; "
          "nocookie=yes[CR][LF]\n";
      out +=
          "+Cookie: cookie=perhaps; name with space=is weird but; trailingspace=removed "
          "[CR][LF]\n";
      out += " [CR][LF]\n";
      out += "== Contents of files in the log/3/ dir after test " + n + "\n";
      out += "=== Start of file commands.log\n";
      out += " ../src/curl -q --output log/3/curl" + n +
             ".out  --include --trace-ascii log/3/trace" + n +
             " --trace-time http://127.0.0.1:38173/we/want/" + n + " -b log/3/heads" + n + ".txt\n";
      out += "=== End of file commands.log\n";
      out += "=== Start of file http_server.log\n";
      // Six identical server start lines with made-up times, e.g. k = 2 gives "09:41:02.4824".
      for (int k = 0; k < 6; ++k) {
        out += "09:41:0" + std::to_string(k) + ".48" + std::to_string(k) +
               "4 Running HTTP IPv4 version on port 38173\n";
      }
      out += "09:41:06.512 Got request: GET /we/want/" + n + " HTTP/1.1\n";
      out += "=== End of file http_server.log\n";
      out += "=== Start of file stderr" + n + "\n";
      out += "curl: (56) Recv failure: Connection reset by peer\n";
      out += "=== End of file stderr" + n + "\n";
      out += "=== Start of file server.cmd\nTestnum " + n + "\n=== End of file server.cmd\n";
    } else {
      char line[256];
      // The numbers are derived from the test number. For test 1: remaining "04:58", took 100 + (7
      // % 300) = 107 ms, shown as "0.107s", and duration 00:00. For test 60: remaining "01:59",
      // since 60 % 60 is 0.
      std::snprintf(line, sizeof line,
                    "test %s...[%s]\n--pd---e--- OK (%-3d out of 1328, remaining: 0%d:%02d, "
                    "took 0.%03ds, duration: 00:%02d)\n",
                    number, titles[test % 5], test, 4 - test / 20, 59 - test % 60,
                    100 + test * 7 % 300, test / 3);
      out += line;
    }
  }
  // Closing summary; its TESTFAIL line lists more numbers than there are failure blocks above.
  out +=
      "TESTDONE: 1486 tests were considered during 257 seconds.\n"
      "TESTINFO: 158 tests were skipped due to these restraints:\n"
      "TESTINFO: \"curl lacks HTTP/2 support\" 42 times (1700, 1701, 1702, 2400, 2401 and 37 "
      "more)\n"
      "TESTINFO: \"no stunnel\" 96 times (300, 301, 302, 303, 304 and 91 more)\n"
      "TESTDONE: 1315 tests out of 1328 reported OK: 99%\n\n"
      "TESTFAIL: These test cases failed: 8 27 46 53 62 172 179 327 329 331 392 420 1104\n\n";
  // One FAIL line per entry of `failed`, in the vector's order, followed by a fixed line for 1104.
  for (const Failed& f : failed) {
    out += "FAIL " + std::to_string(f.number) + ": '" + f.name + "' " + f.keywords + "\n";
  }
  // A blank line follows the FAIL lines, then the TESTDONE line is repeated, as runtests ends its
  // output.
  out += "FAIL 1104: 'netscape cookie-file with httponly' HTTP, HTTP GET, cookies\n\n";
  out += "TESTDONE: 1486 tests were considered during 257 seconds.\n";
  return out;
}

// `python3 -m unittest -v` over a module of 73 tests, one of which errs and one fails.
inline std::string python_unittest_log() {
  std::string out;
  // Seventy passing lines, test_entry_00 to test_entry_69; with the three below they make the 73
  // that the closing line reports.
  for (int i = 0; i < 70; ++i) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "test_entry_%02d (test_ledger.TestLedger.test_entry_%02d) ... ok\n", i, i);
    out += line;
  }
  // The ERROR and FAIL results each appear twice: once in the progress list and again as a block
  // with a traceback.
  out +=
      "test_decimal (test_ledger.TestParse.test_decimal) ... ERROR\n"
      "test_negative (test_ledger.TestSign.test_negative) ... FAIL\n"
      "test_zero (test_ledger.TestSign.test_zero) ... ok\n"
      "\n"
      "======================================================================\n"
      "ERROR: test_decimal (test_ledger.TestParse.test_decimal)\n"
      "----------------------------------------------------------------------\n"
      "Traceback (most recent call last):\n"
      "  File \"/tmp/fl/test_ledger.py\", line 16, in test_decimal\n"
      "    self.assertEqual(parse_amount(\"1.5\"), 1)\n"
      "                     ^^^^^^^^^^^^^^^^^^^\n"
      "  File \"/tmp/fl/calc.py\", line 2, in parse_amount\n"
      "    return int(text.strip())\n"
      "           ^^^^^^^^^^^^^^^^^\n"
      "ValueError: invalid literal for int() with base 10: '1.5'\n"
      "\n"
      "======================================================================\n"
      "FAIL: test_negative (test_ledger.TestSign.test_negative)\n"
      "----------------------------------------------------------------------\n"
      "Traceback (most recent call last):\n"
      "  File \"/tmp/fl/test_ledger.py\", line 20, in test_negative\n"
      "    self.assertEqual(sign(-3), -1)\n"
      "AssertionError: 1 != -1\n"
      "\n"
      "----------------------------------------------------------------------\n"
      "Ran 73 tests in 0.022s\n"
      "\n"
      "FAILED (failures=1, errors=1)\n";
  return out;
}

// A Java service's log: startup lines, then a request that fails with a chained stack trace.
inline std::string java_stack_trace_log() {
  std::string out;
  // Bean names cycle by i % 6 and get i appended, e.g. i = 7 gives 'paymentClient7'.
  const char* const beans[] = {"orderRepository", "paymentClient", "ledgerService",
                               "auditPublisher",  "cacheManager",  "schedulerConfig"};
  for (int i = 0; i < 48; ++i) {
    char line[200];
    // Four lines share each second (i / 4 runs 0 to 11), and milliseconds are i * 37 % 1000, e.g.
    // i = 7 gives 09:14:01.259.
    std::snprintf(line, sizeof line,
                  "2024-05-17 09:14:%02d.%03d  INFO 41877 --- [           main] "
                  "o.s.b.f.s.DefaultListableBeanFactory    : Creating shared instance of "
                  "singleton bean '%s%d'\n",
                  i / 4, i * 37 % 1000, beans[i % 6], i);
    out += line;
  }
  // The startup lines end with Tomcat starting on port 8080. Then comes one ERROR line whose
  // exception has three "Caused by" links, each ending in an omitted-frames line.
  out +=
      "2024-05-17 09:14:12.881  INFO 41877 --- [           main] o.s.b.w.embedded.tomcat."
      "TomcatWebServer  : Tomcat started on port(s): 8080 (http)\n"
      "2024-05-17 09:15:03.112 ERROR 41877 --- [nio-8080-exec-3] o.a.c.c.C.[.[.[/].[dispatcher"
      "Servlet]    : Servlet.service() for servlet [dispatcherServlet] threw exception\n"
      "org.springframework.dao.DataAccessResourceFailureException: Unable to acquire JDBC "
      "Connection\n"
      "\tat org.springframework.orm.jpa.vendor.HibernateJpaDialect.convertHibernateAccess"
      "Exception(HibernateJpaDialect.java:277)\n"
      "\tat org.springframework.orm.jpa.JpaTransactionManager.doBegin(JpaTransactionManager"
      ".java:466)\n"
      "\tat com.example.ledger.OrderService.placeOrder(OrderService.java:88)\n"
      "\tat com.example.ledger.OrderController.create(OrderController.java:41)\n"
      "\t... 48 common frames omitted\n"
      "Caused by: org.hibernate.exception.JDBCConnectionException: Unable to acquire JDBC "
      "Connection\n"
      "\tat org.hibernate.exception.internal.SQLStateConversionDelegate.convert(SQLState"
      "ConversionDelegate.java:98)\n"
      "\tat org.hibernate.engine.jdbc.spi.SqlExceptionHelper.convert(SqlExceptionHelper.java:56)\n"
      "\t... 60 common frames omitted\n"
      "Caused by: java.sql.SQLTransientConnectionException: HikariPool-1 - Connection is not "
      "available, request timed out after 30004ms.\n"
      "\tat com.zaxxer.hikari.pool.HikariPool.createTimeoutException(HikariPool.java:696)\n"
      "\tat com.zaxxer.hikari.pool.HikariPool.getConnection(HikariPool.java:181)\n"
      "\t... 66 common frames omitted\n"
      "Caused by: java.net.ConnectException: Connection refused\n"
      "\tat java.base/sun.nio.ch.Net.pollConnect(Native Method)\n"
      "\tat org.postgresql.core.PGStream.<init>(PGStream.java:98)\n"
      "\t... 70 common frames omitted\n";
  // Twelve heartbeat lines follow the trace, at seconds 10 to 21, with milliseconds i * 53 % 1000.
  for (int i = 0; i < 12; ++i) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "2024-05-17 09:15:%02d.%03d  INFO 41877 --- [   scheduling-1] "
                  "c.e.ledger.HealthReporter               : heartbeat %d sent to registry\n",
                  10 + i, i * 53 % 1000, i);
    out += line;
  }
  return out;
}

// `grep -n request logs/*.log` over three service logs: mostly INFO hits, a few failures each.
inline std::string grep_over_logs() {
  // Each file gets 24 lines; routes are indexed modulo 7.
  const char* const files[] = {"logs/api.log", "logs/billing.log", "logs/worker.log"};
  const char* const routes[] = {"/orders",     "/orders/{id}", "/invoices",  "/health",
                                "/users/{id}", "/refunds",     "/carts/{id}"};
  std::string out;
  for (int f = 0; f < 3; ++f) {
    for (int i = 0; i < 24; ++i) {
      char line[240];
      // Numbers rise within a file and differ between files, e.g. file 1, hit 5 gives 40 + 85 + 3
      // = 128.
      const int line_number = 40 + i * 17 + f * 3;
      // Hits 5, 13 and 21 of each file are failures, three per file and nine in all.
      if (i % 8 == 5) {
        const char* const failures[] = {
            "ERROR request %d to %s failed: upstream closed the connection",
            "WARN  request %d to %s retried after java.net.SocketTimeoutException",
            "ERROR request %d to %s aborted: Caused by pool exhaustion"};
        char text[160];
        // i / 8 is 0, 1 and 2 for hits 5, 13 and 21, so each file uses each failure text once. For
        // file 1, hit 5 gives request 9105 to routes[6], "/carts/{id}".
        std::snprintf(text, sizeof text, failures[i / 8], 9000 + f * 100 + i, routes[(i + f) % 7]);
        // Same prefix as the INFO lines: file, line number, then a time whose minute is 10 + f and
        // whose second is i * 2.
        std::snprintf(line, sizeof line, "%s:%d:2024-05-17 09:%02d:%02d %s\n", files[f],
                      line_number, 10 + f, i * 2, text);
      } else {
        // Users and outcomes vary in words, so the hits do not fold into one line.
        const char* const users[] = {"alice", "bruno", "chen", "dagny", "emeka", "farah",
                                     "goran", "hiro",  "ines", "jonas", "kofi",  "lena"};
        const char* const outcomes[] = {"cache hit",     "fresh read", "replica read",
                                        "primary write", "batched",    "streamed"};
        // Each field steps through its table at its own stride (route by i * 3, user by i * 5,
        // outcome by i + 2f). Milliseconds are 12 plus i * 7 % 90, e.g. hit 14 gives 12 + 8 = 20.
        std::snprintf(line, sizeof line,
                      "%s:%d:2024-05-17 09:%02d:%02d INFO  request %d to %s for %s served in %d "
                      "ms (%s)\n",
                      files[f], line_number, 10 + f, i * 2, 9000 + f * 100 + i,
                      routes[(i * 3 + f) % 7], users[(i * 5 + f) % 12], 12 + i * 7 % 90,
                      outcomes[(i + 2 * f) % 6]);
      }
      out += line;
    }
  }
  return out;
}

}  // namespace quobrel::testing
