#pragma once
// Owning handles for objects of C libraries: a unique_ptr whose deleter is the library's own
// free function, and an adapter for the out-parameters through which those libraries hand
// over ownership.
//
//   using SdpMessage = CHandle<GstSDPMessage, gst_sdp_message_free>;
//   SdpMessage sdp;
//   gst_sdp_message_new_from_text(text, out_ptr(sdp));   // sdp owns what was written
//
// The library-specific handles (base/glib_handle.h, base/gst_handle.h, base/sqlite_handle.h)
// include the library's headers: include them from .cpp files only.
#include <memory>

namespace tarnel {

// Calls `Free` on a non-null pointer.
template <auto Free>
struct CFree {
  template <class T>
  void operator()(T* p) const noexcept {
    if (p) Free(p);
  }
};

template <class T, auto Free>
using CHandle = std::unique_ptr<T, CFree<Free>>;

// Receives a `T**` out-parameter into a handle: the handle takes what the call wrote when
// the full expression ends, releasing what it held before. So read the handle in a later
// statement, never in the expression that makes the call (`f(out_ptr(h)) && h` sees the
// old value), and use one per handle and expression.
template <class Handle>
class OutPtr {
 public:
  using Pointer = typename Handle::pointer;
  explicit OutPtr(Handle& handle) : handle_(handle) {}
  OutPtr(const OutPtr&) = delete;
  OutPtr& operator=(const OutPtr&) = delete;
  ~OutPtr() { handle_.reset(raw_); }
  operator Pointer*() noexcept { return &raw_; }  // NOLINT: passed straight to the C call

 private:
  Handle& handle_;
  Pointer raw_ = nullptr;
};

template <class Handle>
OutPtr<Handle> out_ptr(Handle& handle) {
  return OutPtr<Handle>(handle);
}

}  // namespace tarnel
