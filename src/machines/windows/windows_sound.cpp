#include "machines/windows/windows_sound.hpp"

// clang-format off
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
// clang-format on

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "machine/synth/sound_time_line.hpp"
#include "machines/windows/windows_text.hpp"

namespace keyshow {

namespace {

// Changes older than this when the sound takes them are dropped: they were
// made while no device could be opened.
constexpr std::int64_t kStaleUnits = kUnitsPerSecond;
// Fills further apart than this (a device that stalled and went on): the
// device's pace is measured afresh, as after an opening.
constexpr std::int64_t kStallUnits = kUnitsPerSecond / 2;
// The shared-mode buffer asked for: one of the audio engine's usual 10 ms
// periods; the engine may give more.
constexpr REFERENCE_TIME kBufferDuration = 100000;  // 100 ns steps
// A fill that waits longer than this for the device's event: it has stopped.
constexpr DWORD kLongestEventWait = 2000;  // ms

// The COM object's one reference, released at the end.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { Reset(); }
  void Reset() {
    if (object_ != nullptr) {
      object_->Release();
      object_ = nullptr;
    }
  }
  T** Out() {
    Reset();
    return &object_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }  // NOLINT: COM's convention
  T* operator->() const { return object_; }
  [[nodiscard]] T* get() const { return object_; }

 private:
  T* object_ = nullptr;
};

// The sample formats of WAVEFORMATEXTENSIBLE (ksmedia.h's, whose
// definitions the import libraries lack).
constexpr GUID kSubtypePcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kSubtypeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// A format the device mixes in: floats, or whole numbers of 16 or 32 bits.
enum class SampleKind : std::uint8_t { kFloat, kInt16, kInt32, kOther };

SampleKind KindOf(const WAVEFORMATEX& format) {
  GUID sub{};
  if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    sub = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).SubFormat;  // NOLINT
  } else if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
    sub = kSubtypeFloat;
  } else if (format.wFormatTag == WAVE_FORMAT_PCM) {
    sub = kSubtypePcm;
  }
  if (IsEqualGUID(sub, kSubtypeFloat) != FALSE && format.wBitsPerSample == 32) {
    return SampleKind::kFloat;
  }
  if (IsEqualGUID(sub, kSubtypePcm) != FALSE) {
    if (format.wBitsPerSample == 16) {
      return SampleKind::kInt16;
    }
    if (format.wBitsPerSample == 32) {
      return SampleKind::kInt32;
    }
  }
  return SampleKind::kOther;
}

// Why no sound, in a parent's words where there are any.
std::string WhyNoDevice(HRESULT result) {
  switch (result) {
    case HRESULT_FROM_WIN32(ERROR_NOT_FOUND): return "there is no sound output device";
    case AUDCLNT_E_DEVICE_INVALIDATED: return "the sound output device went away";
    case AUDCLNT_E_SERVICE_NOT_RUNNING: return "the Windows audio service does not run";
    case AUDCLNT_E_DEVICE_IN_USE: return "another program holds the sound output device";
    default: return ErrorCodeText(static_cast<std::uint32_t>(result));
  }
}

}  // namespace

struct WindowsSound::Device {
  Com<IMMDeviceEnumerator> enumerator;
  Com<IMMDevice> endpoint;
  Com<IAudioClient> client;
  Com<IAudioRenderClient> render;
  HANDLE event = nullptr;
  UINT32 buffer_frames = 0;
  int channels = 1;
  SampleKind kind = SampleKind::kOther;
  std::unique_ptr<SquareSynth> synth;
  std::unique_ptr<SoundTimeLine> time_line;
  std::vector<std::int16_t> mono;
  std::int64_t previous_fill = -1;

  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device() {
    if (client.get() != nullptr) {
      client->Stop();
    }
    render.Reset();
    client.Reset();
    if (event != nullptr) {
      CloseHandle(event);
    }
  }

  [[nodiscard]] std::int64_t FramesToUnits(std::int64_t frames) const {
    return frames * kUnitsPerSecond / synth->sample_rate();
  }

