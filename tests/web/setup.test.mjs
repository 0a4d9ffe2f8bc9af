// The flight setup screen, reached from the home screen with a bid, a
// SimBrief plan or a plain charter; the start request it builds, its hints
// and the departure check that follows the simulator.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { bids, bootstrap, homeFixtures, launch, openPage, pilot } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser?.close());

const connected = {
  active: "XPLANE",
  statuses: [{ sim: "XPLANE", state: "connected", message: "Connected through the web API." }],
  info: { aircraftIcao: "A20N", tail: "D-AINA", title: "Airbus A320neo" },
  lat: 50.03,
  lon: 8.57,
  onGround: true,
  nearestIcao: "EDDF",
  nearestNm: 0.3,
};
const fleet = [
  { id: 31, registration: "D-AIZZ", icaoType: "A320", subfleet: "A320ceo", locationIcao: "LOWW" },
  { id: 32, registration: "D-AINB", icaoType: "A20N", subfleet: "A320neo", locationIcao: "EDDF" },
  { id: 33, registration: "D-AINA", icaoType: "A20N", subfleet: "A320neo", locationIcao: "EDDF" },
  { id: 34, registration: "D-ABCD", icaoType: "B738", subfleet: "737-800", locationIcao: null },
];
const ok = { connected: true, ok: true, distanceNm: 0.3, message: "Ready at EDDF." };
const started = {
  ctx: { callsign: "TNL101", flightNumber: "TN101", pirepId: "P-1", depIcao: "EDDF", arrIcao: "LOWW" },
  phaseLabel: "Preflight",
  canFile: false,
  events: [],
  inbox: [],
};
const ofp = {
  id: 9001,
  callsign: "TNL777",
  flightNumber: "TNL777",
  depIcao: "EDDM",
  arrIcao: "EGLL",
  altIcao: "EGKK",
  aircraftIcao: "A20N",
  registration: "D-AINA",
  cruiseLevel: 37000,
  blockFuelKg: 5400,
  generatedAt: "2026-12-15T11:32:00Z",
  schedOut: "2026-12-16T09:05:00Z",
  schedIn: "2026-12-16T10:50:00Z",
  route: "KIRDI UL607 RIDSU",
};

function fixtures(extra = {}) {
  return homeFixtures({
    bootstrap: { value: bootstrap({ sim: connected }) },
    get_fleet: { value: fleet },
    check_departure: { value: ok },
    start_flight: { value: started },
    ...extra,
  });
}

const text = (locator) => locator.evaluate((e) => e.innerText.replace(/\s+/g, " ").trim());

