/*
 * Tests the usage report. It covers the device string from DescribeDevice, the field order from
 * BuildReportForm and RegionLetters. Through the local server, it also checks that UsageReporter
 * posts to VLUpload.php with the values held when the event was posted, and that destroying the
 * reporter waits for sends still running.
 */
#include <gtest/gtest.h>

#include <regex>

#include "tests/web/LocalServer.h"
#include "web/UsageReport.h"

namespace qlm::web {
namespace {

using testing::LocalServerTest;

TEST(DescribeDevice, WithAndWithoutADevice) {
  core::CurrentDevice none;
  // With no device, only the run id appears, and the device id is left out.
  EXPECT_EQ(DescribeDevice(none, "R26121215300142", "nrvV123"), "RID:R26121215300142");

  core::CurrentDevice ql354;
  ql354.model = 354;
  ql354.fwVersion = 21;
  ql354.voiceVersion = 8201;
  ql354.memoryMB = 16;
  ql354.courseCount = 1200;
  // Numbers are zero-padded: memory and firmware to three digits, voice to five. Course count is
  // not padded, and SN:X always ends the string.
  EXPECT_EQ(DescribeDevice(ql354, "R26121215300142", "nrvVABCDEF123456"),
            "QL:354|MM:016|FW:021|VD:08201|NC:1200|RID:R26121215300142|DID:nrvVABCDEF123456|SN:X");
}

TEST(BuildReportForm, PartsInOrderAndUnescaped) {
  ReportParts p;
  p.regionCode = 2;
  p.serverChoice = 0;
  p.osName = "Debian GNU/Linux 12 (bookworm)";
  p.processor = "Some CPU @ 2.0GHz";
  p.manufacturer = "Maker";
  p.product = "X";
  p.device = "RID:R1";
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from zero, which the expected LTIME field reflects.
  t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 2, t.tm_hour = 3, t.tm_min = 4, t.tm_sec = 5;
  p.localTime = FormatLocalTime(t);
  p.record = "EVT:D|RV:0|CMD:4|MSG:Download & done!";
  p.deviceErrorText = "page:3";
  // The form is not URL-escaped, so '&', '|', spaces and '@' pass through as given. EVENT comes
  // from the record's EVT field, and the rest of the record plus the device error text becomes
  // LNOTE.
  EXPECT_EQ(BuildReportForm(p),
            "APPID=QLMW&APVER=V9.14Q&APINF=JP|0&OSINF=Debian GNU/Linux 12 (bookworm)&"
            "HWINF=Some CPU @ 2.0GHz|Maker|X&DVINF=RID:R1&EVENT=D&"
            "LTIME=2026-12-02 03:04:05&LNOTE=RV:0|CMD:4|MSG:Download & done!|page:3");
}

TEST(RegionLetters, FourLanguages) {
  EXPECT_STREQ(RegionLetters(0), "EN");
  EXPECT_STREQ(RegionLetters(1), "KR");
  EXPECT_STREQ(RegionLetters(2), "JP");
  EXPECT_STREQ(RegionLetters(3), "CH");
}

class UsageReportTest : public LocalServerTest {
 protected:
  platform::FixedSystemInfo system_;
  core::AppState state_;
};

TEST_F(UsageReportTest, EventReachesTheServerWithWhatWasTrueWhenPosted) {
  state_.regionCode = 0;
  state_.serverChoice = 1;
  state_.runId = "R26121215300142";
  state_.deviceInfo.model = 354;
  state_.deviceInfo.memoryMB = 16;
  state_.deviceInfo.fwVersion = 21;
  state_.deviceErrorText = "old:7";
  {
    // The lambda supplies the device id that appears as DID:nrvVX.
    UsageReporter reporter(http_, system_, web_.bases, state_, [] { return std::string("nrvVX"); });
    // The record is formatted printf-style from these arguments before it is sent.
    reporter.PostUsageEvent("EVT:D|RV:%ld|CMD:%u|MSG:%s", 0L, 4u, "Download is complete & fine!");
    // The sender works from its own copies: neither the device nor the
    // diagnostic text changing afterwards alters the report.
    EXPECT_EQ(state_.deviceErrorText, "");
    state_.deviceInfo.model = 0;
    state_.deviceErrorText = "later";
    // The wait happens inside the scope, so the record file is complete before it is read.
    reporter.WaitForSenders();
  }
  const auto records = tools::ReferenceServer::ReadRecords(RecordFile());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].script, "VLUpload.php");
  // VD:00000 and NC:0 appear because voiceVersion and courseCount keep their defaults. LTIME is
  // matched only by shape, since it is the real local time.
  const std::regex form(
      "APPID=QLMW&APVER=V9\\.14Q&APINF=EN\\|1&OSINF=Test OS&HWINF=Test CPU\\|Test Maker\\|Test Box&"
      "DVINF=QL:354\\|MM:016\\|FW:021\\|VD:00000\\|NC:0\\|RID:R26121215300142\\|DID:nrvVX\\|SN:X&"
      "EVENT=D&LTIME=\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d&"
      "LNOTE=RV:0\\|CMD:4\\|MSG:Download is complete & fine!\\|old:7");
  EXPECT_TRUE(std::regex_match(records[0].form, form)) << records[0].form;
}

TEST_F(UsageReportTest, ClosingWaitsForSendersStillRunning) {
  tools::Misbehaviour slow;
  slow.delayMs = 400;
  // The server delays each reply by 400 ms, so both sends are still running when the reporter
  // leaves scope.
  server_->SetMisbehaviour(slow);
  state_.runId = "R1";
  {
    // No device-id function is passed, so the expected DVINF holds the run id only.
    UsageReporter reporter(http_, system_, web_.bases, state_);
    reporter.PostUsageEvent("EVT:A|RV:%u|QLM:%u|BDB:%u|LINF:%u|NC:%ld", 0u, 0u, 0u, 0u, 12L);
    reporter.PostUsageEvent("EVT:C|RV:%u|HBU:%s|NC:%ld", 0u, "N", 3L);
  }  // no wait asked for: the destructor must still let both finish
  const auto records = tools::ReferenceServer::ReadRecords(RecordFile());
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) EXPECT_NE(r.form.find("DVINF=RID:R1&"), std::string::npos);
  // The second waited for the first: the server has them in order.
  EXPECT_NE(records[0].form.find("&EVENT=A&"), std::string::npos);
  EXPECT_NE(records[1].form.find("&EVENT=C&"), std::string::npos);
}

}  // namespace
}  // namespace qlm::web
