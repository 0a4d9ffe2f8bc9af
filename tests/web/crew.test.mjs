// The crew lobby and session screens against fixture statuses: what each
// seat and state shows, the actions sent, and the control dialogs.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { crewStatus } from "./crew_fixtures.mjs";
import { bootstrap, flight, homeFixtures, hostile, launch, openPage, pauseClock } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser?.close());

const title = "Airbus A320neo Tarnel";
function connectedSim(aircraftTitle = title) {
  return {
    ...bootstrap().sim,
    active: "XPLANE",
    statuses: [{ sim: "XPLANE", state: "connected", message: "" }],
    info: { aircraftIcao: "A20N", tail: "D-ANMO", title: aircraftTitle },
  };
}

async function openCrew({ boot = {}, fixtures = {}, clock } = {}) {
  const run = await openPage(browser, {
    clock,
    fixtures: homeFixtures({
      bootstrap: { value: bootstrap(boot) },
      crew_profile_info: { value: { name: "a320", label: "A320", version: 3, varCount: 212, generic: false } },
      crew_pmdg_status: { value: { state: "notPmdg", path: null } },
      crew_action: { value: null },
      crew_leave: { value: null },
      ...fixtures,
    }),
  });
  await run.page.locator(".nav-item", { hasText: "Crew" }).click();
  return run;
}

test("lobby: start with invitations, a normalised code, and the simulator rule", async () => {
  const created = crewStatus();
  const run = await openCrew({
    boot: { flight },
    fixtures: {
      crew_join: { error: "No crew session has that code." },
      crew_create: { value: created },
    },
  });
  const { page } = run;
  await page.getByRole("heading", { name: "Crew", exact: true }).waitFor();
  await page.getByText("Crew credit goes on TNL101, your active flight.").waitFor();
  await page.getByText("Connect the simulator and load your aircraft first; the session is built around it.").waitFor();
  await page.getByText("Connect the simulator first.").waitFor();
  const start = page.getByRole("button", { name: "Start session" });
  const join = page.getByRole("button", { name: "Join" });
  assert.equal(await start.isDisabled(), true);
  assert.equal(await run.count("crew_profile_info"), 0);

  await page.locator("#crew-code").pressSequentially("ab-12 cd");
  assert.equal(await page.locator("#crew-code").inputValue(), "AB12CD");
  assert.equal(await join.isDisabled(), true);
  await page.locator("#crew-code").fill("AB1");
  assert.equal(await page.locator("#crew-code").getAttribute("aria-invalid"), "true");

  await run.emit("sim", connectedSim());
  await page.getByText("A320 profile, 212 variables").waitFor();
  assert.deepEqual((await run.calls("crew_profile_info")).map((c) => c.args), [{ title }]);
  assert.deepEqual((await run.calls("crew_pmdg_status")).map((c) => c.args), [{ title }]);
  assert.equal(await join.isDisabled(), true);
  await page.locator("#crew-code").fill("");
  await page.locator("#crew-code").pressSequentially("qx7p2m");
  assert.equal(await join.isDisabled(), false);
  await join.click();
  await page.getByRole("alert").getByText("No crew session has that code.").waitFor();
  assert.deepEqual((await run.calls("crew_join")).map((c) => c.args), [{ code: "QX7P2M" }]);

  await page.locator("#crew-invitees").fill("1002, 1003;1002 12x abc -5 0 90071992547409931");
  await start.click();
  await page.getByRole("heading", { name: created.session.aircraftTitle }).waitFor();
  assert.deepEqual((await run.calls("crew_create")).map((c) => c.args), [
    { pirepId: "P-1", invitePilotNumbers: [1002, 1003, 12] },
  ]);
  // The session's own events now keep the screen; null brings the lobby.
  await run.emit("crew-session", null);
  await page.getByRole("heading", { name: "Crew", exact: true }).waitFor();
  await run.close();
});