// Each way into the setup: the plan, the clock, what the pilot does on the
// screen, and the start request that must come out.
const cases = [
  {
    name: "bid started just before midnight departs tomorrow",
    clock: "2026-12-16T23:55:00Z",
    fixtures: { get_bids: { value: [{ ...bids[0], stdUtc: "00:10", route: "ANEKI Y163 NATOR" }] } },
    enter: (page) => page.getByRole("button", { name: "Fly TN101 from EDDF to LOWW" }).click(),
    strip: "Scheduled TNL101 TN101 A20N D-AINB Route EDDF to LOWW FL330 ALTN LOWL",
    request: {
      aircraft: fleet[1],
      network: "OFFLINE",
      depIcao: "EDDF",
      altIcao: "LOWL",
      schedOut: "2026-12-17T00:10:00.000Z",
      schedIn: null,
      plannedFuelKg: null,
      cruiseLevel: 330,
      route: "ANEKI Y163 NATOR",
      bidId: 11,
    },
  },
  {
    name: "bid just after midnight departed yesterday evening",
    clock: "2026-12-17T00:05:00Z",
    fixtures: { get_bids: { value: [{ ...bids[0], stdUtc: "23:50" }] } },
    enter: async (page) => {
      await page.getByRole("button", { name: "Fly TN101 from EDDF to LOWW" }).click();
      await page.locator("#network").selectOption("VATSIM");
      await page.locator("#gate").fill("b12 ");
    },
    request: {
      aircraft: fleet[1],
      network: "VATSIM",
      gate: "B12",
      depIcao: "EDDF",
      altIcao: "LOWL",
      schedOut: "2026-12-16T23:50:00.000Z",
      schedIn: null,
      plannedFuelKg: null,
      cruiseLevel: 330,
      route: null,
      bidId: 11,
    },
  },
  {
    name: "bid with a morning departure late in the day stays on today",
    clock: "2026-12-16T18:00:00Z",
    fixtures: { get_bids: { value: [{ ...bids[0], stdUtc: "07:05", aircraft: { id: 31, registration: "D-AIZZ", icaoType: "A320" } }] } },
    enter: (page) => page.getByRole("button", { name: "Fly TN101 from EDDF to LOWW" }).click(),
    request: {
      aircraft: fleet[0],
      network: "OFFLINE",
      depIcao: "EDDF",
      altIcao: "LOWL",
      schedOut: "2026-12-16T07:05:00.000Z",
      schedIn: null,
      plannedFuelKg: null,
      cruiseLevel: 330,
      route: null,
      bidId: 11,
    },
  },
  {
    name: "SimBrief plan without a bid starts a charter without its prefix",
    clock: "2026-12-16T08:00:00Z",
    fixtures: {
      get_latest_ofp: { value: { ...ofp, flightNumber: "TNL123", tripFuelKg: 4100, taxiFuelKg: 250 } },
      get_pilot: { value: { ...pilot, privateFlights: true } },
    },
    enter: async (page) => {
      await page.getByRole("button", { name: "Fly this plan" }).click();
      await page.getByLabel("Private flight").check();
    },
    strip: "Charter TNL777 TNL123 A20N D-AINA Route EDDM to EGLL FL370 ALTN EGKK",
    note: "Using SimBrief plan TNL777, generated 15 Dec 2026 11:32Z.",
    request: {
      aircraft: fleet[2],
      network: "OFFLINE",
      depIcao: "EDDM",
      altIcao: "EGKK",
      schedOut: "2026-12-16T09:05:00Z",
      schedIn: "2026-12-16T10:50:00Z",
      plannedFuelKg: 4350,
      cruiseLevel: 370,
      route: "KIRDI UL607 RIDSU",
      ofpId: 9001,
      private: true,
      charter: { depIcao: "EDDM", arrIcao: "EGLL", flightNumber: "123" },
    },
  },
  {
    name: "SimBrief plan without trip fuel has no planned fuel",
    clock: "2026-12-16T08:00:00Z",
    fixtures: { get_latest_ofp: { value: { ...ofp, flightNumber: "AB123", taxiFuelKg: 250 } } },
    enter: (page) => page.getByRole("button", { name: "Fly this plan" }).click(),
    request: {
      aircraft: fleet[2],
      network: "OFFLINE",
      depIcao: "EDDM",
      altIcao: "EGKK",
      schedOut: "2026-12-16T09:05:00Z",
      schedIn: "2026-12-16T10:50:00Z",
      plannedFuelKg: null,
      cruiseLevel: 370,
      route: "KIRDI UL607 RIDSU",
      ofpId: 9001,
      charter: { depIcao: "EDDM", arrIcao: "EGLL", flightNumber: "AB123" },
    },
  },
  {
    name: "plain charter typed in lower case",
    clock: "2026-12-16T08:00:00Z",
    fixtures: { get_pilot: { value: { ...pilot, privateFlights: true } } },
    enter: async (page) => {
      await page.getByRole("button", { name: "Charter flight" }).click();
      await page.locator("#arr").pressSequentially("loww");
      await page.locator("#fno").pressSequentially("tn9");
      await page.locator("#type").selectOption("A320");
      await page.locator("#aircraft").selectOption("31");
    },
    strip: "Charter Charter Flight number assigned at start A320 D-AIZZ Route EDDF to LOWW No alternate",
    request: {
      aircraft: fleet[0],
      network: "OFFLINE",
      depIcao: "EDDF",
      altIcao: null,
      schedOut: null,
      schedIn: null,
      plannedFuelKg: null,
      cruiseLevel: null,
      route: null,
      charter: { depIcao: "EDDF", arrIcao: "LOWW", flightNumber: "TN9" },
    },
  },
];

