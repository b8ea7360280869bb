#pragma once

#include "json/value.h"

namespace quobrel::json {

// Structural equality: objects are equal when they hold the same names with equal values, in any
// order; arrays element by element; numbers by their text ("1.0" differs from "1"); strings byte
// by byte. Works without recursion, at any depth.
bool deep_equal(const Value& a, const Value& b);

}  // namespace quobrel::json