test("lobby: the PMDG card follows the back end's answer", async () => {
  const run = await openCrew({
    boot: { sim: connectedSim("PMDG 777-300ER") },
    fixtures: {
      crew_pmdg_status: { value: { state: "disabled", path: "WASM\\MSFS2024\\pmdg-aircraft-77w\\work\\777_Options.ini" } },
      crew_pmdg_enable: {
        queue: [
          { error: "Could not write the 777 options file. Add these lines to its [SDK] section yourself:\nEnableDataBroadcast=1" },
          { value: { state: "enabled", path: "WASM\\MSFS2024\\pmdg-aircraft-77w\\work\\777_Options.ini" } },
        ],
      },
    },
  });
  const { page } = run;
  const card = page.locator(".card", { hasText: "PMDG 777 data link" });
  await card.getByText("and keeps a backup beside it.").waitFor();
  await card.locator(".mono", { hasText: "777_Options.ini" }).waitFor();
  const turnOn = page.getByRole("button", { name: "Turn on the data link" });
  await turnOn.click();
  const dialog = page.getByRole("dialog", { name: "Turn on the 777 data link?" });
  await dialog.getByText("and saves a backup next to it.").waitFor();
  await dialog.getByRole("button", { name: "Turn it on" }).click();
  await page.getByRole("alert").getByText("Could not write the 777 options file.", { exact: false }).waitFor();
  assert.equal(await dialog.isVisible(), false);
  await turnOn.click();
  await dialog.getByRole("button", { name: "Turn it on" }).click();
  await card.waitFor({ state: "detached" });
  assert.deepEqual((await run.calls("crew_pmdg_enable")).map((c) => c.args), [
    { title: "PMDG 777-300ER" },
    { title: "PMDG 777-300ER" },
  ]);

  // Each state through a new aircraft title.
  const states = [
    [{ state: "notFound", path: "WASM\\MSFS2024\\pmdg-aircraft-77er\\work\\777_Options.ini" }, "under the sim's WASM"],
    [{ state: "notFound", path: null }, "Add these lines to the [SDK] section of 777_Options.ini:"],
    [{ state: "enabled", path: "x" }, null],
    [{ state: "notPmdg", path: null }, null],
  ];
  for (const [i, [status, text]] of states.entries()) {
    await run.load({ crew_pmdg_status: { value: status } });
    await run.emit("sim", connectedSim(`PMDG 777-200ER ${i}`));
    await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.cmd === "crew_pmdg_status").length === n, i + 2);
    if (text) {
      await card.getByText(text, { exact: false }).waitFor();
      const manual = await card.locator(".pre-line").innerText();
      assert.match(manual, /^The options file was not found\. /);
      assert.match(manual, /\nEnableDataBroadcast=1\nEnableCDUBroadcast\.0=1\nEnableCDUBroadcast\.1=1\nEnableCDUBroadcast\.2=1$/);
    } else {
      await card.waitFor({ state: "detached" });
    }
  }
  await run.close();
});

// The test page is not a secure context, so it has no clipboard of its own.
function stubClipboard() {
  window.__copied = [];
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: async (text) => void window.__copied.push(text) },
  });
}

const buttons = ["Request controls", "Take controls", "Offer controls", "Make observer", "Make copilot", "Resync"];

