// The pure logic of the crew, finder and radio screens, as tables.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadSource as load } from "./load_source.mjs";
import { crewStatus } from "./crew_fixtures.mjs";

const crew = await load("crew");
const finder = await load("finder");
const radio = await load("radio");
const storage = await load("radio_storage");

const copilotMembers = [
  { peerId: 0, seat: "HOST", name: "Ana", online: true },
  { peerId: 1, seat: "COPILOT", name: "Ben", online: true },
  { peerId: 3, seat: "COPILOT", name: "Dia", online: false },
  { peerId: 4, seat: "COPILOT", name: "Eli", online: true },
  { peerId: 2, seat: "OBSERVER", name: "Cleo", online: true },
];

test("allowedCrewActions", () => {
  const none = { offerTo: [], request: false, take: false, seats: false };
  const host = (engine, runtime) => crewStatus({ engine, runtime, session: { members: copilotMembers } });
  const member = (me, engine) =>
    crewStatus({ me, engine: { i_am_authority: false, ...engine }, session: { members: copilotMembers } });
  const cases = [
    ["host holding: every online copilot", host({}), { offerTo: [1, 4], request: false, take: false, seats: true }],
    [
      "host holding with an offer out",
      host({ session: { pending_offer: 1 } }),
      { offerTo: [], request: false, take: false, seats: true },
    ],
    [
      "host without the controls",
      host({ i_am_authority: false, session: { authority: 1 } }),
      { offerTo: [], request: false, take: true, seats: true },
    ],
    ["host of an ended session", host({}, { ended: true }), none],
    ["copilot", member(1, { session: { authority: 0 } }), { ...none, request: true }],
    ["copilot with an offer to them", member(1, { session: { pending_offer: 1 } }), none],
    ["copilot while another's request is pending", member(1, { session: { pending_request: 4 } }), none],
    ["copilot holding the controls", member(1, { i_am_authority: true, session: { authority: 1 } }), none],
    ["observer", member(2, {}), none],
    [
      "copilot reconnecting to the host, its new runtime still running",
      crewStatus({ me: 1, engine: { i_am_authority: false }, session: { members: copilotMembers }, reconnecting: true }),
      none,
    ],
  ];
  for (const [name, status, want] of cases) assert.deepEqual(crew.allowedCrewActions(status), want, name);
});

test("linkSummary", () => {
  const links = (me, list) => crewStatus({ me, runtime: { links: list } });
  const cases = [
    ["host: the worst kind, the longest round trip", crewStatus(), { kind: "relayed", rttMs: 80 }],
    [
      "member: only the link to the host counts",
      links(1, [
        { peer: 0, kind: "direct", rttMs: null, open: true },
        { peer: 2, kind: "relayed", rttMs: 90, open: true },
      ]),
      { kind: "direct", rttMs: null },
    ],
    [
      "member whose host link is closed",
      links(1, [
        { peer: 0, kind: "direct", rttMs: 30, open: false },
        { peer: 2, kind: "direct", rttMs: 20, open: true },
      ]),
      null,
    ],
    [
      "unknown ranks between direct and relayed",
      links(0, [
        { peer: 1, kind: "direct", rttMs: 20, open: true },
        { peer: 2, kind: "unknown", rttMs: 10, open: true },
      ]),
      { kind: "unknown", rttMs: 20 },
    ],
    ["no links", links(0, []), null],
  ];
  for (const [name, status, want] of cases) assert.deepEqual(crew.linkSummary(status), want, name);
});

test("crewSessionOver and crewStatusBanner", () => {
  const cases = [
    // [name, status, over, banner]
    ["running", crewStatus(), false, null],
    [
      "reconnecting after the runtime ended",
      crewStatus({ runtime: { ended: true, error: "Lost the host." }, reconnecting: true }),
      false,
      { tone: "warn", text: "Reconnecting to the host…" },
    ],
    [
      "ended with an error",
      crewStatus({ runtime: { ended: true, error: "The host ended the crew session." } }),
      true,
      { tone: "bad", text: "The host ended the crew session." },
    ],
    ["ended quietly", crewStatus({ runtime: { ended: true } }), true, { tone: "bad", text: "The crew session ended." }],
    [
      "simulator warning",
      crewStatus({ runtime: { simWarning: "The simulator is paused." } }),
      false,
      { tone: "warn", text: "The simulator is paused." },
    ],
    [
      "member not synced yet",
      crewStatus({ me: 1, engine: { i_am_authority: false, synced: false } }),
      false,
      { tone: "warn", text: "Syncing with the host…" },
    ],
    ["holder not synced", crewStatus({ engine: { synced: false } }), false, null],
  ];
  for (const [name, status, over, banner] of cases) {
    assert.equal(crew.crewSessionOver(status), over, name);
    assert.deepEqual(crew.crewStatusBanner(status), banner, name);
  }
});

