#pragma once

#include <toml++/toml.h>

#include "config/dense_config.h"
#include "error.h"

namespace quobrel {

// The DenseConfig a configuration table describes. Keys that are not DenseConfig keys are
// skipped whatever they hold; keys left out take their defaults; a known key whose value is of
// the wrong kind (or a negative or out-of-range integer) fails the whole read with a message
// naming the key. Integers are accepted for the float fields and date-times for the text
// fields. A value that is not a table fails with "... expected struct DenseConfig".
Result<DenseConfig> read_dense_config(const toml::node& value);

// The TOML text of a date-time value, e.g. "1979-05-27T07:32:00Z" or "07:32:00.5".
std::string toml_datetime_text(const toml::node& value);

}  // namespace quobrel