// Each case: the status, the buttons shown (others of `buttons` hidden), the
// leave button's label and texts that must be on the screen.
const sessionCases = [
  {
    name: "host holding the controls",
    status: crewStatus(),
    shown: ["Offer controls", "Make observer", "Make copilot"],
    leave: "End session",
    texts: [
      "Relayed",
      "80 ms",
      "12,345 in, 6,789 out",
      "Flying",
      "Every variable in the profile is following.",
      "Start a flight to credit the crew on it",
      "A320 profile, 212 variables",
    ],
  },
  {
    name: "host holding with an offer out",
    status: crewStatus({ engine: { session: { pending_offer: 1 } } }),
    shown: ["Make observer", "Make copilot"],
    leave: "End session",
    texts: [],
  },
  {
    name: "host without the controls",
    status: crewStatus({ engine: { i_am_authority: false, session: { authority: 1 } } }),
    shown: ["Take controls", "Make copilot"],
    leave: "End session",
    texts: [],
  },
  {
    name: "copilot, link to the host only",
    status: crewStatus({ me: 1, engine: { i_am_authority: false } }),
    shown: ["Request controls"],
    leave: "Leave",
    texts: ["Connecting…", "—", "Synced"],
  },
  {
    name: "copilot while another member's request is pending",
    status: crewStatus({ me: 1, engine: { i_am_authority: false, session: { pending_request: 2 } } }),
    shown: [],
    leave: "Leave",
    texts: [],
  },
  {
    name: "observer",
    status: crewStatus({ me: 2, engine: { i_am_authority: false, session: { pending_request: 1 } } }),
    shown: [],
    leave: "Leave",
    texts: [],
  },
  {
    name: "copilot with an offer to them",
    status: crewStatus({ me: 1, engine: { i_am_authority: false, session: { pending_offer: 1 } } }),
    shown: ["Take controls"], // the dialog's own button
    leave: "Leave",
    texts: [],
    dialogs: 1,
  },
  {
    name: "copilot out of sync",
    status: crewStatus({
      me: 1,
      engine: {
        i_am_authority: false,
        snapped: true,
        attention: [
          { idx: 1, name: "L:A32NX_AUTOPILOT_1_ACTIVE", health: "Desynced" },
          { idx: 2, name: "L:A32NX_EFIS_L_ND_MODE", health: "Unavailable" },
          { idx: 3, name: "A:LIGHT BEACON", health: { Converging: { tries: 3 } } },
        ],
        unavailable: ["L:A32NX_EFIS_L_ND_MODE", "L:XMLVAR_Baro1_Mode"],
        wx: { Mismatch: ["Wind", "Precip"] },
        zulu_drift_secs: -3,
      },
      runtime: { links: [{ peer: 0, kind: "unknown", rttMs: 55, open: true }], error: "No offer is pending." },
    }),
    shown: ["Request controls", "Resync"],
    leave: "Leave",
    texts: [
      "Checking…",
      "55 ms",
      "1 out of sync",
      "Snapped",
      "Out of sync",
      "Catching up",
      "Weather differs: wind, precipitation",
      "Sim clock is 3 s behind the host.",
      "Last request failed: No offer is pending.",
    ],
    rows: 4,
  },
  {
    // The stub simulator of this build shares nothing: its warning stands in the banner and
    // the Sync card claims no sync, on a follower (which the host's empty snapshot leaves
    // "synced" with nothing to attend to) and on the host (whose every variable is
    // unavailable) alike.
    name: "copilot on a simulator that shares nothing",
    status: crewStatus({
      me: 1,
      engine: { i_am_authority: false },
      runtime: { links: [{ peer: 0, kind: "direct", rttMs: 5, open: true }], simWarning: "The cockpit is not shared." },
    }),
    shown: ["Request controls"],
    leave: "Leave",
    texts: ["The cockpit is not shared.", "Not shared", "No cockpit variable follows the other stations on this system."],
    absent: ["Synced", "Every variable in the profile is following.", "Syncing with the host…"],
    rows: 0,
  },
  {
    name: "host on a simulator that shares nothing",
    status: crewStatus({
      engine: { unavailable: ["PLANE LATITUDE", "L:A32NX_EFIS_L_ND_MODE"] },
      runtime: { simWarning: "The cockpit is not shared." },
    }),
    shown: ["Offer controls", "Make observer", "Make copilot"],
    leave: "End session",
    texts: ["The cockpit is not shared.", "Not shared", "No cockpit variable follows the other stations on this system."],
    absent: ["Flying", "Every variable in the profile is following.", "Not on this aircraft"],
    rows: 0,
  },
  {
    name: "ended by the host",
    status: crewStatus({ me: 1, engine: { i_am_authority: false }, runtime: { ended: true, error: "The host ended the crew session." } }),
    shown: [],
    leave: "Close",
    texts: ["The host ended the crew session."],
    absent: ["Last request failed"],
  },
  {
    name: "reconnecting to the host",
    status: crewStatus({
      me: 1,
      engine: { i_am_authority: false },
      runtime: { ended: true, error: "Lost the host." },
      reconnecting: true,
    }),
    shown: [],
    leave: "Leave",
    texts: ["Reconnecting to the host…"],
  },
  {
    name: "reconnecting while the last status still shows an offer and a desynced variable",
    status: crewStatus({
      me: 1,
      engine: {
        i_am_authority: false,
        session: { pending_offer: 1 },
        attention: [{ idx: 1, name: "L:A32NX_AUTOPILOT_1_ACTIVE", health: "Desynced" }],
      },
      reconnecting: true,
    }),
    shown: [],
    leave: "Leave",
    texts: ["Reconnecting to the host…"],
    dialogs: 0,
  },
];

