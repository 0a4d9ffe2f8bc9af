#pragma once
// Internal to crew/rtc: owning handles for the types of GStreamer's SDP and WebRTC
// libraries. Include from .cpp files only.
#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "base/gst_handle.h"

namespace tarnel::rtc {

using SdpMessageHandle = CHandle<GstSDPMessage, gst_sdp_message_free>;
using SessionDescriptionHandle =
    CHandle<GstWebRTCSessionDescription, gst_webrtc_session_description_free>;
using CandidateStatsHandle =
    CHandle<GstWebRTCICECandidateStats, gst_webrtc_ice_candidate_stats_free>;

}  // namespace tarnel::rtc
