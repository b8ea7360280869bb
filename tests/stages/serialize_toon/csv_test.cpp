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
  // Leading spaces, tabs and other punctuation stay bare.
  EXPECT_EQ(record({" pad ", "a\tb", "#x", "'q'"}), " pad ,a\tb,#x,'q'\n");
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
}

}  // namespace
}  // namespace quobrel::csv
