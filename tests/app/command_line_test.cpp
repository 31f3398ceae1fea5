// The command line as a user types it: keyshow simulate, its options and
// its errors, and the trace it prints.
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "run_command.hpp"

namespace keyshow {
namespace {

using testing::RunKeyshowCommand;

// A trace line's fields, for the few fields the checks below read.
// The trace's own lines hold no commas, braces or escaped quotes inside
// their strings, so a plain split reads them.
std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> fields;
  std::istringstream in(line.substr(1, line.size() - 2));
  for (std::string field; std::getline(in, field, ',');) {
    const std::size_t colon = field.find(':');
    const auto unquote = [](std::string text) {
      if (text.size() >= 2 && text.front() == '"') text = text.substr(1, text.size() - 2);
      return text;
    };
    fields[unquote(field.substr(0, colon))] = unquote(field.substr(colon + 1));
  }
  return fields;
}

std::vector<std::map<std::string, std::string>> TraceOf(const std::string& text) {
  std::vector<std::map<std::string, std::string>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(Fields(line));
  }
  return lines;
}

TEST(SimulateCommand, PrintsATraceThatFollowsTheShowsRules) {
  const auto result =
      RunKeyshowCommand({"simulate", "--start", "23:59:59.50", "--rounds", "50", "--trace", "-"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "*Break*\nHit any key to return to system\n");
  const auto trace = TraceOf(result.out);
  ASSERT_GE(trace.size(), 4U);
  EXPECT_EQ(trace[0].at("ev"), "start");
  EXPECT_EQ(trace[0].at("clock"), "86399.5");
  EXPECT_EQ(trace[1].at("ev"), "reseed");
  EXPECT_EQ(trace.back().at("ev"), "end");
  EXPECT_EQ(trace.back().at("code"), "0");

  int rounds = 0;
  std::string last;
  long long previous_t = 0;
  for (const auto& line : trace) {
    const long long t = std::stoll(line.at("t"));
    EXPECT_GE(t, previous_t) << "times never go back";
    previous_t = t;
    if (line.at("ev") == "round") {
      ++rounds;
      EXPECT_NE(line.at("n"), last) << "two rounds in a row with one number";
      last = line.at("n");
    }
  }
  EXPECT_EQ(rounds, 50);
}

TEST(SimulateCommand, KeyScriptOptionsDriveTheRun) {
  // No key before the first scripted one at 1 s (the delay is long), the
  // break at exactly 2.5 s, and the prompt answered by the delay's key.
  const auto result = RunKeyshowCommand(
      {"simulate", "--key-delay", "100", "--key-at", "1,2", "--break-at", "2.5", "--trace", "-"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<long long> keys;
  long long broke = -1;
  for (const auto& line : TraceOf(result.out)) {
    const long long t = std::stoll(line.at("t"));
    if (line.at("ev") == "key") keys.push_back(t);
    if (line.at("ev") == "text" && line.at("text") == "*Break*") broke = t;
  }
  EXPECT_EQ(broke, 2982955);
  ASSERT_FALSE(keys.empty());
  EXPECT_GE(keys.front(), 1193182);
  EXPECT_LE(keys.size(), 3U) << "two scripted keys and the prompt's";
  EXPECT_EQ(keys.back(), 2982955 + 596591 + 100 * 1193182);
}

TEST(SimulateCommand, WritesTheTraceToAFile) {
  const testing::TempDir dir;
  const auto path = (dir.path() / "trace.jsonl").string();
  const auto result = RunKeyshowCommand({"simulate", "--rounds", "3", "--trace", path});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.empty());
  const auto trace = TraceOf(testing::ReadWhole(path));
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back().at("ev"), "end");
}

TEST(SimulateCommand, BadValuesGiveOneClearLineAndStatusTwo) {
  const std::vector<std::vector<std::string>> bad = {
      {"simulate", "--start", "25:00:00.00"},
      {"simulate", "--start", "12:60:00.00"},
      {"simulate", "--start", "noon"},
      {"simulate", "--key-delay", "-1"},
      {"simulate", "--key-delay", "nan"},
      {"simulate", "--break-at", "1e400"},
      {"simulate", "--key-at", "1,x"},
      {"simulate", "--rounds", "0"},
      {"simulate", "--trace", "/nonexistent-folder/trace.jsonl"},
      {"simulate", "--no-such-option"},
      {"--no-such-option"},
  };
  for (const auto& args : bad) {
    const auto result = RunKeyshowCommand(args);
    std::string typed;
    for (const auto& arg : args) typed += " " + arg;
    EXPECT_EQ(result.status, 2) << typed;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << typed << result.err;
    EXPECT_EQ(result.err.rfind("keyshow: ", 0), 0U) << typed << result.err;
    EXPECT_TRUE(result.out.empty()) << typed;
  }
}

TEST(SimulateCommand, HelpAndVersionSucceed) {
  const auto help = RunKeyshowCommand({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("simulate"), std::string::npos);
  const auto version = RunKeyshowCommand({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("keyshow"), std::string::npos);
}

TEST(ParseTimeOfDay, ReadsHoursMinutesSecondsAndHundredths) {
  EXPECT_EQ(ParseTimeOfDay("23:59:59.50"), 8639950);
  EXPECT_EQ(ParseTimeOfDay("0:00:00"), 0);
  EXPECT_EQ(ParseTimeOfDay("12:00:00.00"), 4320000);
  for (const char* bad : {"24:00:00.00", "23:59:60.00", "12:00", "12:00:00.5", "", " 12:00:00"}) {
    EXPECT_FALSE(ParseTimeOfDay(bad)) << bad;
  }
}

}  // namespace
}  // namespace keyshow
