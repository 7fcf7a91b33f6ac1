#pragma once

// The Grand Final's agreements, invitation letters and season pictures, fetched with the
// signed-in student's own session (renewed once after a 401), each failure told in a
// sentence that names the document.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "docs/failure.hpp"
#include "net/net.hpp"

namespace docs {

inline constexpr std::size_t kGrandFinalDocumentLimit = 20'971'520;

enum class GfDocument { agreement, letter };

// Exactly 24 hexadecimal digits of either case.
bool is_object_id(std::string_view text);

// GET of the document's service path with the main session's token as bearer; the bytes, or
// the sentence for the student.
boost::asio::awaitable<Result<std::string>> gf_document_fetch(net::Net& net, std::string path, GfDocument kind);

// `gf_contract_pdf`: the agreement template's PDF.
boost::asio::awaitable<Result<std::string>> gf_contract_pdf(std::shared_ptr<net::Net> net, std::string season_id,
                                                            std::string template_id);

// `gf_image`: a season picture of the Grand Final's file store as a data address, or a
// lower-case phrase.
boost::asio::awaitable<Result<std::string>> gf_image(std::shared_ptr<net::Net> net, std::string file_name,
                                                     std::string entity_type, std::string entity_id);

}  // namespace docs
