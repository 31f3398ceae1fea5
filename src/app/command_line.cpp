/*
 * Turns the command line into settings and starts either the desktop show or the simulation. CLI11
 * stores most option values as plain text, and a check on each of those options describes what is
 * wrong with it. Only when the whole line has been accepted are the same strings parsed again into
 * numbers. The checks call the very parsers used afterwards, so a value that got through its check
 * can be dereferenced without another test; a change to one side must keep that agreement.
 */
#include "app/command_line.hpp"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "app/desktop_show.hpp"
#include "app/simulate.hpp"
#include "machine/machine.hpp"
#include "machine/machine_time.hpp"
#include "machine/virtual/virtual_machine.hpp"
#include "outputs/message_text.hpp"
#include "services/run_end.hpp"

namespace keyshow {

// Reads from left to right with one shared position and one shared success flag, so the steps need
// no test in between. 12:00:00.50 gives ((12 * 60 + 0) * 60 + 0) * 100 + 50 = 4320050.
std::optional<std::int64_t> ParseTimeOfDay(const std::string& text) {
  // H:MM:SS or HH:MM:SS, then optionally .hh
  std::size_t at = 0;
  bool ok = true;
  // Stops after `most` digits and leaves a further one in place: 123:00:00 fails because the
  // separator then finds 3, not a colon. The cap of two also keeps the value below 100.
  const auto digits = [&](std::size_t fewest, std::size_t most) {
    std::size_t count = 0;
    int value = 0;
    while (at < text.size() && count < most &&
           std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
      value = value * 10 + (text[at] - '0');
      ++at;
      ++count;
    }
    ok = ok && count >= fewest;
    return value;
  };
  const auto separator = [&](char c) {
    ok = ok && at < text.size() && text[at] == c;
    // Moves on even after a mismatch or at the end of the text; ok is false by then, and digits
    // compares the position with the size before it reads.
    ++at;
  };
  const int hours = digits(1, 2);
  separator(':');
  const int minutes = digits(2, 2);
  separator(':');
  const int seconds = digits(2, 2);
  int hundredths = 0;
  // The fraction may be missing, but once anything follows the seconds it must be a point and
  // exactly two digits: 12:00:00.5 is refused.
  if (ok && at < text.size()) {
    separator('.');
    hundredths = digits(2, 2);
  }
  if (!ok || at != text.size() || hours > 23 || minutes > 59 || seconds > 59) {
    return std::nullopt;
  }
  return ((static_cast<std::int64_t>(hours) * 60 + minutes) * 60 + seconds) * 100 + hundredths;
}

namespace {

// In whole seconds, so that the comparison in ParseSeconds and the number in the error message
// agree.
constexpr long long kSecondsLimit = kSimulatedTimeLimit / kUnitsPerSecond;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number of decimal digits from `at` on, moving `at` past them.
std::size_t SkipDigits(const std::string& text, std::size_t& at) {
  const std::size_t from = at;
  while (at < text.size() && IsDigit(text[at])) {
    ++at;
  }
  return at - from;
}

// A decimal number of seconds: digits, a fraction, an exponent; no sign,
// no spaces, no hexadecimal, no words such as "inf".
bool IsDecimalSeconds(const std::string& text) {
  std::size_t at = 0;
  std::size_t digits = SkipDigits(text, at);
  if (at < text.size() && text[at] == '.') {
    ++at;
    digits += SkipDigits(text, at);
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass and "." alone does
  // not.
  if (digits == 0) {
    return false;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      ++at;
    }
    if (SkipDigits(text, at) == 0) {
      return false;
    }
  }
  return at == text.size();
}

// Decimal digits only, with a minus sign in front if `sign`.
bool IsWholeNumber(const std::string& text, bool sign) {
  std::size_t at = sign && !text.empty() && text.front() == '-' ? 1 : 0;
  return SkipDigits(text, at) > 0 && at == text.size();
}

// Returns an empty string for a good value and the message otherwise, which is what a CLI11
// validator expects. The sign is tested first, since the grammar has none and "-5" would otherwise
// be called no number at all.
std::string SecondsProblem(const std::string& text) {
  if (!text.empty() && text.front() == '-' && IsDecimalSeconds(text.substr(1))) {
    return Quote(text) + " is less than 0";
  }
  if (!IsDecimalSeconds(text)) {
    return Quote(text) + " is not a number of seconds";
  }
  // The grammar has passed by now, so only the limit can be the reason.
  if (!ParseSeconds(text)) {
    return Quote(text) + " is past the simulated time limit of 30 days (" +
           std::to_string(kSecondsLimit) + " seconds)";
  }
  return {};
}

std::string RoundsProblem(const std::string& text) {
  // A sign is let through here so that "-3" is reported as out of range, not as no whole number.
  if (!IsWholeNumber(text, true)) {
    return Quote(text) + " is not a whole number";
  }
  if (!ParseRounds(text)) {
    return Quote(text) + " is not in the range 1 to " + std::to_string(kMostRounds);
  }
  return {};
}

std::string KeyTimesProblem(const std::string& text) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    // For the last item comma is npos, and substr cuts the huge count to the end of the text.
    // After a trailing comma, from equals the size, which gives the empty item refused below.
    const std::string item = text.substr(from, comma - from);
    if (item.empty()) {
      return Quote(text) + " has an empty item";
    }
    if (std::string problem = SecondsProblem(item); !problem.empty()) {
      return problem;
    }
    if (comma == std::string::npos) {
      return {};
    }
    from = comma + 1;
  }
}

