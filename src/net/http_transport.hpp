#pragma once

// Inside of net::http: the driver of the multi handle, as the Client sees it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "net/http.hpp"

namespace net::http {

using Completion = std::move_only_function<void(Result<Response>)>;

struct Transport::Impl {
  virtual ~Impl() = default;
  // A new request id, for submit() and cancel().
  virtual std::uint64_t next_id() = 0;
  // Hands the request to the driver thread. `done` is called exactly once, on the driver
  // thread (or on the thread that destroys the transport), with the outcome.
  // `cancelled` set before the driver takes the request up means it is never started.
  virtual void submit(std::uint64_t id, const ClientSettings& settings, Request request, Completion done,
                      std::shared_ptr<std::atomic<bool>> cancelled) = 0;
  // Ends the request if it still runs; its completion reports `Error::Kind::cancelled`.
  virtual void cancel(std::uint64_t id) = 0;
  virtual void shutdown() = 0;
};

}  // namespace net::http
