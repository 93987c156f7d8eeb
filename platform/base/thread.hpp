// Named threads. The entry of every thread started here catches an internal
// fault, reports "panic in thread '{}' at {}: {}" and ends only that thread,
// so the channels it held report the disconnect to their receivers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace folivex::thread {

// Starts a detached thread named `name` (the system keeps at most 15 bytes
// of it). Returns false when the system could not start one.
bool spawn_detached(const std::string& name, std::function<void()> body);

// The same as a joinable thread; nullopt when it could not be started.
std::optional<std::jthread> spawn(const std::string& name, std::function<void()> body);

// The name given to the calling thread by `spawn` ("main" elsewhere).
const std::string& current_name();

// Processors available to this process (at least 1).
unsigned available_parallelism();

}  // namespace folivex::thread
