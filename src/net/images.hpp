#pragma once

// The pictures of exams and of their instructions, fetched in the core from the entered
// olympiad's portal and handed to the page as data URLs (the pages' content policy admits no
// other image source). Nothing is cached: every call fetches.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/api_client.hpp"
#include "net/api_error.hpp"
#include "net/net.hpp"

namespace net {

// "/instructions/" followed by one or more "/"-separated segments of ASCII letters, digits,
// "-", "_" and "." (none empty, "." or ".."), ending in .png, .jpg, .jpeg or .webp in any
// letter case; 18 to 214 bytes in all.
bool instruction_image_check(std::string_view path);

// "data:" + content type + ";base64," + the bytes in standard base64.
std::string data_url(std::string_view content_type, std::string_view bytes);

// GET "/api/file/s3/fetch/file" with fileName, entityType, entityId and access_token, the
// token also as bearer, on the general client.
boost::asio::awaitable<std::expected<FetchedBytes, ApiError>> fetch_exam_image(const Net& net, std::string access_token,
                                                                               std::string host, std::string file_name,
                                                                               std::string entity_type,
                                                                               std::string entity_id);

// The command `exam_image`: renews the tenant session once on a 401; a "text/" answer (a
// login page) is "not-json".
boost::asio::awaitable<std::expected<std::string, ApiError>> exam_image(std::shared_ptr<Net> net, std::string file_name,
                                                                        std::string entity_type, std::string entity_id);

// The command `instruction_image`: a path that fails the check is refused before anything is
// sent; an answer that is not "image/…" is "not-json".
boost::asio::awaitable<std::expected<std::string, ApiError>> instruction_image(std::shared_ptr<Net> net,
                                                                               std::string path);

}  // namespace net
