// ExactNumber: the shortest decimal that reads back as the same number,
// found with exact integer arithmetic rather than through printf and
// strtod, whose floating-point code (with long double) is most of a small
// program's size where the C library is linked in (the web page).
//
// A finite binary number is m * 2^e. Every decimal within half a unit of
// its last place reads back as it (a decimal exactly halfway reads back as
// it when m is even), so the shortest form is the first precision p whose
// correct rounding of the number to p digits falls inside that interval:
// what formatting with "%.*g" for p = 1, 2, ... and reading each back
// finds. The number, the interval's ends and the rounding are all exact
// decimal integers here.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "machine/trace_line.hpp"

namespace keyshow {

namespace {

// A non-negative integer in base 10^9, least significant limb first.
class Big {
 public:
  explicit Big(std::uint64_t value) {
    do {
      limbs_.push_back(static_cast<std::uint32_t>(value % kBase));
      value /= kBase;
    } while (value != 0);
  }

  void MultiplyBy(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      const std::uint64_t product = static_cast<std::uint64_t>(limb) * factor + carry;
      limb = static_cast<std::uint32_t>(product % kBase);
      carry = product / kBase;
    }
    while (carry != 0) {
      limbs_.push_back(static_cast<std::uint32_t>(carry % kBase));
      carry /= kBase;
    }
  }
  // Times 2^count or 5^count, in steps whose products stay within 64 bits.
  void ShiftLeft(int count) { Power(count, 29, 1U << 29U, 2); }
  void TimesFiveTo(int count) { Power(count, 13, 1220703125U, 5); }

  [[nodiscard]] std::string Digits() const {
    std::string text = std::to_string(limbs_.back());
    for (auto limb = limbs_.rbegin() + 1; limb != limbs_.rend(); ++limb) {
      const std::string part = std::to_string(*limb);
      text.append(9 - part.size(), '0');
      text += part;
    }
    return text;
  }

 private:
  static constexpr std::uint64_t kBase = 1000000000;

  void Power(int count, int step, std::uint32_t step_factor, std::uint32_t base) {
    for (; count >= step; count -= step) {
      MultiplyBy(step_factor);
    }
    std::uint32_t rest = 1;
    for (; count > 0; --count) {
      rest *= base;
    }
    if (rest != 1) {
      MultiplyBy(rest);
    }
  }

  std::vector<std::uint32_t> limbs_;
};

// Decimal integers as digit strings with no leading zeros: compared by
// value.
int Compare(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return a.size() < b.size() ? -1 : 1;
  }
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// A finite, positive number as m * 2^e, and whether the next lower number
// of its format is nearer than the next higher (at a power of two).
struct Binary {
  std::uint64_t m = 0;
  int e = 0;
  bool lower_closer = false;
};

Binary Decompose(double value, bool single) {
  Binary b;
  if (single) {
    const float f = std::fabs(static_cast<float>(value));
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    const auto biased = static_cast<int>(bits >> 23U);
    const std::uint32_t fraction = bits & 0x7FFFFFU;
    b.m = biased == 0 ? fraction : (fraction | 0x800000U);
    b.e = biased == 0 ? -149 : biased - 150;
    b.lower_closer = fraction == 0 && biased > 1;
  } else {
    const double d = std::fabs(value);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    const auto biased = static_cast<int>(bits >> 52U);
    const std::uint64_t fraction = bits & 0xFFFFFFFFFFFFFULL;
    b.m = biased == 0 ? fraction : (fraction | (1ULL << 52U));
    b.e = biased == 0 ? -1074 : biased - 1075;
    b.lower_closer = fraction == 0 && biased > 1;
  }
  return b;
}

// The digits of k * 2^shift exactly, as an integer times 10^-(places):
// places is -shift's share when shift is negative (k * 5^-shift / 10^-shift).
std::string Scaled(std::uint64_t k, int shift) {
  Big big(k);
  if (shift >= 0) {
    big.ShiftLeft(shift);
  } else {
    big.TimesFiveTo(-shift);
  }
  return big.Digits();
}

// The digits in "%g" form for precision p: `digits` (p of them) times
// 10^(exponent - p + 1), trailing zeros dropped.
std::string GeneralForm(std::string digits, int exponent, int p) {
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
  }
  const auto count = static_cast<int>(digits.size());
  if (exponent < -4 || exponent >= p) {
    std::string text = digits.substr(0, 1);
    if (count > 1) {
      text += '.';
      text += digits.substr(1);
    }
    const int size = exponent < 0 ? -exponent : exponent;
    text += exponent < 0 ? "e-" : "e+";
    if (size < 10) {
      text += '0';
    }
    return text + std::to_string(size);
  }
  if (exponent < 0) {
    return "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  if (count <= exponent + 1) {
    return digits + std::string(static_cast<std::size_t>(exponent + 1 - count), '0');
  }
  const int point = exponent + 1;
  return digits.substr(0, static_cast<std::size_t>(point)) + '.' +
         digits.substr(static_cast<std::size_t>(point));
}

}  // namespace

std::string ExactNumber(double value, bool single) {
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  const bool negative = std::signbit(value);
  if (std::isnan(value)) {
    return negative ? "-nan" : "nan";
  }
  if (std::isinf(value) || (single && std::isinf(static_cast<float>(value)))) {
    return negative ? "-inf" : "inf";
  }
  const Binary b = Decompose(value, single);
  // The number and the ends of its interval, at four times the scale of
  // its last place, so that all three are whole.
  const int shift = b.e - 2;
  const std::string number = Scaled(4 * b.m, shift);
  const std::string high = Scaled(4 * b.m + 2, shift);
  const std::string low = Scaled(4 * b.m - (b.lower_closer ? 1 : 2), shift);
  const bool ends_read_back = b.m % 2 == 0;  // a tie reads back as the even one
  const auto n = static_cast<int>(number.size());
  // number's leading digit stands for 10^(n - 1) at this scale.
  const int places = shift < 0 ? -shift : 0;
  const int top = n - 1 - places;

  const int most = single ? 9 : 17;
  std::string text;
  for (int p = 1; p <= most; ++p) {
    std::string digits;
    int exponent = top;
    std::string candidate;  // the rounding, at the number's scale
    if (p >= n) {
      digits = number + std::string(static_cast<std::size_t>(p - n), '0');
      candidate = number;
    } else {
      digits = number.substr(0, static_cast<std::size_t>(p));
      const std::string rest = number.substr(static_cast<std::size_t>(p));
      const std::size_t first = rest.find_first_not_of('0');
      const std::string half = "5" + std::string(rest.size() - 1, '0');
      const int against = first == std::string::npos ? -1 : Compare(rest.substr(first), half);
      const bool up = against > 0 || (against == 0 && (digits.back() - '0') % 2 == 1);
      if (up) {
        int at = p - 1;
        while (at >= 0 && digits[static_cast<std::size_t>(at)] == '9') {
          digits[static_cast<std::size_t>(at)] = '0';
          --at;
        }
        if (at < 0) {
          digits.insert(digits.begin(), '1');
          ++exponent;
        } else {
          ++digits[static_cast<std::size_t>(at)];
        }
      }
      candidate = digits + std::string(rest.size(), '0');
      digits.resize(static_cast<std::size_t>(p));
    }
    text = GeneralForm(digits, exponent, p);
    const int below = Compare(candidate, high);
    const int above = Compare(candidate, low);
    if ((below < 0 || (below == 0 && ends_read_back)) &&
        (above > 0 || (above == 0 && ends_read_back))) {
      break;
    }
  }
  return negative ? "-" + text : text;
}

}  // namespace keyshow
