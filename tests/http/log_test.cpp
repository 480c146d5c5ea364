#include "http/brvIdLogFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "base/Exception.h"
#include "tests/support/TempDir.h"

namespace brv {
namespace {

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.File("exchange.log"); }
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static TIdBytes Bytes(const std::string& AText) { return TIdBytes(AText.begin(), AText.end()); }

  testing::TTempDir dir_{"brv-httplog"};
  std::string path_;
};

TEST_F(LogFileTest, DataLinesReplaceLineBreaksAndStatusLinesHaveNoStamp) {
  {
    TIdLogFile log;
    log.SetFilename(path_);
    log.SetLogTime(false);
    log.SetActive(true);
    log.Connect(nullptr);
    TIdBytes out = Bytes("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    log.Send(out);
    TIdBytes in = Bytes("a\rb\nc\n\rd");
    log.Receive(in);
    log.Disconnect();
  }
  EXPECT_EQ(Read(),
            "Stat Connected.\r\n"
            "Sent : GET / HTTP/1.1<EOL>Host: h<EOL><EOL>\r\n"
            "Recv : a<CR>b<LF>c<LF><CR>d\r\n"
            "Stat Disconnected.\r\n");
}

TEST_F(LogFileTest, TimeStampsAndRawBlocksAsTheComponentWritesThem) {
  std::string high;
  for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
  {
    TIdLogFile log;
    log.SetFilename(path_);
    log.SetReplaceCRLF(false);
    log.SetActive(true);
    TIdBytes in = Bytes("HTTP/1.1 200 OK\r\n\r\n" + high);
    log.Receive(in);
    EXPECT_EQ(std::string(in.begin(), in.end()), "HTTP/1.1 200 OK\r\n\r\n" + high);
  }
  const std::string text = Read();
  const std::regex line(
      "Recv \\d{4}-\\d{2}-\\d{2}( \\d{2}:\\d{2}:\\d{2})?: HTTP/1\\.1 200 "
      "OK\r\n\r\n([\\s\\S]*)\r\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, line)) << text;
  EXPECT_EQ(m[2].str(), high);
}

TEST_F(LogFileTest, AppendsCreatesForItsOwnerAndExcludesOtherWriters) {
  std::ofstream(path_) << "earlier\r\n";
  ::chmod(path_.c_str(), 0600);
  {
    TIdLogFile log;
    log.SetFilename(path_);
    log.SetActive(true);
    TIdLogFile second;
    second.SetFilename(path_);
    EXPECT_THROW(second.SetActive(true), EFOpenError);
    EXPECT_FALSE(second.Active());
    EXPECT_THROW(log.SetFilename("other"), EIdException);
    log.Connect(nullptr);
  }
  EXPECT_EQ(Read(), "earlier\r\nStat Connected.\r\n");
  std::remove(path_.c_str());

  TIdLogFile created;
  created.SetFilename(path_);
  created.SetActive(true);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  created.SetActive(false);
  created.SetFilename(dir_.File("missing/dir/log"));
  EXPECT_THROW(created.SetActive(true), EFOpenError);
}

TEST_F(LogFileTest, RefusesLinksAndFilesOthersCouldReadWithoutTouchingThem) {
  const std::string target = dir_.File("target");
  std::ofstream(target) << "kept";
  ::chmod(target.c_str(), 0600);
  ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
  TIdLogFile log;
  log.SetFilename(path_);
  try {
    log.SetActive(true);
    ADD_FAILURE() << "a symbolic link was followed";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find("symbolic link"), std::string::npos) << e.Message();
  }
  std::remove(path_.c_str());

  for (const mode_t mode : {0640, 0604, 0660}) {
    std::ofstream(path_) << "";
    ::chmod(path_.c_str(), mode);
    EXPECT_THROW(log.SetActive(true), EFOpenError) << std::oct << mode;
    EXPECT_FALSE(log.Active());
    std::remove(path_.c_str());
  }
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
  std::remove(target.c_str());
}

TEST_F(LogFileTest, SentHeadsKeepNoSignatureAndNoSessionToken) {
  const std::string head =
      "GET /?Action=ListQueues HTTP/1.1\r\n"
      "authorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20240305/us-east-1/sqs/"
      "aws4_request, SignedHeaders=host;x-amz-date, Signature=0123456789abcdef\r\n"
      "X-AMZ-SECURITY-TOKEN: FwoGZXIvYXdzEJr//secret+token==\r\n"
      "Proxy-Authorization: Basic dXNlcjpwYXNzd29yZA==\r\n"
      "Host: h\r\n\r\n";
  for (const bool replace : {true, false}) {
    {
      TIdLogFile log;
      log.SetFilename(path_);
      log.SetLogTime(false);
      log.SetReplaceCRLF(replace);
      log.SetActive(true);
      TIdBytes out = Bytes(head);
      log.Send(out);
      EXPECT_EQ(std::string(out.begin(), out.end()), head);  // the wire keeps every byte
    }
    const std::string text = Read();
    std::remove(path_.c_str());
    const std::string eol = replace ? "<EOL>" : "\r\n";
    EXPECT_EQ(text,
              "Sent : GET /?Action=ListQueues HTTP/1.1" + eol +
                  "authorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20240305/us-east-1/sqs/"
                  "aws4_request, SignedHeaders=host;x-amz-date, Signature=[redacted]" +
                  eol + "X-AMZ-SECURITY-TOKEN: [redacted]" + eol +
                  "Proxy-Authorization: Basic [redacted]" + eol + "Host: h" + eol + eol + "\r\n");
  }
}

TEST_F(LogFileTest, InactiveLogWritesNothingAndPassesBytesOn) {
  TIdLogFile log;
  log.SetFilename(path_);
  int seen = 0;
  log.OnSend = [&](TIdConnectionIntercept*, TIdBytes& b) { seen += static_cast<int>(b.size()); };
  TIdBytes out = Bytes("abc");
  log.Send(out);
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(::access(path_.c_str(), F_OK), -1);
}

TEST(LogText, ReplaceLineBreaksAndDateFormat) {
  EXPECT_EQ(ReplaceLineBreaks("\r\n\r\r\n\n"), "<EOL><CR><EOL><LF>");
  EXPECT_EQ(FormatLogDateTime(45000.0), "2023-03-15");
  EXPECT_EQ(FormatLogDateTime(45000.5), "2023-03-15 12:00:00");
}

}  // namespace
}  // namespace brv
