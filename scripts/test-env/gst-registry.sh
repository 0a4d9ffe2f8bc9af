# Sourced by the wrappers that give a test program a private home, before they
# replace HOME. GStreamer's plugin registry stays the caller's, as for any
# program the caller runs: one in each private home would have every program
# there scan all plugins at its first peer link, seconds that a loaded machine
# stretches into the other station's connect deadline. GStreamer replaces the
# file atomically.
registry_dir=${XDG_CACHE_HOME:-$HOME/.cache}/gstreamer-1.0
mkdir -p "$registry_dir"
export GST_REGISTRY=${GST_REGISTRY:-$registry_dir/registry.$(uname -m).bin}
