/*
 * Reads a TOML table into a DenseConfig, starting from the defaults. Each table key is looked up
 * in dense_config_fields(), whose member pointer sits in a variant. std::visit picks the reader
 * for that member's type at compile time. Each typed reader either gives the value or builds an
 * error naming the key, saying what was found and what was expected. The same file turns TOML
 * date, time and date-time values back into their TOML text, which lets text fields accept them.
 */
#include "config/reader.h"

#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>

namespace quobrel {

namespace {

// Names the kind of value found for error messages. Integers and booleans include the value
// itself, e.g. "integer `-3`" or "boolean `true`", while other kinds give only their kind.
std::string describe(const toml::node& value) {
  switch (value.type()) {
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer `" + std::to_string(value.as_integer()->get()) + "`";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return value.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return "date-time";
    case toml::node_type::array:
      return "array";
    case toml::node_type::table:
      return "table";
    case toml::node_type::none:
      break;
  }
  // Reached for node_type::none and for any type the switch does not list.
  return "nothing";
}

Error wrong_type(std::string_view key, const toml::node& value, std::string_view expected) {
  return Error(std::string(key) + ": invalid type: " + describe(value) + ", expected " +
               std::string(expected));
}

// Gives e.g. "max: invalid value: integer `-1`, expected an integer from 0 up".
Error out_of_range(std::string_view key, std::int64_t n, std::string_view expected) {
  return Error(std::string(key) + ": invalid value: integer `" + std::to_string(n) +
               "`, expected " + std::string(expected));
}

Result<bool> read_bool(std::string_view key, const toml::node& value) {
  if (const toml::value<bool>* b = value.as_boolean()) return b->get();
  return wrong_type(key, value, "a boolean");
}

Result<std::uint64_t> read_u64(std::string_view key, const toml::node& value) {
  constexpr std::string_view expected = "an integer from 0 up";
  const toml::value<std::int64_t>* i = value.as_integer();
  if (i == nullptr) return wrong_type(key, value, expected);
  // Rejected before the cast, because a negative int64 cast to uint64 would wrap to a huge value.
  if (i->get() < 0) return out_of_range(key, i->get(), expected);
  return static_cast<std::uint64_t>(i->get());
}

Result<std::uint32_t> read_u32(std::string_view key, const toml::node& value) {
  constexpr std::string_view expected = "an integer from 0 to 4294967295";
  const toml::value<std::int64_t>* i = value.as_integer();
  if (i == nullptr) return wrong_type(key, value, expected);
  // TOML integers are int64, so both ends are checked. For example, 4294967296 and -1 both fail
  // with out_of_range, while 4294967295 passes.
  if (i->get() < 0 || i->get() > std::numeric_limits<std::uint32_t>::max()) {
    return out_of_range(key, i->get(), expected);
  }
  return static_cast<std::uint32_t>(i->get());
}

Result<double> read_f64(std::string_view key, const toml::node& value) {
  if (const toml::value<double>* f = value.as_floating_point()) return f->get();
  // An integer becomes the nearest double.
  if (const toml::value<std::int64_t>* i = value.as_integer()) {
    // This lets `ratio = 1` fill a float field as 1.0.
    return static_cast<double>(i->get());
  }
  return wrong_type(key, value, "a float");
}

Result<std::string> read_text(std::string_view key, const toml::node& value) {
  if (const toml::value<std::string>* s = value.as_string()) return s->get();
  // An unquoted date such as 1979-05-27 in a text field is kept as its TOML spelling instead of
  // failing.
  if (value.is_date() || value.is_time() || value.is_date_time()) {
    return toml_datetime_text(value);
  }
  return wrong_type(key, value, "a string");
}

// Dispatches on the field's underlying type at compile time. The static_assert turns any field
// type other than the five handled into a build error.
template <class T>
Result<T> read_as(std::string_view key, const toml::node& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return read_bool(key, value);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return read_u64(key, value);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return read_u32(key, value);
  } else if constexpr (std::is_same_v<T, double>) {
    return read_f64(key, value);
  } else {
    static_assert(std::is_same_v<T, std::string>);
    return read_text(key, value);
  }
}

// Strips std::optional so that an optional<double> field is read with the double reader. Assigning
// the plain value then fills the optional.
template <class T>
struct Unwrap {
  using type = T;
};
template <class T>
struct Unwrap<std::optional<T>> {
  using type = T;
};

// A linear search by exact, case-sensitive key that takes the first match. It gives null for
// unknown keys, which read_dense_config skips.
const DenseConfigField* find_field(std::string_view key) {
  for (const DenseConfigField& field : dense_config_fields()) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

// Writes the last two decimal digits with a leading zero, so 7 gives "07".
void append_2(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

void append_date(std::string& out, const toml::date& d) {
  char buf[16];
  // The year is zero-padded to at least four digits. The 16-byte buffer holds any unsigned value
  // plus the dash.
  std::snprintf(buf, sizeof buf, "%04u-", static_cast<unsigned>(d.year));
  out += buf;
  append_2(out, d.month);
  out += '-';
  append_2(out, d.day);
}

void append_time(std::string& out, const toml::time& t) {
  append_2(out, t.hour);
  out += ':';
  append_2(out, t.minute);
  out += ':';
  append_2(out, t.second);
  // A fraction appears only when it is nonzero. Nine padded digits are written and their trailing
  // zeros dropped, e.g. 500000000 gives "5" and so "07:32:00.5".
  if (t.nanosecond != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%09u", static_cast<unsigned>(t.nanosecond));
    std::string frac(buf);
    while (!frac.empty() && frac.back() == '0')
      frac.pop_back();
    out += '.';
    out += frac;
  }
}

void append_offset(std::string& out, const toml::time_offset& offset) {
  int minutes = offset.minutes;
  // A zero offset is written as 'Z' rather than "+00:00".
  if (minutes == 0) {
    out += 'Z';
    return;
  }
  out += minutes < 0 ? '-' : '+';
  // The sign comes first, and the magnitude is then split into hours and minutes, e.g. -330
  // minutes gives "-05:30".
  if (minutes < 0) minutes = -minutes;
  append_2(out, static_cast<unsigned>(minutes / 60));
  out += ':';
  append_2(out, static_cast<unsigned>(minutes % 60));
}

}  // namespace

// A node that is none of the three date or time kinds gives the empty string.
std::string toml_datetime_text(const toml::node& value) {
  std::string out;
  if (const toml::value<toml::date>* d = value.as_date()) {
    append_date(out, d->get());
  } else if (const toml::value<toml::time>* t = value.as_time()) {
    append_time(out, t->get());
  } else if (const toml::value<toml::date_time>* dt = value.as_date_time()) {
    append_date(out, dt->get().date);
    out += 'T';
    append_time(out, dt->get().time);
    // A local date-time has no offset, so nothing follows its time.
    if (dt->get().offset) append_offset(out, *dt->get().offset);
  }
  return out;
}

Result<DenseConfig> read_dense_config(const toml::node& value) {
  const toml::table* table = value.as_table();
  if (table == nullptr) {
    // This message carries no key prefix, since there is no key yet.
    return Error("invalid type: " + describe(value) + ", expected struct DenseConfig");
  }
  DenseConfig config = DenseConfig::defaults();
  // Entries are read in the table's iteration order. The first bad value ends the read with its
  // error, and keys after it are not looked at.
  for (const auto& entry : *table) {
    const toml::node& node = entry.second;
    const DenseConfigField* field = find_field(entry.first.str());
    if (field == nullptr) continue;
    std::optional<Error> failure;
    // The lambda is instantiated once per member-pointer type in the variant. Each instantiation
    // assigns through its own pointer-to-member.
    std::visit(
        [&](auto member) {
          using Field = std::remove_reference_t<decltype(config.*member)>;
          using T = typename Unwrap<Field>::type;
          Result<T> read = read_as<T>(field->key, node);
          if (read) {
            config.*member = std::move(*read);
          } else {
            // The error is kept outside the lambda, because a return inside it could not leave
            // read_dense_config.
            failure = std::move(read).error();
          }
        },
        field->member);
    if (failure) return std::move(*failure);
  }
  return config;
}

}  // namespace quobrel
