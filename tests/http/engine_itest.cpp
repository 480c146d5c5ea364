#include "http/IdHTTP.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/ScriptedServer.h"
#include "transport/IdException.h"

namespace brv {
namespace {

using test::ScriptedServer;
using S = ScriptedServer;

std::string Ok(const std::string& ABody, const std::string& AExtra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ABody.size()) + "\r\n" + AExtra +
         "\r\n" + ABody;
}

std::string Redirect(int ACode, const std::string& ALocation) {
  return "HTTP/1.1 " + std::to_string(ACode) + " Moved\r\nLocation: " + ALocation +
         "\r\nContent-Length: 3\r\n\r\nxyz";
}

// A client that gives up after 5 s instead of hanging a failing test.
struct Client : TIdHTTP {
  Client() { SetReadTimeout(5000); }
};

std::string Line(const std::string& ARequest, int AIndex) {
  size_t start = 0;
  for (int i = 0; i < AIndex; ++i) start = ARequest.find("\r\n", start) + 2;
  return ARequest.substr(start, ARequest.find("\r\n", start) - start);
}

bool HasHeader(const std::string& ARequest, const std::string& ALine) {
  return ARequest.find("\r\n" + ALine + "\r\n") != std::string::npos;
}

TEST(Engine, GetSendsTheDesignedRequestAndReusesTheConnection) {
  ScriptedServer server({S::Exchange({Ok("hello"), Ok("again")})});
  Client http;
  EXPECT_EQ(http.Get(server.Url("/p?q=1")), "hello");
  EXPECT_EQ(http.Get(server.Url("/dir/x")), "again");
  EXPECT_EQ(server.Connections(), 1);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
  EXPECT_EQ(requests[0],
            "GET /p?q=1 HTTP/1.1\r\n" + host +
                "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                "User-Agent: Mozilla/3.0 (compatible; Quillon Library)\r\n\r\n");
  EXPECT_EQ(Line(requests[1], 0), "GET /dir/x HTTP/1.1");
  EXPECT_EQ(http.ResponseCode(), 200);
}

TEST(Engine, ThroughAProxyTheTargetIsTheWholeUrlAndDefaultPortsLeaveTheHostBare) {
  ScriptedServer proxy({S::Exchange({Ok("a"), Ok("b")})});
  Client http;
  http.ProxyParams().SetProxyServer("127.0.0.1");
  http.ProxyParams().SetProxyPort(proxy.Port());
  http.Request().SetAccept("");
  http.Get("http://example.test/p?q=1");
  http.Get("http://example.test:8080/");
  const auto r = proxy.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(Line(r[0], 0), "GET http://example.test/p?q=1 HTTP/1.1");
  EXPECT_TRUE(HasHeader(r[0], "Host: example.test")) << r[0];
  EXPECT_EQ(Line(r[1], 0), "GET http://example.test:8080/ HTTP/1.1");
  EXPECT_TRUE(HasHeader(r[1], "Host: example.test:8080")) << r[1];
}

TEST(Engine, CustomHeadersKeepTheirSpellingAndOrderAndTheHostTakesTheirPlace) {
  ScriptedServer server({S::Exchange({Ok("")})});
  Client http;
  http.Request().SetAccept("");
  http.Request().SetUserAgent("UA/1");
  http.Request().SetContentType("application/x-www-form-urlencoded; charset=utf-8");
  http.Request().CustomHeaders().Add("X-Amz-Date:20240102T030405Z");
  http.Request().CustomHeaders().Add("Authorization: AWS4-HMAC-SHA256 Credential=x");
  http.Get(server.Url("/q"));
  EXPECT_EQ(server.Requests().at(0),
            "GET /q HTTP/1.1\r\n"
            "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"
            "X-Amz-Date:20240102T030405Z\r\n"
            "Authorization: AWS4-HMAC-SHA256 Credential=x\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.Port()) +
                "\r\n"
                "User-Agent: UA/1\r\n\r\n");
}

TEST(Engine, ChunkedBodyWithExtensionsAndTrailers) {
  ScriptedServer server(
      {S::Exchange({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "5;name=value\r\nhello\r\n3 ; x=\"y\"\r\nabc\r\n0\r\nX-Trailer: t\r\n\r\n",
                    Ok("next")})});
  Client http;
  EXPECT_EQ(http.Get(server.Url()), "helloabc");
  EXPECT_EQ(http.Response().RawHeaders().GetValue("X-Trailer"), "t");
  EXPECT_EQ(http.Get(server.Url()), "next");
  EXPECT_EQ(server.Connections(), 1);
}

TEST(Engine, OnChunkReceivedMayReplaceEachChunk) {
  ScriptedServer server({S::Exchange(
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n2\r\ncd\r\n0\r\n\r\n",
       Ok("counted")})});
  Client http;
  http.OnChunkReceived = [](TObject*, TIdBytes& AChunk) { AChunk.push_back('-'); };
  EXPECT_EQ(http.Get(server.Url()), "ab-cd-");
  // A body that is not chunked passes the handler by.
  EXPECT_EQ(http.Get(server.Url()), "counted");
}

TEST(Engine, CloseDelimitedBodyEndsAtThePeersClose) {
  ScriptedServer server({{S::Read(), S::Send("HTTP/1.1 200 OK\r\n\r\nuntil close"), S::Close()}});
  Client http;
  EXPECT_EQ(http.Get(server.Url()), "until close");
  EXPECT_FALSE(http.Connected());
}

TEST(Engine, InterimResponsesAreSkipped) {
  ScriptedServer server({S::Exchange(
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: 1\r\n\r\n" + Ok("done")})});
  Client http;
  EXPECT_EQ(http.Get(server.Url()), "done");
  EXPECT_EQ(http.ResponseCode(), 200);
}

TEST(Engine, NoBodyIsReadFor204OrHeadEvenWithALength) {
  ScriptedServer server(
      {S::Exchange({"HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n",
                    "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", Ok("still usable")})});
  Client http;
  EXPECT_EQ(http.Get(server.Url()), "");
  http.Head(server.Url());
  EXPECT_EQ(http.Response().ContentLength(), 10);
  EXPECT_EQ(http.Get(server.Url()), "still usable");
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(Line(server.Requests().at(1), 0), "HEAD / HTTP/1.1");
}

TEST(Engine, ErrorStatusCarriesTheBodyAndKeepsTheConnection) {
  const std::string xml = "<Error><Code>AWS.SimpleQueueService.NonExistentQueue</Code></Error>";
  const std::string notFound =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/xml\r\nContent-Length: " +
      std::to_string(xml.size()) + "\r\n\r\n" + xml;
  ScriptedServer server(
      {S::Exchange({notFound, notFound, notFound, "HTTP/1.1 304 Not Modified\r\n\r\n"})});
  Client http;
  TStringStream out;
  try {
    http.Get(server.Url("/q"), &out);
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 404);
    EXPECT_EQ(e.Message(), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(e.ErrorMessage(), xml);
  }
  EXPECT_EQ(out.DataString(), "");
  http.Get(server.Url("/q"), &out, {404});
  EXPECT_EQ(out.DataString(), "");
  http.SetHTTPOptions(http.HTTPOptions() | hoWantProtocolErrorContent);
  http.Get(server.Url("/q"), &out, {404});
  EXPECT_EQ(out.DataString(), xml);
  EXPECT_THROW(http.Get(server.Url("/q")), EIdHTTPProtocolException);  // 304 raises too
  EXPECT_EQ(server.Connections(), 1);
}

TEST(Engine, RedirectsRaiseUnlessFollowedAndThe303AfterPostIsAGet) {
  ScriptedServer server({S::Exchange({Redirect(302, "/there"), Redirect(302, "/there"), Ok("final"),
                                      Redirect(303, "/seen"), Ok("seen")})});
  Client http;
  try {
    http.Get(server.Url("/here"));
    FAIL();
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 302);
  }
  http.SetHandleRedirects(true);
  TStringStream out;
  http.Get(server.Url("/here"), &out);
  EXPECT_EQ(out.DataString(), "final");
  EXPECT_EQ(http.RedirectCount(), 1);

  http.SetHTTPOptions(http.HTTPOptions() | hoKeepOrigProtocol);
  TStringStream body("a=1");
  EXPECT_EQ(http.Post(server.Url("/form"), &body), "seen");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(Line(r[3], 0), "POST /form HTTP/1.1");
  EXPECT_TRUE(r[3].find("\r\n\r\na=1") != std::string::npos);
  EXPECT_EQ(Line(r[4], 0), "GET /seen HTTP/1.1");
  EXPECT_EQ(r[4].find("Content-Length"), std::string::npos) << r[4];
}

TEST(Engine, RedirectLimitEndsTheCallWithTheLast3xx) {
  std::vector<std::string> answers;
  for (int i = 1; i <= 16; ++i) answers.push_back(Redirect(301, "/hop" + std::to_string(i)));
  ScriptedServer server({S::Exchange(answers)});
  Client http;
  http.SetHandleRedirects(true);
  int events = 0;
  http.OnRedirect = [&](TObject*, std::string&, int&, bool&, std::string&) { ++events; };
  http.Get(server.Url("/hop0"));
  EXPECT_EQ(http.ResponseCode(), 301);
  EXPECT_EQ(http.RedirectCount(), 15);
  EXPECT_EQ(events, 15);
  EXPECT_EQ(http.Response().Location(), "/hop15");
  EXPECT_EQ(server.Requests().size(), 15u);
}

TEST(Engine, OnRedirectMayRefuseOrRewrite) {
  ScriptedServer server({S::Exchange({Redirect(302, "/a"), Ok("b"), Redirect(302, "/a")})});
  Client http;
  http.SetHandleRedirects(true);
  http.OnRedirect = [](TObject*, std::string& dest, int&, bool&, std::string&) { dest = "/b"; };
  EXPECT_EQ(http.Get(server.Url()), "b");
  EXPECT_EQ(Line(server.Requests().at(1), 0), "GET /b HTTP/1.1");
  http.OnRedirect = [](TObject*, std::string&, int&, bool& handled, std::string&) {
    handled = false;
  };
  EXPECT_THROW(http.Get(server.Url()), EIdHTTPProtocolException);
}

TEST(Engine, PostDefaultsToHttp10KeepAliveAndRestoresTheVersion) {
  ScriptedServer server({S::Exchange({Ok("r", "Connection: keep-alive\r\n")})});
  Client http;
  TStringList form;
  form.Add("name=J\xC3\xA9r\xC3\xB4me & co");
  form.Add("x*y=-._~");
  TStringStream reply;
  http.Post(server.Url("/f"), form, &reply);
  EXPECT_EQ(http.ProtocolVersion(), pv1_1);
  const std::string r = server.Requests().at(0);
  EXPECT_EQ(Line(r, 0), "POST /f HTTP/1.0");
  EXPECT_EQ(Line(r, 1), "Connection: keep-alive");
  EXPECT_TRUE(HasHeader(r, "Content-Type: application/x-www-form-urlencoded")) << r;
  EXPECT_EQ(r.substr(r.find("\r\n\r\n") + 4), "name=J%C3%A9r%C3%B4me+%26+co&x*y=-._%7E");
}

TEST(Engine, FormEncodingWritesUnrepresentableCharactersAsReferences) {
  EXPECT_EQ(TIdCustomHTTP::FormEncodeValue("a b\xE2\x82\xAC", IndyTextEncoding_ASCII()),
            "a+b&#8364;");
  EXPECT_EQ(TIdCustomHTTP::FormEncodeValue("\xC3\xA9", IndyTextEncoding_8Bit()), "%E9");
}

TEST(Engine, MergePathResolvesRelativeUrlsAgainstTheLastOne) {
  EXPECT_EQ(TIdCustomHTTP::MergePath("/a/b/", "c"), "/a/b/c");
  EXPECT_EQ(TIdCustomHTTP::MergePath("/a/b/", "../c/"), "/a/c/");
  EXPECT_EQ(TIdCustomHTTP::MergePath("/a/b/", "/x/"), "/x/");
  ScriptedServer server({S::Exchange({Ok("1"), Ok("2")})});
  Client http;
  http.Get(server.Url("/dir/sub/page"));
  http.Get("other?x=1");
  EXPECT_EQ(Line(server.Requests().at(1), 0), "GET /dir/sub/other?x=1 HTTP/1.1");
}

TEST(Engine, BasicChallengeIsAnsweredWithinTheRetryLimit) {
  const std::string challenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer realm=\"x\"\r\n"
      "WWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 4\r\n\r\ndeny";
  ScriptedServer server(
      {S::Exchange({challenge, Ok("in"), challenge, challenge, challenge, challenge, challenge})});
  Client http;
  http.SetHTTPOptions(http.HTTPOptions() | hoInProcessAuth);
  http.Request().SetUsername("Aladdin");
  http.Request().SetPassword("open sesame");
  EXPECT_EQ(http.Get(server.Url("/s")), "in");
  auto r = server.Requests();
  EXPECT_EQ(r[0].find("Authorization"), std::string::npos);
  EXPECT_TRUE(HasHeader(r[1], "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==")) << r[1];

  // Wrong credentials: the scheme object is reused and the 401 raised after three retries.
  try {
    http.Get(server.Url("/s"));
    FAIL();
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
    EXPECT_EQ(e.ErrorMessage(), "deny");
  }
  EXPECT_EQ(server.Requests().size(), 2u + 4u);
  EXPECT_EQ(http.AuthRetries(), 3);
}

TEST(Engine, AChallengeThatIsNotAnsweredAtOnceIsAnErrorNeverTheAnswer) {
  const std::string challenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: "
      "4\r\n\r\n"
      "deny";
  ScriptedServer server({S::Exchange({challenge}), S::Exchange({challenge})});
  {
    // Credentials in the URL, but no in-process retry.
    Client http;
    TStringStream out;
    const std::string url = "http://user@127.0.0.1:" + std::to_string(server.Port()) + "/";
    try {
      http.Get(url, &out);
      FAIL() << "the 401 was taken as the answer";
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ErrorCode(), 401);
      EXPECT_EQ(e.ErrorMessage(), "deny");
    }
    EXPECT_EQ(out.DataString(), "");
    EXPECT_EQ(http.AuthRetries(), 1);
  }
  Client anonymous;
  EXPECT_THROW(anonymous.Get(server.Url()), EIdHTTPProtocolException);
}

TEST(Engine, ProxyChallengeIsAnsweredWithProxyCredentials) {
  ScriptedServer proxy({S::Exchange(
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
       "Content-Length: 0\r\n\r\n",
       Ok("through")})});
  Client http;
  http.SetHTTPOptions(http.HTTPOptions() | hoInProcessAuth);
  http.ProxyParams().SetProxyServer("127.0.0.1");
  http.ProxyParams().SetProxyPort(proxy.Port());
  http.ProxyParams().SetProxyUsername("pu");
  http.ProxyParams().SetProxyPassword("pp");
  EXPECT_EQ(http.Get("http://example.test/"), "through");
  EXPECT_EQ(http.AuthProxyRetries(), 1);
  EXPECT_TRUE(HasHeader(proxy.Requests().at(1), "Proxy-Authorization: Basic cHU6cHA="))
      << proxy.Requests().at(1);
}

TEST(Engine, CookiesComeBackToTheirOrigin) {
  ScriptedServer server({S::Exchange({Ok("1",
                                         "Set-Cookie: sid=abc; Path=/\r\n"
                                         "Set-Cookie: gone=x; Max-Age=0\r\n"),
                                      Ok("2")})});
  Client http;
  http.Get(server.Url("/a"));
  http.Get(server.Url("/b"));
  EXPECT_TRUE(HasHeader(server.Requests().at(1), "Cookie: sid=abc")) << server.Requests().at(1);
  http.SetAllowCookies(false);
}

TEST(Engine, MultipartBodyEndsAtTheClosingDelimiter) {
  const std::string body = "--b\r\nContent-Type: text/plain\r\n\r\npart\r\n--b--";
  ScriptedServer server(
      {S::Exchange({"HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; "
                    "boundary=b\r\n\r\n" +
                        body + "\r\n",
                    Ok("after")})});
  Client http;
  EXPECT_EQ(http.Get(server.Url()), body);
  EXPECT_EQ(http.Get(server.Url()), "after");
}

TEST(Engine, StringResultsAreDecodedByCharsetAndXmlDeclaration) {
  ScriptedServer server(
      {S::Exchange({Ok("caf\xE9", "Content-Type: text/plain; charset=ISO-8859-1\r\n"),
                    Ok("<?xml version=\"1.0\" encoding='windows-1252'?><a>\x80</a>",
                       "Content-Type: application/xml\r\n"),
                    Ok("\xC3\xA9", "Content-Type: text/plain; charset=utf-8\r\n")})});
  Client http;
  EXPECT_EQ(http.Get(server.Url()), "caf\xC3\xA9");
  EXPECT_EQ(http.Get(server.Url()),
            "<?xml version=\"1.0\" encoding='windows-1252'?><a>\xE2\x82\xAC</a>");
  EXPECT_EQ(http.Response().CharSet(), "windows-1252");
  EXPECT_EQ(http.Get(server.Url()), "\xC3\xA9");
}

TEST(Engine, XmlCharsetDetection) {
  auto detect = [](const std::string& ABytes) {
    TStringStream s(ABytes);
    return DetectXmlCharset(s);
  };
  EXPECT_EQ(detect("\xEF\xBB\xBF<?xml version='1.0'?>"), "UTF-8");
  EXPECT_EQ(detect(std::string("\xFE\xFF\0<", 4)), "UTF-16BE");
  EXPECT_EQ(detect(std::string("\0\0\xFE\xFF", 4)), "UCS-4BE");
  EXPECT_EQ(detect("<?xml version=\"1.0\" encoding = \"ISO-8859-2\" ?>"), "ISO-8859-2");
  const char utf16[] =
      "<\0?\0x\0m\0l\0 \0e\0n\0c\0o\0d\0i\0n\0g\0=\0'\0U\0T\0F\0-\0"
      "1\0006\0L\0E\0'\0?\0>\0";
  EXPECT_EQ(detect(std::string(utf16, sizeof utf16 - 1)), "UTF-16LE");
  // "<?xml encoding='cp037'?>" in EBCDIC.
  EXPECT_EQ(detect("\x4C\x6F\xA7\x94\x93\x40\x85\x95\x83\x96\x84\x89\x95\x87\x7E\x7D\x83\x97\xF0"
                   "\xF3\xF7\x7D\x6F\x6E"),
            "cp037");
  EXPECT_EQ(detect("<root/>"), "UTF-8");
}

TEST(Engine, AKeepAliveOffAnswerClosesAndAnotherHostReconnects) {
  ScriptedServer a({S::Exchange({Ok("1", "Connection: close\r\n")}), S::Exchange({Ok("2")})});
  ScriptedServer b({S::Exchange({Ok("3")})});
  Client http;
  http.Get(a.Url());
  EXPECT_FALSE(http.Connected());
  http.Get(a.Url());
  EXPECT_TRUE(http.Connected());
  http.Get(b.Url());
  EXPECT_EQ(a.Connections(), 2);
  EXPECT_EQ(b.Connections(), 1);
}

// A kept connection is looked at before it is used again: one the server closed while the
// client was idle is replaced by a new one, also when the server sent stray bytes before
// closing it.
TEST(Engine, AKeptConnectionTheServerClosedMeanwhileIsReplaced) {
  for (const std::string& stray : {std::string(), std::string("junk")}) {
    ScriptedServer server({{S::Read(), S::Send(Ok("1")), S::Sleep(100), S::Send(stray), S::Close()},
                           S::Exchange({Ok("2")})});
    Client http;
    EXPECT_EQ(http.Get(server.Url("/a")), "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the close arrives
    EXPECT_EQ(http.Get(server.Url("/b")), "2") << stray;
    EXPECT_EQ(server.Connections(), 2) << stray;
  }
}

// ---- mended faults ---------------------------------------------------------------------------

struct Broken {
  const char* rule;
  std::string response;
  TIdHTTPFramingRule framing = frNone;  // the rule the exception names
};

class MalformedResponse : public ::testing::TestWithParam<Broken> {};

TEST_P(MalformedResponse, RaisesAndClosesTheConnection) {
  ScriptedServer server({S::Exchange({GetParam().response}), S::Exchange({Ok("fresh")})});
  Client http;
  TStringStream out;
  try {
    http.Get(server.Url(), &out);
    FAIL() << "accepted: " << GetParam().rule;
  } catch (const EIdHTTPMalformedResponse& e) {
    EXPECT_EQ(e.Rule(), GetParam().framing) << GetParam().rule << ": " << e.Message();
  } catch (const EIdReadLnMaxLineLengthExceeded&) {
    // An endless line is refused as the I/O handler refuses one.
    EXPECT_EQ(GetParam().framing, frLineTooLong) << GetParam().rule;
  }
  EXPECT_FALSE(http.Connected()) << GetParam().rule;
  EXPECT_EQ(http.Get(server.Url()), "fresh");
  EXPECT_EQ(server.Connections(), 2);
}

std::string ManyHeaders(int ACount) {
  std::string r = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < ACount; ++i) r += "X-" + std::to_string(i) + ": v\r\n";
  return r + "Content-Length: 0\r\n\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Rules, MalformedResponse,
    ::testing::Values(
        Broken{"chunk size far beyond 64 bits",
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
               "ffffffffffffffffffffffff\r\nab\r\n0\r\n\r\n",
               frChunkSizeTooLarge},
        Broken{"non-hexadecimal chunk size",
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
               "2\r\nab\r\nzz\r\n0\r\n\r\n",
               frBadChunkSize},
        Broken{"empty chunk size line",
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
               "2\r\nab\r\n\r\n0\r\n\r\n",
               frBadChunkSize},
        Broken{"chunk data not followed by CR LF",
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabcd\r\n0\r\n\r\n",
               frMissingChunkCRLF},
        Broken{"negative Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc",
               frBadContentLength},
        Broken{"non-numeric Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nabc",
               frBadContentLength},
        Broken{"two different Content-Length values",
               "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nabc",
               frConflictingLengths},
        Broken{"header line beyond the line limit",
               "HTTP/1.1 200 OK\r\nX-Big: " + std::string(20000, 'a') +
                   "\r\nContent-Length: 0\r\n\r\n",
               frLineTooLong},
        Broken{"more header lines than MaxHeaderLines", ManyHeaders(300), frTooManyHeaderLines}));

TEST(Engine, ABodyOverTheMaximumIsRefusedOnEveryFramingAndTheConnectionClosed) {
  const std::string body(5000, 'x');
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 5; ++i) chunked += "3e8\r\n" + body.substr(0, 1000) + "\r\n";
  const Broken rows[] = {{"counted", Ok(body)},
                         {"chunked", chunked + "0\r\n\r\n"},
                         {"close-delimited", "HTTP/1.1 200 OK\r\n\r\n" + body}};
  for (const Broken& row : rows) {
    ScriptedServer server({{S::Read(), S::Send(row.response), S::Close()},
                           S::Exchange({Ok(std::string(4096, 'y'))})});
    Client http;
    http.SetMaxResponseBodySize(4096);
    TStringStream out;
    EXPECT_THROW(http.Get(server.Url(), &out), EIdHTTPResponseTooLarge) << row.rule;
    EXPECT_LE(out.DataString().size(), 4096u) << row.rule;
    EXPECT_FALSE(http.Connected()) << row.rule;
    // A body of exactly the maximum is accepted.
    EXPECT_EQ(http.Get(server.Url()).size(), 4096u) << row.rule;
  }
}

