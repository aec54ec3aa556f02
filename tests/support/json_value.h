// A small JSON reader for tests that look into files the program writes and
// into the public test vectors:
// objects keep their members in file order, numbers and strings keep their
// text as written (strings without their quotes, escapes left as they are).
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace qmtest {

struct JsonMember;

struct JsonValue {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = kNull;
  std::string text;  // number, string ("true"/"false" for a bool)
  std::vector<JsonValue> items;                              // array
  std::vector<JsonMember> members;                           // object
  // The member of that name, or null when there is none (or this is no
  // object).
  const JsonValue *get(const std::string &key) const;
  // The member of that name, or a null value when there is none.
  const JsonValue &operator[](const std::string &key) const;
  // A number's value cut to a whole number (0 when this is no number).
  long integer() const;
  std::vector<std::string> keys() const;
};

// One member of an object: its name and its value.
struct JsonMember {
  std::string first;
  JsonValue second;
};

// True when `text` is exactly one JSON value (white space around it
// allowed), which then lands in `out` (when not null).
bool parse_json(const std::string &text, JsonValue *out);

}  // namespace qmtest
