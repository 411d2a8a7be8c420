#pragma once
// One page call as the dispatcher and the command bodies see it, and the
// readers for its keys and headers.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/body.h"
#include "base/result.h"
#include "base/text.h"

namespace dorv {

using Json = nlohmann::json;
// Answers keep their keys in the order each record defines.
using OJson = nlohmann::ordered_json;

// Request headers; names compare without regard to ASCII letter case.
class Headers {
 public:
  Headers() = default;
  void add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }
  const std::string* find(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// Either named keys (a JSON object) or a raw body; a vector of bytes is taken
// as a raw body.
struct Payload : std::variant<Json, Body> {
  using variant::variant;
  Payload(Bytes bytes) : variant(std::in_place_type<Body>, std::move(bytes)) {}
};

struct Answer {
  enum class Kind { json, bytes, error };
  Kind kind = Kind::json;
  std::string text;  // the JSON text, or the error text
  Body bytes;        // raw bytes: the program's own, or memory a system's files service filled

  // Texts reach the page as UTF-8 whatever bytes a system text held: an
  // invalid sequence becomes U+FFFD, never an exception.
  static Answer json(const OJson& value) {
    return {Kind::json, value.dump(-1, ' ', false, OJson::error_handler_t::replace), {}};
  }
  static Answer null() { return {Kind::json, "null", {}}; }
  static Answer raw(Body b) { return {Kind::bytes, {}, std::move(b)}; }
  static Answer error(std::string_view t) { return {Kind::error, lossy_utf8(t), {}}; }
};

// Answers a call exactly once, from any thread.
class Responder {
 public:
  using Fn = std::function<void(Answer)>;
  Responder() = default;
  explicit Responder(Fn fn) : fn_(std::move(fn)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  void operator()(Answer a) {
    if (auto fn = std::exchange(fn_, nullptr)) fn(std::move(a));
  }
  bool answered() const { return !fn_; }

 private:
  Fn fn_;
};

struct Call {
  std::string command;
  Payload payload;
  Headers headers;
  Responder respond;

  bool is_raw() const { return std::holds_alternative<Body>(payload); }
  const Body* body() const { return std::get_if<Body>(&payload); }
};

// The key readers: the one way a body reads a named key of its payload. Each
// fails with the key-error text, naming the key and the command, for a key
// that is missing (the required ones), of another type, or a raw body.
Result<std::string> key_text(const Call& call, std::string_view key);
Result<std::uint64_t> key_unsigned(const Call& call, std::string_view key);
Result<std::optional<std::uint64_t>> key_opt_unsigned(const Call& call, std::string_view key);
Result<std::optional<std::string>> key_opt_text(const Call& call, std::string_view key);

// A header's value when every byte is a tab or printable ASCII; else nothing.
std::optional<std::string> header_text(const Headers& headers, std::string_view name);
// Decimal digits with an optional single leading "+", fitting in 64 bits.
std::optional<std::uint64_t> header_number(const std::optional<std::string>& value);

}  // namespace dorv
