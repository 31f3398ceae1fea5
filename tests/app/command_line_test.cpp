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
  // The first and last characters, the braces, are dropped before the split at commas. For example
  // {"t":12,"ev":"end","code":0} gives t=12, ev=end and code=0, all as text, so the checks compare
  // with strings or convert with stoll.
  std::map<std::string, std::string> fields;
  std::istringstream in(line.substr(1, line.size() - 2));
  for (std::string field; std::getline(in, field, ',');) {
    // Only the first colon separates name and value, so a value may hold colons of its own.
    const std::size_t colon = field.find(':');
    const auto unquote = [](std::string text) {
      if (text.size() >= 2 && text.front() == '"') text = text.substr(1, text.size() - 2);
      return text;
    };
    fields[unquote(field.substr(0, colon))] = unquote(field.substr(colon + 1));
  }
  return fields;
}

// Keeps the order of the lines, which the checks on the first and last events rely on. A blank
// line inside the trace would make Fields throw, since substr(1) is out of range on an empty
// string, and so fail the test.
std::vector<std::map<std::string, std::string>> TraceOf(const std::string& text) {
  std::vector<std::map<std::string, std::string>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(Fields(line));
  }
  return lines;
}

TEST(SimulateCommand, PrintsATraceThatFollowsTheShowsRules) {
  // The trace goes to standard output here, which leaves standard error with just the break's text
  // and the prompt: a run that reaches its number of rounds ends as a break does, with status 0.
  const auto result =
      RunKeyshowCommand({"simulate", "--start", "23:59:59.50", "--rounds", "50", "--trace", "-"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "*Break*\nHit any key to return to system\n");
  const auto trace = TraceOf(result.out);
  // An assertion, not an expectation, because the lines below index the trace and take its last
  // element.
  ASSERT_GE(trace.size(), 4U);
  EXPECT_EQ(trace[0].at("ev"), "start");
  // 23 x 3600 + 59 x 60 + 59.5 = 86399.5 seconds since midnight. The reseed follows directly, in
  // the order in which RunShow records the start and then seeds the generator.
  EXPECT_EQ(trace[0].at("clock"), "86399.5");
  EXPECT_EQ(trace[1].at("ev"), "reseed");
  EXPECT_EQ(trace.back().at("ev"), "end");
  EXPECT_EQ(trace.back().at("code"), "0");

  int rounds = 0;
  // Empty matches no number, so the first round passes the no-repeat check whatever it draws.
  std::string last;
  long long previous_t = 0;
  for (const auto& line : trace) {
    const long long t = std::stoll(line.at("t"));
    EXPECT_GE(t, previous_t) << "times never go back";
    previous_t = t;
    if (line.at("ev") == "round") {
      ++rounds;
      // PickScene turns a repeated draw into the next number, so a 3 drawn after a 3 shows up here
      // as 4.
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
  // No trace time is negative, so -1 still standing after the loop means that the break's text was
  // not seen.
  long long broke = -1;
  for (const auto& line : TraceOf(result.out)) {
    const long long t = std::stoll(line.at("t"));
    if (line.at("ev") == "key") keys.push_back(t);
    if (line.at("ev") == "text" && line.at("text") == "*Break*") broke = t;
  }
  // Trace times count 1193182 units to the second: 2.5 x 1193182 = 2982955. The equality is exact,
  // so the break may not slip to a later moment.
  EXPECT_EQ(broke, 2982955);
  // front() and back() below are undefined on an empty vector, so the test has to stop here if no
  // key was traced.
  ASSERT_FALSE(keys.empty());
  EXPECT_GE(keys.front(), 1193182);
  EXPECT_LE(keys.size(), 3U) << "two scripted keys and the prompt's";
  // The prompt's key comes half a second (596591) plus the whole 100 s delay after the break:
  // 2982955 + 596591 + 119318200 = 122897746.
  EXPECT_EQ(keys.back(), 2982955 + 596591 + 100 * 1193182);
}

TEST(SimulateCommand, WritesTheTraceToAFile) {
  const testing::TempDir dir;
  const auto path = (dir.path() / "trace.jsonl").string();
  const auto result = RunKeyshowCommand({"simulate", "--rounds", "3", "--trace", path});
  ASSERT_EQ(result.status, 0) << result.err;
  // With a file named, the trace must not also go to standard output.
  EXPECT_TRUE(result.out.empty());
  const auto trace = TraceOf(testing::ReadWhole(path));
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back().at("ev"), "end");
}

TEST(SimulateCommand, BadValuesGiveOneClearLineAndStatusTwo) {
  // All digits, so it is a well-formed whole number and must be refused for its range or the time
  // limit, not for its form.
  const std::string huge(100000, '7');  // the shell takes one argument of at most 128 KiB
  const std::string huge_cut = huge.substr(0, 60);  // as an error line quotes it
  // Each entry pairs the arguments with a piece of the error line they must give. The time limit
  // is 30 x 86400 = 2592000 s, and the limit cases sit close to it or combine options: a break at
  // 2591999 is itself within the limit, but the prompt's key after it is not. 400000 rounds with a
  // 3 s delay are refused although 400000 x 3 s is only 1200000 s, because a round takes longer
  // than one key delay. 1e400 is too large for a double, yet must be reported as past the limit,
  // not as malformed.
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{"simulate", "--start", "25:00:00.00"}, "'25:00:00.00' is not a time of day"},
      {{"simulate", "--start", "12:60:00.00"}, "is not a time of day"},
      {{"simulate", "--start", "noon"}, "'noon' is not a time of day HH:MM:SS.hh"},
      {{"simulate", "--key-delay", "-1"}, "--key-delay: '-1' is less than 0"},
      {{"simulate", "--key-delay", "nan"}, "'nan' is not a number of seconds"},
      {{"simulate", "--break-at", "0x1p3"}, "'0x1p3' is not a number of seconds"},
      {{"simulate", "--break-at", " 5"}, "' 5' is not a number of seconds"},
      {{"simulate", "--break-at", "5 "}, "'5 ' is not a number of seconds"},
      {{"simulate", "--key-at", "1,x"}, "--key-at: 'x' is not a number of seconds"},
      {{"simulate", "--key-at", "1,2,"}, "'1,2,' has an empty item"},
      {{"simulate", "--key-at", ",1"}, "has an empty item"},
      {{"simulate", "--rounds", "0"}, "--rounds: '0' is not in the range 1 to 1000000000"},
      {{"simulate", "--rounds", "x"}, "--rounds: 'x' is not a whole number"},
      {{"simulate", "--rounds", "1.5"}, "'1.5' is not a whole number"},
      {{"simulate", "--rounds", "0x10"}, "'0x10' is not a whole number"},
      {{"simulate", "--rounds", " 5"}, "' 5' is not a whole number"},
      // Values that could only fail, refused before the run, with the limit.
      {{"simulate", "--break-at", "1e400"}, "past the simulated time limit of 30 days"},
      {{"simulate", "--break-at", "1e9"},
       "'1e9' is past the simulated time limit of 30 days (2592000 seconds)"},
      {{"simulate", "--key-at", "2592001"}, "past the simulated time limit"},
      {{"simulate", "--rounds", "1000000"},
       "--rounds 1000000: more rounds than fit in the simulated time limit of 30 days "
       "(about 611000 with a key delay of 1 s)"},
      {{"simulate", "--rounds", "400000", "--key-delay", "3"},
       "(about 265000 with a key delay of 3 s)"},
      {{"simulate", "--key-delay", "1e9", "--rounds", "2"}, "past the simulated time limit"},
      {{"simulate", "--key-delay", "2000000", "--rounds", "2"},
       "more rounds than fit in the simulated time limit of 30 days with a key delay of "
       "2000000 s"},
      {{"simulate", "--key-delay", "2592000", "--rounds", "1"},
       "--rounds 1: more rounds than fit in the simulated time limit of 30 days with a key delay "
       "of 2592000 s"},
      {{"simulate", "--key-delay", "2000000", "--break-at", "1000000"},
       "the ending prompt's key, 2000000 s after the break, would come after the simulated "
       "time limit"},
      // A key before the break is emptied away: the prompt's key is the delay's.
      {{"simulate", "--break-at", "2591999", "--key-at", "5"},
       "--break-at: the ending prompt's key, 1 s after the break, would come after the "
       "simulated time limit of 30 days"},
      // Empty names of outputs, and an output that cannot be written.
      {{"simulate", "--trace", ""}, "--trace: the name is empty"},
      {{"simulate", "--wav", ""}, "--wav: the name is empty"},
      {{"simulate", "--frames", ""}, "--frames: the name is empty"},
      {{"--trace", ""}, "--trace: the name is empty"},
      // An option's name taken for a forgotten value.
      {{"simulate", "--trace", "--wav", "x.wav"},
       "--trace: '--wav' is an option, not a file name (for a file of that name, write ./--wav)"},
      {{"simulate", "--wav", "-x"}, "--wav: '-x' is an option"},
      {{"--trace", "--window"}, "--trace: '--window' is an option"},
      {{"simulate", "--trace", "/nonexistent-folder/trace.jsonl"},
       "cannot write the trace file '/nonexistent-folder/trace.jsonl': No such file or "
       "directory"},
      {{"simulate", "--no-such-option"}, "--no-such-option"},
      {{"--no-such-option"}, "--no-such-option"},
      // A long value is cut to a readable length.
      {{"simulate", "--rounds", huge}, "'" + huge_cut + "...' is not in the range"},
      {{"simulate", "--key-at", "1," + huge}, "'" + huge_cut + "...' is past"},
      {{"simulate", "--no-such-option", huge}, huge_cut + "..."},
      {{"simulate", "--trace", "a\nb", "--wav", "a\nb"}, "the trace file 'a?b'"},
  };
  for (const auto& [args, said] : bad) {
    const auto result = RunKeyshowCommand(args);
    std::string typed;
    for (const auto& arg : args) {
      typed += ' ';
      // Cut so that a failure with the huge value doesn't flood the test's output; the command
      // itself gets the full argument.
      typed += arg.substr(0, 80);
    }
    EXPECT_EQ(result.status, 2) << typed;
    // Exactly one newline: the file name with a line break in it would add a second one if it were
    // printed as it is, which is why its entry expects 'a?b'.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << typed << result.err;
    // rfind with position 0 can only match at the very start, so this checks the prefix.
    EXPECT_EQ(result.err.rfind("keyshow: ", 0), 0U) << typed << result.err;
    EXPECT_NE(result.err.find(said), std::string::npos) << typed << "\n" << result.err;
    // Holds for the 100000-digit values too, so their error lines must quote a shortened form.
    EXPECT_LT(result.err.size(), 400U) << typed;
    EXPECT_TRUE(result.out.empty()) << typed;
  }
}

