#pragma once

namespace kiln::platform {

// Ignores SIGPIPE process-wide so writes to closed pipes and sockets fail with EPIPE.
void ignore_broken_pipe_signal();

}  // namespace kiln::platform