test("session screen over a table of statuses", async () => {
  const run = await openCrew({});
  const { page } = run;
  await page.getByRole("heading", { name: "Crew", exact: true }).waitFor();
  for (const c of sessionCases) {
    await run.emit("crew-session", c.status);
    await page.getByRole("button", { name: c.leave, exact: true }).waitFor();
    // Dialogs open and close in an effect after the render.
    await page.waitForFunction((n) => document.querySelectorAll("dialog[open]").length === n, c.dialogs ?? 0);
    for (const label of buttons) {
      const count = await page.getByRole("button", { name: label, exact: true }).count();
      assert.equal(count, c.shown.filter((s) => s === label).length, `${c.name}: ${label}`);
    }
    for (const text of c.texts) {
      assert.ok((await page.getByText(text, { exact: true }).count()) >= 1, `${c.name}: ${text}`);
    }
    for (const text of c.absent ?? []) {
      assert.equal(await page.getByText(text).count(), 0, `${c.name}: no ${text}`);
    }
    if (c.rows !== undefined) assert.equal(await page.locator(".sync-row").count(), c.rows, `${c.name}: rows`);
  }
  // Seats, presence and the holder in the crew table.
  await run.emit("crew-session", sessionCases[0].status);
  const ana = page.locator("tr[data-peer='0']");
  await ana.getByText("(you)").waitFor();
  assert.deepEqual(await ana.locator(".tag").allInnerTexts(), ["Host", "Online", "Controls"]);
  assert.deepEqual(await page.locator("tr[data-peer='2'] .tag").allInnerTexts(), ["Observer", "Online"]);
  await run.close();
});

test("session actions, a refused action, copy code and leaving", async () => {
  const start = new Date("2026-12-16T10:00:00Z");
  const status = crewStatus({ session: { pirepId: "P-1", members: [
    { peerId: 0, seat: "HOST", name: "Ana Moreau", online: true },
    { peerId: 1, seat: "COPILOT", name: hostile, online: true },
  ] } });
  const run = await openCrew({
    clock: start,
    boot: { flight, crewSession: status },
    fixtures: {
      crew_action: { queue: [{ value: null }, { value: null }, { error: "The crew action queue is full." }] },
      crew_leave: { queue: [{ error: "Could not reach Tarnel Airlines. Check your connection and try again." }, { value: null }] },
    },
  });
  const { page } = run;
  await page.evaluate(stubClipboard);
  await page.getByText("Crew credit on TNL101").waitFor();
  await page.getByRole("button", { name: "Offer controls" }).click();
  await page.getByRole("button", { name: "Make observer" }).click();
  await page.getByRole("button", { name: "Offer controls" }).click();
  await page.getByRole("alert").getByText("The crew action queue is full.").waitFor();
  assert.deepEqual((await run.calls("crew_action")).map((c) => c.args.action), [
    { kind: "offerControl", to: 1 },
    { kind: "setSeat", who: 1, seat: "OBSERVER" },
    { kind: "offerControl", to: 1 },
  ]);

  // Time stands still from here: a loaded machine must not run the label's timer out early.
  await pauseClock(page);
  await page.getByRole("button", { name: "Copy code" }).click();
  await page.getByRole("button", { name: "Copied" }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__copied), ["QX7P2M"]);
  await page.clock.runFor(1_400);
  assert.equal(await page.getByRole("button", { name: "Copied" }).count(), 1);
  await page.clock.runFor(200);
  await page.getByRole("button", { name: "Copy code" }).waitFor();

  const end = page.getByRole("button", { name: "End session" });
  await end.click();
  await page.getByRole("alert").getByText("Could not reach Tarnel Airlines.", { exact: false }).waitFor();
  assert.equal(await end.isDisabled(), false);
  await end.click();
  await page.getByRole("heading", { name: "Crew", exact: true }).waitFor();
  await page.getByRole("button", { name: "Start session" }).waitFor();
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await run.close();
});

