#pragma once
// OpenSSL comes into the process only with what needs it: libcurl at the first request, the
// WebRTC stack at the first peer link. The first initialisation in the process decides
// whether OpenSSL frees its memory at exit, and GStreamer's DTLS threads may still be
// reading it then: call this before anything that may load OpenSSL, and its memory goes
// with the process instead. Blocks while loading the library (call it where blocking is
// allowed); thread-safe; the work is done once per process. False when OpenSSL cannot be
// loaded or initialised (what needed it then fails on its own).
namespace tarnel {

bool keep_openssl_until_exit();

}  // namespace tarnel
