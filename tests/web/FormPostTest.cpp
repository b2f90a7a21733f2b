/*
 * Tests form posting: the parsing of plain HTTP URLs, posts to a local reference server that
 * records each form it receives with its script, status and time, and the answers and failure
 * values PostForm and PostFormWithStatus return. A scripted transport then checks the headers
 * sent, the timeout passed on and how an answer is cut, and a last test runs a download through a
 * transport that never opens a session. Arguments to PostForm are the transport, URL, form body,
 * extra header lines and a timeout in milliseconds.
 */
#include <gtest/gtest.h>

#include "tests/web/LocalServer.h"
#include "web/Downloads.h"
#include "web/FormPost.h"

namespace qlm::web {
namespace {

using testing::LocalServerTest;

// Only the http scheme in any case is accepted, with port 80 and path "/" as defaults; https,
// other schemes, a missing host, a port out of range or with non-digits, and a user part are all
// refused.
TEST(SplitHttpUrl, PlainHttpOnly) {
  struct Case {
    const char* url;
    bool ok;
    const char* server;
    int port;
    const char* path;
  } cases[] = {
      {"http://www.quorvel.com/QLM/VLUpload.php", true, "www.quorvel.com", 80, "/QLM/VLUpload.php"},
      {"HTTP://127.0.0.1:8080/QLM/x.php", true, "127.0.0.1", 8080, "/QLM/x.php"},
      {"http://host", true, "host", 80, "/"},
      {"https://www.quorvel.com/QLM/VLUpload.php", false, "", 0, ""},
      {"ftp://host/x", false, "", 0, ""},
      {"www.quorvel.com/QLM", false, "", 0, ""},
      {"http://", false, "", 0, ""},
      {"http://:80/x", false, "", 0, ""},
      {"http://host:99999/x", false, "", 0, ""},
      {"http://host:8a/x", false, "", 0, ""},
      {"http://user@host/x", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    HttpUrlParts parts;
    ASSERT_EQ(SplitHttpUrl(c.url, parts), c.ok) << c.url;
    // Parts are not checked after a refusal, so their content then is left unspecified.
    if (!c.ok) continue;
    EXPECT_EQ(parts.server, c.server);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.path, c.path);
  }
}

class FormPostTest : public LocalServerTest {
 protected:
  std::string Script(const std::string& name) { return web_.bases.ScriptBase() + "/" + name; }
};

TEST_F(FormPostTest, FormArrivesWholeAndUnescaped) {
  // Korean text takes three bytes a character: the body is sized by its
  // real length, not by a guess per character.
  const std::string form =
      "APPID=QLMW&LNOTE=RV:0|CMD:4|MSG:Download & done, 완료되었습니다 한국어 텍스트|";
  EXPECT_EQ(PostForm(http_, Script("VLUpload.php"), form, "", 10000), "OK");
  // Each post the server receives adds one record to the record file, read back here.
  const auto records = tools::ReferenceServer::ReadRecords(RecordFile());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].script, "VLUpload.php");
  EXPECT_EQ(records[0].form, form);
  EXPECT_EQ(records[0].status, 200);
  EXPECT_FALSE(records[0].time.empty());
}

TEST_F(FormPostTest, BytesThatAreNotUtf8AreRecordedAsSent) {
  // Bytes that are not valid UTF-8 reach the server and its record unchanged.
  const std::string form = "LNOTE=\xFF\xFE|\xC3";
  EXPECT_EQ(PostForm(http_, Script("DLUpload.php"), form, "", 10000), "OK");
  const auto records = tools::ReferenceServer::ReadRecords(RecordFile());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].form, form);
}

TEST_F(FormPostTest, TheBodyEndsAtAZeroByte) {
  // The form is seven bytes with a zero after "A=1", and only those three bytes are sent.
  EXPECT_EQ(PostForm(http_, Script("DLUpload.php"), std::string("A=1\0B=2", 7), "", 10000), "OK");
  const auto records = tools::ReferenceServer::ReadRecords(RecordFile());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].form, "A=1");
}

TEST_F(FormPostTest, AnswersAndFailures) {
  // NewDevID.php answers with an identity of at least 15 characters starting with "nrvV".
  const std::string id = PostForm(http_, Script("NewDevID.php"), "MODEL=QL354", "", 5000);
  EXPECT_EQ(id.substr(0, 4), "nrvV");
  EXPECT_GE(id.size(), 15u);

  // An https URL is refused before anything is sent; an unreachable port and an unknown script
  // both end as kPostResponse.
  EXPECT_EQ(PostForm(http_, "https://127.0.0.1/QLM/VLUpload.php", "A=1", "", 1000),
            kPostInvalidUrl);
  EXPECT_EQ(PostForm(http_, "http://127.0.0.1:1/QLM/VLUpload.php", "A=1", "", 1000), kPostResponse);
  EXPECT_EQ(PostForm(http_, Script("Unknown.php"), "A=1", "", 1000), kPostResponse);

  tools::Misbehaviour m;
  m.postsAnswer404 = true;
  server_->SetMisbehaviour(m);
  EXPECT_EQ(PostForm(http_, Script("VLUpload.php"), "A=404", "", 1000), kPostResponse);
  // Even a refused post is on record, and so is one to a script that does
  // not exist.
  const auto records = tools::ReferenceServer::ReadRecords(RecordFile());
  // Three records: the NewDevID post, the 404 for the unknown script and the refused post; the
  // https and unreachable posts never reached the server.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].script, "/QLM/Unknown.php");
  EXPECT_EQ(records[1].status, 404);
  EXPECT_EQ(records[2].form, "A=404");
  EXPECT_EQ(records[2].status, 404);
}