for (const c of cases) {
  test(`start request: ${c.name}`, async () => {
    const run = await openPage(browser, { fixtures: fixtures(c.fixtures), clock: new Date(c.clock) });
    const { page } = run;
    await page.getByRole("heading", { name: "Ana Moreau" }).waitFor();
    await c.enter(page);
    await page.getByRole("heading", { name: "Flight setup" }).waitFor();
    if (c.strip) assert.equal((await text(page.locator(".strip"))).split(" Block times")[0], c.strip);
    if (c.note) await page.getByText(c.note).waitFor();
    const startButton = page.getByRole("button", { name: "Start flight" });
    await page.waitForFunction(() => !document.querySelector(".setup-actions .btn").disabled);
    await startButton.click();
    // The started flight takes the page to the live screen.
    await page.getByText("Waiting for the first report").waitFor();
    const [call] = await run.calls("start_flight");
    assert.deepEqual(call.args.req, c.request);
    await run.close();
  });
}

test("the form: type choice, fleet order, hints, airports and the simulator's suggestion", async () => {
  const run = await openPage(browser, {
    fixtures: fixtures({
      bootstrap: { value: bootstrap() },
      get_pilot: { value: { ...pilot, locationIcao: null, homeIcao: null } },
      check_departure: { value: { connected: true, ok: false, distanceNm: 212, message: "Your aircraft is 212 nm from EDDM." } },
    }),
  });
  const { page } = run;
  await page.getByRole("button", { name: "Charter flight" }).click();
  await page.getByRole("heading", { name: "Flight setup" }).waitFor();
  await page.getByText("Charter flight", { exact: true }).waitFor();
  // No airports: nothing is checked; without a simulator that is the hint.
  assert.equal(await page.locator("#dep").inputValue(), "");
  const hint = page.locator(".setup-hint");
  assert.equal(await hint.textContent(), "Connect your simulator to start.");
  const options = (sel) => page.locator(`${sel} option`).allTextContents();
  await page.waitForFunction(() => document.querySelectorAll("#aircraft option").length > 1);
  assert.deepEqual(await options("#type"), ["Any type", "A20N", "A320", "B738"]);
  assert.deepEqual(await options("#aircraft"), [
    "Choose an aircraft",
    "D-ABCD B738, 737-800",
    "D-AINA A20N, A320neo, at EDDF",
    "D-AINB A20N, A320neo, at EDDF",
    "D-AIZZ A320, A320ceo, at LOWW",
  ]);
  assert.equal(await page.locator(".hint", { hasText: "Aircraft you are rated for" }).textContent(), "Aircraft you are rated for.");

  // A simulator connects: the hint moves on; three letters call nothing.
  await run.emit("sim", { ...connected, lat: 48.35, lon: 11.78, nearestIcao: "EDDM", nearestNm: 0.8 });
  assert.equal(await hint.textContent(), "Choose an aircraft.");
  await page.locator("#dep").pressSequentially("edd");
  assert.equal(await page.locator("#dep").inputValue(), "EDD");
  assert.equal(await page.locator("#dep").getAttribute("aria-invalid"), "true");
  assert.equal(await run.count("check_departure"), 0);

  await page.locator("#dep").pressSequentially("f");
  await page.locator(".setup-check").waitFor();
  assert.equal(await page.locator(".setup-check").textContent(), "Your aircraft is 212 nm from EDDM.");
  assert.equal(await hint.textContent(), "Your aircraft is 212 nm from EDDM.");
  // The aircraft at the new departure come first now.
  assert.deepEqual((await options("#aircraft")).slice(1, 3), ["D-AINA A20N, A320neo, at EDDF", "D-AINB A20N, A320neo, at EDDF"]);
  await page.getByText("Your simulator is at EDDM.").waitFor();
  await run.load({ check_departure: { value: { ...ok, message: "Ready at EDDM." } } });
  await page.getByRole("button", { name: "Depart from EDDM" }).click();
  await page.getByText("Ready at EDDM.").waitFor();
  assert.equal(await page.locator("#dep").inputValue(), "EDDM");
  await page.locator("#aircraft").selectOption("33");
  assert.equal(await hint.textContent(), "Enter departure and arrival airports.");
  await page.locator("#arr").fill("EDDM");
  await page.getByText("Departure and arrival must be different airports.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Start flight" }).isDisabled(), true);

  // Choosing a type narrows the fleet and the type list until "Any type".
  await run.load({ get_fleet: { queue: [{ value: fleet.filter((a) => a.icaoType === "A20N") }, { value: fleet }] } });
  await page.locator("#type").selectOption("A20N");
  await page.waitForFunction(() => document.querySelectorAll("#aircraft option").length === 3);
  // The type list follows the fleet answer in a render of its own.
  await page.waitForFunction(() => document.querySelectorAll("#type option").length === 2);
  assert.deepEqual(await options("#type"), ["Any type", "A20N"]);
  const fleetCalls = await run.calls("get_fleet");
  assert.deepEqual(fleetCalls.map((c) => c.args.icaoType), [null, "A20N"]);
  await page.locator("#type").selectOption("");
  await page.waitForFunction(() => document.querySelectorAll("#type option").length === 4);
  await run.close();
});

