// The browser's URL type, reduced to what is needed here: the URL is parsed
// into its components, the scheme and host are lower-cased in the URL text,
// and every component is a range of that text.
#pragma once

#include <string>

namespace url_parse {

// A range of the URL text: `len` is -1 for a component that is absent.
struct Component {
  Component() = default;
  Component(int b, int l) : begin(b), len(l) {}
  int end() const { return begin + len; }
  bool is_valid() const { return len != -1; }
  bool is_nonempty() const { return len > 0; }
  int begin = 0;
  int len = -1;
};

struct Parsed {
  Component scheme;
  Component username;
  Component password;
  Component host;
  Component port;
  Component path;
  Component query;
  Component ref;
};

}  // namespace url_parse

class GURL {
 public:
  GURL() = default;
  explicit GURL(const std::string& url_string);

  bool is_valid() const { return is_valid_; }
  bool is_empty() const { return spec_.empty(); }
  const std::string& possibly_invalid_spec() const { return spec_; }
  // The text of a valid URL, else the empty text.
  const std::string& spec() const;
  const url_parse::Parsed& parsed_for_possibly_invalid_spec() const { return parsed_; }

  std::string scheme() const { return ComponentString(parsed_.scheme); }
  std::string host() const { return ComponentString(parsed_.host); }
  std::string port() const { return ComponentString(parsed_.port); }
  std::string path() const { return ComponentString(parsed_.path); }
  bool has_host() const { return parsed_.host.is_nonempty(); }

 private:
  std::string ComponentString(const url_parse::Component& component) const;

  std::string spec_;
  url_parse::Parsed parsed_;
  bool is_valid_ = false;
};
