#include "machines/web/web_machine.hpp"

#include <emscripten.h>

#include <algorithm>

#include "machine/trace_line.hpp"

// The page's side of the machine (page/keyshow-page.js keeps Module.page).
// NOLINTBEGIN: JavaScript bodies, not C++
// clang-format off
EM_JS(double, keyshow_page_now_ms, (), { return Module.page.nowMs(); });
EM_JS(int, keyshow_page_local_hundredths, (), { return Module.page.localHundredths(); });
EM_JS(double, keyshow_page_ms_to_clock_step, (), { return Module.page.msToClockStep(); });
EM_JS(int, keyshow_page_take_input, (double* record, int fields), {
  if (fields !== Module.page.recordFields) throw new Error('input records of another layout');
  return Module.page.takeInput(HEAPF64.subarray(record >> 3, (record >> 3) + fields)) ? 1 : 0;
});
EM_JS(void, keyshow_page_wait, (double ms), {
  Asyncify.handleSleep(function(wakeUp) { Module.page.wait(ms, wakeUp); });
});
EM_JS(void, keyshow_page_speaker, (double t, int hz), { Module.page.speaker(t, hz); });
EM_JS(void, keyshow_page_sound_quiet, (int on), { Module.page.soundQuiet(on !== 0); });
EM_JS(void, keyshow_page_time_units, (double units_per_second), { Module.page.timeUnits(units_per_second); });
EM_JS(void, keyshow_page_graphics, (const void* pixels, int count, const void* rgb, int colours), {
  Module.page.graphics(HEAPU8.subarray(pixels, pixels + count), HEAPU32.subarray(rgb >> 2, (rgb >> 2) + colours));
});
EM_JS(void, keyshow_page_picture_changed, (), { Module.page.pictureChanged(); });
EM_JS(void, keyshow_page_console, (const char* text), { Module.page.console(UTF8ToString(text)); });
EM_JS(void, keyshow_page_record, (const char* line), { Module.page.record(UTF8ToString(line)); });
EM_JS(void, keyshow_page_end_run, (int code), { Module.page.endRun(code); });
// clang-format on
// NOLINTEND

namespace keyshow {

namespace {

// In a key wait while a tone sounds, the periods that fell due are run
// together at most this often; each still sounds at its own time, since
// the sound is scheduled ahead on the audio clock.
constexpr double kKeyWaitToneStepMs = 8.0;

}  // namespace

WebMachine::WebMachine(bool trace) : trace_(trace) {
  keyshow_page_time_units(static_cast<double>(kUnitsPerSecond));
}

std::int64_t WebMachine::Now() {
  const double ms = keyshow_page_now_ms();
  return UnitsFromNanos(static_cast<std::int64_t>(ms * 1e6));
}

TimeOfDay WebMachine::ReadTimeOfDay() {
  return TimeOfDayFromHundredths(keyshow_page_local_hundredths());
}

std::int64_t WebMachine::NowNanos() {
  return static_cast<std::int64_t>(keyshow_page_now_ms() * 1e6);
}

void WebMachine::TakeInput() {
  while (keyshow_page_take_input(record_.data(), static_cast<int>(record_.size())) != 0) {
    if (FeedRecord(input_, record_) == InputRules::Outcome::kKey) {
      // The wait ends and the next scene may sound: the audio clock runs
      // again, and the silence counts afresh from here.
      silence_.OnKey(Now());
      if (quiet_) {
        quiet_ = false;
        keyshow_page_sound_quiet(0);
      }
    }
  }
  input_.CheckHolds(NowNanos());
}

std::optional<Key> WebMachine::TakeKey() {
  TakeInput();
  return input_.TakeKey();
}

void WebMachine::EmptyKeyBuffer() {
  TakeInput();
  input_.EmptyKeyBuffer();
}

bool WebMachine::TakeBreak() {
  TakeInput();
  return input_.TakeBreak();
}

void WebMachine::SetSpeaker(int hz) {
  Record(Event{.kind = EventKind::kSpeaker, .a = hz});
  silence_.OnSpeaker(Stamp(), hz);
  keyshow_page_speaker(static_cast<double>(Stamp()), hz);
}

double WebMachine::SleepMs(IdleFor what, double ms) {
  const auto sooner = [&ms](double other) {
    ms = ms < 0 ? std::max(other, 0.0) : std::min(ms, std::max(other, 0.0));
  };
  if (const std::optional<std::int64_t> hold = input_.HoldDue()) {
    sooner(static_cast<double>(*hold - NowNanos()) / 1e6);
  }
  if (what == IdleFor::kKey && !quiet_) {
    const std::int64_t now = Now();
    if (silence_.CloseNow(now)) {
      quiet_ = true;
      keyshow_page_sound_quiet(1);
    } else if (const std::optional<std::int64_t> due = silence_.CloseDue()) {
      sooner(SecondsFromUnits(*due - now) * 1000.0);
    }
  }
  return ms;
}

void WebMachine::ShowPicture() {
  if (picture_ == nullptr || (shown_ && picture_->version == shown_version_)) {
    return;
  }
  rgb_ = ShownRgb(*picture_);
  shown_version_ = picture_->version;
  shown_ = true;
  keyshow_page_picture_changed();  // painted at the next animation frame
}

void WebMachine::Idle(IdleFor what) {
  ShowPicture();
  const std::int64_t now = Now();
  if (timer_.on() && timer_.next() <= now) {
    // Late periods run at once, each at its own time. In the tone queue's
    // wait only one runs before the show looks again, so that it can queue
    // its next tone in the same period as on the PC.
    if (what == IdleFor::kTone) {
      timer_.RunDue(timer_.next());
    } else {
      timer_.RunDue(now);
    }
    return;
  }
  // Sleep until the next thing that can end this wait; a key, a tap or
  // the page coming back wakes the sleep early.
  double ms = -1;  // until woken
  const auto until_period = [&] { return SecondsFromUnits(timer_.next() - now) * 1000.0; };
  switch (what) {
    case IdleFor::kClock: {
      ms = keyshow_page_ms_to_clock_step();
      if (timer_.on()) {
        ms = std::min(ms, until_period());
      }
      break;
    }
    case IdleFor::kTone: ms = timer_.on() ? until_period() : 0.0; break;
    case IdleFor::kKey:
      if (timer_.on()) {
        ms = std::max(until_period(), kKeyWaitToneStepMs);
      }
      break;
  }
  keyshow_page_wait(SleepMs(what, ms));
}

bool WebMachine::EnterGraphicsMode(const Picture& picture, std::string& /*why*/) {
  picture_ = &picture;
  shown_ = false;
  keyshow_page_graphics(picture.pixels.data(), static_cast<int>(picture.pixels.size()), rgb_.data(),
                        static_cast<int>(rgb_.size()));
  ShowPicture();
  return true;
}

void WebMachine::WriteConsole(std::string_view text) {
  for (const char c : text) {
    if (c == '\n') {
      if (!line_.empty()) {
        keyshow_page_console(line_.c_str());
      }
      line_.clear();
    } else {
      line_ += c;
    }
  }
}

void WebMachine::Record(const Event& event) {
  if (event.kind == EventKind::kText && first_text_.empty()) {
    first_text_ = event.text;
  }
  if (trace_) {
    keyshow_page_record(TraceLine(Stamp(), event).c_str());
  }
}

void WebMachine::EndRun(int exit_code) {
  WriteConsole("\n");
  timer_.Stop();
  keyshow_page_speaker(static_cast<double>(Now()), 0);
  picture_ = nullptr;
  keyshow_page_end_run(exit_code);
}

}  // namespace keyshow