TEST(SimulateCommand, NumbersAreDecimal) {
  // Leading zeros are decimal, not octal.
  for (const auto& [rounds, expected] :
       std::vector<std::pair<std::string, int>>{{"010", 10}, {"09", 9}}) {
    // Read as octal, 010 would give 8 rounds, and 09 would not be a valid number at all; counting
    // the round events shows which reading was used.
    const auto result = RunKeyshowCommand({"simulate", "--rounds", rounds, "--trace", "-"});
    ASSERT_EQ(result.status, 0) << result.err;
    int seen = 0;
    for (const auto& line : TraceOf(result.out)) {
      seen += line.at("ev") == "round" ? 1 : 0;
    }
    EXPECT_EQ(seen, expected) << rounds;
  }
  // Fractions and exponents of seconds.
  const auto result =
      RunKeyshowCommand({"simulate", "--break-at", "2.5e0", "--key-at", ".5,1.", "--trace", "-"});
  ASSERT_EQ(result.status, 0) << result.err;
  long long broke = -1;
  for (const auto& line : TraceOf(result.out)) {
    if (line.at("ev") == "text" && line.at("text") == "*Break*") broke = std::stoll(line.at("t"));
  }
  // 2.5e0 must land on the same time as the plain 2.5 in KeyScriptOptionsDriveTheRun. The status
  // check above also shows that .5 and 1., with no digit on one side of the point, are accepted.
  EXPECT_EQ(broke, 2982955);
}

