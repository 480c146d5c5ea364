#include "aws/brvAWSProxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace brv {
namespace {

TEST(ProxyURL, ReadsTheFormsCurlAcceptsAndRefusesTheRest) {
  struct Row {
    const char* URL;
    TbrvAWSProxy Expected;
  };
  const Row rows[] = {
      {"", {}},
      {"http://proxy.example:3128", {"proxy.example", 3128, "", ""}},
      {"http://proxy.example", {"proxy.example", 80, "", ""}},
      {"proxy.example:8080/", {"proxy.example", 8080, "", ""}},
      {"HTTP://user:p%40ss%3Aword@10.0.0.1:3128", {"10.0.0.1", 3128, "user", "p@ss:word"}},
      {"http://user@proxy:1", {"proxy", 1, "user", ""}},
      {"http://[::1]:3128", {"::1", 3128, "", ""}},
  };
  for (const Row& row : rows) EXPECT_EQ(ParseProxyURL(row.URL), row.Expected) << row.URL;
  for (const char* bad :
       {"https://proxy:443", "socks5://proxy:1080", "http://:3128", "http://proxy:0",
        "http://proxy:70000", "http://proxy:12a", "http://proxy/path", "http://[::1"})
    EXPECT_THROW(ParseProxyURL(bad), EbrvAWSProxyError) << bad;
}

TEST(NoProxy, MatchesNamesDomainsAddressesAndTheWildcard) {
  struct Row {
    const char* Host;
    const char* List;
    bool Bypass;
  };
  const Row rows[] = {
      {"sqs.us-east-1.amazonaws.com", "amazonaws.com", true},
      {"sqs.us-east-1.amazonaws.com", ".amazonaws.com", true},
      {"amazonaws.com", ".amazonaws.com", true},
      {"SQS.Example.COM", "example.com", true},
      {"badexample.com", "example.com", false},
      {"example.com.evil", "example.com", false},
      {"127.0.0.1", "localhost, 127.0.0.1", true},
      {"127.0.0.10", "127.0.0.1", false},
      {"[::1]", "::1", true},
      {"host", "other,host:8080", true},
      {"anything", " * ", true},
      {"host", "", false},
      {"host", ",,", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(HostBypassesProxy(row.Host, row.List), row.Bypass) << row.Host << " / " << row.List;
}

TEST(ProxyForEndPoint, ChoosesTheVariableByScheme) {
  std::map<std::string, std::string> env;
  const auto read = [&env](const std::string& Name) {
    const auto found = env.find(Name);
    return found == env.end() ? std::string() : found->second;
  };
  env["HTTPS_PROXY"] = "http://upper:1";
  EXPECT_EQ(ProxyForEndPoint("https://sqs.x", "", read).Host, "upper");
  env["https_proxy"] = "http://lower:2";
  EXPECT_EQ(ProxyForEndPoint("https://sqs.x", "", read).Host, "lower");
  // An http endpoint reads the http variables only.
  EXPECT_TRUE(ProxyForEndPoint("http://sqs.x", "", read).Empty());
  env["http_proxy"] = "plain:3";
  EXPECT_EQ(ProxyForEndPoint("http://sqs.x:9324/q", "", read).Host, "plain");
  env["NO_PROXY"] = "sqs.x";
  EXPECT_TRUE(ProxyForEndPoint("https://sqs.x", "", read).Empty());
  // The explicit proxy overrides the environment, no_proxy included.
  EXPECT_EQ(ProxyForEndPoint("https://sqs.x", "http://given:4", read).Host, "given");
}

}  // namespace
}  // namespace brv