  HRESULT Open() {
    HRESULT result = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                      __uuidof(IMMDeviceEnumerator), enumerator.OutVoid());
    if (FAILED(result)) {
      return result;
    }
    result = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, endpoint.Out());
    if (FAILED(result)) {
      return result;
    }
    result = endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.OutVoid());
    if (FAILED(result)) {
      return result;
    }
    WAVEFORMATEX* format = nullptr;
    result = client->GetMixFormat(&format);
    if (FAILED(result)) {
      return result;
    }
    kind = KindOf(*format);
    channels = std::max<int>(format->nChannels, 1);
    const int rate = static_cast<int>(format->nSamplesPerSec);
    if (kind == SampleKind::kOther || rate < 8000) {
      CoTaskMemFree(format);
      return AUDCLNT_E_UNSUPPORTED_FORMAT;
    }
    result = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                kBufferDuration, 0, format, nullptr);
    CoTaskMemFree(format);
    if (FAILED(result)) {
      return result;
    }
    event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    REFERENCE_TIME period = 0;
    if (event == nullptr || FAILED(result = client->SetEventHandle(event)) ||
        FAILED(result = client->GetBufferSize(&buffer_frames)) ||
        FAILED(result = client->GetDevicePeriod(&period, nullptr)) ||
        FAILED(result = client->GetService(__uuidof(IAudioRenderClient), render.OutVoid()))) {
      return FAILED(result) ? result : E_FAIL;
    }
    synth = std::make_unique<SquareSynth>(rate);
    // A change is placed half a device period beyond the buffer being
    // filled: one made just after a fill reaches the next at its place, as
    // the fill takes what the device used meanwhile, and a timer period
    // that runs a little late still sounds at its own time. (A whole period
    // cost 5 ms more of key to sound.)
    const std::int64_t period_frames = std::max<std::int64_t>(period * rate / 10000000, 2);
    time_line = std::make_unique<SoundTimeLine>(FramesToUnits(period_frames / 2));
    // The engine's latency does not grow after the start.
    time_line->SetSettlingLead(0);
    mono.resize(buffer_frames);
    // The first fill comes with the device's first event: silence written
    // ahead of the synthesizer would put the first sounds that much late.
    return client->Start();
  }

  // Fills what the device has room for; false when the device is gone.
  HRESULT Fill(SpeakerChangeRing& changes, std::int64_t now) {
    UINT32 padding = 0;
    HRESULT result = client->GetCurrentPadding(&padding);
    if (FAILED(result)) {
      return result;
    }
    const UINT32 count = buffer_frames - std::min(padding, buffer_frames);
    if (count == 0) {
      return S_OK;
    }
    BYTE* data = nullptr;
    result = render->GetBuffer(count, &data);
    if (FAILED(result)) {
      return result;
    }
    if (previous_fill >= 0 && now - previous_fill > kStallUnits) {
      time_line->Restart();
    }
    previous_fill = now;
    const std::int64_t head = synth->rendered();
    time_line->BeginBuffer(now, FramesToUnits(head), FramesToUnits(count),
                           FramesToUnits(head + SquareSynth::kLookahead));
    while (const SpeakerChange* change = changes.Peek()) {
      if (change->t >= now - kStaleUnits) {
        const SpeakerChange placed{.t = time_line->Place(change->t, change->hz), .hz = change->hz};
        if (!synth->Submit(placed)) {
          break;  // the synthesizer's queue is full: the rest waits a fill
        }
      }
      changes.Drop();
    }
    synth->Render(mono.data(), count);
    const auto frames = static_cast<std::size_t>(count);
    const auto width = static_cast<std::size_t>(channels);
    switch (kind) {
      case SampleKind::kFloat: {
        auto* out = reinterpret_cast<float*>(data);  // NOLINT: the device's own layout
        for (std::size_t i = 0; i < frames; ++i) {
          std::fill_n(out + i * width, width, static_cast<float>(mono[i]) / 32768.0F);
        }
        break;
      }
      case SampleKind::kInt16: {
        auto* out = reinterpret_cast<std::int16_t*>(data);  // NOLINT: the device's own layout
        for (std::size_t i = 0; i < frames; ++i) {
          std::fill_n(out + i * width, width, mono[i]);
        }
        break;
      }
      case SampleKind::kInt32: {
        auto* out = reinterpret_cast<std::int32_t*>(data);  // NOLINT: the device's own layout
        for (std::size_t i = 0; i < frames; ++i) {
          std::fill_n(out + i * width, width, static_cast<std::int32_t>(mono[i]) * 65536);
        }
        break;
      }
      case SampleKind::kOther: break;
    }
    return render->ReleaseBuffer(count, 0);
  }
};

