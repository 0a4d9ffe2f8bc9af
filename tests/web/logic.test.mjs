// The page's pure logic, bundled from its TypeScript sources.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadSource as load } from "./load_source.mjs";

const formats = await load("formats");
const plans = await load("plans");
const server = await load("server_address");
const queue = await load("settings_queue");
const updates = await load("update_text");

test("formats", () => {
  const cases = [
    [formats.formatDuration(125), "2:05"],
    [formats.formatDuration(-5), "-0:05"],
    [formats.formatDuration(0), "0:00"],
    [formats.formatDuration(119.7), "2:00"],
    [formats.formatDuration(null), "--:--"],
    [formats.formatTimeZ("2026-12-16T09:05:59Z"), "09:05Z"],
    [formats.formatTimeZ("2026-12-16T23:30:00-02:00"), "01:30Z"],
    [formats.formatTimeZ("yesterday"), "--:--"],
    [formats.formatTimeZ(null), "--:--"],
    [formats.formatLevel(350), "FL350"],
    [formats.formatLevel(80), "FL080"],
    [formats.formatLevel(-3), "FL000"],
    [formats.formatLevel(null), "—"],
    [formats.formatNumber(12345.4), "12,345"],
    [formats.formatNumber(undefined), "—"],
    [formats.formatWeight(1000, "lb"), "2,205 lb"],
    [formats.formatWeight(12345, "kg"), "12,345 kg"],
    [formats.formatWeight(null, "kg"), "—"],
    [formats.formatDate("2026-12-15T23:59:00Z"), "Dec 15"],
    [formats.withoutScheme("https://crew.example/base"), "crew.example/base"],
    [formats.withoutScheme("http://127.0.0.1:8080"), "127.0.0.1:8080"],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test("the Intl formatters are made on first use, once each", async () => {
  // Each loads its share of ICU's data into the page's process: the sign-in
  // screen, which formats nothing, must not pay for them.
  const real = { NumberFormat: Intl.NumberFormat, DateTimeFormat: Intl.DateTimeFormat };
  const made = [];
  for (const name of Object.keys(real)) {
    Intl[name] = function (...args) {
      made.push(name);
      return new real[name](...args);
    };
  }
  try {
    const report = await load("flight_report");
    assert.deepEqual(made, [], "loading the module makes no formatter");
    assert.equal(report.formatMoney(123456), "$1,235");
    assert.equal(report.formatMoney(99), "$1");
    assert.equal(report.altitudeText({ onGround: false, altitudeFt: 12000 }), "12,000 ft");
    assert.equal(report.altitudeText({ onGround: false, altitudeFt: 9000 }), "9,000 ft");
    assert.deepEqual(made, ["NumberFormat", "NumberFormat"]);
  } finally {
    Object.assign(Intl, real);
  }
});

test("plan builders", () => {
  const bid = {
    bidId: 1,
    flightNumber: "TN1",
    callsign: "TNL1",
    depIcao: "EDDF",
    arrIcao: "LOWW",
    altIcao: "LOWL",
    level: 330,
    aircraft: { registration: "D-ABCD", icaoType: "A320" },
    eligibleTypes: ["A320"],
  };
  const other = { ...bid, bidId: 2, callsign: "TNL2", flightNumber: "TN2", arrIcao: "LIRF", aircraft: null };
  const ofp = {
    callsign: "TNL9",
    flightNumber: "TN9",
    depIcao: "EDDF",
    arrIcao: "LOWW",
    altIcao: "LOWS",
    aircraftIcao: "A20N",
    registration: "D-AINA",
    cruiseLevel: 36000,
  };
  const elsewhere = { ...ofp, arrIcao: "EGLL", altIcao: null };

  // A bid takes the plan only when the route matches.
  let p = plans.planFromBid(bid, ofp);
  assert.deepEqual([p.kind, p.ofp, p.altIcao, p.level, p.registration], ["bid", ofp, "LOWS", 360, "D-ABCD"]);
  p = plans.planFromBid(bid, elsewhere);
  assert.deepEqual([p.ofp, p.altIcao, p.level], [null, "LOWL", 330]);
  p = plans.planFromBid(other, null);
  assert.deepEqual([p.registration, p.types, p.callsign], [null, ["A320"], "TNL2"]);
  // Without its own aircraft the bid takes the plan's registration.
  p = plans.planFromBid({ ...bid, aircraft: null }, ofp);
  assert.equal(p.registration, "D-AINA");

  // A plan whose route matches a bid is flown as the first such bid.
  p = plans.planFromOfp(ofp, [other, bid, { ...bid, bidId: 3 }]);
  assert.deepEqual([p.kind, p.bid.bidId, p.ofp], ["bid", 1, ofp]);
  p = plans.planFromOfp(elsewhere, [bid]);
  assert.deepEqual(
    [p.kind, p.bid, p.callsign, p.arrIcao, p.altIcao, p.level, p.types, p.registration],
    ["ofp", null, "TNL9", "EGLL", null, 360, ["A20N"], "D-AINA"],
  );

  assert.equal(plans.charterPlan({ locationIcao: "EDDM", homeIcao: "LFPG" }).depIcao, "EDDM");
  assert.equal(plans.charterPlan({ locationIcao: null, homeIcao: "LFPG" }).depIcao, "LFPG");
  const c = plans.charterPlan(null);
  assert.deepEqual(
    [c.kind, c.depIcao, c.arrIcao, c.callsign, c.flightNumber, c.altIcao, c.level, c.types, c.registration],
    ["charter", "", "", "", "", null, null, [], null],
  );
});

test("server addresses follow the back end's rule", () => {
  const accepted = [
    "https://crew.example",
    "https://crew.example:8443/base/",
    "HTTPS://Crew.Example",
    "http://localhost:8080",
    "http://LOCALHOST",
    "http://127.0.0.1:9/x",
    "http://[::1]:8080",
    "http://[0:0::1]",
  ];
  const refused = [
    "http://crew.example",
    "http://192.168.1.4:8080",
    "http://127.1",
    "http://localhost.evil.example",
    "ftp://crew.example",
    "crew.example",
    "https:crew.example",
    "https://",
    "https://user@crew.example",
    "https://crew.example/?a=1",
    "https://crew.example/#top",
    "https://crew example",
    "https://crew.example\\x",
    "https://crew.example:99999",
    "https://crëw.example",
  ];
  for (const a of accepted) assert.equal(server.serverAddressAccepted(a), true, a);
  for (const r of refused) assert.equal(server.serverAddressAccepted(r), false, r);
  assert.deepEqual(server.serverOverride("  "), { value: null });
  assert.deepEqual(server.serverOverride(" https://crew.example \n"), { value: "https://crew.example" });
  assert.deepEqual(server.serverOverride("http://crew.example"), { error: server.serverAddressError });
});

test("settings saves run one at a time, each on the last saved settings", async () => {
  const initial = { sim: "xplane", launchAtLogin: false, units: "kg", baseUrlOverride: null, radio: false };
  const sent = [];
  const answers = [];
  let running = 0;
  let overlap = false;
  const save = (settings) => {
    sent.push(settings);
    running += 1;
    if (running > 1) overlap = true;
    return new Promise((resolve, reject) => answers.push({ resolve, reject, settings })).finally(() => {
      running -= 1;
    });
  };
  const q = new queue.SettingsQueue(save, initial);
  const a = q.change({ units: "lb" });
  const b = q.change({ launchAtLogin: true });
  const c = q.change({ radio: true });
  await Promise.resolve();
  assert.equal(sent.length, 1);
  answers[0].resolve(answers[0].settings);
  assert.deepEqual(await a, { ...initial, units: "lb" });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(sent[1], { ...initial, units: "lb", launchAtLogin: true });
  // A refused change does not travel along with the next one.
  answers[1].reject(new Error("Could not change the launch at login setting."));
  await assert.rejects(b, /launch at login/);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(sent[2], { ...initial, units: "lb", radio: true });
  answers[2].resolve(answers[2].settings);
  assert.deepEqual(await c, { ...initial, units: "lb", radio: true });
  assert.equal(overlap, false);
});

test("update status lines", () => {
  const cases = [
    [{ state: "checking" }, "Checking for updates"],
    [{ state: "upToDate" }, "You have the latest version."],
    [{ state: "downloading", version: "0.3.14" }, "Downloading version 0.3.14"],
    [{ state: "ready", version: "0.3.14" }, "Version 0.3.14 is ready to install."],
    [{ state: "failed", message: "The update could not be installed." }, "The update could not be installed."],
    [{ state: "idle" }, "Updates are checked at launch and every 6 hours."],
    [{ state: "odd" }, "Updates are checked at launch and every 6 hours."],
  ];
  for (const [status, text] of cases) assert.equal(updates.updateStatusText(status), text);
});

test("every command of the page's api is one the program allows, and all are there", async () => {
  const { execFileSync } = await import("node:child_process");
  const allowed = execFileSync(process.env.TARNEL_PAGE_POLICY, ["--commands"], { encoding: "utf8" })
    .trim()
    .split("\n");
  const sent = [];
  globalThis.window = {
    webkit: {
      messageHandlers: {
        tarnel: {
          postMessage: (m) => {
            sent.push(m);
            return Promise.resolve(null);
          },
        },
      },
    },
  };
  const { api } = await load("bridge");
  for (const method of Object.values(api)) await method();
  assert.deepEqual(sent.map((m) => m.cmd).sort(), [...allowed].sort());
  assert.equal(sent.length, 33);
  // Commands without arguments send an empty object.
  assert.deepEqual(sent.find((m) => m.cmd === "bootstrap").args, {});
  assert.deepEqual(sent.find((m) => m.cmd === "get_fleet").args, { icaoType: null });
  assert.deepEqual(sent.find((m) => m.cmd === "file_flight").args, { notes: null, delayCode: null });
  assert.deepEqual(sent.find((m) => m.cmd === "crew_create").args, { pirepId: null, invitePilotNumbers: [] });
  delete globalThis.window;
});

test("a refusal becomes an error with the back end's sentence, or the fallback", async () => {
  const { callCommand, fallbackError } = await load("bridge");
  const cases = [
    [new Error("No update is ready."), "No update is ready."],
    ["Could not open your browser.", "Could not open your browser."],
    [new Error(""), fallbackError],
    [{ code: 5 }, fallbackError],
    [null, fallbackError],
  ];
  for (const [refusal, message] of cases) {
    globalThis.window = { webkit: { messageHandlers: { tarnel: { postMessage: () => Promise.reject(refusal) } } } };
    await assert.rejects(callCommand("quit_app"), { message });
  }
  globalThis.window = {};
  await assert.rejects(callCommand("quit_app"), { message: fallbackError });
  delete globalThis.window;
});