test("syncAttention merges the unavailable list once; syncBadge", () => {
  const engine = {
    attention: [
      { idx: 1, name: "a", health: "Ok" },
      { idx: 2, name: "b", health: "Desynced" },
      { idx: 3, name: "c", health: "Unavailable" },
      { idx: 4, name: "d", health: { Converging: { tries: 3 } } },
    ],
    unavailable: ["c", "e"],
  };
  assert.deepEqual(crew.syncAttention(engine), [
    { name: "b", state: "desynced" },
    { name: "c", state: "unavailable" },
    { name: "d", state: "converging" },
    { name: "e", state: "unavailable" },
  ]);

  const d = { name: "x", state: "desynced" };
  const c = { name: "y", state: "converging" };
  const u = { name: "z", state: "unavailable" };
  const cases = [
    [{ i_am_authority: true, synced: false }, [d], { tone: "accent", text: "Flying" }],
    [{ i_am_authority: false, synced: false }, [d], { tone: "warn", text: "Syncing" }],
    [{ i_am_authority: false, synced: true }, [d, { ...d, name: "w" }, c], { tone: "bad", text: "2 out of sync" }],
    [{ i_am_authority: false, synced: true }, [u, c], { tone: "warn", text: "Catching up" }],
    [{ i_am_authority: false, synced: true }, [u], { tone: "ok", text: "Synced" }],
  ];
  for (const [engineState, items, want] of cases) assert.deepEqual(crew.syncBadge(engineState, items), want);
  // A cockpit that is not shared is never shown as synced or flown, whatever the engine says.
  for (const [engineState, items] of cases) {
    assert.deepEqual(crew.syncBadge(engineState, items, false), { tone: "warn", text: "Not shared" });
  }
  assert.equal(crew.cockpitShared(crewStatus()), true);
  assert.equal(crew.cockpitShared(crewStatus({ runtime: { simWarning: "The cockpit is not shared." } })), false);
});

test("weatherLine and the clock drift line", () => {
  const cases = [
    [null, null],
    ["Match", "Weather matches"],
    ["PeerStatic", "Your weather looks frozen"],
    [{ Mismatch: ["Wind", "Precip"] }, "Weather differs: wind, precipitation"],
    [{ Mismatch: ["Pressure", "Visibility"] }, "Weather differs: pressure, visibility"],
  ];
  for (const [wx, want] of cases) assert.equal(crew.weatherLine(wx), want, JSON.stringify(wx));
  assert.equal(crew.clockDriftLine(-3), "Sim clock is 3 s behind the host.");
  assert.equal(crew.clockDriftLine(12), "Sim clock is 12 s ahead of the host.");
  assert.equal(crew.clockDriftLine(0), null);
  assert.equal(crew.clockDriftLine(null), null);
});

test("parsePilotNumbers", () => {
  const cases = [
    ["1002, 1003;1002 12x abc -5 0", [1002, 1003, 12]],
    ["  +7\t\n8;;9,", [7, 8, 9]],
    ["", []],
    // 15 digits are exact in a JavaScript number; a 16-digit piece would be
    // rounded to a different pilot's number, so it is dropped.
    ["123456789012345", [123456789012345]],
    ["9007199254740993 1002", [1002]],
    ["0000000000000001004", []],
  ];
  for (const [text, want] of cases) assert.deepEqual(crew.parsePilotNumbers(text), want, text);
});

test("crew code, seat labels, member names, profile line", () => {
  assert.equal(crew.normalizeCrewCode("ab-12 cd"), "AB12CD");
  assert.equal(crew.crewCodePattern.test("AB12CD"), true);
  assert.equal(crew.crewCodePattern.test("AB12C"), false);
  assert.deepEqual(["HOST", "COPILOT", "OBSERVER", "PILOT"].map(crew.seatLabel), [
    "Host",
    "Copilot",
    "Observer",
    "Observer",
  ]);
  const status = crewStatus();
  assert.equal(crew.memberName(status, 1), "Ben Okafor");
  assert.equal(crew.memberName(status, 9), "Peer 9");
  assert.equal(crew.profileLine({ label: "A320", varCount: 212, generic: false }), "A320 profile, 212 variables");
  const generic = crew.profileLine({ label: "Generic", varCount: 40, generic: true });
  assert.match(generic, /^No cockpit profile/);
  // The line says what the profile lists; whether anything is shared is the Sync card's to say.
  assert.doesNotMatch(generic, /\bsync/i);
});

