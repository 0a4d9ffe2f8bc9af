// Linked into every program of the sanitised build (TARNEL_SANITIZE): what the leak checker
// must not count in any of them, whatever suppressions file a test adds through LSAN_OPTIONS
// (the checker reads both).
//
// A thread that is starting asks glibc for its own stack (pthread_getattr_np, from the
// sanitizer runtime's thread set-up), which allocates a few bytes and frees them at once. A
// leak check that stops the process in that moment does not know the new thread's stack yet,
// finds nothing pointing at the block and reports it. Matched by the runtime's function that
// asks, which nothing of ours calls, so a leak of ours on any thread is still reported.
// The allocation's stack reaches that function only where the program records stacks with
// the slow unwinder (fast_unwind_on_malloc=0, as the WebRTC tests do); the fast one stops at
// the allocator on a thread whose stack is not known yet, but it also keeps the block alive
// for a moment too short to be caught in practice.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:__sanitizer::GetThreadStackTopAndBottom\n";
}
