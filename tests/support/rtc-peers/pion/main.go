// A foreign WebRTC data-channel peer for interop tests, built on pion.
//
//	pion-peer --role offerer|answerer [--ice-server URL --ice-user U --ice-pass P] [--relay-only]
//
// Signalling is one JSON object per line on stdin and stdout (descriptions and trickled
// candidates both ways; "open", "kind", "pong", "closed" and "error" events out). Binary ping
// frames (1 + 8 bytes) are answered with pong frames (2 + the same 8 bytes); every other
// message is echoed unchanged on its channel. Once "reliable" is open the peer sends a ping
// of its own, again every second until its pong comes (a ping that reaches the other side
// before that side's link is open cannot be answered). Closing stdin closes the connection
// and ends the program.
//
// Test-only extra: {"type":"send","label":L,"data_hex":H} sends the binary frame H on channel
// L; when the same frame comes back on L it is reported as {"type":"echoed","label":L}
// instead of being echoed again (two echoing peers would otherwise bounce it forever).
package main

import (
	"bufio"
	"bytes"
	"crypto/rand"
	"encoding/hex"
	"encoding/json"
	"flag"
	"fmt"
	"os"
	"os/signal"
	"sync"
	"syscall"
	"time"

	"github.com/pion/ice/v2"
	"github.com/pion/webrtc/v3"
)

const (
	frameKindPing = 1
	frameKindPong = 2
	pingLength    = 9
)

type message struct {
	Type          string  `json:"type"`
	SdpType       string  `json:"sdp_type,omitempty"`
	Sdp           string  `json:"sdp,omitempty"`
	Candidate     string  `json:"candidate,omitempty"`
	SdpMid        *string `json:"sdp_mid,omitempty"`
	SdpMLineIndex *uint16 `json:"sdp_mline_index,omitempty"`
	Label         string  `json:"label,omitempty"`
	Kind          string  `json:"kind,omitempty"`
	Message       string  `json:"message,omitempty"`
	DataHex       string  `json:"data_hex,omitempty"`
}

// The "open" event also tells how the channel delivers, so a test can check what the other
// side asked for.
type openEvent struct {
	Type           string  `json:"type"`
	Label          string  `json:"label"`
	Ordered        bool    `json:"ordered"`
	MaxRetransmits *uint16 `json:"max_retransmits"`
}

type peer struct {
	pc      *webrtc.PeerConnection
	outMu   sync.Mutex
	out     *bufio.Writer
	mu      sync.Mutex
	pending []webrtc.ICECandidateInit // remote candidates that came before the description
	haveRD  bool
	open    map[string]*webrtc.DataChannel
	kindOut bool
	ping    []byte
	ponged  bool
	sent    map[string][][]byte // frames sent with "send", awaiting their echo
}

func logf(format string, args ...interface{}) {
	fmt.Fprintf(os.Stderr, "pion-peer: "+format+"\n", args...)
}

func (p *peer) emit(m interface{}) {
	var buf bytes.Buffer
	enc := json.NewEncoder(&buf)
	enc.SetEscapeHTML(false)
	if err := enc.Encode(m); err != nil {
		logf("encode: %v", err)
		return
	}
	p.outMu.Lock()
	defer p.outMu.Unlock()
	_, _ = p.out.Write(buf.Bytes())
	_ = p.out.Flush()
}

func (p *peer) fail(format string, args ...interface{}) {
	text := fmt.Sprintf(format, args...)
	logf("%s", text)
	p.emit(message{Type: "error", Message: text})
}

func (p *peer) attach(dc *webrtc.DataChannel) {
	label := dc.Label()
	dc.OnOpen(func() {
		logf("channel %q open", label)
		p.emit(openEvent{Type: "open", Label: label, Ordered: dc.Ordered(), MaxRetransmits: dc.MaxRetransmits()})
		p.mu.Lock()
		p.open[label] = dc
		bothOpen := p.open["fast"] != nil && p.open["reliable"] != nil && !p.kindOut
		if bothOpen {
			p.kindOut = true
		}
		p.mu.Unlock()
		if label == "reliable" {
			p.sendPing(dc)
		}
		if bothOpen {
			p.emitKind()
		}
	})
	dc.OnClose(func() {
		logf("channel %q closed", label)
		p.emit(message{Type: "closed", Label: label})
	})
	dc.OnMessage(func(msg webrtc.DataChannelMessage) {
		p.onMessage(dc, msg)
	})
}

func (p *peer) sendPing(dc *webrtc.DataChannel) {
	ping := make([]byte, pingLength)
	ping[0] = frameKindPing
	if _, err := rand.Read(ping[1:]); err != nil {
		p.fail("random: %v", err)
		return
	}
	p.mu.Lock()
	p.ping = ping
	p.mu.Unlock()
	if err := dc.Send(ping); err != nil {
		p.fail("send ping: %v", err)
		return
	}
	go func() {
		ticker := time.NewTicker(time.Second)
		defer ticker.Stop()
		for range ticker.C {
			p.mu.Lock()
			done := p.ponged
			p.mu.Unlock()
			if done || dc.ReadyState() != webrtc.DataChannelStateOpen {
				return
			}
			_ = dc.Send(ping)
		}
	}()
}

