/*
 * Turns a command line into values stored through pointers the caller hands over. Each declaring
 * call appends an option with a callback that writes its destination; parse then walks the words
 * once, looks each one up and runs its callback. So the options must be declared before parse
 * runs, and the destinations must still exist then. A word or value that fails a check ends the
 * walk through refuse with exit code 2, while destinations written before that point keep their
 * new values.
 */
#include "tool_options.h"

#include <stdio.h>

namespace tool_options {

// Leaves *value untouched on every failure. A bare "0x" is too short to count as hex, so it is
// read as decimal and fails at the 'x'; a leading zero does not mean octal, so "010" is 10.
bool parse_number(const std::string &text, uint64_t min, uint64_t max, uint64_t *value) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const size_t start = hex ? 2 : 0;
  if (text.size() <= start) return false;
  const uint64_t base = hex ? 16 : 10;
  uint64_t v = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    uint64_t digit;
    if (c >= '0' && c <= '9') digit = (uint64_t)(c - '0');
    else if (hex && c >= 'a' && c <= 'f') digit = (uint64_t)(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') digit = (uint64_t)(c - 'A' + 10);
    else return false;
    // Tests before multiplying, because unsigned arithmetic would wrap silently. For
    // 18446744073709551615 the last step has v = 1844674407370955161 and digit 5, and the limit is
    // that same v, so it passes; with a last digit of 6 the limit drops by one and the text is
    // refused.
    if (v > (UINT64_MAX - digit) / base) return false;  // would wrap
    v = v * base + digit;
  }
  if (v < min || v > max) return false;
  *value = v;
  return true;
}

// Strips one '-' and leaves the rest to parse_number, so "-0x10" gives -16 and "--5" fails on its
// second sign. The negative side may reach one more than INT64_MAX, which is the magnitude of
// INT64_MIN.
bool parse_signed_number(const std::string &text, int64_t min, int64_t max, int64_t *value) {
  const bool negative = !text.empty() && text[0] == '-';
  uint64_t magnitude = 0;
  if (!parse_number(negative ? text.substr(1) : text, 0, negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX,
                    &magnitude))
    return false;
  // Negates while still unsigned: for a magnitude of 2^63 a signed negation would overflow,
  // whereas 0 - 2^63 wraps to the bit pattern of INT64_MIN.
  const int64_t v = negative ? (int64_t)(0 - magnitude) : (int64_t)magnitude;
  if (v < min || v > max) return false;
  *value = v;
  return true;
}

namespace {

std::string range_text(uint32_t min, uint32_t max) {
  return "a number from " + std::to_string(min) + " to " + std::to_string(max);
}

}  // namespace

void Parser::flag(const char *name, bool *out) {
  options_.push_back({name, false, nullptr, [out] { *out = true; }});
}

void Parser::text(const char *name, std::string *out) {
  custom(name, [out](const std::string &value, std::string *) {
    *out = value;
    return true;
  });
}

void Parser::texts(const char *name, std::vector<std::string> *out) {
  custom(name, [out](const std::string &value, std::string *) {
    out->push_back(value);
    return true;
  });
}

void Parser::number(const char *name, uint32_t *out, uint32_t min, uint32_t max) {
  custom(name, [out, min, max](const std::string &value, std::string *why) {
    uint64_t v = 0;
    if (!parse_number(value, min, max, &v)) {
      *why = "not " + range_text(min, max);
      return false;
    }
    *out = (uint32_t)v;
    return true;
  });
}

void Parser::numbers(const char *name, std::vector<uint32_t> *out, uint32_t min, uint32_t max) {
  custom(name, [out, min, max](const std::string &value, std::string *why) {
    uint64_t v = 0;
    if (!parse_number(value, min, max, &v)) {
      *why = "not " + range_text(min, max);
      return false;
    }
    out->push_back((uint32_t)v);
    return true;
  });
}

// The callback holds its own copy of the list, so the caller's may go away before parse. The names
// passed over during the search are gathered for the refusal and serve only when nothing matches.
void Parser::choice(const char *name, int *out, std::vector<std::pair<std::string, int>> values) {
  custom(name, [out, values](const std::string &value, std::string *why) {
    std::string names;
    for (const auto &v : values) {
      if (v.first == value) {
        *out = v.second;
        return true;
      }
      names += (names.empty() ? "" : ", ") + v.first;
    }
    *why = "not one of " + names;
    return false;
  });
}

void Parser::custom(const char *name, std::function<bool(const std::string &value, std::string *why)> take) {
  options_.push_back({name, true, std::move(take), nullptr});
}

void Parser::positionals(std::vector<std::string> *out) { positionals_ = out; }

// The first declaration wins when a name is declared twice. The pointer leads into options_, so
// declaring another option may invalidate it.
const Parser::Option *Parser::find(const std::string &name) const {
  for (const Option &o : options_)
    if (o.name == name) return &o;
  return nullptr;
}

int Parser::refuse(const std::string &message) const {
  fprintf(stderr, "%s: %s\n%s", program_, message.c_str(), usage_);
  return 2;
}

int Parser::optional_count(const std::vector<std::string> &words, const char *name, uint64_t min, uint64_t max,
                           uint64_t *value) const {
  if (words.size() > 1) return refuse(std::string("one ") + name + " at most");
  if (!words.empty() && !parse_number(words[0], min, max, value))
    return refuse(std::string(name) + " " + words[0] + ": not a number from " + std::to_string(min) + " to " +
                  std::to_string(max));
  return -1;
}

int Parser::parse(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      // Every word after it is no option, even one that starts with '-'.
      for (++i; i < argc; ++i) {
        if (!positionals_) return refuse(std::string("unexpected word ") + argv[i] + " after --");
        positionals_->push_back(argv[i]);
      }
      break;
    }
    if (arg == "--help" || arg == "-h") {
      fputs(usage_, stdout);
      return 0;
    }
    const Option *o = find(arg);
    if (!o) {
      // An empty word and a lone "-" count as positionals. A word such as "-5" does not, and has
      // to come after "--".
      if (positionals_ && (arg.empty() || arg[0] != '-' || arg == "-")) {
        positionals_->push_back(arg);
        continue;
      }
      return refuse("unknown option " + arg);
    }
    if (!o->takes_value) {
      o->set();
      continue;
    }
    if (i + 1 >= argc) return refuse(arg + " needs a value");
    // The next word is taken as the value whatever it looks like, so "--help" right after a value
    // option becomes that option's value.
    const std::string value = argv[++i];
    std::string why;
    if (!o->take(value, &why)) return refuse(arg + " " + value + ": " + why);
  }
  return -1;
}

}  // namespace tool_options
