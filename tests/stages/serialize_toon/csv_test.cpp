#include "stages/serialize_toon/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quobrel::csv {
namespace {

std::string record(std::vector<std::string_view> fields) {
  std::string out;
  append_record(fields, out);
  return out;
}

TEST(CsvWriter, QuotesOnlyWhereNeeded) {
  EXPECT_EQ(record({"a", "b c", ""}), "a,b c,\n");
  EXPECT_EQ(record({"x,y", "say \"hi\"", "two\nlines", "cr\rhere"}),
            "\"x,y\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\rhere\"\n");
  // White space inside a field and other punctuation stay bare; white space at either end is
  // quoted, since many readers trim bare fields.
  EXPECT_EQ(record({" pad ", "a\tb", "#x", "'q'", "lead", "\tx"}),
            "\" pad \",a\tb,#x,'q',lead,\"\tx\"\n");
}

TEST(CsvWriter, SingleEmptyFieldIsQuoted) {
  EXPECT_EQ(record({""}), "\"\"\n");
  EXPECT_EQ(record({"", ""}), ",\n");
  EXPECT_EQ(record({}), "\n");
}

TEST(CsvWriter, NeedsQuotes) {
  EXPECT_FALSE(field_needs_quotes("plain"));
  EXPECT_FALSE(field_needs_quotes(""));
  for (std::string_view f : {",", "\"", "\r", "\n", "a,"})
    EXPECT_TRUE(field_needs_quotes(f)) << f;
  // White space at an end, Unicode's included (no-break space, ideographic space).
  for (std::string_view f : {" x", "x ", "\tx", "x\t", " ", "x\xc2\xa0", "\xe3\x80\x80x"})
    EXPECT_TRUE(field_needs_quotes(f)) << f;
  for (std::string_view f : {"a b", "a\tb", "x\xc2\xa0y", "caf\xc3\xa9"})
    EXPECT_FALSE(field_needs_quotes(f)) << f;
}

}  // namespace
}  // namespace quobrel::csv
