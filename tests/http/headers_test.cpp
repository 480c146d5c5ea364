#include "http/IdEntityHeaderInfo.h"

#include <cstdlib>
#include <ctime>
#include <memory>

#include <gtest/gtest.h>

#include "http/IdHeaderList.h"
#include "http/IdHeaderValues.h"

namespace brv {
namespace {

TEST(HeaderList, LookupIgnoresCaseButNotABlankBeforeTheColon) {
  TIdHeaderList h;
  h.Add("content-length: 12");
  h.Add("Content-Type : text/plain");
  EXPECT_EQ(h.GetValue("Content-Length"), "12");
  EXPECT_EQ(h.IndexOfName("Content-Type"), -1);
  EXPECT_EQ(h.GetName(1), "Content-Type ");
  EXPECT_EQ(h.GetValue("missing"), "");
}

TEST(HeaderList, ContinuationLinesJoinAndNeverCountAsHeaders) {
  TIdHeaderList h;
  h.Add("X-A: one");
  h.Add(" two");
  h.Add("X-A:\tthree ");
  EXPECT_EQ(h.GetValue("X-A"), "one two");
  TStringList all;
  h.Extract("x-a", &all);
  ASSERT_EQ(all.Count(), 2);
  EXPECT_EQ(all[0], "one two");
  EXPECT_EQ(all[1], "three");
  h.SetUnfoldLines(false);
  EXPECT_EQ(h.GetValue("X-A"), "one");
}

TEST(HeaderList, SetValueKeepsPositionAddsAtEndAndDeletesOnEmpty) {
  TIdHeaderList h;
  h.Add("Host: a");
  h.Add(" folded");
  h.Add("Accept: */*");
  h.SetValue("HOST", "b");
  EXPECT_EQ(h.Text(), "HOST: b\nAccept: */*\n");
  h.SetValue("New", "x");
  EXPECT_EQ(h[2], "New: x");
  h.SetValue("Host", "");
  EXPECT_EQ(h.IndexOfName("Host"), -1);
  const int before = h.Count();
  h.AddValue("Empty", "");
  h.AddValue("", "v");
  EXPECT_EQ(h.Count(), before);
  h.AddValue("New", "y");
  EXPECT_EQ(h.Count(), before + 1);
}

TEST(HeaderList, HttpListsCutAtEmbeddedLineBreaksButNeverWrap) {
  TIdHeaderList h(QuoteHTTP);
  h.SetValue("X-Long", std::string(300, 'a') + " b  ");
  ASSERT_EQ(h.Count(), 1);
  EXPECT_EQ(h[0], "X-Long: " + std::string(300, 'a') + " b");
  TIdHeaderList mime(QuoteMIME);
  mime.SetValue("Subject", std::string(50, 'x') + " " + std::string(50, 'y'));
  ASSERT_EQ(mime.Count(), 2);
  EXPECT_EQ(mime[1], " " + std::string(50, 'y'));
  EXPECT_EQ(mime.GetValue("Subject"), std::string(50, 'x') + " " + std::string(50, 'y'));
}

TEST(HeaderValues, ParametersSplitQuoteAndRebuild) {
  TIdHeaderParams p;
  SplitHeaderParams("text/plain; charset=utf-8; name=\"a \\\"b\\\";c\"; empty=; q=\"\"", p,
                    QuoteHTTP);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].Name, "charset");
  EXPECT_EQ(p[1].Value, "a \"b\";c");
  EXPECT_TRUE(p[1].Quoted);
  EXPECT_EQ(p[2].Name, "q");
  EXPECT_EQ(p[2].Value, "");

