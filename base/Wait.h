#pragma once

#include <functional>

/// Blocks the calling thread for `ms` milliseconds without processing window messages
/// (the splash pause and the red blink are meant to block). Tests replace it.
void WaitMs(int ms);

/// Replaces the wait function; an empty function restores the plain sleep. Returns the previous one.
std::function<void(int)> SetWaitFunction(std::function<void(int)> fn);
