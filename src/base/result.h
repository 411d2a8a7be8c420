#pragma once
// Errors travel as values: a command's failure is a short plain text that
// reaches the page unchanged.
#include <expected>
#include <string>
#include <utility>

namespace dorv {

using Error = std::string;

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(std::move(text));
}

}  // namespace dorv
