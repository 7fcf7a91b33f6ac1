#pragma once
// Test builds only: named points at which the program kills itself, so crash tests stop it at
// an exact step instead of at a guessed moment. A test build's start-up arms one point; until
// then each call is one check. In a build without automation arming does nothing.
//
// The spec is "<point>" or "<point>:<n>" (the n-th time it is reached, from 1), or
// "<point>@<file>" (the first time it is reached once the file exists: a test's kill at a moment
// of its choosing that still leaves no step half done).
#include <mutex>
#include <string>
#include <string_view>

namespace core::crash_points {

// `end_now` ends the process as the system's kill would (the platform's sudden end).
void arm(const std::string& spec, void (*end_now)());

// Kills the process when the armed point is reached its armed number of times.
void reached(std::string_view point);
// The same for the point "<point>.<detail>" ("answered.exam_outbox_put"), without building
// its name unless one is armed.
void reached(std::string_view point, std::string_view detail);

// Held around a step that must not be cut in half by a crash point reached on another thread
// (a journal append and its copy); an empty hold when nothing is armed.
std::unique_lock<std::recursive_mutex> hold();

}  // namespace core::crash_points