std::string TimeOfDayProblem(const std::string& text) {
  return ParseTimeOfDay(text) ? "" : Quote(text) + " is not a time of day HH:MM:SS.hh";
}

// An option's name where a file's name belongs is a forgotten value
// (`--trace --wav x`), not a file to make; "-" alone is standard output.
std::string PathProblem(const std::string& text) {
  if (text.empty()) {
    return "the name is empty";
  }
  if (text.size() > 1 && text.front() == '-') {
    return Quote(text) + " is an option, not a file name (for a file of that name, write ./" +
           Shown(text, kLongestQuote) + ")";
  }
  return {};
}

// Checks an option's text, so that CLI11 reports the error.
CLI::Validator Checked(std::string (*problem)(const std::string&)) {
  // A returned text that is not empty makes CLI11 refuse the value.
  return CLI::Validator([problem](std::string& value) { return problem(value); }, "");
}

}  // namespace

std::string ReadableLine(const std::string& text) {
  // Every run of characters without spaces longer than a quoted value,
  // such as an argument that CLI11 names, is cut so too.
  constexpr std::size_t kLongestWord = kLongestQuote + 8;
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    // Without a further space the word runs to the end, and at then lands past the size, which
    // ends the loop.
    const std::size_t space = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, space - at);
    out += word.size() > kLongestWord ? Shown(word, kLongestQuote) : word;
    if (space < text.size()) {
      out += ' ';
    }
    at = space + 1;
  }
  constexpr std::size_t kLongestLine = 300;
  // Many short words can still add up to a long line, so the whole is cut too.
  return Shown(out, kLongestLine);
}

std::optional<std::int64_t> ParseSeconds(const std::string& text) {
  if (!IsDecimalSeconds(text)) {
    return std::nullopt;
  }
  // The grammar leaves nothing that strtod would read another way.
  const double seconds = std::strtod(text.c_str(), nullptr);
  // An exponent such as 1e999 overflows to infinity and is refused here, before the conversion to
  // units. The limit itself is allowed.
  if (!std::isfinite(seconds) || seconds > static_cast<double>(kSecondsLimit)) {
    return std::nullopt;
  }
  return UnitsFromSeconds(seconds);
}

std::optional<int> ParseRounds(const std::string& text) {
  if (!IsWholeNumber(text, false)) {
    return std::nullopt;
  }
  // Leading zeros are dropped so that the length test counts significant digits: 0007 gives 7,
  // while 000 leaves nothing and is refused.
  const std::size_t first = std::min(text.find_first_not_of('0'), text.size());
  const std::string digits = text.substr(first);
  // The length is tested before stoll, which would throw on a number too long for it; at most ten
  // digits reach it.
  if (digits.empty() || digits.size() > std::to_string(kMostRounds).size() ||
      std::stoll(digits) > kMostRounds) {
    return std::nullopt;
  }
  return static_cast<int>(std::stoll(digits));
}