func (p *peer) onMessage(dc *webrtc.DataChannel, msg webrtc.DataChannelMessage) {
	data := msg.Data
	label := dc.Label()
	if !msg.IsString && len(data) == pingLength && data[0] == frameKindPing {
		pong := append([]byte{frameKindPong}, data[1:]...)
		if err := dc.Send(pong); err != nil {
			p.fail("send pong on %q: %v", label, err)
		}
		return
	}
	if !msg.IsString && len(data) == pingLength && data[0] == frameKindPong {
		// Every pong to our ping is taken (a repeated ping may be answered more than once);
		// only the first is reported.
		p.mu.Lock()
		ours := p.ping != nil && bytes.Equal(data[1:], p.ping[1:])
		first := ours && !p.ponged
		if ours {
			p.ponged = true
		}
		p.mu.Unlock()
		if first {
			p.emit(message{Type: "pong"})
		}
		if ours {
			return
		}
	}
	if !msg.IsString && p.takeSent(label, data) {
		p.emit(message{Type: "echoed", Label: label})
		return
	}
	var err error
	if msg.IsString {
		err = dc.SendText(string(data))
	} else {
		err = dc.Send(data)
	}
	if err != nil {
		p.fail("echo on %q: %v", label, err)
	}
}

func (p *peer) takeSent(label string, data []byte) bool {
	p.mu.Lock()
	defer p.mu.Unlock()
	frames := p.sent[label]
	for i, f := range frames {
		if bytes.Equal(f, data) {
			p.sent[label] = append(frames[:i], frames[i+1:]...)
			return true
		}
	}
	return false
}

func (p *peer) emitKind() {
	sctp := p.pc.SCTP()
	if sctp == nil || sctp.Transport() == nil || sctp.Transport().ICETransport() == nil {
		p.fail("no transport to read the candidate pair from")
		return
	}
	pair, err := sctp.Transport().ICETransport().GetSelectedCandidatePair()
	if err != nil || pair == nil || pair.Local == nil {
		p.fail("no selected candidate pair: %v", err)
		return
	}
	logf("selected pair %s", pair.String())
	kind := "direct"
	if pair.Local.Typ == webrtc.ICECandidateTypeRelay {
		kind = "relayed"
	}
	p.emit(message{Type: "kind", Kind: kind})
}

func (p *peer) addCandidate(c webrtc.ICECandidateInit) {
	if c.Candidate == "" {
		return // end of candidates: nothing to do
	}
	p.mu.Lock()
	if !p.haveRD {
		p.pending = append(p.pending, c)
		p.mu.Unlock()
		return
	}
	p.mu.Unlock()
	if err := p.pc.AddICECandidate(c); err != nil {
		p.fail("add candidate %q: %v", c.Candidate, err)
	}
}

func (p *peer) setRemote(d webrtc.SessionDescription) bool {
	if err := p.pc.SetRemoteDescription(d); err != nil {
		p.fail("set remote description: %v", err)
		return false
	}
	p.mu.Lock()
	p.haveRD = true
	pending := p.pending
	p.pending = nil
	p.mu.Unlock()
	for _, c := range pending {
		if err := p.pc.AddICECandidate(c); err != nil {
			p.fail("add candidate %q: %v", c.Candidate, err)
		}
	}
	return true
}

func (p *peer) onDescription(m message) {
	switch m.SdpType {
	case "offer":
		if !p.setRemote(webrtc.SessionDescription{Type: webrtc.SDPTypeOffer, SDP: m.Sdp}) {
			return
		}
		answer, err := p.pc.CreateAnswer(nil)
		if err != nil {
			p.fail("create answer: %v", err)
			return
		}
		if err := p.pc.SetLocalDescription(answer); err != nil {
			p.fail("set local description: %v", err)
			return
		}
		p.emit(message{Type: "description", SdpType: "answer", Sdp: answer.SDP})
	case "answer":
		p.setRemote(webrtc.SessionDescription{Type: webrtc.SDPTypeAnswer, SDP: m.Sdp})
	default:
		p.fail("unknown sdp_type %q", m.SdpType)
	}
}

func (p *peer) onSend(m message) {
	data, err := hex.DecodeString(m.DataHex)
	if err != nil {
		p.fail("send: bad data_hex: %v", err)
		return
	}
	p.mu.Lock()
	dc := p.open[m.Label]
	if dc != nil {
		p.sent[m.Label] = append(p.sent[m.Label], data)
	}
	p.mu.Unlock()
	if dc == nil {
		p.fail("send: channel %q is not open", m.Label)
		return
	}
	if err := dc.Send(data); err != nil {
		p.fail("send on %q: %v", m.Label, err)
	}
}