  std::string old;
  EXPECT_EQ(ReplaceHeaderParam("a/b; x=\"q\\\"t\"", "X", "r\"s", old, QuoteHTTP),
            "a/b; x=\"r\\\"s\"");
  EXPECT_EQ(old, "q\"t");
  EXPECT_EQ(ReplaceHeaderParam("a/b", "n", "v w", old, QuoteHTTP), "a/b; n=\"v w\"");
  EXPECT_EQ(ReplaceHeaderParam("; n=1", "n", "2", old, QuoteHTTP), "");
  EXPECT_EQ(RemoveHeaderParam("a/b; n=1", "m", old, QuoteHTTP), "a/b; n=1");

  TIdHeaderList h;
  h.SetValue("Content-Type", "text/xml; charset=utf-8");
  h.SetParam("Content-Type", "charset", "");
  EXPECT_EQ(h.GetValue("Content-Type"), "text/xml");
  h.SetAllParams("Content-Type", "a=1; b=2");
  EXPECT_EQ(h.GetParam("content-type", "B"), "2");
  EXPECT_EQ(h.GetAllParams("Content-Type"), "a=1; b=2");
}

// The one-write road must leave exactly the lines the two calls leave, whichever way the value
// would be read back (blanks, breaks, folding, a line already there, a separator of its own).
TEST(HeaderList, SetValueAndParamWritesWhatSetValueThenSetParamWrites) {
  struct Row {
    const char* Value;
    const char* Charset;
    int FoldLength;
    bool FoldLines;
    const char* Separator;
    const char* Before;  // a line already in the list, or ""
  };
  const std::string longType = "application/" + std::string(80, 'x');
  const Row rows[] = {
      {"application/x-www-form-urlencoded", "utf-8", 78, true, ": ", ""},
      {"text/xml; charset=latin1; q=1", "utf-8", 78, true, ": ", ""},
      {"text/xml; charset=latin1", "", 78, true, ": ", ""},
      {"  text/plain ", "utf-8", 78, true, ": ", ""},
      {"text/plain\r\n x", "utf-8", 78, true, ": ", ""},
      {"text/plain", "a \"b\"", 78, true, ": ", ""},
      {"; n=1", "utf-8", 78, true, ": ", ""},
      {longType.c_str(), "utf-8", 78, true, ": ", ""},
      {longType.c_str(), "utf-8", 0, true, ": ", ""},
      {longType.c_str(), "utf-8", 78, false, ": ", ""},
      {"text/plain", "utf-8", 78, true, "=", ""},
      {"text/plain", "utf-8", 78, false, ": ", "Content-Type: a/b"},
      {"text/plain", "utf-8", 78, true, ": ", "content-type: a/b; charset=x"},
  };
  for (const Row& row : rows) {
    const auto make = [&row] {
      auto list = std::make_unique<TIdHeaderList>();
      list->SetFoldLength(row.FoldLength);
      list->SetFoldLines(row.FoldLines);
      list->SetNameValueSeparator(row.Separator);
      list->Add("Connection: keep-alive");
      if (*row.Before != 0) list->Add(row.Before);
      return list;
    };
    auto twoCalls = make();
    twoCalls->SetValue("Content-Type", row.Value);
    twoCalls->SetParam("Content-Type", "charset", row.Charset);
    auto oneCall = make();
    oneCall->SetValueAndParam("Content-Type", row.Value, "charset", row.Charset);
    EXPECT_EQ(oneCall->Text(), twoCalls->Text()) << row.Value << " / " << row.Separator;
  }
}

TEST(HeaderValues, MediaTypes) {
  EXPECT_TRUE(MediaTypeIs("Text/HTML; charset=x", "text/html"));
  EXPECT_TRUE(MediaTypeIs("multipart/mixed; boundary=b", "multipart"));
  EXPECT_FALSE(MediaTypeIs("multipartx/mixed", "multipart"));
  EXPECT_EQ(MediaSubType("application/atom+xml; q=1"), "atom+xml");
  EXPECT_EQ(MediaSubType("nonsense"), "");
}

