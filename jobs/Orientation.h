// A job's turn and mirror as the user sets them: the picture is turned clockwise by Turn degrees
// (0, 90, 180, 270) after the source's own display rotation, then mirrored (left and right
// swapped) when Mirror is set. A vertical flip is a half turn with a mirror. The crop's margins
// are counted on the turned and mirrored picture, so the picture the crop editor shows is the one
// the margins apply to.
//
// The buttons act on the picture as it is shown: "Rotate right" turns what the user sees a
// quarter clockwise. On a mirrored picture that is a quarter turn the other way before the
// mirror, which the functions here work out.
#pragma once

#include <string>

namespace tarvex {
class TBitmap;
}

namespace tarvex::orientation {

struct TOrientation {
  int Turn = 0;  // clockwise degrees: 0, 90, 180 or 270
  bool Mirror = false;
  bool operator==(const TOrientation&) const = default;
};

// 0, 90, 180 and 270 are the turns a job can hold.
bool IsQuarterTurn(int degrees);

// The shown picture turned a quarter clockwise ("Rotate right"), counter-clockwise ("Rotate
// left"), or mirrored ("Mirror").
TOrientation TurnedRight(TOrientation o);
TOrientation TurnedLeft(TOrientation o);
TOrientation Mirrored(TOrientation o);

// What the crop editor's label says: "Not rotated", "Rotated 90° right", "Rotated 180°",
// "Rotated 90° left", each followed by ", mirrored" when mirrored ("Mirrored" alone).
std::string OrientationText(TOrientation o);

// Bands along the four edges of a picture (e.g. black bars found on the decoded picture), named
// by the edge they lie on once the picture is turned and mirrored.
struct TEdges {
  int Top = 0;
  int Bottom = 0;
  int Left = 0;
  int Right = 0;
  bool operator==(const TEdges&) const = default;
};
TEdges TurnEdges(TEdges e, TOrientation o);

// The picture `from` turned and mirrored as the conversion does it, into `to` (resized to the
// turned shape). The crop editor previews with it.
void TurnPicture(const TBitmap& from, TOrientation o, TBitmap& to);

}  // namespace tarvex::orientation