test("finderAge and finderWarnings", () => {
  const cases = [
    [1900, "just now"],
    [2000, "2 s ago"],
    [59_900, "59 s ago"],
    [60_000, "1 min ago"],
    [185_000, "3 min ago"],
    [-5000, "just now"],
  ];
  for (const [age, want] of cases) assert.equal(finder.finderAge(100_000, 100_000 - age), want, String(age));
  const status = { ...finder.emptyFinderStatus, overflow: true, capped: true };
  assert.deepEqual(finder.finderWarnings(status), [
    "Too many variables changed at once and some changes were dropped. Move one switch at a time.",
    "This aircraft has more variables than the finder can watch; only the first 4,096 are listed.",
  ]);
  assert.deepEqual(finder.finderWarnings(finder.emptyFinderStatus), []);
});

test("visible finder rows: live rows, then pinned ones no longer live, one filter", () => {
  const row = (name) => ({ name, value: 1, previous: 0, changes: 1, lastChangedMs: 0 });
  const live = [row("A:LIGHT LANDING"), row("L:ALT_SEL"), row("L:Baro_Alt")];
  const pinned = new Map([
    ["L:ALT_SEL", row("L:ALT_SEL")],
    ["L:alt_hold", row("L:alt_hold")],
    ["L:FLAPS", row("L:FLAPS")],
  ]);
  const names = (filter) => finder.visibleFinderRows(live, pinned, filter).map((r) => r.name);
  assert.deepEqual(names(" ALT "), ["L:ALT_SEL", "L:Baro_Alt", "L:alt_hold"]);
  assert.deepEqual(names(""), ["A:LIGHT LANDING", "L:ALT_SEL", "L:Baro_Alt", "L:alt_hold", "L:FLAPS"]);
});

test("pinned names become profile lines; quotes and backslashes are escaped", () => {
  assert.equal(
    finder.finderProfileText(["a", "b"]),
    '[[var]]\nget = "a"\nclass = "state"\n [[var]]\nget = "b"\nclass = "state"\n',
  );
  const cases = [
    ['L:say "hi"', '"L:say \\"hi\\""'],
    ["L:C:\\path", '"L:C:\\\\path"'],
    ['x"\nclass = "event', '"x\\"\\u000aclass = \\"event"'],
  ];
  for (const [name, want] of cases) assert.equal(finder.tomlString(name), want);
});

test("radio retry delays, stall rule and now-playing text", () => {
  assert.deepEqual(
    [1, 2, 3, 4, 5, 6, 7].map(radio.radioRetryDelay),
    [1000, 2000, 4000, 8000, 15000, 15000, 15000],
  );
  assert.equal(radio.radioStalled(null, 50_000), false);
  assert.equal(radio.radioStalled(1000, 8999), false);
  assert.equal(radio.radioStalled(1000, 9000), true);
  const song = { artist: "Nova", title: "Skyline", text: "Nova - Skyline (edit)" };
  const cases = [
    [{ live: { is_live: true, streamer_name: "DJ Kite" }, now_playing: { song } }, "Live: DJ Kite"],
    [{ live: { is_live: true, streamer_name: "" }, now_playing: { song } }, "Nova – Skyline"],
    [{ live: { is_live: false, streamer_name: "DJ Kite" }, now_playing: { song: { ...song, title: "" } } }, song.text],
    [{ now_playing: { song: { artist: "", title: "", text: "" } } }, null],
    [{}, null],
    [null, null],
  ];
  for (const [doc, want] of cases) assert.equal(radio.nowPlayingText(doc), want, JSON.stringify(doc));
});

test("the stored radio volume", () => {
  const cases = [
    [null, 0.5],
    ["0", 0.5],
    ["1.5", 0.5],
    ["loud", 0.5],
    ["", 0.5],
    ["0.05", 0.05],
    ["1", 1],
    ["0.3", 0.3],
  ];
  for (const [stored, want] of cases) {
    globalThis.localStorage = { getItem: () => stored, setItem: () => undefined };
    assert.equal(storage.readRadioVolume(), want, String(stored));
  }
  globalThis.localStorage = {
    getItem: () => {
      throw new Error("denied");
    },
  };
  assert.equal(storage.readRadioVolume(), 0.5);
  delete globalThis.localStorage;
});
