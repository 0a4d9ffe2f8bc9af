// The live, summary and filed screens, driven by "flight" events from the
// stand-in bridge: a flight through its phases, cancelling, the report with
// and without a delay code, and filing through to the pay.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { bootstrap, homeFixtures, hostile, launch, openPage } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser?.close());

const mark = (at = null) => ({ at, fuelKg: null });
function view(extra = {}) {
  return {
    ctx: {
      callsign: "TNL101",
      flightNumber: "TN101",
      pirepId: "P-1",
      aircraft: { icaoType: "A20N", registration: "D-AINA" },
      depIcao: "EDDF",
      arrIcao: "LOWW",
      altIcao: "LOWL",
      cruiseLevel: 330,
      schedOut: "2026-12-16T09:05:00Z",
      schedIn: "2026-12-16T10:20:00Z",
      plannedFuelKg: 3200,
    },
    phaseLabel: "Preflight",
    out: mark(),
    off: mark(),
    on: mark(),
    in: mark(),
    live: null,
    distanceNm: 0,
    cruiseLevel: null,
    landingRateFpm: null,
    landingG: null,
    touchdownPitch: null,
    bounces: 0,
    actualArrIcao: null,
    diverted: false,
    zfwKg: null,
    towKg: null,
    ldwKg: null,
    blockMinutes: null,
    airMinutes: null,
    fuelUsedKg: null,
    delayMinutes: null,
    score: null,
    events: [],
    inbox: [],
    queued: 0,
    lastReportOkAt: null,
    lastError: null,
    canFile: false,
    filing: false,
    ...extra,
  };
}

const landed = (extra = {}) =>
  view({
    phaseLabel: "On block",
    out: mark("2026-12-16T09:21:00Z"),
    off: mark("2026-12-16T09:35:00Z"),
    on: mark("2026-12-16T10:31:00Z"),
    in: mark("2026-12-16T10:40:00Z"),
    live: { altitudeFt: 600, flightLevel: 6, gsKt: 0, vsFpm: 0, fuelKg: 2100, onGround: true, paused: false },
    distanceNm: 341.6,
    cruiseLevel: 340,
    landingRateFpm: -142,
    landingG: 1.137,
    touchdownPitch: 4.25,
    bounces: 1,
    zfwKg: 58200,
    towKg: 63600,
    ldwKg: 60400,
    blockMinutes: 79,
    airMinutes: 56,
    fuelUsedKg: 3300,
    delayMinutes: 16,
    score: 92,
    canFile: true,
    ...extra,
  });

const text = (locator) => locator.evaluate((e) => e.innerText.replace(/\s+/g, " ").trim());
const figures = (page) =>
  page.locator(".live-stats > div").evaluateAll((ds) => ds.map((d) => d.innerText.replace(/\s+/g, " ").trim()));

function fixtures(flight, extra = {}) {
  return homeFixtures({ bootstrap: { value: bootstrap({ flight }) }, ...extra });
}

