#include "googleurl/gurl.h"

#include <cctype>

namespace {

bool IsSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

// Schemes whose URLs carry an authority (user, host, port).
bool IsStandardScheme(const std::string& scheme) {
  static const char* const kStandard[] = {"http", "https", "ftp", "ws", "wss", "gopher", "file"};
  for (const char* known : kStandard) {
    if (scheme == known) return true;
  }
  return false;
}

bool IsSlash(char c) { return c == '/' || c == '\\'; }

void LowerRange(std::string* text, int begin, int len) {
  for (int i = begin; i < begin + len; ++i) {
    (*text)[i] = static_cast<char>(std::tolower(static_cast<unsigned char>((*text)[i])));
  }
}

}  // namespace

GURL::GURL(const std::string& url_string) {
  // Leading and trailing control characters and blanks are not part of a URL.
  size_t first = 0;
  size_t last = url_string.size();
  while (first < last && static_cast<unsigned char>(url_string[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(url_string[last - 1]) <= ' ') --last;
  spec_ = url_string.substr(first, last - first);
  const int size = static_cast<int>(spec_.size());

  int pos = 0;
  while (pos < size && IsSchemeChar(spec_[pos], pos == 0)) ++pos;
  if (pos == 0 || pos >= size || spec_[pos] != ':') return;  // no scheme: invalid
  parsed_.scheme = url_parse::Component(0, pos);
  LowerRange(&spec_, 0, pos);
  const std::string scheme_text = spec_.substr(0, pos);
  ++pos;  // ':'

  if (!IsStandardScheme(scheme_text)) {
    // "about:", "data:", "javascript:" and the like: everything is path.
    parsed_.path = url_parse::Component(pos, size - pos);
    is_valid_ = true;
    return;
  }

  while (pos < size && IsSlash(spec_[pos])) ++pos;
  int authority_end = pos;
  while (authority_end < size && !IsSlash(spec_[authority_end]) && spec_[authority_end] != '?' &&
         spec_[authority_end] != '#') {
    ++authority_end;
  }

  // user:password@ before the host; the last '@' ends it.
  int host_begin = pos;
  for (int i = authority_end - 1; i >= pos; --i) {
    if (spec_[i] == '@') {
      int colon = pos;
      while (colon < i && spec_[colon] != ':') ++colon;
      parsed_.username = url_parse::Component(pos, colon - pos);
      if (colon < i) parsed_.password = url_parse::Component(colon + 1, i - colon - 1);
      host_begin = i + 1;
      break;
    }
  }

  // host[:port]; a bracketed IPv6 literal keeps its colons.
  int host_end = host_begin;
  if (host_begin < authority_end && spec_[host_begin] == '[') {
    while (host_end < authority_end && spec_[host_end] != ']') ++host_end;
    if (host_end < authority_end) ++host_end;
  }
  while (host_end < authority_end && spec_[host_end] != ':') ++host_end;
  parsed_.host = url_parse::Component(host_begin, host_end - host_begin);
  LowerRange(&spec_, host_begin, host_end - host_begin);
  if (host_end < authority_end) {
    parsed_.port = url_parse::Component(host_end + 1, authority_end - host_end - 1);
  }

  pos = authority_end;
  int path_end = pos;
  while (path_end < size && spec_[path_end] != '?' && spec_[path_end] != '#') ++path_end;
  if (path_end > pos) parsed_.path = url_parse::Component(pos, path_end - pos);
  pos = path_end;
  if (pos < size && spec_[pos] == '?') {
    int query_end = pos + 1;
    while (query_end < size && spec_[query_end] != '#') ++query_end;
    parsed_.query = url_parse::Component(pos + 1, query_end - pos - 1);
    pos = query_end;
  }
  if (pos < size && spec_[pos] == '#') parsed_.ref = url_parse::Component(pos + 1, size - pos - 1);

  is_valid_ = parsed_.host.is_nonempty() || scheme_text == "file";
}

const std::string& GURL::spec() const {
  static const std::string kEmpty;
  return is_valid_ ? spec_ : kEmpty;
}

std::string GURL::ComponentString(const url_parse::Component& component) const {
  if (component.len <= 0 || component.begin < 0 ||
      static_cast<size_t>(component.begin) + static_cast<size_t>(component.len) > spec_.size()) {
    return std::string();
  }
  return spec_.substr(static_cast<size_t>(component.begin), static_cast<size_t>(component.len));
}