TEST_F(FormPostTest, StatusTellsATakenPostFromARefusedOne) {
  PostFormAnswer taken = PostFormWithStatus(http_, Script("DLUpload.php"), "A=1", "", 5000);
  EXPECT_EQ(taken.text, "OK");
  EXPECT_EQ(taken.status, 200);
  PostFormAnswer none =
      PostFormWithStatus(http_, "http://127.0.0.1:1/QLM/DLUpload.php", "A=1", "", 1000);
  EXPECT_EQ(none.text, kPostResponse);
  // Status 0 means no HTTP answer at all, for an unreachable server as for a refused URL, while a
  // refused post keeps its 404 though its text is kPostResponse.
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(PostFormWithStatus(http_, "https://127.0.0.1/x", "A=1", "", 1000).status, 0);

  tools::Misbehaviour m;
  m.postsAnswer404 = true;
  server_->SetMisbehaviour(m);
  PostFormAnswer refused = PostFormWithStatus(http_, Script("DLUpload.php"), "A=2", "", 5000);
  EXPECT_EQ(refused.text, kPostResponse);
  EXPECT_EQ(refused.status, 404);
}

TEST_F(FormPostTest, TimeOutEndsAsNoResponse) {
  tools::Misbehaviour m;
  // A 1500 ms server delay outlasts the 300 ms timeout below.
  m.delayMs = 1500;
  server_->SetMisbehaviour(m);
  EXPECT_EQ(PostForm(http_, Script("NewDevID.php"), "MODEL=QL354", "", 300), kPostResponse);
}

TEST_F(FormPostTest, RefusedIdentityIsPassedOnAsText) {
  tools::Misbehaviour m;
  m.refuseIdentities = true;
  server_->SetMisbehaviour(m);
  const std::string answer = PostForm(http_, Script("NewDevID.php"), "MODEL=QL354", "", 5000);
  // A refused identity is not an error value; its text is handed on as the server wrote it.
  EXPECT_NE(answer.substr(0, 4), "nrvV");
  EXPECT_NE(answer, kPostResponse);
}

}  // namespace
}  // namespace qlm::web

namespace qlm::web {
namespace {

// Answers every post with a fixed answer and keeps what it was asked.
class ScriptedTransport final : public platform::HttpTransport {
 public:
  // Always reports no session, so any download through this transport fails at once.
  platform::HttpOpenResult OpenGet(const std::string&, const platform::HttpConditions&,
                                   std::unique_ptr<platform::HttpResponse>&) override {
    return platform::kHttpNoSession;
  }
  platform::HttpPostAnswer Post(const std::string& url, const std::string& h, const std::string& b,
                                uint32_t timeoutMs, size_t maxBody) override {
    // Keeps the last call's arguments for the tests to inspect.
    lastUrl = url, headers = h, body = b, timeout = timeoutMs;
    platform::HttpPostAnswer a = answer;
    // Cuts the canned answer to `maxBody`, as a transport with that limit would.
    if (a.body.size() > maxBody) a.body.resize(maxBody);
    return a;
  }
  platform::HttpPostAnswer answer{true, 200, "OK"};
  std::string lastUrl, headers, body;
  uint32_t timeout = 0;
};

TEST(PostForm, HeadersOnceAndExtraLinesAfter) {
  ScriptedTransport http;
  // With no extra lines, the only header is the form content type.
  PostForm(http, "http://h/QLM/x.php", "A=1", "", 30000);
  EXPECT_EQ(http.headers, "content-type:application/x-www-form-urlencoded");
  EXPECT_EQ(http.timeout, 30000u);
  // Extra lines follow the content type after a CRLF, but a Content-Type line among them is
  // dropped, so the type appears once.
  PostForm(http, "http://h/QLM/x.php", "A=1", "X-Run:R1\r\nContent-Type: text/plain", 5000);
  EXPECT_EQ(http.headers, "content-type:application/x-www-form-urlencoded\r\nX-Run:R1");
}

TEST(PostForm, AnswerIsCutAtItsLimitAndAtAZero) {
  struct Case {
    platform::HttpPostAnswer answer;
    std::string text;
  } cases[] = {
      {{true, 200, std::string(2000, 'a')}, std::string(1024, 'a')},
      {{true, 200, std::string("nrvV12345678901\0junk", 20)}, "nrvV12345678901"},
      {{true, 200, "\xED\x95\x9C\xEA\xB8\x80"}, "\xED\x95\x9C\xEA\xB8\x80"},  // UTF-8 kept
      {{true, 500, "nrvV12345678901"}, kPostResponse},
      {{false, 0, ""}, kPostResponse},
  };
  for (const auto& c : cases) {
    ScriptedTransport http;
    http.answer = c.answer;
    EXPECT_EQ(PostForm(http, "http://h/QLM/NewDevID.php", "MODEL=QL354", "", 5000), c.text);
  }
}

TEST(Downloads, NoConnectionObjectAtAll) {
  ScriptedTransport http;
  core::CapturingSink sink;
  core::Log log(&sink);
  platform::VirtualClock clock;
  platform::NoMessagePump pump;
  platform::PosixFileSystem fs;
  core::Context ctx{log, clock, pump, fs};
  // Empty bases and no kept-file store; the query fails on the missing session, logs
  // ERR_INTERNET_CONNECTION and gives -1.
  WebAccess web{ctx, http, {}};
  EXPECT_EQ(QueryServerFile(web, "http://h/QLMData/QLDB20.bin"), -1);
  EXPECT_EQ(sink.Lines(), std::vector<std::string>{"*** ERR_INTERNET_CONNECTION\r\n"});
}

}  // namespace
}  // namespace qlm::web
