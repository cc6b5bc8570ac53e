// The storage panel's figures over a folder the test makes: what WAVs and archives take, the bytes of each
// of the last 30 days, and the days left at that rate.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>

#include "tests/web/WebTestSupport.h"
#include "web/Storage.h"

namespace {

namespace fs = std::filesystem;

// Local noon of a date, in ms: the day the recordings' names are of.
std::int64_t LocalNoonMs(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&t)) * 1000;
}

void WriteBytes(const fs::path &file, std::size_t bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
}

std::uint64_t BytesOn(const web::StorageReport &report, const std::string &date) {
  for (const auto &day : report.days)
    if (day.date == date) return day.bytes;
  ADD_FAILURE() << date << " is not one of the days";
  return 0;
}

TEST(StorageTest, CountsEachSoundFileOnceOnTheDayItsNameGives) {
  webtest::TempFolder folder;
  const fs::path dir = folder.path();
  WriteBytes(dir / "Gravacao_20260315083000.wav", 1000);       // today
  WriteBytes(dir / "Gravacao_20260315083000_2.wav", 500);      // today, the second name of that second
  WriteBytes(dir / "Gravacao_20260313101010.opus", 300);       // two days ago, archived
  WriteBytes(dir / "2026/Gravacao_20260214000001.flac", 200);  // the window's first day, in a subfolder
  WriteBytes(dir / "Gravacao_20260213235959.wav", 7000);       // the day before the window: space, no day
  WriteBytes(dir / "antiga.wav", 40);                          // no date in its name: its last change
  const timespec yesterday{static_cast<std::time_t>(LocalNoonMs(2026, 3, 14) / 1000), 0};
  const timespec times[2] = {yesterday, yesterday};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "antiga.wav").c_str(), times, 0), 0);
  fs::create_hard_link(dir / "Gravacao_20260315083000.wav", dir / "ligada.wav");  // one file, two names
  WriteBytes(dir / "catalogo.sqlite", 99999);                                     // not a recording
  WriteBytes(dir / "Gravacao_20260315090000.opus.part", 88888);                   // a conversion under way

  const auto report = web::ScanStorage(dir, LocalNoonMs(2026, 3, 15), {1'000'000, 60'000});
  EXPECT_EQ(report.recordingBytes, 1000u + 500 + 7000 + 40);
  EXPECT_EQ(report.recordingFiles, 4u);
  EXPECT_EQ(report.archiveBytes, 300u + 200);
  EXPECT_EQ(report.archiveFiles, 2u);
  ASSERT_EQ(report.days.size(), 30u);
  EXPECT_EQ(report.days.front().date, "2026-02-14");
  EXPECT_EQ(report.days.back().date, "2026-03-15");
  EXPECT_EQ(BytesOn(report, "2026-03-15"), 1500u);
  EXPECT_EQ(BytesOn(report, "2026-03-14"), 40u);
  EXPECT_EQ(BytesOn(report, "2026-03-13"), 300u);
  EXPECT_EQ(BytesOn(report, "2026-02-14"), 200u);
  // Recorded since the window's first day: 2040 bytes over 30 days; 60000 free last 882 days.
  EXPECT_DOUBLE_EQ(report.bytesPerDay, 2040.0 / 30);
  ASSERT_TRUE(report.daysLeft);
  EXPECT_DOUBLE_EQ(*report.daysLeft, 60000 / (2040.0 / 30));
}

TEST(StorageTest, ARecorderNewToTheDiskIsMeasuredOverTheDaysItHasRecorded) {
  const struct {
    const char *what;
    std::vector<std::pair<std::string, std::size_t>> files;
    double bytesPerDay;
    std::optional<double> daysLeft;
  } cases[] = {
      {"nothing recorded", {}, 0, std::nullopt},
      {"only older than the window", {{"Gravacao_20250101000000.wav", 5000}}, 0, std::nullopt},
      {"three days", {{"Gravacao_20260313000000.wav", 600}, {"Gravacao_20260315000000.wav", 300}}, 300, 40},
      {"today alone", {{"Gravacao_20260315230000.wav", 1200}}, 1200, 10},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    webtest::TempFolder folder;
    for (const auto &[name, bytes] : c.files) WriteBytes(folder.path() / name, bytes);
    const auto report = web::ScanStorage(folder.path(), LocalNoonMs(2026, 3, 15), {100'000, 12'000});
    EXPECT_DOUBLE_EQ(report.bytesPerDay, c.bytesPerDay);
    EXPECT_EQ(report.daysLeft, c.daysLeft);
  }
}

TEST(StorageTest, TheServiceAnswersThePanelsFigures) {
  webtest::TempFolder folder;
  WriteBytes(folder.path() / "Gravacao_20260315083000.wav", 1000);
  WriteBytes(folder.path() / "Gravacao_20260314083000.opus", 100);
  webtest::MemoryCatalogue store;
  web::WebOptions options;
  options.recordingsFolder = folder.path();
  options.wallClockMs = [] { return LocalNoonMs(2026, 3, 15); };
  options.diskSpace = [] { return web::DiskSpace{10'000'000, 2'200}; };
  webtest::RunningService service(store, options);
  const auto response = service.Client()->Get("/api/storage");
  ASSERT_TRUE(response);
  ASSERT_EQ(response->status, 200);
  const auto body = nlohmann::json::parse(response->body);
  EXPECT_EQ(body["recordingBytes"], 1000);
  EXPECT_EQ(body["archiveBytes"], 100);
  EXPECT_EQ(body["freeBytes"], 2200);
  EXPECT_EQ(body["diskBytes"], 10'000'000);
  EXPECT_EQ(body["days"].size(), 30u);
  EXPECT_EQ(body["days"][29]["bytes"], 1000);
  EXPECT_DOUBLE_EQ(body["bytesPerDay"].get<double>(), 550);
  EXPECT_DOUBLE_EQ(body["daysLeft"].get<double>(), 4);
}

}  // namespace