test("live screen through the phases", async () => {
  const run = await openPage(browser, { fixtures: fixtures(view()) });
  const { page } = run;
  await page.getByText("Waiting for the first report").waitFor();
  assert.equal(await page.locator('.nav-item[aria-current="page"]').textContent(), "Flight");
  assert.equal(
    (await text(page.locator(".strip"))).replace(/ Block times.*/, ""),
    "In flight TNL101 TN101 A20N D-AINA Route EDDF to LOWW FL330 ALTN LOWL Preflight",
  );
  const slots = () =>
    page.locator(".strip-block").evaluateAll((bs) => bs.map((b) => `${b.dataset.slot} ${b.className.replace("strip-block", "").trim()} ${b.querySelector(".strip-block-time").textContent}`));
  assert.deepEqual(await slots(), ["OUT current 09:05Z", "OFF  --:--", "ON  --:--", "IN  10:20Z"]);
  assert.deepEqual(await figures(page), ["Altitude —", "Ground speed —", "Vertical speed —", "Fuel —", "Distance flown 0 nm"]);
  await page.getByText("Events appear here as the flight progresses.").waitFor();
  await page.getByText("0 entries").waitFor();
  await page.getByText("No messages yet. Dispatch uplinks such as loadsheets and weather show up here.").waitFor();

  // Pushed back and taxiing, one update queued.
  const out = { at: "2026-12-16T09:21:00Z", code: "OUT", message: "Off blocks at EDDF." };
  await run.emit(
    "flight",
    view({
      phaseLabel: "Taxi out",
      out: mark(out.at),
      live: { altitudeFt: 364, flightLevel: 4, gsKt: 14, vsFpm: 0, fuelKg: 5300, onGround: true, paused: false },
      events: [out],
      queued: 1,
    }),
  );
  await page.getByText("1 update waiting to send").waitFor();
  assert.deepEqual(await slots(), ["OUT done 09:21Z", "OFF current --:--", "ON  --:--", "IN  10:20Z"]);
  assert.deepEqual(await figures(page), ["Altitude Ground", "Ground speed 14 kt", "Vertical speed 0 fpm", "Fuel 5,300 kg", "Distance flown 0 nm"]);
  await page.getByText("1 entries").waitFor();

  // Climbing through FL180, paused, with a hard landing in the log (the
  // view keeps events newest first) and two uplinks.
  const events = [
    { at: "2026-12-16T09:50:00Z", code: "HARD_LANDING", message: "Landing at 720 fpm." },
    { at: "2026-12-16T09:35:00Z", code: "OFF", message: "Airborne from runway 25C." },
    out,
  ];
  const climbing = (altitudeFt, extra = {}) =>
    view({
      phaseLabel: "Climb",
      out: mark(out.at),
      off: mark("2026-12-16T09:35:00Z"),
      live: { altitudeFt, flightLevel: 180, gsKt: 310, vsFpm: 2200, fuelKg: 4800, onGround: false, paused: true },
      distanceNm: 42.4,
      events,
      inbox: [
        { id: 1, kind: "LOADSHEET", from: "OPS", body: "LOADSHEET FINAL\nZFW 58.2", at: "2026-12-16T09:10:00Z" },
        { id: 2, kind: "FREE_TEXT", from: "DISPATCH", body: "Expect 25C.", at: "2026-12-16T09:30:00Z" },
      ],
      queued: 4,
      lastError: "Tarnel Airlines is having trouble right now. Try again shortly.",
      ...extra,
    });
  await run.emit("flight", climbing(18000));
  await page.getByText("Simulator paused. Tracking resumes when you unpause.").waitFor();
  await page.getByText("Reporting paused: Tarnel Airlines is having trouble right now. Try again shortly.").waitFor();
  assert.deepEqual(await figures(page), ["Altitude FL180", "Ground speed 310 kt", "Vertical speed +2,200 fpm", "Fuel 4,800 kg", "Distance flown 42 nm"]);
  await run.emit("flight", climbing(17999, { lastError: null }));
  await page.getByText("4 updates waiting to send").waitFor();
  assert.equal((await figures(page))[0], "Altitude 17,999 ft");
  const log = await page.locator(".timeline li").evaluateAll((lis) =>
    lis.map((li) => [li.dataset.code, li.innerText.replace(/\s+/g, " "), getComputedStyle(li).fontWeight, getComputedStyle(li.querySelector(".timeline-message")).color]),
  );
  const bad = await page.evaluate(() => {
    const probe = document.createElement("span");
    probe.style.color = "var(--bad)";
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  });
  assert.deepEqual(log.map((r) => r.slice(0, 2)), [
    ["OUT", "09:21Z Off blocks at EDDF."],
    ["OFF", "09:35Z Airborne from runway 25C."],
    ["HARD_LANDING", "09:50Z Landing at 720 fpm."],
  ]);
  assert.ok(Number(log[0][2]) >= 600 && Number(log[2][2]) < 600, "block rows are bold");
  assert.equal(log[2][3], bad);
  assert.notEqual(log[1][3], bad);
  const inbox = await page.locator(".inbox > article").evaluateAll((as) => as.map((a) => a.innerText.replace(/\s+/g, " ").trim()));
  assert.deepEqual(inbox, ["Message DISPATCH 09:30Z Expect 25C.", "Loadsheet OPS 09:10Z LOADSHEET FINAL ZFW 58.2"]);
  await page.getByText("2 received").waitFor();

  // Diverted and on block: the strip shows where it landed; review opens
  // the summary.
  await run.emit("flight", landed({ diverted: true, actualArrIcao: "LOWL", events: [...events] }));
  await page.getByText("On block at LOWL. Review your report and file it.").waitFor();
  assert.match(await text(page.locator(".strip")), /EDDF to LOWL/);
  await page.getByRole("button", { name: "Review and file" }).click();
  await page.getByRole("heading", { name: "Flight report" }).waitFor();
  await page.getByText("Diverted to LOWL. Planned arrival was LOWW.").waitFor();
  await page.getByRole("button", { name: "Back to flight" }).click();
  await page.getByText("DIDAD inbox").waitFor();
  await run.close();
});