WindowsSound::WindowsSound(const WindowsClock& clock, bool sound)
    : clock_(clock), sound_(sound), control_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

void WindowsSound::OpenAside() {
  if (!sound_ || thread_.joinable() || control_ == nullptr) {
    return;
  }
  thread_ = std::thread([this] { Run(); });
}

void WindowsSound::Close() {
  if (thread_.joinable()) {
    Post(Want::kEnd);
    thread_.join();
  }
  if (control_ != nullptr) {
    CloseHandle(control_);
    control_ = nullptr;
  }
}

void WindowsSound::Submit(std::int64_t t, int hz) {
  if (sound_) {
    changes_.Push(SpeakerChange{.t = t, .hz = hz});  // a full queue drops the change
  }
}

void WindowsSound::Suspend() {
  if (suspended_ || !thread_.joinable()) {
    return;
  }
  suspended_ = true;
  Post(Want::kClosed);
}

void WindowsSound::Resume() {
  if (!suspended_) {
    return;
  }
  suspended_ = false;
  Post(Want::kOpen);
}

bool WindowsSound::TakeNotice(std::string& line) {
  const std::lock_guard lock(mutex_);
  if (notice_.empty()) {
    return false;
  }
  line = std::move(notice_);
  notice_.clear();
  return true;
}

void WindowsSound::Post(Want want) {
  {
    const std::lock_guard lock(mutex_);
    if (want_ == Want::kEnd) {
      return;
    }
    want_ = want;
  }
  SetEvent(control_);
}

WindowsSound::Want WindowsSound::Wanted() {
  const std::lock_guard lock(mutex_);
  return want_;
}

void WindowsSound::Notice(const std::string& line) {
  const std::lock_guard lock(mutex_);
  notice_ = line;
}

void WindowsSound::Run() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  // Whether the sound was lost and said so: said once until it comes back.
  bool told = false;
  std::unique_ptr<Device> device;
  for (;;) {
    const Want want = Wanted();
    if (want == Want::kEnd) {
      break;
    }
    if (want == Want::kClosed) {
      device.reset();
      open_.store(false);
      WaitForSingleObject(control_, INFINITE);
      continue;
    }
    if (!device) {
      auto fresh = std::make_unique<Device>();
      const HRESULT opened = fresh->Open();
      if (FAILED(opened)) {
        fresh.reset();
        if (!told) {
          told = true;
          Notice("no audio device (" + WhyNoDevice(opened) + "); the show plays without sound");
        }
        // A device may come: look again a while later, or at the next wish.
        WaitForSingleObject(control_, kRetryMilliseconds);
        continue;
      }
      device = std::move(fresh);
      told = false;
      open_.store(true);
    }
    const std::array<HANDLE, 2> handles = {control_, device->event};
    const DWORD woke = WaitForMultipleObjects(2, handles.data(), FALSE, kLongestEventWait);
    if (woke == WAIT_OBJECT_0) {
      continue;
    }
    const HRESULT filled = woke == WAIT_OBJECT_0 + 1 ? device->Fill(changes_, clock_.NowUnits())
                                                     : AUDCLNT_E_DEVICE_INVALIDATED;
    if (FAILED(filled)) {
      device.reset();
      open_.store(false);
      if (!told) {
        told = true;
        Notice("the sound stopped (" + WhyNoDevice(filled) +
               "); the show plays without sound until a device comes back");
      }
    }
  }
  device.reset();
  open_.store(false);
  if (SUCCEEDED(com)) {
    CoUninitialize();
  }
}

}  // namespace keyshow
