#include "PictureTurn.h"

#include <cmath>

namespace tarvex {

int NormalQuarterTurn(int degrees) {
  int quarters = static_cast<int>(std::lround(static_cast<double>(degrees) / 90.0)) % 4;
  if (quarters < 0) quarters += 4;
  return quarters * 90;
}

int CombinedTurn(int displayRotation, int userTurn) {
  return NormalQuarterTurn(NormalQuarterTurn(displayRotation) + NormalQuarterTurn(userTurn));
}

std::string PictureTurnChain(int turn, bool mirror) {
  // transpose: clock turns clockwise, cclock counter-clockwise; cclock_flip swaps rows and
  // columns (a clockwise turn then a mirror), clock_flip the other diagonal (counter-clockwise
  // turn then a mirror). A half turn is both flips; with a mirror only the vertical one is left.
  switch (NormalQuarterTurn(turn)) {
    case 90: return mirror ? "transpose=dir=cclock_flip" : "transpose=dir=clock";
    case 180: return mirror ? "vflip" : "hflip,vflip";
    case 270: return mirror ? "transpose=dir=clock_flip" : "transpose=dir=cclock";
    default: return mirror ? "hflip" : "";
  }
}

}  // namespace tarvex
