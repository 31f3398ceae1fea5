#include "app/command_line.hpp"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cmath>
#include <iostream>

#include "app/desktop_show.hpp"
#include "app/simulate.hpp"
#include "machine/machine_time.hpp"

namespace keyshow {

std::optional<std::int64_t> ParseTimeOfDay(const std::string& text) {
  // H:MM:SS or HH:MM:SS, then optionally .hh
  std::size_t at = 0;
  bool ok = true;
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
    ++at;
  };
  const int hours = digits(1, 2);
  separator(':');
  const int minutes = digits(2, 2);
  separator(':');
  const int seconds = digits(2, 2);
  int hundredths = 0;
  if (ok && at < text.size()) {
    separator('.');
    hundredths = digits(2, 2);
  }
  if (!ok || at != text.size() || hours > 23 || minutes > 59 || seconds > 59) {
    return std::nullopt;
  }
  return ((static_cast<std::int64_t>(hours) * 60 + minutes) * 60 + seconds) * 100 + hundredths;
}

std::optional<std::int64_t> ParseSeconds(const std::string& text) {
  // Longer than any run could be simulated in a lifetime, far from overflow.
  constexpr double kLongest = 1e9;
  std::size_t used = 0;
  double seconds = 0;
  try {
    seconds = std::stod(text, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (used != text.size() || !std::isfinite(seconds) || seconds < 0 || seconds > kLongest) {
    return std::nullopt;
  }
  return UnitsFromSeconds(seconds);
}

namespace {

// Checks an option's text with a parser, so that CLI11 reports the error.
template <typename Parser>
CLI::Validator Checked(Parser parser, const std::string& what) {
  return CLI::Validator(
      [parser, what](std::string& value) -> std::string {
        if (!parser(value)) {
          return "'" + value + "' is not " + what;
        }
        return {};
      },
      "");
}

}  // namespace

int RunKeyshow(int argc, char** argv) {
  CLI::App app{
      "A key-press picture-and-sound show for a very young child. End it with "
      "Ctrl+Break, or by holding Ctrl+Shift+Q for 3 seconds.",
      "keyshow"};
  app.set_version_flag("--version", std::string("keyshow ") + KEYSHOW_VERSION);

  DesktopSettings desktop;
  app.add_flag("--window", desktop.window, "Play in a resizable window instead of full screen");
  app.add_flag("--mute", desktop.mute, "Play without sound");
  app.add_option("--trace", desktop.trace, "Also write the trace of the run to FILE")
      ->type_name("FILE");

  CLI::App* simulate = app.add_subcommand(
      "simulate", "Run the show on the virtual machine: simulated time, scripted keys");
  std::string start = "12:00:00.00";
  int rounds = 20;
  std::string break_at;
  std::string key_delay = "1.0";
  std::vector<std::string> keys_at;
  SimulateSettings settings;
  simulate->add_option("--start", start, "Time of day at simulated time 0")
      ->type_name("HH:MM:SS.hh")
      ->check(Checked(ParseTimeOfDay, "a time of day HH:MM:SS.hh"))
      ->capture_default_str();
  CLI::Option* rounds_option =
      simulate
          ->add_option("--rounds", rounds,
                       "Ctrl+Break the moment the scheduler's key wait of round N begins")
          ->type_name("N")
          ->check(CLI::Range(1, 1000000000))
          ->capture_default_str();
  CLI::Option* break_option =
      simulate->add_option("--break-at", break_at, "Ctrl+Break at S seconds of simulated time")
          ->type_name("S")
          ->check(Checked(ParseSeconds, "a number of seconds, 0 or more"));
  simulate
      ->add_option("--key-delay", key_delay,
                   "A key S seconds after each key wait that finds no key waiting")
      ->type_name("S")
      ->check(Checked(ParseSeconds, "a number of seconds, 0 or more"))
      ->capture_default_str();
  simulate->add_option("--key-at", keys_at, "Further keys at these simulated seconds")
      ->type_name("S,S,...")
      ->delimiter(',')
      ->check(Checked(ParseSeconds, "a number of seconds, 0 or more"));
  simulate->add_option("--trace", settings.trace, "The trace as JSON Lines; - for standard output")
      ->type_name("FILE");
  simulate
      ->add_option("--frames", settings.frames,
                   "A PNG of the screen in DIR whenever a key wait begins, and at the end")
      ->type_name("DIR");
  simulate->add_option("--wav", settings.wav, "The speaker's sound as a 48000 Hz WAV file")
      ->type_name("FILE");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "keyshow: " << e.what() << '\n';
    return kExitBadCommandLine;
  }

  if (!simulate->parsed()) {
    return ShowOnDesktop(desktop);
  }
  settings.start_hundredths = *ParseTimeOfDay(start);
  // --break-at stands instead of the default round count, unless both are given.
  if (break_option->count() == 0 || rounds_option->count() > 0) {
    settings.rounds = rounds;
  }
  if (break_option->count() > 0) {
    settings.break_at = ParseSeconds(break_at);
  }
  settings.key_delay = *ParseSeconds(key_delay);
  for (const std::string& key : keys_at) {
    settings.keys_at.push_back(*ParseSeconds(key));
  }
  return Simulate(settings);
}

}  // namespace keyshow
