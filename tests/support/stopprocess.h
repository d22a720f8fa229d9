#pragma once

#include <sys/types.h>

namespace turnero::test {

// Stops a server with SIGSTOP and returns once every one of its threads has stopped (or false after
// `timeoutMs`). kill() only queues the signal: a thread already running a request can still answer it,
// and a test of a hung server would then see an answer.
bool stopProcess(pid_t pid, int timeoutMs = 5000);

} // namespace turnero::test
