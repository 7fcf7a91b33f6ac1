#pragma once

// The PUT of one recording part to a presigned object-storage address, and the classes of its
// answers: the stored part's ETag, or why it did not take.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/http.hpp"
#include "net/recording_error.hpp"

namespace record::upload {

// 120 s plus one second for every whole 16,384 bytes of the body.
std::chrono::milliseconds put_timeout(std::uint64_t body_length);

using PutResult = std::expected<std::string, net::RecordingCallError>;

// What a part PUT's answer means (a 2xx answer without a usable ETag, an expired address, an
// upload that no longer exists, …).
PutResult classify_part_answer(const net::http::Response& answer);

// Sends the bytes whole, with no header of its own; the ETag exactly as storage gave
// it, quotes included.
boost::asio::awaitable<PutResult> put_part(const net::http::Client& client, std::string url, std::string body);
// The same with the body read while it is sent (a part file): a body that cannot be read to
// its end fails the PUT like a lost connection, never as a missing part.
boost::asio::awaitable<PutResult> put_part(const net::http::Client& client, std::string url,
                                           net::http::BodyReader body);

}  // namespace record::upload
