// One key press as the PC's keyboard buffer holds it, and the buffer itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace keyshow {

// A character key has its character; an extended key (function and cursor
// keys) has character 0 and the key's scan code.
struct Key {
  std::uint8_t character = 0;
  std::uint8_t scan_code = 0;

  [[nodiscard]] bool IsExtended() const { return character == 0; }
  static Key Character(char c) { return Key{static_cast<std::uint8_t>(c), 0}; }
  static Key Extended(std::uint8_t scan) { return Key{0, scan}; }
};

// The PC's type-ahead buffer: at most 15 keys, further presses are dropped.
class KeyBuffer {
 public:
  static constexpr std::size_t kCapacity = 15;

  // Returns false when the buffer was full and the key was dropped.
  bool Push(Key key) {
    if (count_ == kCapacity) {
      return false;
    }
    keys_[(head_ + count_) % kCapacity] = key;
    ++count_;
    return true;
  }

  std::optional<Key> Pop() {
    if (count_ == 0) {
      return std::nullopt;
    }
    const Key key = keys_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return key;
  }

  void Clear() {
    head_ = 0;
    count_ = 0;
  }

  [[nodiscard]] std::size_t Size() const { return count_; }
  [[nodiscard]] bool Empty() const { return count_ == 0; }

 private:
  std::array<Key, kCapacity> keys_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace keyshow
