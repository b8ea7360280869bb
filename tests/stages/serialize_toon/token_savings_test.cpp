// Tokens saved by the stage's TOON text against the compact JSON of the same realistic uniform
// table (o200k_base). Across the six kinds of table together the saving is at least 30 %, and so
// is it for each kind without timestamps; tables holding ISO timestamps (which TOON must quote
// for their colons, and whose digits cost as many tokens as in JSON) save a little less, so each
// of those kinds alone must save at least 25 %.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "stages/serialize_toon/realistic_tables.h"
#include "stages/serialize_toon/stage.h"
#include "tokens/encoding.h"

namespace quobrel {
namespace {

TEST(ToonTokenSavings, RealisticTables) {
  const tokens::Encoding& o200k = tokens::get_encoding(tokens::EncodingId::O200kBase);
  for (std::size_t rows : {40, 200}) {
    std::uint64_t total_before = 0;
    std::uint64_t total_after = 0;
    for (testing::TableKind kind : testing::ALL_TABLE_KINDS) {
      const std::string json = testing::realistic_table(kind, rows, rows);
      Result<std::optional<SerializedText>> r = serialize_text(json, SerializeToonOptions{});
      ASSERT_TRUE(r.ok() && r.value().has_value()) << testing::table_kind_name(kind);
      ASSERT_EQ(r.value()->format, TableFormat::Toon);
      const std::uint64_t before = o200k.count(json);
      const std::uint64_t after = o200k.count(r.value()->text);
      total_before += before;
      total_after += after;
      RecordProperty(std::string(testing::table_kind_name(kind)) + " " + std::to_string(rows),
                     std::to_string(before) + " -> " + std::to_string(after));
      const bool timestamps =
          kind != testing::TableKind::Packages && kind != testing::TableKind::Inventory;
      EXPECT_LE(after * 100, before * (timestamps ? 75 : 70))
          << testing::table_kind_name(kind) << ", " << rows << " rows: " << before << " -> "
          << after << " tokens";
    }
    RecordProperty("all " + std::to_string(rows),
                   std::to_string(total_before) + " -> " + std::to_string(total_after));
    EXPECT_LE(total_after * 100, total_before * 70)
        << rows << " rows: " << total_before << " -> " << total_after << " tokens";
  }
}

}  // namespace
}  // namespace quobrel