class HttpDates : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz != nullptr ? tz : "";
    had_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(HttpDates, ThreeFormsAndZonesReadTheSameInstant) {
  const TDateTime d = ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_NEAR(d, 34644.3678, 1e-4);
  EXPECT_DOUBLE_EQ(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), d);
  EXPECT_DOUBLE_EQ(ParseHttpDate("Sun Nov  6 08:49:37 1994"), d);
  EXPECT_DOUBLE_EQ(ParseHttpDate("Sun, 06 Nov 1994 09:49:37 +0100"), d);
  EXPECT_EQ(FormatHttpDate(d), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(ParseHttpDate("yesterday"), 0);
  EXPECT_EQ(ParseHttpDate(""), 0);
}

// Days since 1899-12-30 of a UTC time (the local time while TZ is UTC).
TDateTime Utc(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond) {
  std::tm tm{};
  tm.tm_year = AYear - 1900;
  tm.tm_mon = AMonth - 1;
  tm.tm_mday = ADay;
  tm.tm_hour = AHour;
  tm.tm_min = AMinute;
  tm.tm_sec = ASecond;
  return static_cast<double>(timegm(&tm)) / 86400.0 + 25569.0;
}

TEST_F(HttpDates, FormsZonesAndBoundaries) {
  const struct {
    const char* text;
    TDateTime expected;
  } rows[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", Utc(1994, 11, 6, 8, 49, 37)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", Utc(1994, 11, 6, 8, 49, 37)},
      {"Sun Nov  6 08:49:37 1994", Utc(1994, 11, 6, 8, 49, 37)},
      {"sun, 6 NOV 1994 8:49:37 gmt", Utc(1994, 11, 6, 8, 49, 37)},
      {"06 Nov 1994 08:49:37 +0100", Utc(1994, 11, 6, 7, 49, 37)},
      {"Sun, 06 Nov 1994 08:49:37-05:00", Utc(1994, 11, 6, 13, 49, 37)},
      {"Sun, 06 Nov 1994 08:49:37 EST", Utc(1994, 11, 6, 13, 49, 37)},
      {"Sun, 06 Nov 1994 08:49:37 +01", Utc(1994, 11, 6, 7, 49, 37)},
      {"Sun, 06 Nov 1994 08:49 GMT", Utc(1994, 11, 6, 8, 49, 0)},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 25569.0},
      {"Mon, 01 Jan 1601 00:00:00 GMT", Utc(1601, 1, 1, 0, 0, 0)},
      {"Fri, 31 Dec 9999 23:59:59 GMT", Utc(9999, 12, 31, 23, 59, 59)},
      {"Fri, 31 Dec 1999 23:59:60 GMT", Utc(2000, 1, 1, 0, 0, 0)},  // a leap second
      {"Wed, 31-Dec-69 23:59:59 GMT", Utc(2069, 12, 31, 23, 59, 59)},
      {"Thu, 01-Jan-70 00:00:00 GMT", 25569.0},
  };
  for (const auto& row : rows) EXPECT_DOUBLE_EQ(ParseHttpDate(row.text), row.expected) << row.text;

  const struct {
    const char* rule;
    const char* text;
  } bad[] = {
      {"year before 1601", "Sun, 31 Dec 1600 23:59:59 GMT"},
      {"day 0", "Sun, 00 Nov 1994 08:49:37 GMT"},
      {"day 32", "Sun, 32 Nov 1994 08:49:37 GMT"},
      {"hour 24", "Sun, 06 Nov 1994 24:00:00 GMT"},
      {"minute 60", "Sun, 06 Nov 1994 08:60:00 GMT"},
      {"second 61", "Sun, 06 Nov 1994 08:49:61 GMT"},
      {"negative minute", "Sun, 06 Nov 1994 08:-1:00 GMT"},
      {"character after the seconds", "Sun, 06 Nov 1994 08:49:37x GMT"},
      {"hour without minutes", "Sun, 06 Nov 1994 08: GMT"},
      {"hour beyond 32 bits (it must not wrap to 08)", "Sun, 06 Nov 1994 4294967304:49:37 GMT"},
      {"no time", "Sun, 06 Nov 1994 GMT"},
      {"no month", "Sun, 06 1994 08:49:37 GMT"},
      {"two months", "Sun, 06 Nov Dec 1994 08:49:37 GMT"},
      {"five-digit number", "Sun, 06 Nov 19940 08:49:37 GMT"},
      {"two years", "Sun, 06 Nov 1994 1995 08:49:37 GMT"},
      {"offset hour 24", "Sun, 06 Nov 1994 08:49:37 +2400"},
      {"offset of three digits", "Sun, 06 Nov 1994 08:49:37 +010"},
      {"unknown word", "Sun, 06 Nov 1994 08:49:37 Mars"},
  };
  for (const auto& row : bad) EXPECT_EQ(ParseHttpDate(row.text), 0) << row.rule;
}

