// The home screen: pilot, bids and plan; its three timers on Playwright's
// clock; invitations; charter and deadhead.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { crewStatus } from "./crew_fixtures.mjs";
import { bids, bootstrap, flight, homeFixtures, launch, openPage, pilot, pauseClock } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser?.close());

const start = new Date("2026-12-16T10:00:00Z");
const ofp = {
  callsign: "TNL101",
  flightNumber: "TN101",
  depIcao: "EDDF",
  arrIcao: "LOWW",
  altIcao: "LOWL",
  aircraftIcao: "A20N",
  registration: "D-AINA",
  cruiseLevel: 35000,
  blockFuelKg: 5400,
  schedOut: "2026-12-16T09:05:00Z",
  route: "SULUS UZ650 ERNAS",
};

test("pilot, bids and the latest plan", async () => {
  const run = await openPage(browser, {
    fixtures: homeFixtures({
      bootstrap: { value: bootstrap({ settings: { ...bootstrap().settings, units: "lb" } }) },
      get_latest_ofp: { value: ofp },
      get_bids: { value: [...bids, { ...bids[0], bidId: 12, flightNumber: "TN7", stdUtc: "2026-12-17T07:10:00Z", blockMinutes: 125, eligibleTypes: [], aircraft: { registration: "D-AIZZ", icaoType: "A320" } }] },
    }),
  });
  const { page } = run;
  await page.getByRole("heading", { name: "Ana Moreau" }).waitFor();
  await page.getByText("TNL1042").waitFor();
  await page.getByText("At EDDF").waitFor();
  await page.getByText("2 bids").waitFor();
  const rows = await page.locator("tbody tr").evaluateAll((trs) =>
    trs.map((tr) => [...tr.querySelectorAll("td")].slice(0, 5).map((td) => td.textContent.replace(/\s+/g, " ").trim())),
  );
  assert.deepEqual(rows, [
    ["TN101TNL101", "EDDF to LOWW", "09:05Z", "1:15", "A320, A20N"],
    ["TN7TNL101", "EDDF to LOWW", "07:10Z", "2:05", "D-AIZZ"],
  ]);
  await page.getByRole("button", { name: "Fly TN101 from EDDF to LOWW" }).waitFor();
  const plan = await page.locator(".dl").evaluate((dl) =>
    [...dl.querySelectorAll("dd")].map((d) => d.textContent.trim()),
  );
  assert.deepEqual(plan, ["A20N D-AINA", "FL350", "11,905 lb", "Dec 16 09:05Z", "SULUS UZ650 ERNAS"]);
  // Flying takes the page to the flight setup.
  await page.getByRole("button", { name: "Fly this plan" }).click();
  assert.equal(await page.locator('.nav-item[aria-current="page"]').textContent(), "Home");
  assert.equal(await page.getByRole("heading", { name: "Ana Moreau" }).count(), 0);
  await run.close();
});

test("empty and failed loads, and the pilot's own failure sentences", async () => {
  const run = await openPage(browser, {
    fixtures: homeFixtures({
      bootstrap: { value: bootstrap() },
      get_pilot: { queue: [{ value: { ...pilot, simbriefLinked: false, locationIcao: null } }, { error: "Not found." }] },
      get_bids: { value: [] },
      get_latest_ofp: { value: null },
    }),
  });
  const { page } = run;
  await page.getByText("No bids yet. Bid on a flight on the crew site, then refresh.").waitFor();
  await page.getByText("Link your SimBrief account on the crew site to load plans here.").waitFor();
  await page.getByText("Based at LFPG").waitFor();
  await page.getByRole("button", { name: "Refresh" }).click();
  await page.getByText("Couldn't refresh from Tarnel Airlines: Not found.").waitFor();
  await page.getByRole("heading", { name: "Ana Moreau" }).waitFor();
  await run.close();
});

test("refresh every two minutes and on focus at most once per 30 seconds", async () => {
  const run = await openPage(browser, {
    clock: start,
    fixtures: homeFixtures({ bootstrap: { value: bootstrap() } }),
  });
  const { page } = run;
  await page.getByRole("heading", { name: "Ana Moreau" }).waitFor();
  await pauseClock(page);
  const pilots = () => run.count("get_pilot");
  assert.equal(await pilots(), 1);
  const focus = () => page.evaluate(() => window.dispatchEvent(new Event("focus")));

  await focus(); // the first focus always counts
  assert.equal(await pilots(), 2);
  await page.clock.runFor(10_000);
  await focus(); // 10 s later: within the gap
  assert.equal(await pilots(), 2);
  await page.clock.runFor(20_000);
  await focus(); // 30 s after the last focus refresh
  assert.equal(await pilots(), 3);

  // The two-minute timer runs whatever the focus does, and keeps the gap.
  await page.clock.runFor(120_000 - 30_000);
  assert.equal(await pilots(), 4);
  assert.equal(await run.count("get_bids"), 4);
  assert.equal(await run.count("get_latest_ofp"), 4);
  await focus();
  assert.equal(await pilots(), 5);
  await run.close();
});

