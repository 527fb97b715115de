#pragma once

#include <sstream>
#include <string>

namespace korvane {

// The stream output of a value, for trace and error texts.
template <typename T>
std::string to_text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace korvane
