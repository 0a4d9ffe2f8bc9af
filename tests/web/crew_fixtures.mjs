// Crew statuses as the back end writes them: a host's view of a session with
// a copilot and an observer; `crewStatus` changes what a case needs.

export function engineStatus(overrides = {}) {
  const { session, ...rest } = overrides;
  return {
    session: {
      me: 0,
      authority: 0,
      seats: [
        [0, "Host"],
        [1, "Copilot"],
        [2, "Observer"],
      ],
      pending_offer: null,
      pending_request: null,
      ...session,
    },
    i_am_authority: true,
    synced: true,
    snapped: false,
    attention: [],
    unavailable: [],
    wx: null,
    zulu_drift_secs: null,
    link: { rx_packets: 12345, tx_packets: 6789, last_rx_ms: 1000 },
    ...rest,
  };
}

export const members = [
  { peerId: 0, seat: "HOST", name: "Ana Moreau", pilotNumber: 1001, online: true },
  { peerId: 1, seat: "COPILOT", name: "Ben Okafor", pilotNumber: 1002, online: true },
  { peerId: 2, seat: "OBSERVER", name: "Cleo Park", pilotNumber: 1003, online: true },
];

// me: the pilot's member id (its seat comes from the member list).
export function crewStatus({ me = 0, engine = {}, runtime = {}, session = {}, reconnecting = false, profile } = {}) {
  const list = session.members ?? members;
  const mine = list.find((m) => m.peerId === me);
  return {
    session: {
      id: "S-77",
      code: "QX7P2M",
      state: "OPEN",
      aircraftTitle: "Airbus A320neo Tarnel",
      profileName: "a320",
      me: { peerId: me, seat: mine?.seat ?? "OBSERVER" },
      authorityPeer: 0,
      members: list,
      createdAt: "2026-12-16T10:00:00Z",
      pirepId: null,
      ...session,
    },
    runtime: {
      engine: engineStatus({ ...engine, session: { me, ...engine.session } }),
      links: [
        { peer: 1, kind: "direct", rttMs: 40, open: true },
        { peer: 2, kind: "relayed", rttMs: 80, open: true },
      ],
      ended: false,
      error: null,
      simWarning: null,
      ...runtime,
    },
    reconnecting,
    profile: profile ?? { name: "a320", label: "A320", version: 3, varCount: 212, generic: false },
  };
}
