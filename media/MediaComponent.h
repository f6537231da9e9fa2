// Common base of the media components (log component, probe, player, conversion component).
#pragma once

namespace tarvex {

class TMediaComponent {
 public:
  TMediaComponent() = default;
  virtual ~TMediaComponent() = default;
  TMediaComponent(const TMediaComponent&) = delete;
  TMediaComponent& operator=(const TMediaComponent&) = delete;
};

}  // namespace tarvex