test("a long log, pounds, and cancelling the flight", async () => {
  const events = Array.from({ length: 150 }, (_, i) => ({
    at: new Date(Date.UTC(2026, 11, 16, 9, 0) + (149 - i) * 60_000).toISOString(),
    code: "NOTE",
    message: `Event ${150 - i}`,
  }));
  // Texts from the simulator, the server and dispatch are shown as text.
  events[75].message = hostile;
  const flight = view({
    phaseLabel: "Cruise",
    events,
    live: { altitudeFt: 34000, flightLevel: 340, gsKt: 450, vsFpm: -10, fuelKg: 1000, onGround: false, paused: false },
    lastReportOkAt: "2026-12-16T11:29:00Z",
  });
  const run = await openPage(browser, {
    fixtures: fixtures(flight, {
      bootstrap: { value: bootstrap({ flight, settings: { ...bootstrap().settings, units: "lb" } }) },
      cancel_flight: { queue: [{ error: "Could not reach Tarnel Airlines. Check your connection and try again." }, { value: null }] },
    }),
  });
  const { page } = run;
  await page.getByText("150 entries").waitFor();
  await page.getByText("Last report sent 11:29Z").waitFor();
  const rows = await page.locator(".timeline li .timeline-message").allTextContents();
  assert.equal(rows.length, 150);
  assert.equal(rows[0], "Event 1");
  assert.equal(rows[149], "Event 150");
  assert.equal(rows[74], hostile);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual((await figures(page)).slice(2, 4), ["Vertical speed -10 fpm", "Fuel 2,205 lb"]);

  await page.getByRole("button", { name: "Cancel flight" }).click();
  const dialog = page.getByRole("dialog", { name: "Cancel TNL101?" });
  await dialog.getByText("The flight is closed on the crew site and nothing is filed. This cannot be undone.").waitFor();
  await dialog.getByRole("button", { name: "Keep flying" }).click();
  await dialog.waitFor({ state: "hidden" });
  assert.equal(await run.count("cancel_flight"), 0);

  await page.getByRole("button", { name: "Cancel flight" }).click();
  await dialog.getByRole("button", { name: "Cancel flight" }).click();
  await dialog.getByText("Could not reach Tarnel Airlines. Check your connection and try again.").waitFor();
  await dialog.getByRole("button", { name: "Cancel flight" }).click();
  await dialog.waitFor({ state: "hidden" });
  await run.emit("flight", null);
  await page.getByRole("heading", { name: "Ana Moreau" }).waitFor();
  assert.equal(await run.count("cancel_flight"), 2);
  await run.close();
});

const finance = {
  last: {
    pirepId: "P-1",
    money: { payCents: 45049, revenueCents: 1250000, fuelCents: -310000, landingFeeCents: -42000, netCents: 898000 },
  },
  days30: { flights: 4, payCents: 180000 },
};

test("summary with a delay code, filed even though the flight ends before the answer", async () => {
  const run = await openPage(browser, {
    fixtures: fixtures(landed(), {
      file_flight: { hold: true },
      get_finance: { value: finance },
    }),
  });
  const { page } = run;
  await page.getByRole("heading", { name: "Flight report" }).waitFor();
  assert.equal(
    (await text(page.locator(".strip"))).replace(/ Block times.*/, ""),
    "Completed TNL101 TN101 A20N D-AINA Route EDDF to LOWW FL340 ALTN LOWL On block",
  );
  assert.equal(await text(page.locator(".score-value")), "92");
  await page.locator(".tag-ok", { hasText: "Good" }).waitFor();
  assert.equal(await text(page.locator(".score-lines")), "Landing rate -142 fpm Touchdown G 1.14 Pitch 4.3° Bounces 1");
  assert.equal(
    await text(page.locator(".times-lines")),
    "Block time 1:19 Air time 0:56 Out 09:21Z (16 min late) Fuel used 3,300 kg vs 3,200 kg planned (+3%) Distance 342 nm Cruise FL340 Weights ZFW 58,200 kg, TOW 63,600 kg, LDW 60,400 kg",
  );
  const codes = await page.locator("#delay option").allTextContents();
  assert.equal(codes.length, 65);
  assert.deepEqual([codes[0], codes[1], codes[64]], ["No code", "06 No gate or stand available", "99 Other"]);
  await page.getByText("Out was 16 minutes after schedule. Pick the main reason using the IATA delay code.").waitFor();
  await page.locator("#delay").selectOption("93");
  await page.locator("#notes").fill("  Late inbound aircraft.");

  await page.getByRole("button", { name: "File report" }).click();
  await page.getByRole("button", { name: "Filing" }).waitFor();
  // The back end forgets the flight before it answers the filing.
  await run.emit("flight", null);
  await page.waitForTimeout(50);
  assert.equal(await page.getByRole("heading", { name: "Ana Moreau" }).count(), 0);
  await run.settle("file_flight", {
    value: { result: { pirepId: "P-1", state: "ACCEPTED", score: 92, url: null }, callsign: "TNL101" },
  });
  await page.getByRole("heading", { name: "TNL101 is filed" }).waitFor();
  assert.deepEqual((await run.calls("file_flight"))[0].args, { notes: "  Late inbound aircraft.", delayCode: "93" });
  await page.getByText("Your report was accepted. Score 92.").waitFor();
  await page.getByText("You earned $450 on this flight").waitFor();
  const money = await page.locator(".filed .stats > div").evaluateAll((ds) =>
    ds.map((d) => [d.innerText.replace(/\s+/g, " ").trim(), d.querySelector(".stat-value").classList.contains("negative")]),
  );
  assert.deepEqual(money, [
    ["Revenue $12,500", false],
    ["Fuel -$3,100", true],
    ["Landing -$420", true],
    ["Net $8,980", false],
  ]);
  await page.getByText("Last 30 days: 4 flights, $1,800 pay").waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Done");
  assert.equal(await page.locator('.nav-item[aria-current="page"]').textContent(), "Home");
  await page.getByRole("button", { name: "Done" }).click();
  await page.getByRole("heading", { name: "Ana Moreau" }).waitFor();
  assert.equal(await run.count("apply_update"), 0);
  await run.close();
});

