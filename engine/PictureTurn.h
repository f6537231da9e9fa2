// How a stream's decoded pictures are turned before anything else sees them: the display
// rotation the file asks for (phone clips), then the turn the user chose for the job, then, when
// asked, a mirror image (left and right swapped) of the turned picture. Pure arithmetic and the
// filter chain text; the video path (TaskVideo) runs the chain.
#pragma once

#include <string>

namespace tarvex {

// A quarter-turn count in degrees made 0, 90, 180 or 270 (clockwise); -90 is 270, 450 is 90.
// Values between quarter turns are rounded to the nearest one.
int NormalQuarterTurn(int degrees);
// The display rotation followed by the user's turn, both clockwise.
int CombinedTurn(int displayRotation, int userTurn);
// Whether a turn makes the picture's width its height.
inline bool TurnSwapsSides(int turn) { return NormalQuarterTurn(turn) % 180 != 0; }
// The libavfilter chain that turns a picture clockwise by `turn` and then mirrors it; empty when
// the picture stays as it is. One filter per case: a turn and a mirror together are one transpose
// or one flip.
std::string PictureTurnChain(int turn, bool mirror);

}  // namespace tarvex
