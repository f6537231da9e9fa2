// The media libraries the loader knows, in load order, and the sets the components ask for.
#pragma once
#include <cstdint>
#include <initializer_list>

namespace tarvex {

enum TLibraryKind : uint8_t {
  lkAVCodec,
  lkAVDevice,
  lkAVFilter,
  lkAVFormat,
  lkAVUtil,
  lkSwScale,
  lkSwResample,
  lkMSVCRT,  // the C library
  lkSDL,
};
constexpr int kLibraryKindCount = lkSDL + 1;

// A set of library kinds, one bit per kind.
class TLibraryKinds {
 public:
  constexpr TLibraryKinds() = default;
  constexpr TLibraryKinds(std::initializer_list<TLibraryKind> kinds) {
    for (auto k : kinds) bits_ |= Bit(k);
  }
  constexpr bool Contains(TLibraryKind k) const { return (bits_ & Bit(k)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr TLibraryKinds operator+(TLibraryKinds other) const {
    TLibraryKinds r;
    r.bits_ = bits_ | other.bits_;
    return r;
  }
  constexpr bool operator==(const TLibraryKinds&) const = default;

 private:
  static constexpr uint16_t Bit(TLibraryKind k) { return static_cast<uint16_t>(1u << k); }
  uint16_t bits_ = 0;
};

inline constexpr TLibraryKinds ConversionLibraries{lkAVCodec, lkAVFilter, lkAVFormat, lkAVUtil,
                                                   lkSwScale, lkSwResample, lkMSVCRT};
inline constexpr TLibraryKinds PlayerLibraries = ConversionLibraries + TLibraryKinds{lkSDL};

}  // namespace tarvex