TEST(EntityHeaders, ContentTypeSplitsAndInfersCharset) {
  TIdEntityHeaderInfo e;
  e.SetContentType("text/xml");
  EXPECT_EQ(e.ContentType(), "text/xml");
  EXPECT_EQ(e.CharSet(), "us-ascii");
  e.SetContentType("");
  e.SetContentType("text/plain");
  EXPECT_EQ(e.CharSet(), "ISO-8859-1");
  e.SetContentType("application/json");
  EXPECT_EQ(e.CharSet(), "ISO-8859-1");
  e.SetContentType("text/html; charset=UTF-8");
  EXPECT_EQ(e.ContentType(), "text/html");
  EXPECT_EQ(e.CharSet(), "UTF-8");
}

TEST(ResponseHeaders, ParseFillsTypedFields) {
  TIdResponseHeaderInfo r;
  r.RawHeaders().SetText(
      "Content-Length: abc\nContent-Range: bytes 0-499/1234\nWWW-Authenticate: Basic "
      "realm=\"a\"\nLocation: /x\nwww-authenticate: Digest x=1\nExpires: 0\n"
      "Content-Type: application/xml; charset=\"utf-8\"\n");
  r.ParseRawHeaders();
  EXPECT_EQ(r.ContentLength(), -1);
  EXPECT_FALSE(r.HasContentLength());
  EXPECT_EQ(r.ContentRangeUnits(), "bytes");
  EXPECT_EQ(r.ContentRangeStart(), 0);
  EXPECT_EQ(r.ContentRangeEnd(), 499);
  EXPECT_EQ(r.ContentRangeInstanceLength(), 1234);
  ASSERT_EQ(r.WWWAuthenticate().Count(), 2);
  EXPECT_EQ(r.WWWAuthenticate()[1], "Digest x=1");
  EXPECT_EQ(r.Location(), "/x");
  EXPECT_EQ(r.CharSet(), "utf-8");
  EXPECT_GT(r.Date(), 0);  // absent: now
  EXPECT_GT(r.Expires(), 0);
  r.Clear();
  EXPECT_EQ(r.WWWAuthenticate().Count(), 0);
  EXPECT_EQ(r.Location(), "");
}

// Each field takes the first header of its name, as a lookup by name does: any letter case,
// not a name with a blank before its colon, not a continuation line.
TEST(ResponseHeaders, EachFieldTakesTheFirstHeaderOfItsName) {
  TIdResponseHeaderInfo r;
  r.RawHeaders().SetText(
      "Content-Type : text/plain\n"
      " Connection: close\n"
      "content-type: text/html\n"
      "CONNECTION: keep-alive\n"
      " tail\n"
      "Content-Type: text/xml\n"
      "Connection: close\n"
      "location: /first\n"
      "Location: /second\n"
      "ETag: \"e1\"\n");
  r.ParseRawHeaders();
  EXPECT_EQ(r.ContentType(), "text/html");
  EXPECT_EQ(r.Connection(), "keep-alive tail");
  EXPECT_EQ(r.Location(), "/first");
  EXPECT_EQ(r.ETag(), "\"e1\"");
  EXPECT_EQ(r.Server(), "");
  for (const char* name : {"Content-Type", "Connection", "Location", "ETag", "Server"})
    EXPECT_EQ(r.RawHeaders().ValueAt(r.RawHeaders().IndexOfName(name)),
              r.RawHeaders().GetValue(name));
}