test("control dialogs: accepting or handing over sends no decline when the status closes them", async () => {
  const run = await openCrew({});
  const { page } = run;
  await page.getByRole("heading", { name: "Crew", exact: true }).waitFor();
  const decline = async () => (await run.calls("crew_action")).filter((c) => c.args.action.kind === "declineControl").length;

  // The copilot is offered the controls and takes them.
  const offered = crewStatus({ me: 1, engine: { i_am_authority: false, session: { pending_offer: 1 } } });
  const holding = crewStatus({ me: 1, engine: { i_am_authority: true, session: { authority: 1, pending_request: 2 } } });
  await run.emit("crew-session", offered);
  const offer = page.getByRole("dialog", { name: "Take the controls?" });
  await offer.getByText("Ana Moreau is handing you the aircraft. Your sim flies it from the moment you accept.").waitFor();
  await offer.getByRole("button", { name: "Take controls" }).click();
  assert.equal(await offer.isVisible(), true); // open until the status changes
  await run.emit("crew-session", holding);
  await offer.waitFor({ state: "hidden" });

  // The host hands over to the member who asked.
  const asked = crewStatus({ engine: { session: { pending_request: 1 } } });
  const handed = crewStatus({ engine: { session: { pending_offer: 1 } } });
  await run.emit("crew-session", asked);
  const request = page.getByRole("dialog", { name: "Ben Okafor asks for the controls" });
  await request.getByText("They take over as soon as they accept your offer.").waitFor();
  await request.getByRole("button", { name: "Hand over" }).click();
  await run.emit("crew-session", handed);
  await request.waitFor({ state: "hidden" });
  await page.waitForTimeout(50);
  assert.equal(await decline(), 0);
  assert.deepEqual((await run.calls("crew_action")).map((c) => c.args.action), [
    { kind: "acceptControl" },
    { kind: "offerControl", to: 1 },
  ]);

  // The pilot's own refusals: the button and Escape, on either dialog.
  await run.emit("crew-session", offered);
  await offer.getByRole("button", { name: "Not now" }).click();
  await offer.waitFor({ state: "hidden" });
  await run.emit("crew-session", crewStatus({ me: 1, engine: { i_am_authority: false } }));
  await run.emit("crew-session", offered);
  await offer.waitFor();
  await page.keyboard.press("Escape");
  await offer.waitFor({ state: "hidden" });
  await run.emit("crew-session", crewStatus());
  await run.emit("crew-session", asked);
  await request.getByRole("button", { name: "Keep them" }).click();
  await request.waitFor({ state: "hidden" });
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "crew_action").length === 5);
  assert.equal(await decline(), 3);
  await run.close();
});

