#pragma once

// Reading typed values straight from JSON text (the text readers). Each step checks the kind
// of value at the cursor, so a wrong kind fails with "invalid type: ..." at the value, and
// every failure carries a position. Reader failures without a position of their own (missing
// or repeated fields, short arrays) get the position after the record's closing bracket.
//
// The interface is shared with ValueSource; Codec<T>::read is written once against both.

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

class TextSource {
 public:
  explicit TextSource(Parser& p) : p_(p) {}

  // A failure found by a reader right after the value it just took.
  Error fail(std::string reason) const { return p_.here(std::move(reason)); }

  // True, and the null taken, when the next value is null.
  Result<bool> take_null() {
    if (p_.peek_ws() != 'n') return false;
    p_.eat();
    CV_JSON_TRY(p_.ident("ull"));
    return true;
  }

  Result<bool> read_bool(const Expect& expected) {
    switch (p_.peek_ws()) {
      case -1:
        return std::unexpected(p_.peek_error(Syntax::eof_value));
      case 't':
        p_.eat();
        CV_JSON_TRY(p_.ident("rue"));
        return true;
      case 'f':
        p_.eat();
        CV_JSON_TRY(p_.ident("alse"));
        return false;
      default:
        return std::unexpected(p_.invalid_type(expected));
    }
  }

  Result<Number> read_number(const Expect& expected) {
    int c = p_.peek_ws();
    if (c < 0) return std::unexpected(p_.peek_error(Syntax::eof_value));
    if (c == '-') {
      p_.eat();
      return p_.number(false);
    }
    if (c >= '0' && c <= '9') return p_.number(true);
    return std::unexpected(p_.invalid_type(expected));
  }

  Result<void> read_string(std::string& out, const Expect& expected) {
    int c = p_.peek_ws();
    if (c < 0) return std::unexpected(p_.peek_error(Syntax::eof_value));
    if (c != '"') return std::unexpected(p_.invalid_type(expected));
    p_.eat();
    CV_JSON_LET(std::string_view s, p_.string());
    out.assign(s);
    return {};
  }

  Result<void> read_any(nlohmann::json& out) { return p_.value(out); }

  class MapAccess {
   public:
    explicit MapAccess(TextSource& s) : s_(s) {}
    // The view is valid until the value is read.
    Result<std::optional<std::string_view>> next_key() { return s_.p_.next_key(first_); }
    template <class F>
    Result<void> next_value(F&& read) {
      CV_JSON_TRY(s_.p_.colon());
      return read(s_);
    }
    Result<void> skip_value() {
      CV_JSON_TRY(s_.p_.colon());
      return s_.p_.ignore();
    }

   private:
    TextSource& s_;
    bool first_ = true;
  };

  class SeqAccess {
   public:
    SeqAccess(TextSource& s, bool first) : s_(s), first_(first) {}
    // False at the end of the array; otherwise reads the element with `read`.
    template <class F>
    Result<bool> next_element(F&& read) {
      CV_JSON_LET(bool more, s_.p_.has_next_element(first_));
      if (!more) return false;
      CV_JSON_TRY(read(s_));
      ++taken_;
      return true;
    }
    std::size_t taken() const { return taken_; }

   private:
    friend class TextSource;
    TextSource& s_;
    bool first_;
    std::size_t taken_ = 0;
  };

  // A JSON array; `each(source)` reads one element.
  template <class F>
  Result<void> read_seq(const Expect& expected, F&& each) {
    int c = p_.peek_ws();
    if (c < 0) return std::unexpected(p_.peek_error(Syntax::eof_value));
    if (c != '[') return std::unexpected(p_.invalid_type(expected));
    CV_JSON_TRY(p_.enter());
    p_.eat();
    SeqAccess seq(*this, true);
    Result<void> ret = [&]() -> Result<void> {
      for (;;) {
        CV_JSON_LET(bool more, seq.next_element(each));
        if (!more) return {};
      }
    }();
    return finish_seq(std::move(ret));
  }

  // A JSON object; `each(key, source)` reads one value. Keys come in text order.
  template <class F>
  Result<void> read_map(const Expect& expected, F&& each) {
    int c = p_.peek_ws();
    if (c < 0) return std::unexpected(p_.peek_error(Syntax::eof_value));
    if (c != '{') return std::unexpected(p_.invalid_type(expected));
    CV_JSON_TRY(p_.enter());
    p_.eat();
    Result<void> ret = [&]() -> Result<void> {
      bool first = true;
      for (;;) {
        CV_JSON_LET(auto key, p_.next_key(first));
        if (!key) return {};
        std::string k(*key);
        CV_JSON_TRY(p_.colon());
        CV_JSON_TRY(each(std::move(k), *this));
      }
    }();
    return finish_map(std::move(ret));
  }

  // A record: an object goes to visitor.visit_map(MapAccess&), an array to
  // visitor.visit_seq(SeqAccess&). Elements left over after the record fail as trailing
  // characters.
  template <class V>
  Result<void> read_struct(const Expect& expected, V& visitor) {
    int c = p_.peek_ws();
    if (c < 0) return std::unexpected(p_.peek_error(Syntax::eof_value));
    if (c == '{') {
      CV_JSON_TRY(p_.enter());
      p_.eat();
      MapAccess map(*this);
      return finish_map(visitor.visit_map(map));
    }
    if (c == '[') {
      CV_JSON_TRY(p_.enter());
      p_.eat();
      SeqAccess seq(*this, true);
      return finish_seq(visitor.visit_seq(seq));
    }
    return std::unexpected(p_.invalid_type(expected));
  }

