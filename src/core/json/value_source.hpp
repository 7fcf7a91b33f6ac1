#pragma once

// Reading typed values from an already parsed JSON value (command arguments, service
// answers). The same steps as TextSource, with the differences of a parsed value: an object
// holds each key once and gives its keys in ascending byte order, an array form with too
// many elements fails with "fewer elements in array", and failures carry no position.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/error.hpp"
#include "core/json/parser.hpp"
#include "core/json/reasons.hpp"
#include "core/json/try.hpp"

namespace core::json {

// What a value is, in failure texts: "null", "boolean `true`", "integer `5`", ...
std::string describe(const nlohmann::json& v);

class ValueSource {
 public:
  explicit ValueSource(const nlohmann::json& v) : v_(&v) {}

  Error fail(std::string reason) const { return Error{std::move(reason), std::nullopt}; }

  Result<bool> take_null() { return v_->is_null(); }

  Result<bool> read_bool(const Expect& expected) {
    if (v_->is_boolean()) return v_->get<bool>();
    return std::unexpected(wrong_type(expected));
  }

  Result<Number> read_number(const Expect& expected) {
    switch (v_->type()) {
      case nlohmann::json::value_t::number_unsigned:
        return Number::of_unsigned(v_->get<std::uint64_t>());
      case nlohmann::json::value_t::number_integer: {
        auto i = v_->get<std::int64_t>();
        if (i >= 0) return Number::of_unsigned(static_cast<std::uint64_t>(i));
        return Number::of_signed(i);
      }
      case nlohmann::json::value_t::number_float:
        return Number::of_float(v_->get<double>());
      default:
        return std::unexpected(wrong_type(expected));
    }
  }

  Result<void> read_string(std::string& out, const Expect& expected) {
    if (!v_->is_string()) return std::unexpected(wrong_type(expected));
    out = v_->get_ref<const std::string&>();
    return {};
  }

  Result<void> read_any(nlohmann::json& out) {
    out = *v_;
    return {};
  }

  class MapAccess {
   public:
    explicit MapAccess(const nlohmann::json::object_t& o) : it_(o.begin()), end_(o.end()) {}
    Result<std::optional<std::string_view>> next_key() {
      if (it_ == end_) return std::nullopt;
      return std::string_view(it_->first);
    }
    template <class F>
    Result<void> next_value(F&& read) {
      ValueSource child(it_->second);
      ++it_;
      return read(child);
    }
    Result<void> skip_value() {
      ++it_;
      return {};
    }

   private:
    nlohmann::json::object_t::const_iterator it_, end_;
  };

  class SeqAccess {
   public:
    SeqAccess(const nlohmann::json::array_t& a, std::size_t from) : a_(a), i_(from) {}
    template <class F>
    Result<bool> next_element(F&& read) {
      if (i_ == a_.size()) return false;
      ValueSource child(a_[i_++]);
      CV_JSON_TRY(read(child));
      ++taken_;
      return true;
    }
    std::size_t taken() const { return taken_; }
    std::size_t remaining() const { return a_.size() - i_; }

   private:
    const nlohmann::json::array_t& a_;
    std::size_t i_;
    std::size_t taken_ = 0;
  };

  template <class F>
  Result<void> read_seq(const Expect& expected, F&& each) {
    if (!v_->is_array()) return std::unexpected(wrong_type(expected));
    for (const auto& e : v_->get_ref<const nlohmann::json::array_t&>()) {
      ValueSource child(e);
      CV_JSON_TRY(each(child));
    }
    return {};
  }

  template <class F>
  Result<void> read_map(const Expect& expected, F&& each) {
    if (!v_->is_object()) return std::unexpected(wrong_type(expected));
    for (const auto& [k, e] : v_->get_ref<const nlohmann::json::object_t&>()) {
      ValueSource child(e);
      CV_JSON_TRY(each(std::string(k), child));
    }
    return {};
  }

  template <class V>
  Result<void> read_struct(const Expect& expected, V& visitor) {
    if (v_->is_object()) {
      MapAccess map(v_->get_ref<const nlohmann::json::object_t&>());
      return visitor.visit_map(map);
    }
    if (v_->is_array()) {
      const auto& a = v_->get_ref<const nlohmann::json::array_t&>();
      SeqAccess seq(a, 0);
      CV_JSON_TRY(visitor.visit_seq(seq));
      if (seq.remaining() > 0) return std::unexpected(fail(invalid_length(a.size(), "fewer elements in array")));
      return {};
    }
    return std::unexpected(wrong_type(expected));
  }

  Result<std::size_t> read_variant(std::span<const std::string_view> names) {
    if (v_->is_string()) return variant_name(v_->get_ref<const std::string&>(), names);
    if (!v_->is_object()) return std::unexpected(wrong_type(Expect{"string or map"}));
    const auto& o = v_->get_ref<const nlohmann::json::object_t&>();
    if (o.size() != 1) return std::unexpected(fail(invalid_value(found::map, Expect{"map with a single key"})));
    CV_JSON_LET(std::size_t index, variant_name(o.begin()->first, names));
    if (!o.begin()->second.is_null()) {
      return std::unexpected(fail(invalid_type(describe(o.begin()->second), Expect{"unit"})));
    }
    return index;
  }

  template <class V>
  Result<void> read_tagged(const Expect& expected, std::string_view tag, std::span<const std::string_view> names,
                           V& visitor) {
    if (v_->is_object()) {
      const auto& o = v_->get_ref<const nlohmann::json::object_t&>();
      auto it = o.find(tag);
      if (it == o.end()) return std::unexpected(fail(missing_field(tag)));
      CV_JSON_LET(std::size_t index, variant_identifier(it->second, names));
      MapAccess map(o);
      return visitor.visit_map(index, map);
    }
    if (v_->is_array()) {
      const auto& a = v_->get_ref<const nlohmann::json::array_t&>();
      if (a.empty()) return std::unexpected(fail(missing_field(tag)));
      CV_JSON_LET(std::size_t index, variant_identifier(a.front(), names));
      SeqAccess seq(a, 1);
      CV_JSON_TRY(visitor.visit_seq(index, seq));
      if (seq.remaining() > 0) {
        return std::unexpected(fail(invalid_length(seq.taken() + seq.remaining(), elements_in_sequence(seq.taken()))));
      }
      return {};
    }
    return std::unexpected(wrong_type(expected));
  }

 private:
  Error wrong_type(const Expect& expected) const { return fail(invalid_type(describe(*v_), expected)); }

  Result<std::size_t> variant_name(std::string_view s, std::span<const std::string_view> names) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == s) return i;
    }
    return std::unexpected(fail(unknown_variant(s, names)));
  }

  Result<std::size_t> variant_identifier(const nlohmann::json& v, std::span<const std::string_view> names) const {
    if (!v.is_string()) return std::unexpected(fail(invalid_type(describe(v), Expect{"variant identifier"})));
    return variant_name(v.get_ref<const std::string&>(), names);
  }

  const nlohmann::json* v_;
};

}  // namespace core::json
