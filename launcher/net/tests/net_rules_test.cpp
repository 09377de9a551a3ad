/*
 * Checks the address, header, status, size and GUID rules with fixed inputs and expected answers.
 * No test needs a server, a file or state from another, so they can run in any order.
 */
#include "net_rules.h"

#include <gtest/gtest.h>

using namespace net_rules;

// All three parts are needed: plain http, the loopback address and an explicit port. The scheme
// may be in either case, and https is turned down even with a port.
TEST(NetRules, DirectAccessOnlyForLoopbackWithPort) {
  struct Case { const wchar_t* url; bool direct; } cases[] = {
      {L"http://127.0.0.1:8080/list.xml", true},
      {L"HTTP://127.0.0.1:1/", true},
      {L"http://127.0.0.1/list.xml", false},
      {L"https://127.0.0.1:443/", false},
      {L"http://127.0.0.1", false},
      {L"http://example.invalid/", false},
      {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDirectAccessUrl(c.url), c.direct) << c.url;
}

TEST(NetRules, HttpsScheme) {
  EXPECT_TRUE(IsHttpsUrl(L"https://host/"));
  EXPECT_TRUE(IsHttpsUrl(L"HTTPS://host/"));
  EXPECT_FALSE(IsHttpsUrl(L"http://host/"));
  EXPECT_FALSE(IsHttpsUrl(L"ftp://host/"));
  EXPECT_FALSE(IsHttpsUrl(L"http"));
}

// An empty name or value leaves the text as it was. The line break goes between entries only,
// never after the last.
TEST(NetRules, HeaderLinesJoinedAndEmptyPartsIgnored) {
  std::wstring headers;
  AppendHeaderLine(headers, L"A", L"1");
  EXPECT_EQ(headers, L"A:1");
  AppendHeaderLine(headers, L"", L"x");
  AppendHeaderLine(headers, L"B", L"");
  EXPECT_EQ(headers, L"A:1");
  AppendHeaderLine(headers, L"SOAPAction", L"urn:x");
  EXPECT_EQ(headers, L"A:1\r\nSOAPAction:urn:x");
}

TEST(NetRules, SuccessStatuses) {
  for (uint32_t s : {200u, 201u, 204u}) EXPECT_TRUE(IsSuccessStatus(s)) << s;
  for (uint32_t s : {0u, 202u, 206u, 301u, 404u, 500u}) EXPECT_FALSE(IsSuccessStatus(s)) << s;
}

// Zero stands both for a real "0" and for text that is no valid size. One above the 32-bit maximum
// gives 0 and does not wrap.
TEST(NetRules, DecimalSize) {
  struct Case { const wchar_t* text; uint32_t value; } cases[] = {
      {L"1234", 1234}, {L" 42 ", 42}, {L"0", 0}, {L"", 0}, {L"abc", 0},
      {L"12abc", 0},   {L"-5", 0},    {L"4294967295", 4294967295u}, {L"4294967296", 0},
      {L"99999999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimalSize(c.text), c.value) << c.text;
}

// Two empty strings are equal but still do not count as a match.
TEST(NetRules, GuidComparedExactly) {
  const std::wstring guid = L"{6F1C2A3B-0000-4000-8000-ABCDEF012345}";
  EXPECT_TRUE(IsSameApplicationGuid(guid, guid));
  EXPECT_FALSE(IsSameApplicationGuid(L"{6f1c2a3b-0000-4000-8000-abcdef012345}", guid));
  EXPECT_FALSE(IsSameApplicationGuid(L"6F1C2A3B-0000-4000-8000-ABCDEF012345", guid));
  EXPECT_FALSE(IsSameApplicationGuid(L"", L""));
}
