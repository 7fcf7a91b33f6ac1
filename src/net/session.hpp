#pragma once

// The life of the student's main session in Net: how a sign-in answer replaces whatever was
// there (adopt_sign_in), how the session state is emptied (clear_session), how a new refresh
// token follows into the credential store (save_rotated), and the session status the pages
// see (session_status).
//
// Every sign-in ends in adopt_sign_in: the password sign-in and registration, and the Google
// and Apple sign-ins once their answer has been exchanged with the sign-in service.
//
// The coroutines take Net by reference: the caller keeps it alive (commands hold the shared
// Net for their whole run).

#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "net/account_records.hpp"
#include "net/api_error.hpp"
#include "net/net.hpp"

namespace net {

// The sign-in state for the pages, read under the session lock and then the device-identity
// lock (both for reading). Never fails and sends nothing.
boost::asio::awaitable<SessionStatus> session_status(Net& net);

// Empties the session state: main session, tenant sessions, entered olympiad and olympiad
// list; clears `unpersisted` and moves `generation` on. Leaves `has_stored_credential`,
// `store_checked`, keep-signed-in, the device identity and the credential store alone.
// The caller holds the session lock for writing.
void clear_session(SessionState& state);

// Makes a sign-in service answer the session of this computer: reads its tokens (a failure
// changes nothing), then, under the renewal lock, sets keep-signed-in to `remember`, replaces
// the whole session state with the new main session and its olympiad list, tells the exam
// log the student changed, and either stores the refresh token (remember) or clears any
// stored one (not remember). Credential-store failures are logged and shown through the
// status's `unpersisted` and `hasStoredCredential`; they never fail the sign-in.
boost::asio::awaitable<std::expected<SessionStatus, ApiError>> adopt_sign_in(Net& net, nlohmann::json answer,
                                                                             bool remember);

// Writes a newly installed refresh token to the credential store, unless the session it
// belongs to (`generation`) is no longer the one held. A failed write removes the spent copy
// and marks the session unpersisted. Never fails towards the caller; logs under "keyring".
// The callers hold the renewal lock.
boost::asio::awaitable<void> save_rotated(Net& net, std::string refresh_token, std::uint64_t generation);

}  // namespace net
