// The command-line parser of the update agent's host tools (ua_run,
// ua_mkimage, ua_mkdelta, ua_pkggen, ua_sim, ua_emu): options are declared with where their
// value goes, numbers are taken only when the whole text is a number in the
// option's range, and every refusal names the option and the value.
#ifndef UA_SCENARIO_TOOL_OPTIONS_H
#define UA_SCENARIO_TOOL_OPTIONS_H

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tool_options {

// A whole text as an unsigned number: decimal digits, or 0x and hex digits;
// no sign, no spaces, nothing behind it, and within [min, max].
bool parse_number(const std::string &text, uint64_t min, uint64_t max, uint64_t *value);

// The same with an optional leading '-', within [min, max].
bool parse_signed_number(const std::string &text, int64_t min, int64_t max, int64_t *value);

class Parser {
 public:
  // `usage` is printed by --help (on standard output) and after a refusal
  // (on standard error).
  Parser(const char *program, const char *usage) : program_(program), usage_(usage) {}

  void flag(const char *name, bool *out);
  void text(const char *name, std::string *out);
  void texts(const char *name, std::vector<std::string> *out);  // may be given again
  void number(const char *name, uint32_t *out, uint32_t min, uint32_t max);
  void numbers(const char *name, std::vector<uint32_t> *out, uint32_t min, uint32_t max);
  void choice(const char *name, int *out, std::vector<std::pair<std::string, int>> values);
  // Any other value check: returns false with the reason (the option and the
  // value are put in front of it).
  void custom(const char *name, std::function<bool(const std::string &value, std::string *why)> take);
  // Words that are not options (none are taken unless this is set).
  void positionals(std::vector<std::string> *out);

  // -1: go on; otherwise the exit code to end with (0 after --help, 2 after
  // a refusal, whose message is on standard error). "--" ends the options:
  // every word after it is a positional (refused when none are taken).
  int parse(int argc, char **argv);

  // A refusal found after parsing (a missing option): message and usage on
  // standard error; returns 2.
  int refuse(const std::string &message) const;

  // The one optional word of a program that takes a count (a bench's BOOTS
  // or MiB), from the words `positionals` kept: none leaves *value as it is
  // (its default), one must be a number in [min, max]. -1: go on; otherwise
  // the exit code of the refusal, named after `name`.
  int optional_count(const std::vector<std::string> &words, const char *name, uint64_t min, uint64_t max,
                     uint64_t *value) const;

 private:
  struct Option {
    std::string name;
    bool takes_value;
    std::function<bool(const std::string &value, std::string *why)> take;
    std::function<void()> set;
  };
  const Option *find(const std::string &name) const;

  const char *program_;
  const char *usage_;
  std::vector<Option> options_;
  std::vector<std::string> *positionals_ = nullptr;
};

}  // namespace tool_options

#endif
