# Sourced by the test and benchmark runners. Tests talk to stand-ins on this
# machine only; a request that still names another host (the program's default
# airline server, say) goes to a closed port on the loopback interface through
# the proxy settings every HTTP client here honours, and fails there without a
# name lookup or a packet leaving the machine.
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9
export HTTP_PROXY=$http_proxy HTTPS_PROXY=$https_proxy
export no_proxy=localhost,127.0.0.1,::1,[::1] NO_PROXY=localhost,127.0.0.1,::1,[::1]