  // A plain-value enum: "name", or {"name": null}. The index of the name in `names`.
  Result<std::size_t> read_variant(std::span<const std::string_view> names) {
    int c = p_.peek_ws();
    if (c == '"') {
      p_.eat();
      return variant_name(names);
    }
    if (c != '{') return std::unexpected(p_.peek_error(c < 0 ? Syntax::eof_value : Syntax::expected_value));
    CV_JSON_TRY(p_.enter());
    p_.eat();
    CV_JSON_LET(std::size_t index, variant_identifier(names));
    CV_JSON_TRY(p_.colon());
    c = p_.peek_ws();
    if (c < 0) return std::unexpected(p_.peek_error(Syntax::eof_value));
    if (c != 'n') return std::unexpected(p_.invalid_type(Expect{"unit"}));
    p_.eat();
    CV_JSON_TRY(p_.ident("ull"));
    p_.leave();
    c = p_.peek_ws();
    if (c == '}') {
      p_.eat();
      return index;
    }
    return std::unexpected(p_.error(c < 0 ? Syntax::eof_object : Syntax::expected_value));
  }

  // A tagged enum: an object holding `tag` anywhere among the variant's fields, or an array
  // whose first element is the tag. The visitor gets the variant's index and then reads its
  // fields: visit_map(index, MapAccess&) or visit_seq(index, SeqAccess&).
  //
  // The whole value is taken before the fields are read (the fields are read in a second pass
  // from the same text), so a malformed value fails as such before any field does.
  template <class V>
  Result<void> read_tagged(const Expect& expected, std::string_view tag, std::span<const std::string_view> names,
                           V& visitor) {
    int c = p_.peek_ws();
    if (c < 0) return std::unexpected(p_.peek_error(Syntax::eof_value));
    if (c != '{' && c != '[') return std::unexpected(p_.invalid_type(expected));
    const std::size_t start = p_.index();
    CV_JSON_TRY(p_.enter());
    p_.eat();
    nlohmann::json discard;

    if (c == '{') {
      std::optional<std::size_t> index;
      bool first = true;
      for (;;) {
        CV_JSON_LET(auto key, p_.next_key(first));
        if (!key) break;
        if (*key == tag) {
          if (index) {
            p_.peek_ws();
            return std::unexpected(p_.here(duplicate_field(tag)));
          }
          CV_JSON_TRY(p_.colon());
          CV_JSON_LET(index, variant_identifier(names));
        } else {
          CV_JSON_TRY(p_.colon());
          CV_JSON_TRY(p_.value(discard));
        }
      }
      if (!index) return finish_map(std::unexpected(Error{missing_field(tag), std::nullopt}));
      p_.leave();
      p_.rewind(start);
      CV_JSON_TRY(p_.enter());
      p_.eat();
      MapAccess map(*this);
      return finish_map(visitor.visit_map(*index, map));
    }

    bool first = true;
    CV_JSON_LET(bool any, p_.has_next_element(first));
    if (!any) return finish_seq(std::unexpected(Error{missing_field(tag), std::nullopt}));
    CV_JSON_LET(std::size_t index, variant_identifier(names));
    const std::size_t fields_start = p_.index();
    for (;;) {
      CV_JSON_LET(bool more, p_.has_next_element(first));
      if (!more) break;
      CV_JSON_TRY(p_.value(discard));
    }
    p_.rewind(fields_start);
    SeqAccess seq(*this, false);
    Result<void> ret = visitor.visit_seq(index, seq);
    if (ret) {
      std::size_t extra = 0;
      for (;;) {
        auto more = p_.has_next_element(seq.first_);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        CV_JSON_TRY(p_.ignore());
        ++extra;
      }
      if (extra > 0) {
        ret = std::unexpected(
            Error{invalid_length(seq.taken() + extra, elements_in_sequence(seq.taken())), std::nullopt});
      }
    }
    return finish_seq(std::move(ret));
  }

 private:
  Result<std::size_t> variant_name(std::span<const std::string_view> names) {
    CV_JSON_LET(std::string_view s, p_.string());
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == s) return i;
    }
    return std::unexpected(p_.here(unknown_variant(s, names)));
  }

  // The name of a variant where it stands as a key or a tag: a JSON string.
  Result<std::size_t> variant_identifier(std::span<const std::string_view> names) {
    int c = p_.peek_ws();
    if (c < 0) return std::unexpected(p_.peek_error(Syntax::eof_value));
    if (c != '"') return std::unexpected(p_.invalid_type(Expect{"variant identifier"}));
    p_.eat();
    return variant_name(names);
  }

  // Closes the container whose reader returned `ret`; a reader's failure is reported at the
  // position after the closing bracket, like the trailing-character checks.
  Result<void> finish_seq(Result<void> ret) {
    p_.leave();
    auto end = p_.end_seq();
    if (!ret) return std::unexpected(p_.fix(std::move(ret).error()));
    return end;
  }
  Result<void> finish_map(Result<void> ret) {
    p_.leave();
    auto end = p_.end_map();
    if (!ret) return std::unexpected(p_.fix(std::move(ret).error()));
    return end;
  }

  Parser& p_;
};

}  // namespace core::json