// CLI11 keeps references to the local strings and settings bound below, so they must stay alive
// until parse has returned.
int RunKeyshow(int argc, char** argv) {
  CLI::App app{
      "A key-press picture-and-sound show for a very young child. End it with "
      "Ctrl+Break, or by holding Ctrl+Shift+Q for 3 seconds.",
      "keyshow"};
  app.set_version_flag("--version", std::string("keyshow ") + KEYSHOW_VERSION);

  DesktopSettings desktop;
  app.add_flag("--window", desktop.window, "Play in a resizable window instead of full screen");
  app.add_flag("--mute", desktop.mute, "Play without sound");
  app.add_flag("--session", desktop.session,
               "The show's own login session (its session entry gives this): the X server's "
               "Ctrl+Alt+F1 to F12 and Ctrl+Alt+Backspace do nothing while it plays");
  // Paths are taken as text and named by it (PathFromText).
  std::string desktop_trace;
  std::string trace;
  std::string frames;
  std::string wav;
  app.add_option("--trace", desktop_trace, "Also write the trace of the run to FILE")
      ->type_name("FILE")
      ->check(Checked(PathProblem));

  CLI::App* simulate = app.add_subcommand(
      "simulate",
      "Play the show with no window and no sound, in simulated time with scripted keys, as fast "
      "as it goes: to test it, or to make its pictures, sound or trace");
  std::string start = "12:00:00.00";
  std::string rounds = "20";
  std::string break_at;
  std::string key_delay = "1.0";
  std::vector<std::string> keys_at;
  SimulateSettings settings;
  simulate->add_option("--start", start, "Time of day at simulated time 0")
      ->type_name("HH:MM:SS.hh")
      ->check(Checked(TimeOfDayProblem))
      ->capture_default_str();
  CLI::Option* rounds_option =
      simulate
          ->add_option("--rounds", rounds,
                       "Ctrl+Break the moment the scheduler's key wait of round N begins")
          ->type_name("N")
          ->check(Checked(RoundsProblem))
          ->capture_default_str();
  CLI::Option* break_option =
      simulate->add_option("--break-at", break_at, "Ctrl+Break at S seconds of simulated time")
          ->type_name("S")
          ->check(Checked(SecondsProblem));
  simulate
      ->add_option("--key-delay", key_delay,
                   "A key S seconds after each key wait that finds no key waiting")
      ->type_name("S")
      ->check(Checked(SecondsProblem))
      ->capture_default_str();
  simulate->add_option("--key-at", keys_at, "Further keys at these simulated seconds")
      ->type_name("S,S,...")
      // One comma-separated list each time, and the option may come again.
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(Checked(KeyTimesProblem));
  simulate->add_option("--trace", trace, "The trace as JSON Lines; - for standard output")
      ->type_name("FILE")
      ->check(Checked(PathProblem));
  simulate
      ->add_option("--frames", frames,
                   "A PNG of the screen in DIR whenever a key wait begins, and at the end")
      ->type_name("DIR")
      ->check(Checked(PathProblem));
  simulate->add_option("--wav", wav, "The speaker's sound as a 48000 Hz WAV file")
      ->type_name("FILE")
      ->check(Checked(PathProblem));

  // Requests for help and the version also arrive as exceptions derived from ParseError. They are
  // caught first, so that exit prints their text and gives status 0 instead of an error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "keyshow: " << ReadableLine(e.what()) << " (try 'keyshow"
              << (simulate->parsed() ? " simulate" : "") << " --help')\n";
    return kExitBadCommandLine;
  }

  if (!simulate->parsed()) {
    desktop.trace = PathFromText(desktop_trace);
    return ShowOnDesktop(desktop);
  }
  settings.trace = PathFromText(trace);
  settings.frames = PathFromText(frames);
  settings.wav = PathFromText(wav);
  // Either the checked text or the valid default, so there is a value.
  settings.start_hundredths = *ParseTimeOfDay(start);
  // --break-at stands instead of the default round count, unless both are given.
  if (break_option->count() == 0 || rounds_option->count() > 0) {
    // With --break-at alone this is skipped and the default of 20 rounds does not apply; with
    // neither option it does.
    settings.rounds = ParseRounds(rounds);
  }
  if (break_option->count() > 0) {
    settings.break_at = ParseSeconds(break_at);
  }
  settings.key_delay = *ParseSeconds(key_delay);
  for (const std::string& list : keys_at) {
    // For "1,2.5" from goes 0, 2, 6, and 6 is past the size of 5. Empty items were refused by
    // KeyTimesProblem, so each piece parses.
    for (std::size_t from = 0; from <= list.size();) {
      const std::size_t comma = std::min(list.find(',', from), list.size());
      settings.keys_at.push_back(*ParseSeconds(list.substr(from, comma - from)));
      from = comma + 1;
    }
  }
  return Simulate(settings);
}

}  // namespace keyshow