test("one eligible type, the departure check following the simulator, stale answers and a failed start", async () => {
  const run = await openPage(browser, {
    fixtures: fixtures({
      get_bids: { value: [{ ...bids[0], eligibleTypes: ["A20N"], aircraft: { id: 32, registration: "D-AINB", icaoType: "A20N" } }] },
      check_departure: { hold: true },
      start_flight: { error: "Finish or cancel your flight first." },
    }),
  });
  const { page } = run;
  await page.getByRole("button", { name: "Fly TN101 from EDDF to LOWW" }).click();
  await page.getByRole("heading", { name: "Flight setup" }).waitFor();
  assert.equal(await page.locator("#type").count(), 0);
  await page.waitForFunction(() => document.querySelector("#aircraft").value === "32");
  assert.deepEqual((await run.calls("get_fleet")).map((c) => c.args.icaoType), ["A20N"]);
  assert.equal(await page.locator(".hint", { hasText: "rated" }).textContent(), "Aircraft you are rated for, filtered to A20N.");

  // The simulator moves: a second check; the first answer is stale.
  await page.waitForFunction(() => window.__fake.held.length === 1);
  await run.emit("sim", { ...connected, lat: 50.04 });
  await page.waitForFunction(() => window.__fake.held.length === 2);
  await run.settle("check_departure", { value: { ...ok, ok: false, message: "Stale answer." } });
  await run.settle("check_departure", { value: ok });
  await page.getByText("Ready at EDDF.").waitFor();
  assert.equal(await page.getByText("Stale answer.").count(), 0);
  assert.deepEqual((await run.calls("check_departure")).map((c) => c.args.depIcao), ["EDDF", "EDDF"]);

  // A failed start: the sentence, every choice kept, the button back.
  await page.locator("#gate").press("Enter");
  await page.getByRole("alert").filter({ hasText: "Finish or cancel your flight first." }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Start flight" }).isEnabled(), true);
  assert.equal(await page.locator("#aircraft").inputValue(), "32");
  await page.getByRole("button", { name: "Back" }).click();
  await page.getByRole("heading", { name: "Ana Moreau" }).waitFor();
  await run.close();
});
