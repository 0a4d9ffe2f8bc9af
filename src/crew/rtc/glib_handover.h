#pragma once
// Internal to crew/rtc: user data handed to GLib or GStreamer crosses threads under the
// libraries' own futex-based locks, which ThreadSanitizer cannot see. These calls state
// the hand-over to it, so that it orders the accesses as the libraries do; elsewhere they
// compile to nothing.
//
//   handed_over(data)      once the object is made, before the library gets it
//   TakenOver taken(data)  in every callback that receives it: the callback's accesses
//                          come after the previous ones
//   taken_back(data)       in the destroy notify, before the object is freed
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace tarnel::rtc::detail {

inline void handed_over([[maybe_unused]] void* data) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(data);
#endif
}

inline void taken_back([[maybe_unused]] void* data) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(data);
#endif
}

class TakenOver {
 public:
  explicit TakenOver(void* data) : data_(data) { taken_back(data_); }
  ~TakenOver() { handed_over(data_); }
  TakenOver(const TakenOver&) = delete;
  TakenOver& operator=(const TakenOver&) = delete;

 private:
  void* data_;
};

}  // namespace tarnel::rtc::detail
