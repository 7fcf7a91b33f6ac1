#include "core/json/writer.hpp"

#include <charconv>
#include <cmath>

#include "core/json/number_format.hpp"

namespace core::json {

void append_string(std::string& out, std::string_view v) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  const char* p = v.data();
  const char* end = p + v.size();
  const char* run = p;
  for (; p < end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(run, end);
  out += '"';
}

void Writer::line(std::size_t level) {
  out_ += '\n';
  out_.append(level * 2, ' ');
}

void Writer::before_value() {
  if (levels_.empty() || !levels_.back().array) return;
  Level& top = levels_.back();
  if (!top.empty) out_ += ',';
  top.empty = false;
  if (layout_ == Layout::indented) line(levels_.size());
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  levels_.push_back({false, true});
}

void Writer::key(std::string_view k) {
  Level& top = levels_.back();
  if (!top.empty) out_ += ',';
  top.empty = false;
  if (layout_ == Layout::indented) line(levels_.size());
  append_string(out_, k);
  out_ += ':';
  if (layout_ == Layout::indented) out_ += ' ';
}

void Writer::end_object() {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty && layout_ == Layout::indented) line(levels_.size());
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({true, true});
}

void Writer::end_array() {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty && layout_ == Layout::indented) line(levels_.size());
  out_ += ']';
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::unsigned_int(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::signed_int(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::floating(double v) {
  if (!std::isfinite(v)) {
    null();
    return;
  }
  before_value();
  append_double(out_, v);
}

void Writer::string(std::string_view v) {
  before_value();
  append_string(out_, v);
}

void Writer::value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      null();
      return;
    case T::boolean:
      boolean(v.get<bool>());
      return;
    case T::number_integer:
      signed_int(v.get<std::int64_t>());
      return;
    case T::number_unsigned:
      unsigned_int(v.get<std::uint64_t>());
      return;
    case T::number_float:
      floating(v.get<double>());
      return;
    case T::string:
      string(v.get_ref<const std::string&>());
      return;
    case T::array:
      begin_array();
      for (const auto& e : v.get_ref<const nlohmann::json::array_t&>()) value(e);
      end_array();
      return;
    case T::object:
      begin_object();
      for (const auto& [k, e] : v.get_ref<const nlohmann::json::object_t&>()) {
        key(k);
        value(e);
      }
      end_object();
      return;
    case T::binary:
      begin_array();
      for (auto b : v.get_binary()) unsigned_int(b);
      end_array();
      return;
  }
}

std::string write(const nlohmann::json& v, Layout layout) {
  Writer w(layout);
  w.value(v);
  return w.take();
}

}  // namespace core::json
