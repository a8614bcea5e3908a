// What the daemon does to itself first: it is started through a shell by
// library callers and must not keep their descriptors, terminal or session.
#pragma once

namespace cfgtree {

// Closes every inherited descriptor >= 3 and points closed 0..2 at /dev/null,
// so no later descriptor of ours is taken for a standard stream.
void SanitizeDescriptors();

// Raises the soft RLIMIT_NOFILE to the hard limit: the connection caps are
// the daemon's own, not whatever limit its starter happened to have.
void RaiseDescriptorLimit();

// Own session unless already a process-group leader, SIGPIPE and SIGHUP
// ignored, umask 077.
void DetachFromCaller();

}  // namespace cfgtree
