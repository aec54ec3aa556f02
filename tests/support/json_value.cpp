/*
 * Reads JSON by recursive descent into a tree of JsonValue. parse_json() starts a Reader on the
 * text, value() picks the method by the next character, and object() and array() call value()
 * again for what they hold. A method that fails returns false, and the whole parse is given up at
 * once.
 */
#include "support/json_value.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace qmtest {

namespace {

// A cursor over NUL-terminated text; the NUL matches no expected character, so it ends every loop.
struct Reader {
  const char *p;
  int depth = 0;
  void ws() {
    while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') p++;
  }
  bool digits() {
    const char *start = p;
    while (isdigit((unsigned char)*p)) p++;
    return p > start;
  }
  bool str(std::string *out) {
    if (*p != '"') return false;
    const char *start = ++p;
    while (*p && *p != '"') {
      if ((unsigned char)*p < 32) return false;
      if (*p == '\\') {
        p++;
        if (*p == 'u') {
          for (int i = 0; i < 4; i++)
            if (!isxdigit((unsigned char)*++p)) return false;
        } else if (!*p || !strchr("\"\\/bfnrt", *p)) {
          return false;
        }
      }
      p++;
    }
    if (*p != '"') return false;
    out->assign(start, p);
    p++;
    return true;
  }
  bool number(std::string *out) {
    const char *start = p;
    if (*p == '-') p++;
    // A leading zero stands alone: of "012" only "0" is read, and the caller then fails on the
    // "1".
    if (*p == '0') {
      p++;
    } else if (!digits()) {
      return false;
    }
    if (*p == '.') {
      p++;
      if (!digits()) return false;
    }
    if (*p == 'e' || *p == 'E') {
      p++;
      if (*p == '+' || *p == '-') p++;
      if (!digits()) return false;
    }
    out->assign(start, p);
    return true;
  }
  // Leaves the cursor alone on a mismatch, so value() can try one word after another.
  bool word(const char *w) {
    size_t n = strlen(w);
    if (strncmp(p, w, n) != 0) return false;
    p += n;
    return true;
  }
  bool value(JsonValue *v) {
    // Bounds the recursion: a value nested at level 65 fails.
    if (++depth > 64) return false;
    ws();
    bool ok;
    if (*p == '{') {
      v->kind = JsonValue::kObject;
      ok = object(v);
    } else if (*p == '[') {
      v->kind = JsonValue::kArray;
      ok = array(v);
    } else if (*p == '"') {
      v->kind = JsonValue::kString;
      ok = str(&v->text);
    } else if (word("true") || word("false")) {
      v->kind = JsonValue::kBool;
      // The cursor is past the word, so p[-2] is the "u" of "true" or the "s" of "false".
      v->text = p[-2] == 'u' ? "true" : "false";
      ok = true;
    } else if (word("null")) {
      v->kind = JsonValue::kNull;
      ok = true;
    } else {
      v->kind = JsonValue::kNumber;
      ok = number(&v->text);
    }
    depth--;
    return ok;
  }
  bool object(JsonValue *v) {
    p++;
    ws();
    if (*p == '}') return p++, true;
    for (;;) {
      ws();
      std::string key;
      if (!str(&key)) return false;
      ws();
      if (*p++ != ':') return false;
      JsonValue member;
      if (!value(&member)) return false;
      // A repeated name is kept each time; get() finds the first.
      v->members.push_back(JsonMember{key, std::move(member)});
      ws();
      if (*p == ',') {
        p++;
        continue;
      }
      if (*p == '}') return p++, true;
      return false;
    }
  }
  bool array(JsonValue *v) {
    p++;
    ws();
    if (*p == ']') return p++, true;
    for (;;) {
      JsonValue item;
      if (!value(&item)) return false;
      v->items.push_back(std::move(item));
      ws();
      // After a comma another item must follow, so "[1,]" fails.
      if (*p == ',') {
        p++;
        continue;
      }
      if (*p == ']') return p++, true;
      return false;
    }
  }
};

}  // namespace

const JsonValue *JsonValue::get(const std::string &key) const {
  for (const auto &m : members)
    if (m.first == key) return &m.second;
  return nullptr;
}

const JsonValue &JsonValue::operator[](const std::string &key) const {
  // One shared null value, so lookups can be chained through missing members.
  static const JsonValue none;
  const JsonValue *v = get(key);
  return v ? *v : none;
}

// Goes through a double, so "1.9e1" gives 19 and "-2.7" gives -2.
long JsonValue::integer() const { return kind == kNumber ? (long)std::strtod(text.c_str(), nullptr) : 0; }

std::vector<std::string> JsonValue::keys() const {
  std::vector<std::string> out;
  for (const auto &m : members) out.push_back(m.first);
  return out;
}

bool parse_json(const std::string &text, JsonValue *out) {
  Reader r{text.c_str()};
  // Parsed into a local first, so `out` stays untouched on failure.
  JsonValue v;
  if (!r.value(&v)) return false;
  r.ws();
  if (r.p != text.c_str() + text.size()) return false;  // more text, or a NUL byte
  if (out) *out = std::move(v);
  return true;
}

}  // namespace qmtest