func main() {
	role := flag.String("role", "", "offerer or answerer")
	iceServer := flag.String("ice-server", "", "STUN/TURN server URL")
	iceUser := flag.String("ice-user", "", "TURN user name")
	icePass := flag.String("ice-pass", "", "TURN password")
	relayOnly := flag.Bool("relay-only", false, "use relayed candidates only")
	flag.Parse()
	if *role != "offerer" && *role != "answerer" {
		fmt.Fprintln(os.Stderr, "usage: pion-peer --role offerer|answerer [--ice-server URL --ice-user U --ice-pass P] [--relay-only]")
		os.Exit(2)
	}
	// A reader that went away must not kill the peer before it closes the connection.
	signal.Notify(make(chan os.Signal, 1), syscall.SIGPIPE)

	settings := webrtc.SettingEngine{}
	settings.SetIncludeLoopbackCandidate(true)
	settings.SetICEMulticastDNSMode(ice.MulticastDNSModeDisabled)
	api := webrtc.NewAPI(webrtc.WithSettingEngine(settings))

	config := webrtc.Configuration{}
	if *iceServer != "" {
		server := webrtc.ICEServer{URLs: []string{*iceServer}}
		if *iceUser != "" || *icePass != "" {
			server.Username = *iceUser
			server.Credential = *icePass
			server.CredentialType = webrtc.ICECredentialTypePassword
		}
		config.ICEServers = []webrtc.ICEServer{server}
	}
	if *relayOnly {
		config.ICETransportPolicy = webrtc.ICETransportPolicyRelay
	}

	pc, err := api.NewPeerConnection(config)
	p := &peer{
		pc:   pc,
		out:  bufio.NewWriter(os.Stdout),
		open: map[string]*webrtc.DataChannel{},
		sent: map[string][][]byte{},
	}
	if err != nil {
		p.fail("new peer connection: %v", err)
		os.Exit(1)
	}

	pc.OnICECandidate(func(c *webrtc.ICECandidate) {
		if c == nil {
			return
		}
		init := c.ToJSON()
		mid := "0"
		index := uint16(0)
		p.emit(message{Type: "candidate", Candidate: init.Candidate, SdpMid: &mid, SdpMLineIndex: &index})
	})
	pc.OnICEConnectionStateChange(func(s webrtc.ICEConnectionState) {
		logf("ice state %s", s)
	})
	pc.OnConnectionStateChange(func(s webrtc.PeerConnectionState) {
		logf("connection state %s", s)
		if s == webrtc.PeerConnectionStateFailed {
			p.emit(message{Type: "error", Message: "connection failed"})
		}
	})
	pc.OnDataChannel(func(dc *webrtc.DataChannel) {
		p.attach(dc)
	})

	if *role == "offerer" {
		unordered := false
		noRetransmits := uint16(0)
		fast, err := pc.CreateDataChannel("fast", &webrtc.DataChannelInit{Ordered: &unordered, MaxRetransmits: &noRetransmits})
		if err != nil {
			p.fail("create channel fast: %v", err)
			os.Exit(1)
		}
		p.attach(fast)
		ordered := true
		reliable, err := pc.CreateDataChannel("reliable", &webrtc.DataChannelInit{Ordered: &ordered})
		if err != nil {
			p.fail("create channel reliable: %v", err)
			os.Exit(1)
		}
		p.attach(reliable)
		offer, err := pc.CreateOffer(nil)
		if err != nil {
			p.fail("create offer: %v", err)
			os.Exit(1)
		}
		if err := pc.SetLocalDescription(offer); err != nil {
			p.fail("set local description: %v", err)
			os.Exit(1)
		}
		p.emit(message{Type: "description", SdpType: "offer", Sdp: offer.SDP})
	}

	in := bufio.NewScanner(os.Stdin)
	in.Buffer(make([]byte, 64*1024), 4*1024*1024)
	for in.Scan() {
		line := bytes.TrimSpace(in.Bytes())
		if len(line) == 0 {
			continue
		}
		var m message
		if err := json.Unmarshal(line, &m); err != nil {
			p.fail("bad input line: %v", err)
			continue
		}
		switch m.Type {
		case "description":
			p.onDescription(m)
		case "candidate":
			p.addCandidate(webrtc.ICECandidateInit{Candidate: m.Candidate, SDPMid: m.SdpMid, SDPMLineIndex: m.SdpMLineIndex})
		case "send":
			p.onSend(m)
		default:
			p.fail("unknown message type %q", m.Type)
		}
	}
	logf("stdin closed, closing")
	if err := pc.Close(); err != nil {
		logf("close: %v", err)
	}
	os.Exit(0)
}