test("invitations: polled every 30 s without a crew session, none with one", async () => {
  const invite = { id: "1", code: "K7QX2M", hostName: "Lea Brandt", aircraftTitle: "Zibo 737-800", createdAt: "" };
  const status = crewStatus({ me: 1, session: { code: "K7QX2M" } });
  const run = await openPage(browser, {
    clock: start,
    fixtures: homeFixtures({
      bootstrap: { value: bootstrap() },
      crew_invites: { value: { session: null, invites: [invite] } },
      crew_join: { queue: [{ error: "The crew session is full." }, { hold: true }] },
    }),
  });
  const { page } = run;
  await page.getByText("invited you to crew the Zibo 737-800.").waitFor();
  await pauseClock(page);
  const polls = await run.count("crew_invites");
  await page.clock.runFor(30_000);
  assert.equal(await run.count("crew_invites"), polls + 1);

  const join = page.getByRole("button", { name: "Join" });
  await join.click();
  await page.locator(".error-text", { hasText: "The crew session is full." }).waitFor();
  await join.click();
  await page.getByRole("button", { name: "Joining…" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Joining…" }).isDisabled(), true);
  await run.settle("crew_join", { value: status });
  assert.equal(await page.locator('.nav-item[aria-current="page"]').textContent(), "Crew");
  assert.deepEqual(
    (await run.calls("crew_join")).map((c) => c.args),
    [{ code: "K7QX2M" }, { code: "K7QX2M" }],
  );

  // Back home with the session active: no invitations, no polling.
  await page.locator(".nav-item", { hasText: "Home" }).click();
  await page.clock.runFor(1_000); // the paused clock holds the screen's effects
  await page.getByRole("heading", { name: "Ana Moreau" }).waitFor();
  const before = await run.count("crew_invites");
  await page.clock.runFor(90_000);
  assert.equal(await run.count("crew_invites"), before);
  assert.equal(await page.getByText(/invited you/).count(), 0);
  // The session ends: polling starts again.
  await run.emit("crew-session", { ...status, runtime: { ...status.runtime, ended: true } });
  await page.clock.runFor(1_000);
  await page.getByText("invited you to crew the Zibo 737-800.").waitFor();
  await run.close();
});

test("the flight in progress, the crew line and the Fly rules", async () => {
  const run = await openPage(browser, {
    fixtures: homeFixtures({
      bootstrap: {
        value: bootstrap({ crew: { role: "COPILOT", callsign: "TNL9", flightNumber: "TN9", seenMinutes: 12, pirepId: null } }),
      },
      get_pilot: { value: { ...pilot, charterEnabled: false } },
      get_latest_ofp: { value: { ...ofp, arrIcao: "EGLL" } },
    }),
  });
  const { page } = run;
  await page.getByText("Shared cockpit: copilot seat on TNL9 (TN9), 12 min aboard. The host files the report and you get credit.").waitFor();
  await page.getByText("Bid on this flight on the crew site to fly this plan. Charters are switched off.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Fly this plan" }).isDisabled(), true);
  assert.equal(await page.getByRole("button", { name: "Charter flight" }).count(), 0);

  await run.emit("flight", { ...flight, phaseLabel: "Taxi out" });
  await page.getByText("TNL101 is in progress. Taxi out.").waitFor();
  assert.equal(await page.getByText(/Shared cockpit/).count(), 0);
  assert.equal(await page.getByRole("button", { name: "Fly TN101 from EDDF to LOWW" }).isDisabled(), true);
  assert.equal(await page.getByRole("button", { name: "Deadhead" }).count(), 0);
  await page.getByRole("button", { name: "Open flight" }).click();
  assert.equal(await page.locator('.nav-item[aria-current="page"]').textContent(), "Flight");
  await run.close();
});

test("deadhead: four characters checked here, capitals sent, the answer shown", async () => {
  const run = await openPage(browser, {
    fixtures: homeFixtures({
      bootstrap: { value: bootstrap() },
      get_fleet: {
        value: [
          { registration: "D-AIAA", icaoType: "A320", subfleet: "A320 old" },
          { registration: "D-AIAB", icaoType: "A320", subfleet: "A320 classic" },
          { registration: "D-AINA", icaoType: "A20N", subfleet: "A320neo" },
        ],
      },
      deadhead: {
        queue: [
          { error: "No aircraft of that type." },
          { value: { locationIcao: "LOWW", aircraft: { registration: "D-AIAB", icaoType: "A320" } } },
        ],
      },
    }),
  });
  const { page } = run;
  await page.getByRole("button", { name: "Deadhead" }).click();
  const dialog = page.locator("#deadhead-dialog");
  await dialog.getByText(/Ride along to another airport/).waitFor();
  const options = await dialog.locator("datalist option").evaluateAll((os) => os.map((o) => [o.value, o.label]));
  assert.deepEqual(options, [
    ["A320", "A320 classic"],
    ["A20N", "A320neo"],
  ]);
  await dialog.locator("#dh-to").fill("low");
  await dialog.getByRole("button", { name: "Deadhead" }).click();
  await dialog.getByText("Enter a four-letter ICAO code.").waitFor();
  assert.equal(await run.count("deadhead"), 0);

  await dialog.locator("#dh-to").fill("loww");
  await dialog.locator("#dh-type").fill("a320");
  await dialog.getByRole("button", { name: "Deadhead" }).click();
  await dialog.getByText("No aircraft of that type.").waitFor();
  await dialog.getByRole("button", { name: "Deadhead" }).click();
  await page.getByText("You're at LOWW with D-AIAB (A320) waiting.").waitFor();
  await dialog.waitFor({ state: "hidden" });
  assert.deepEqual(
    (await run.calls("deadhead")).map((c) => c.args),
    [
      { toIcao: "LOWW", icaoType: "A320" },
      { toIcao: "LOWW", icaoType: "A320" },
    ],
  );
  // The pilot is loaded again for the new location.
  assert.equal(await run.count("get_pilot"), 2);
  await run.close();
});