test("summary without a delay code: failures, a stored filing, and an update after filing", async () => {
  const flight = landed({
    delayMinutes: 15,
    score: 69,
    ctx: { ...view().ctx, plannedFuelKg: null },
    landingG: null,
    touchdownPitch: null,
    bounces: 0,
  });
  const run = await openPage(browser, {
    fixtures: fixtures(flight, {
      bootstrap: { value: bootstrap({ flight, update: { state: "ready", version: "0.3.14" } }) },
      file_flight: {
        queue: [
          { error: "The request was not accepted." },
          { value: { result: { pirepId: "P-1", state: "PENDING", score: 69, url: null }, callsign: "TNL101" } },
        ],
      },
      get_finance: { value: { ...finance, last: { ...finance.last, pirepId: "P-0" }, days30: { flights: 1, payCents: 45049 } } },
      apply_update: { value: null },
    }),
  });
  const { page } = run;
  await page.getByRole("heading", { name: "Flight report" }).waitFor();
  await page.locator(".tag-bad", { hasText: "Needs review" }).waitFor();
  assert.equal(await page.locator("#delay").count(), 0);
  assert.equal(await text(page.locator(".score-lines")), "Landing rate -142 fpm Touchdown G — Pitch —");
  assert.match(await text(page.locator(".times-lines")), /Out 09:21Z \(15 min late\) Fuel used 3,300 kg Distance/);

  // A refusal: the sentence, and the pilot can file again.
  await page.getByRole("button", { name: "File report" }).click();
  await page.getByRole("alert").filter({ hasText: "The request was not accepted." }).waitFor();
  assert.equal(await page.getByRole("button", { name: "File report" }).isEnabled(), true);

  // A filing the back end keeps for later: the button stays "Filing".
  await run.emit("flight", { ...flight, filing: true, lastError: "Saved. The report is filed automatically." });
  await page.getByRole("button", { name: "Filing" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Filing" }).isDisabled(), true);
  await run.emit("flight", { ...flight, canFile: false });
  await page.getByText("Set the parking brake and shut down the engines to finish the flight.").waitFor();
  assert.equal(await page.getByRole("button", { name: "File report" }).isDisabled(), true);

  await run.emit("flight", flight);
  await page.getByRole("button", { name: "File report" }).click();
  await page.getByRole("heading", { name: "TNL101 is filed" }).waitFor();
  const calls = await run.calls("file_flight");
  assert.deepEqual(calls.map((c) => c.args), [
    { notes: null, delayCode: null },
    { notes: null, delayCode: null },
  ]);
  await page.getByText("Your report is waiting for review. Score 69.").waitFor();
  await page.getByText("Pay is booked once the report is accepted.").waitFor();
  await page.getByText("Last 30 days: 1 flight, $450 pay").waitFor();
  assert.equal(await page.locator(".filed .stats").count(), 0);
  await page.getByRole("button", { name: "Done and install update" }).click();
  await page.getByRole("heading", { name: "Ana Moreau" }).waitFor();
  assert.equal(await run.count("apply_update"), 1);
  await run.close();
});
