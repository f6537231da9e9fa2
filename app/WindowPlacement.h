// Where the main window opens: its first size on this screen, or the size and position the user
// left it at, as long as that position is still on a screen. Rules without widgets, so a table
// of screens and stored rectangles tests them.
#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <optional>

namespace tarvex {

class TIniStore;

// Keys of section "settings" that keep the main window's frame as the user left it.
inline constexpr const char* kWindowLeftKey = "WindowLeft";
inline constexpr const char* kWindowTopKey = "WindowTop";
inline constexpr const char* kWindowWidthKey = "WindowWidth";
inline constexpr const char* kWindowHeightKey = "WindowHeight";

struct TWindowPlacement {
  QSize Size;
  std::optional<QPoint> Position;  // none: the window manager places it
};

// The first size: preferred (1100x700) where the screen's free area allows, else 80 % of that
// area on each side that is too small; never below the smallest size the window takes.
QSize FirstWindowSize(const QRect& available, QSize preferred, QSize smallest);

// The placement at start. A stored size (both sides positive) is used, held to the screen and to
// the smallest size; a stored position is used only when the window's top band (its title bar,
// at least kVisibleGrip pixels of it) lies on one of the screens, else the window manager
// places it. Without a stored size the first size is used. `screens` are the screens' free
// areas, the first one the primary.
inline constexpr int kVisibleGrip = 40;
TWindowPlacement PlaceWindow(std::optional<QRect> stored, const QList<QRect>& screens, QSize preferred,
                             QSize smallest);

// The stored frame (position and size) from the settings, none when a key is missing or a side
// is not positive.
std::optional<QRect> ReadWindowFrame(const TIniStore& settings);
bool WriteWindowFrame(TIniStore& settings, const QRect& frame);

}  // namespace tarvex
