/*
 * Works out the main window's size and position at start from a stored frame and the screens' free
 * areas, and keeps that frame as four integers in the settings. PlaceWindow falls back to
 * FirstWindowSize when no usable frame is stored, and keeps the stored position only when a screen
 * holds enough of the top band.
 */
#include "WindowPlacement.h"

#include <algorithm>

#include "GlobalObject.h"
#include "IniStore.h"

namespace tarvex {

QSize FirstWindowSize(const QRect& available, QSize preferred, QSize smallest) {
  const auto side = [](int want, int room, int least) {
    // With no known area, for example no screens at all, the wanted size stands, held to the
    // least.
    if (room <= 0) return std::max(want, least);
    // Integer 80 %: a wanted 1100 in a room of 1280 gives 1280 * 8 / 10 = 1024.
    const int size = want <= room * 8 / 10 ? want : room * 8 / 10;
    return std::max(size, least);
  };
  return {side(preferred.width(), available.width(), smallest.width()),
          side(preferred.height(), available.height(), smallest.height())};
}

TWindowPlacement PlaceWindow(std::optional<QRect> stored, const QList<QRect>& screens, QSize preferred,
                             QSize smallest) {
  const QRect primary = screens.isEmpty() ? QRect() : screens.first();
  TWindowPlacement placement;
  if (!stored || stored->width() <= 0 || stored->height() <= 0) {
    placement.Size = FirstWindowSize(primary, preferred, smallest);
    return placement;
  }
  // The screen that holds the window's top band, if any does.
  const QRect grip(stored->left(), stored->top(), stored->width(), std::min(kVisibleGrip, stored->height()));
  const QRect* home = nullptr;
  for (const QRect& screen : screens) {
    const QRect shared = screen.intersected(grip);
    // The whole grip width must be shared, and half the band height: a window at top -30 shares 10
    // rows with a screen starting at 0, less than 20, so it is not home.
    if (shared.width() >= kVisibleGrip && shared.height() >= std::min(kVisibleGrip, grip.height()) / 2) {
      home = &screen;
      break;
    }
  }
  const QRect room = home ? *home : primary;
  QSize size = stored->size();
  // An invalid room, from an empty screen list, leaves the stored size unbounded.
  if (room.isValid()) size = size.boundedTo(room.size());
  placement.Size = size.expandedTo(smallest);
  if (home) placement.Position = stored->topLeft();
  return placement;
}

std::optional<QRect> ReadWindowFrame(const TIniStore& settings) {
  for (const char* key : {kWindowLeftKey, kWindowTopKey, kWindowWidthKey, kWindowHeightKey})
    if (!settings.ValueExists(kSettingsSection, key)) return std::nullopt;
  const QRect frame(settings.ReadInteger(kSettingsSection, kWindowLeftKey, 0),
                    settings.ReadInteger(kSettingsSection, kWindowTopKey, 0),
                    settings.ReadInteger(kSettingsSection, kWindowWidthKey, 0),
                    settings.ReadInteger(kSettingsSection, kWindowHeightKey, 0));
  if (frame.width() <= 0 || frame.height() <= 0) return std::nullopt;
  return frame;
}

bool WriteWindowFrame(TIniStore& settings, const QRect& frame) {
  // Each write is made before `&& ok`, so a failure does not skip the later keys; true only when
  // all four succeed.
  bool ok = settings.WriteInteger(kSettingsSection, kWindowLeftKey, frame.left());
  ok = settings.WriteInteger(kSettingsSection, kWindowTopKey, frame.top()) && ok;
  ok = settings.WriteInteger(kSettingsSection, kWindowWidthKey, frame.width()) && ok;
  return settings.WriteInteger(kSettingsSection, kWindowHeightKey, frame.height()) && ok;
}

}  // namespace tarvex