TEST(Engine, TenInformationalAnswersAreSkippedAndAnEleventhIsRefused) {
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "HTTP/1.1 100 Continue\r\n\r\n";
  ScriptedServer server({S::Exchange({ten + Ok("after ten")}),
                         S::Exchange({ten + "HTTP/1.1 100 Continue\r\n\r\n" + Ok("never")})});
  {
    Client first;
    EXPECT_EQ(first.Get(server.Url()), "after ten");
  }
  Client second;
  try {
    second.Get(server.Url());
    FAIL() << "an eleventh informational answer was followed";
  } catch (const EIdHTTPMalformedResponse& e) {
    EXPECT_EQ(e.Rule(), frTooManyInformational) << e.Message();
  }
  EXPECT_FALSE(second.Connected());
}

class TruncatedResponse : public ::testing::TestWithParam<Broken> {};

TEST_P(TruncatedResponse, IsNeverASuccess) {
  ScriptedServer server({{S::Read(), S::Send(GetParam().response), S::Close()}});
  Client http;
  TStringStream out;
  EXPECT_THROW(http.Get(server.Url(), &out), EIdHTTPTruncatedResponse) << GetParam().rule;
  EXPECT_FALSE(http.Connected());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, TruncatedResponse,
    ::testing::Values(
        Broken{"close in the headers", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"},
        Broken{"close in a counted body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
        Broken{"close in an error body", "HTTP/1.1 500 Oops\r\nContent-Length: 10\r\n\r\nabc"},
        Broken{"close in a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"},
        Broken{"close before the last chunk",
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n"}));

TEST(Engine, ALateAnswerIsNeverTakenForTheNextRequests) {
  ScriptedServer server(
      {{S::Read(), S::Sleep(1500), S::Send(Ok("stale"))}, S::Exchange({Ok("fresh")})});
  TIdHTTP http;
  http.SetReadTimeout(300);
  EXPECT_THROW(http.Get(server.Url("/delete")), EIdReadTimeout);
  EXPECT_FALSE(http.Connected());
  http.SetReadTimeout(5000);
  EXPECT_EQ(http.Get(server.Url("/next")), "fresh");
}

TEST(Engine, ValuesThatWouldChangeTheMessageAreRefusedBeforeSending) {
  ScriptedServer server({S::Exchange({Ok("")})});
  {
    Client http;
    http.Request().CustomHeaders().Add("X-A: a\r\nX-Injected: b");
    EXPECT_THROW(http.Get(server.Url()), EIdHTTPInvalidRequestValue);
    http.Request().CustomHeaders().Clear();
    http.Request().SetUserAgent(std::string("UA\0x", 4));
    EXPECT_THROW(http.Get(server.Url()), EIdHTTPInvalidRequestValue);
    http.Request().SetUserAgent("UA");
    http.Request().SetReferer("r\nX: y");
    EXPECT_THROW(http.Get(server.Url()), EIdHTTPInvalidRequestValue);
    http.Request().SetReferer("");
    EXPECT_THROW(http.Get(server.Url("/a b")), EIdHTTPInvalidRequestValue);
    EXPECT_THROW(http.Get(server.Url("/a\r\nX: y")), EIdHTTPInvalidRequestValue);
    EXPECT_THROW(http.ExecuteRequest("GET /x", server.Url(), nullptr, nullptr, {}),
                 EIdHTTPInvalidRequestValue);
    EXPECT_THROW(http.Get("http://evil\r\nX: y/"), EIdHTTPInvalidRequestValue);
  }
  EXPECT_TRUE(server.Requests().empty());
}

// Values are searched eight bytes at a time: a forbidden byte is found at any place, and no
// other byte is taken for one.
TEST(Engine, AForbiddenByteIsFoundAtAnyPlaceOfAValue) {
  const size_t places[] = {0, 1, 6, 7, 8, 9, 14, 15, 16};
  std::vector<ScriptedServer::Script> scripts(2 * std::size(places), S::Exchange({Ok("")}));
  scripts.push_back(S::Exchange({Ok("sent")}));
  ScriptedServer server(scripts);
  Client http;
  for (const char bad : {'\r', '\n', ' '}) {
    for (size_t at = 0; at < 20; ++at) {
      std::string path(20, 'p');
      path[at] = bad;
      EXPECT_THROW(http.Get(server.Url("/" + path)), EIdHTTPInvalidRequestValue)
          << static_cast<int>(bad) << " at " << at;
    }
  }
  for (const char bad : {'\n', '\0'}) {
    for (const size_t at : places) {
      std::string value(17, 'v');
      value[at] = bad;
      http.Request().CustomHeaders().Clear();
      http.Request().CustomHeaders().Add("X-A: " + value);
      EXPECT_THROW(http.Get(server.Url()), EIdHTTPInvalidRequestValue)
          << static_cast<int>(bad) << " at " << at;
    }
  }
  EXPECT_TRUE(server.Requests().empty());
  // Tabs, other control bytes, DEL and bytes above 127 are no line break.
  std::string others = "X-B: ";
  for (int c = 1; c < 256; ++c)
    if (c != '\r' && c != '\n') others += static_cast<char>(c);
  http.Request().CustomHeaders().Clear();
  http.Request().CustomHeaders().Add(others);
  EXPECT_EQ(http.Get(server.Url()), "sent");
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(Engine, CredentialsDoNotFollowARedirectToAnotherOrigin) {
  ScriptedServer other({S::Exchange({Ok("elsewhere")})});
  ScriptedServer origin({S::Exchange({Redirect(302, "/same"), Redirect(302, other.Url("/x"))}),
                         S::Exchange({Ok("back")})});
  Client http;
  http.SetHandleRedirects(true);
  http.Request().SetUsername("user");
  http.Request().SetPassword("secret");
  http.Request().SetBasicAuthentication(true);
  http.Request().CustomHeaders().Add("Authorization: Custom token");
  EXPECT_EQ(http.Get(origin.Url("/start")), "elsewhere");
  const auto o = origin.Requests();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_TRUE(HasHeader(o[1], "Authorization: Basic dXNlcjpzZWNyZXQ=")) << o[1];
  const std::string moved = other.Requests().at(0);
  EXPECT_EQ(moved.find("Authorization"), std::string::npos) << moved;
  // The caller's settings are back for its next call.
  EXPECT_EQ(http.Request().Username(), "user");
  EXPECT_EQ(http.Request().CustomHeaders().GetValue("Authorization"), "Custom token");
  http.Get(origin.Url("/again"));
  EXPECT_TRUE(HasHeader(origin.Requests().at(2), "Authorization: Basic dXNlcjpzZWNyZXQ="));
}

TEST(Engine, ServerClosingBeforeTheStatusLine) {
  ScriptedServer server({{S::Read(), S::Close()}});
  Client http;
  EXPECT_THROW(http.Get(server.Url()), EIdConnClosedGracefully);
}

TEST(Engine, HttpsWithoutATlsEngineIsRefused) {
  Client http;
  try {
    http.Get("https://127.0.0.1:1/");
    FAIL();
  } catch (const EIdIOHandlerPropInvalid& e) {
    EXPECT_EQ(e.Message(), "IOHandler value is not valid");
  }
}

TEST(Engine, UnknownProtocolAndVersionRules) {
  Client http;
  EXPECT_THROW(http.Get("ftp://host/x"), EIdUnknownProtocol);
  http.SetProtocolVersion(pv1_0);
  try {
    http.Delete("http://127.0.0.1:1/x");
    FAIL();
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), "Request method requires HTTP version 1.1");
  }
}

}  // namespace
}  // namespace brv