test("control dialogs: a status that still asks after the pilot's refusal shows the dialog again", async () => {
  // Every action fails, so each refusal also redraws the screen with its error.
  const run = await openCrew({ fixtures: { crew_action: { error: "The crew session is busy." } } });
  const { page } = run;
  await page.getByRole("heading", { name: "Crew", exact: true }).waitFor();
  const asked = () => crewStatus({ engine: { session: { pending_request: 1 } } });
  const request = page.getByRole("dialog", { name: "Ben Okafor asks for the controls" });

  // The member asks again right after "Keep them": no status in between shows no request.
  await run.emit("crew-session", asked());
  await request.getByRole("button", { name: "Keep them" }).click();
  await request.waitFor({ state: "hidden" });
  // Redrawn for the screen's own reason (the failed decline), it stays closed.
  await page.getByRole("alert").getByText("The crew session is busy.").waitFor();
  assert.equal(await request.isVisible(), false);
  await run.emit("crew-session", asked());
  await request.waitFor();

  // The same after Escape, on the offer dialog.
  const offered = () => crewStatus({ me: 1, engine: { i_am_authority: false, session: { pending_offer: 1 } } });
  const offer = page.getByRole("dialog", { name: "Take the controls?" });
  await run.emit("crew-session", offered());
  await offer.waitFor();
  await page.keyboard.press("Escape");
  await offer.waitFor({ state: "hidden" });
  await run.emit("crew-session", offered());
  await offer.waitFor();
  await offer.getByRole("button", { name: "Take controls" }).click();
  await run.emit("crew-session", crewStatus({ me: 1, engine: { i_am_authority: true, session: { authority: 1 } } }));
  await offer.waitFor({ state: "hidden" });
  assert.deepEqual(
    (await run.calls("crew_action")).map((c) => c.args.action.kind),
    ["declineControl", "declineControl", "acceptControl"],
  );
  await run.close();
});

test("lobby look-ups: an answer for an older aircraft is dropped, a failure clears the value", async () => {
  const run = await openCrew({
    boot: { sim: connectedSim("Aircraft A") },
    fixtures: { crew_profile_info: { hold: true } },
  });
  const { page } = run;
  await page.getByRole("heading", { name: "Crew", exact: true }).waitFor();
  await run.emit("sim", connectedSim("Aircraft B"));
  await page.waitForFunction(() => window.__fake.held.filter((h) => h.cmd === "crew_profile_info").length === 2);
  await run.settle("crew_profile_info", { value: { name: "a", label: "Old", varCount: 1, generic: false } });
  await run.settle("crew_profile_info", { value: { name: "generic", label: "Generic", varCount: 40, generic: true } });
  await page.getByText("No cockpit profile for this aircraft", { exact: false }).waitFor();
  assert.equal(await page.getByText("Old profile").count(), 0);
  await run.emit("sim", connectedSim("Aircraft C"));
  await page.waitForFunction(() => window.__fake.held.some((h) => h.cmd === "crew_profile_info"));
  await run.settle("crew_profile_info", { error: "Could not read the profiles." });
  await page.getByText("No cockpit profile for this aircraft", { exact: false }).waitFor({ state: "detached" });
  assert.equal(await page.getByRole("alert").count(), 0);
  await run.close();
});

// The bootstrap's crewSimWarning is the warning a session's status carries as simWarning.
test("lobby head: where the simulator interface warns, it says so instead of promising the host's aircraft", async () => {
  const warning =
    "The cockpit is not shared on this system: seats and passing the controls work, but no switch, instrument or position follows the other stations.";
  const cases = [
    { crewSimWarning: warning, says: `Fly one cockpit together. ${warning}` },
    { crewSimWarning: null, says: "Fly one cockpit together. The host's aircraft is the one everyone sees." },
  ];
  for (const c of cases) {
    const run = await openCrew({ boot: { crewSimWarning: c.crewSimWarning } });
    const { page } = run;
    await page.getByRole("heading", { name: "Crew", exact: true }).waitFor();
    const head = page.locator(".page-head p");
    assert.equal((await head.textContent()).trim(), c.says, String(c.crewSimWarning));
    await run.close();
  }
});