TEST(RequestHeaders, ComposeOrderCustomLinesAndTypedOverrides) {
  TIdRequestHeaderInfo q;
  q.SetAccept("");
  q.SetUserAgent("UA");
  q.SetContentType("application/x-www-form-urlencoded; charset=utf-8");
  q.CustomHeaders().Add("X-Amz-Date:20240101T000000Z");
  q.CustomHeaders().Add("host: custom");
  q.CustomHeaders().Add("Authorization: AWS4 sig");
  q.SetHost("real");
  q.SetContentLength(0);
  q.ComposeRawHeaders();
  EXPECT_EQ(q.RawHeaders().Text(),
            "Content-Type: application/x-www-form-urlencoded; charset=utf-8\n"
            "Content-Length: 0\n"
            "X-Amz-Date:20240101T000000Z\n"
            "Host: real\n"
            "Authorization: AWS4 sig\n"
            "User-Agent: UA\n");
  q.SetContentLength(-1);
  q.ComposeRawHeaders();
  EXPECT_EQ(q.RawHeaders().IndexOfName("Content-Length"), -1);
  // A custom line holding a line break comes out as the lines it makes.
  q.CustomHeaders().Clear();
  q.CustomHeaders().Add("X-A: 1\r\nX-B: 2");
  q.CustomHeaders().Add("");
  q.CustomHeaders().Add("X-C: 3");
  q.ComposeRawHeaders();
  EXPECT_EQ(q.RawHeaders().Text(),
            "Content-Type: application/x-www-form-urlencoded; charset=utf-8\n"
            "X-A: 1\nX-B: 2\n\nX-C: 3\n"
            "Host: real\n"
            "User-Agent: UA\n");
}

TEST(RequestHeaders, BasicByDefaultAndRanges) {
  TIdRequestHeaderInfo q;
  q.SetUsername("Aladdin");
  q.SetPassword("open sesame");
  q.SetBasicAuthentication(true);
  q.SetRange("bytes=0-9, 20-, -5,x-");
  EXPECT_EQ(q.Range(), "bytes=0-9,20-,-5");
  q.ComposeRawHeaders();
  EXPECT_EQ(q.RawHeaders().GetValue("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(q.RawHeaders().GetValue("Range"), "bytes=0-9,20-,-5");
  EXPECT_EQ(q.RawHeaders().GetValue("User-Agent"), DefaultUserAgent());

  TIdRequestHeaderInfo copy;
  copy.SetHost("keep");
  copy.Assign(&q);
  EXPECT_EQ(copy.Username(), "Aladdin");
  EXPECT_EQ(copy.Host(), "keep");
  EXPECT_EQ(copy.Authentication(), nullptr);
}

TEST(ProxyInfo, ChangingServerOrPortDropsTheSchemeObject) {
  TIdProxyConnectionInfo p;
  p.SetProxyServer("Proxy");
  p.SetProxyUsername("u");
  p.SetBasicAuthentication(true);
  TIdHeaderList h;
  p.SetHeaders(h);
  EXPECT_EQ(h.GetValue("Proxy-Authorization"), "Basic dTo=");
  ASSERT_NE(p.Authentication(), nullptr);
  p.SetProxyServer("PROXY");
  EXPECT_NE(p.Authentication(), nullptr);
  p.SetProxyPort(8080);
  EXPECT_EQ(p.Authentication(), nullptr);
}

}  // namespace
}  // namespace brv
