#pragma once

// How the uploader touches a live stretch: in-memory looks under the stretch's mutex, and the
// store's operations (which save the manifest, and so write files) under the mutex on the
// blocking pool. Nothing here holds the mutex across a request or a wait of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/runtime.hpp"
#include "core/saturating.hpp"
#include "net/http.hpp"
#include "record/store/stretch.hpp"

namespace record::upload {

// Runs `work(stretch)` with the mutex held, on the blocking pool. None when the job did not
// run (the runtime is shutting down) or threw: the caller then treats the step as not done.
template <typename F, typename R = std::invoke_result_t<F&, store::Stretch&>>
requires(!std::is_void_v<R>) boost::asio::awaitable<std::optional<R>> stretch_file_work(store::SharedStretch& shared,
                                                                                        F work) {
  auto guard = co_await shared.mutex.lock();
  auto job = [&shared, &work]() -> R { return work(shared.stretch); };
  auto done = co_await core::spawn_blocking(std::move(job));
  if (!done) co_return std::nullopt;
  co_return std::move(*done);
}

// The same for work that answers nothing: whether it ran.
template <typename F>
requires std::is_void_v<std::invoke_result_t<F&, store::Stretch&>> boost::asio::awaitable<bool> stretch_file_work(
    store::SharedStretch& shared, F work) {
  auto guard = co_await shared.mutex.lock();
  auto job = [&shared, &work]() { work(shared.stretch); };
  auto done = co_await core::spawn_blocking(std::move(job));
  co_return done.has_value();
}

// Runs `look(stretch)` with the mutex held, on the calling thread: memory only.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&, store::Stretch&>> stretch_look(store::SharedStretch& shared, F look) {
  auto guard = co_await shared.mutex.lock();
  co_return look(shared.stretch);
}

// The first record whose key (a part's `n`, a bundle's `seq`) has the value.
template <typename R, typename K>
R* find_record(std::vector<R>& records, K R::*key, K value) {
  for (auto& r : records)
    if (r.*key == value) return &r;
  return nullptr;
}

// One more failed attempt on a part or bundle: it waits by the back-off rule from `now`. The
// manifest is saved even when the record has gone meanwhile.
template <typename R, typename K>
boost::asio::awaitable<void> schedule_retry(store::SharedStretch& shared, std::vector<R> Manifest::*list, K R::*key,
                                            K value, std::int64_t now) {
  auto work = [list, key, value, now](store::Stretch& s) {
    if (R* r = find_record(s.manifest.*list, key, value)) {
      r->attempts = core::sat_add<std::uint32_t>(r->attempts, 1);
      r->next_attempt_at = retry_at(now, r->attempts);
    }
    (void)store::write_manifest(s);
  };
  co_await stretch_file_work(shared, std::move(work));
}

// Under the mutex, on the blocking pool: an unfinished stretch whose directory was removed
// while it was being sent gets it back with its manifest (a failure is logged), so that a
// finalize that fails now is still tried again, by this run and by the next launch's sweep.
// Its parts and bundles that went with it are found missing by the uploads.
void keep_removed(store::Stretch& s);

// A part or bundle file opened for its PUT, outside the mutex, on the blocking pool. The body
// reads straight from the file while it is sent, so only the transport's upload buffer is held
// whatever the file's length; every attempt opens the file afresh and sends it from its start.
struct FileOpen {
  enum class End {
    not_run,  // the job never ran, so nothing is known about the file
    opened,   // `body` reads the whole file, `body.length` bytes
    missing,  // the file does not exist
    failed,   // it is there but could not be read now (permissions, I/O, descriptors...)
  };
  End end = End::not_run;
  net::http::BodyReader body;
};
boost::asio::awaitable<FileOpen> open_for_upload(std::filesystem::path path);

}  // namespace record::upload
