// The error type of the conversion engine: raised inside a task, turned into results and
// LastErrMsg / ErrorMessage at the component's boundary.
#pragma once

#include <stdexcept>
#include <string>

namespace tarvex {

class EngineException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tarvex
