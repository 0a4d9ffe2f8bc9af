// Built in GOPATH mode against the Debian Go sources in /usr/share/gocode (no network); this
// file only lets the "/v2", "/v3" import paths resolve to those unversioned folders.
module tarnel/pion-peer

go 1.19
