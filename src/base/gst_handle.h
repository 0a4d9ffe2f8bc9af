#pragma once
// Owning handles for GStreamer's core types. Include from .cpp files of libraries that link
// GStreamer. GstObjects are GObjects: hold them in GObjectHandle.
#include <gst/gst.h>

#include "base/glib_handle.h"

namespace tarnel {

using GstStructureHandle = CHandle<GstStructure, gst_structure_free>;
using GstPromiseHandle = CHandle<GstPromise, gst_promise_unref>;
using GstIteratorHandle = CHandle<GstIterator, gst_iterator_free>;

}  // namespace tarnel