TEST(DesktopCommand, TheTraceToStandardOutputIsNoFileNamedDash) {
  // No display: the run ends at once with its fatal error, its trace whole.
  const testing::TempDir dir;
  // The command runs inside the empty temporary folder, so a trace wrongly written to a file
  // called "-" would appear there and be found by the last check. Both display variables are
  // removed, so that neither X nor Wayland can be reached.
  const auto result = RunKeyshowCommand(
      {"--mute", "--trace", "-"},
      "cd " + testing::ShellQuote(dir.path().string()) + " && env -u DISPLAY -u WAYLAND_DISPLAY");
  EXPECT_EQ(result.status, 1);
  const auto trace = TraceOf(result.out);
  ASSERT_FALSE(trace.empty()) << result.err;
  EXPECT_EQ(trace.front().at("ev"), "start");
  // The end is traced even when the run dies of a fatal error, so a reader can rely on it as the
  // last line.
  EXPECT_EQ(trace.back().at("ev"), "end");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "-"));
}

TEST(SimulateCommand, HelpAndVersionSucceed) {
  // Help that was asked for goes to standard output with status 0, unlike the usage errors above,
  // which go to standard error with status 2.
  const auto help = RunKeyshowCommand({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("simulate"), std::string::npos);
  const auto version = RunKeyshowCommand({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("keyshow"), std::string::npos);
}

TEST(ParseTimeOfDay, ReadsHoursMinutesSecondsAndHundredths) {
  // The result counts hundredths of a second since midnight: 86399.5 s gives 8639950, and noon
  // gives 43200 x 100 = 4320000. The hour may have one digit and the fraction may be left out.
  EXPECT_EQ(ParseTimeOfDay("23:59:59.50"), 8639950);
  EXPECT_EQ(ParseTimeOfDay("0:00:00"), 0);
  EXPECT_EQ(ParseTimeOfDay("12:00:00.00"), 4320000);
  // Hour 24 and second 60 are just past their ranges; the others lack the seconds, give one digit
  // of hundredths where two are needed, are empty, or start with a space.
  for (const char* bad : {"24:00:00.00", "23:59:60.00", "12:00", "12:00:00.5", "", " 12:00:00"}) {
    EXPECT_FALSE(ParseTimeOfDay(bad)) << bad;
  }
}

}  // namespace
}  // namespace keyshow
