#pragma once

// The JSON reading and writing rules of every record the client keeps or exchanges.
//
//   from_text<T>(text)    the text reader: one value with optional blanks around it;
//                         failures carry " at line L column C" (Error::text())
//   from_value<T>(value)  the value reader for a command argument or a service answer
//                         already parsed with parse(); failures carry no position
//   to_text(v, layout)    the writer: Layout::compact for answers, events and compact files,
//                         Layout::indented for indented files
//
// Error::reason is the failure text without a position; it is what the command bridge puts
// after "invalid args `key` for command `name`: ".
//
// How a record, a plain enum and a tagged enum declare themselves: record.hpp,
// plain_enum.hpp, tagged_enum.hpp.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/codec.hpp"
#include "core/json/error.hpp"
#include "core/json/parse.hpp"
#include "core/json/parser.hpp"
#include "core/json/plain_enum.hpp"
#include "core/json/record.hpp"
#include "core/json/tagged_enum.hpp"
#include "core/json/text_source.hpp"
#include "core/json/try.hpp"
#include "core/json/value_source.hpp"
#include "core/json/writer.hpp"

namespace core::json {

template <class T>
Result<T> from_text(std::string_view text) {
  Parser p(text);
  TextSource src(p);
  T out{};
  if (auto r = Codec<T>::read(src, out); !r) return std::unexpected(p.fix(std::move(r).error()));
  CV_JSON_TRY(p.end());
  return out;
}

template <class T>
Result<T> from_value(const nlohmann::json& value) {
  ValueSource src(value);
  T out{};
  CV_JSON_TRY(Codec<T>::read(src, out));
  return out;
}

template <class T>
std::string to_text(const T& v, Layout layout = Layout::compact) {
  Writer w(layout);
  Codec<T>::write(w, v);
  return w.take();
}

}  // namespace core::json
