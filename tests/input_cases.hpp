// The table of input cases (tests/data/input_cases.txt) and a runner that
// plays each case on one machine's translation of its own events.
#pragma once

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "machine/input_rules.hpp"

namespace keyshow::input_cases {

struct KeyInfo {
  std::string code;                      // the DOM's code name
  int usage = 0;                         // the USB HID usage, SDL's scan code
  std::string plain, shifted, num_lock;  // the DOM's key values
};

struct Step {
  std::string verb;
  std::vector<std::string> args;
  int line = 0;
};

struct Case {
  std::string name;
  std::vector<Step> steps;
};

struct Table {
  // The keys of each layout by their code; a layout lists only the keys it
  // has other than the US layout's.
  std::map<std::string, std::map<std::string, KeyInfo>> layouts;
  std::vector<Case> cases;

  // The key at a place (its code) in a layout.
  [[nodiscard]] const KeyInfo& Key(const std::string& layout, const std::string& code) const {
    const std::map<std::string, KeyInfo>& keys = layouts.at(layout);
    const auto found = keys.find(code);
    return found != keys.end() ? found->second : layouts.at("us").at(code);
  }
};

// "U+XX" is that character (as UTF-8); anything else stands for itself.
inline std::string Value(const std::string& token) {
  if (token.rfind("U+", 0) != 0) {
    return token;
  }
  const unsigned long c = std::stoul(token.substr(2), nullptr, 16);
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

inline Table Read(const std::string& path) {
  Table table;
  std::ifstream in(path);
  std::string text;
  std::string layout = "us";
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    std::istringstream words(text);
    Step step{.line = line};
    if (!(words >> step.verb) || step.verb[0] == '#') {
      continue;
    }
    if (step.verb == "case") {
      std::string name;
      std::getline(words >> std::ws, name);
      table.cases.push_back(Case{.name = name});
      continue;
    }
    for (std::string word; words >> word;) {
      step.args.push_back(word);
    }
    if (step.verb == "layout") {
      layout = step.args.at(0);
    } else if (step.verb == "key") {
      KeyInfo key{.code = step.args.at(0), .usage = std::stoi(step.args.at(1))};
      key.plain = Value(step.args.at(2));
      key.shifted = step.args.size() > 3 ? Value(step.args[3]) : key.plain;
      key.num_lock = step.args.size() > 4 ? Value(step.args[4]) : key.plain;
      table.layouts[layout][key.code] = key;
    } else {
      table.cases.back().steps.push_back(step);
    }
  }
  return table;
}

// What a case has down and on at a moment.
struct State {
  std::set<std::string> held;  // the codes of the keys down
  std::string layout = "us";   // the keyboard's
  bool caps = false;
  bool num = false;
  std::int64_t now_ms = 0;
  bool Has(const char* a, const char* b) const { return held.count(a) + held.count(b) > 0; }
  [[nodiscard]] bool shift() const { return Has("ShiftLeft", "ShiftRight"); }
  [[nodiscard]] bool ctrl() const { return Has("ControlLeft", "ControlRight"); }
  [[nodiscard]] bool alt() const { return Has("AltLeft", "AltRight"); }
  // The DOM's key value of a key pressed now.
  [[nodiscard]] std::string KeyValue(const KeyInfo& key) const {
    std::string value = num && key.num_lock != key.plain ? key.num_lock
                        : shift()                        ? key.shifted
                                                         : key.plain;
    if (caps && value.size() == 1 && std::isalpha(static_cast<unsigned char>(value[0])) != 0) {
      value[0] = static_cast<char>(std::isupper(static_cast<unsigned char>(value[0])) != 0
                                       ? std::tolower(static_cast<unsigned char>(value[0]))
                                       : std::toupper(static_cast<unsigned char>(value[0])));
    }
    return value;
  }
};

// One machine's side: its own events made from each step.
class Machine {
 public:
  virtual ~Machine() = default;
  // The state is as it is after the step (a key's own down counts).
  virtual void KeyDown(const KeyInfo& key, bool repeat, const State& state) = 0;
  virtual void KeyUp(const KeyInfo& key, const State& state) = 0;
  virtual void Focus(const std::vector<KeyInfo>& held, const State& state) = 0;
  virtual void Blur(const State& state) = 0;
  virtual void PointerDown(const std::string& kind, int id, bool primary, double x, double y,
                           const State& state) = 0;
  virtual void PointerMove(const std::string& kind, int id, double x, double y,
                           const State& state) = 0;
  virtual void PointerUp(const std::string& kind, int id, const State& state) = 0;
  // The clock moved on to state.now_ms.
  virtual void Wait(const State& state) = 0;
  // What the show got since last asked: "61.00" for a key, "break".
  virtual std::vector<std::string> Take() = 0;
};

inline constexpr double kWindowWidth = 800;
inline constexpr double kWindowHeight = 600;

// Plays one case; returns "" or what went wrong, with its line.
inline std::string Run(const Table& table, const Case& c, Machine& machine) {
  State state;
  std::map<int, std::string> pointers;  // id to kind, while down
  std::vector<std::string> got;
  for (const Step& step : c.steps) {
    const auto key = [&](std::size_t i) -> const KeyInfo& {
      return table.Key(state.layout, step.args.at(i));
    };
    const auto number = [&](std::size_t i) { return std::stod(step.args.at(i)); };
    if (step.verb == "down") {
      state.held.insert(key(0).code);
      machine.KeyDown(key(0), step.args.size() > 1 && step.args[1] == "repeat", state);
    } else if (step.verb == "up") {
      state.held.erase(key(0).code);
      machine.KeyUp(key(0), state);
    } else if (step.verb == "keyboard") {
      if (table.layouts.count(step.args.at(0)) == 0) {
        return "line " + std::to_string(step.line) + ": no layout '" + step.args[0] + "'";
      }
      state.layout = step.args[0];
    } else if (step.verb == "lock") {
      (step.args.at(0) == "caps" ? state.caps : state.num) = step.args.at(1) == "on";
    } else if (step.verb == "focus") {
      std::vector<KeyInfo> held;
      state.held.clear();
      for (std::size_t i = 0; i < step.args.size(); ++i) {
        held.push_back(key(i));
        state.held.insert(key(i).code);
      }
      machine.Focus(held, state);
    } else if (step.verb == "blur") {
      machine.Blur(state);
    } else if (step.verb == "press") {
      const int id = static_cast<int>(number(1));
      const bool primary = pointers.empty();
      pointers[id] = step.args.at(0);
      machine.PointerDown(step.args.at(0), id, primary, number(2), number(3), state);
    } else if (step.verb == "move") {
      const int id = static_cast<int>(number(0));
      machine.PointerMove(pointers.at(id), id, number(1), number(2), state);
    } else if (step.verb == "lift") {
      const int id = static_cast<int>(number(0));
      const std::string kind = pointers.at(id);
      pointers.erase(id);
      machine.PointerUp(kind, id, state);
    } else if (step.verb == "needs") {
      continue;  // every machine that runs these cases can tell it
    } else if (step.verb == "wait") {
      state.now_ms += static_cast<std::int64_t>(number(0));
      machine.Wait(state);
    } else if (step.verb == "expect") {
      std::vector<std::string> expected = step.args;
      if (expected == std::vector<std::string>{"nothing"}) {
        expected.clear();
      }
      std::string want;
      std::string have;
      for (const std::string& s : expected) {
        want += " " + s;
      }
      for (const std::string& s : got) {
        have += " " + s;
      }
      if (want != have) {
        return "line " + std::to_string(step.line) + ": expected" +
               (want.empty() ? " nothing" : want) + ", got" + (have.empty() ? " nothing" : have);
      }
      got.clear();
      continue;
    } else {
      return "line " + std::to_string(step.line) + ": no such step '" + step.verb + "'";
    }
    for (const std::string& s : machine.Take()) {
      got.push_back(s);
    }
  }
  return got.empty() ? "" : "the case ends with outputs no expect looked at";
}

// A key as the table writes it.
inline std::string Written(unsigned character, unsigned scan) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  out += kHex[(character >> 4) & 0xF];
  out += kHex[character & 0xF];
  out += '.';
  out += kHex[(scan >> 4) & 0xF];
  out += kHex[scan & 0xF];
  return out;
}

// What the rules hold for the show, as the table writes it: the keys in
// order, then "break" when the Ctrl+Break flag is up.
inline std::vector<std::string> TakeAll(InputRules& rules) {
  std::vector<std::string> got;
  while (const std::optional<Key> key = rules.TakeKey()) {
    got.push_back(Written(key->character, key->scan_code));
  }
  if (rules.TakeBreak()) {
    got.emplace_back("break");
  }
  return got;
}

}  // namespace keyshow::input_cases
