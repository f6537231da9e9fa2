/*
 * Both functions reset a record by assigning a default-built one.
 */
#include "ConvertOptions.h"

namespace tarvex {

void InitInputOptions(TInputOptions& options) { options = TInputOptions{}; }

void InitOutputOptions(TOutputOptions& options) { options = TOutputOptions{}; }

}  // namespace tarvex
