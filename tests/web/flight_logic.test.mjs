// The flight screens' and the live map's pure rules, bundled from their
// TypeScript sources.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { loadSource as load, webDir } from "./load_source.mjs";

const setup = await load("setup");
const report = await load("flight_report");
const geo = await load("map/geo");

const utc = (s) => Date.parse(s);

test("a bid's departure time falls on the day nearest to now", () => {
  const cases = [
    // [stdUtc, now, expected]
    ["14:05", "2026-05-01T10:00:00Z", "2026-05-01T14:05:00.000Z"],
    ["07:05", "2026-05-01T18:30:00Z", "2026-05-01T07:05:00.000Z"], // already passed, same day
    ["00:10", "2026-05-01T23:55:00Z", "2026-05-02T00:10:00.000Z"], // just after midnight: tomorrow
    ["23:50", "2026-05-02T00:05:00Z", "2026-05-01T23:50:00.000Z"], // just before midnight: yesterday
    ["23:59", "2026-12-31T23:58:00Z", "2026-12-31T23:59:00.000Z"],
    ["00:00", "2026-12-31T23:30:00Z", "2027-01-01T00:00:00.000Z"], // across the year
    ["12:00", "2026-05-01T00:00:00Z", "2026-05-01T12:00:00.000Z"], // twelve hours either way: today
    ["7:05", "2026-05-01T10:00:00Z", null],
    ["24:00", "2026-05-01T10:00:00Z", null],
    ["12:60", "2026-05-01T10:00:00Z", null],
    ["2026-05-01T07:05:00Z", "2026-05-01T10:00:00Z", null],
    [null, "2026-05-01T10:00:00Z", null],
  ];
  for (const [std, now, want] of cases) {
    assert.equal(setup.bidDepartureTime(std, utc(now)), want, `${std} at ${now}`);
  }
});

const aircraft = { id: 7, registration: "D-AINA", icaoType: "A20N", subfleet: "A320neo", locationIcao: "EDDF" };
const bid = { bidId: 11, stdUtc: "00:10", route: "BID ROUTE", aircraft: null };
const plan = (kind, extra = {}) => ({
  kind,
  bid: kind === "bid" ? bid : null,
  ofp: null,
  callsign: "TNL101",
  flightNumber: "TN101",
  depIcao: "EDDF",
  arrIcao: "LOWW",
  altIcao: "LOWL",
  level: 330,
  types: [],
  registration: null,
  ...extra,
});
const ofp = {
  id: 9001,
  callsign: "TNL101",
  schedOut: "2026-05-01T09:05:00Z",
  schedIn: "2026-05-01T10:20:00Z",
  tripFuelKg: 3000,
  taxiFuelKg: 200,
  route: "SULUS UZ650 ERNAS",
};
const choices = (p, extra = {}) => ({
  plan: p,
  aircraft,
  network: "VATSIM",
  gate: "  A12 ",
  dep: "EDDF",
  arr: "LOWW",
  flightNumber: "",
  privateAllowed: true,
  privateTicked: false,
  now: utc("2026-05-01T23:55:00Z"),
  ...extra,
});

test("the start request for each kind of plan", () => {
  const cases = [
    [
      "bid without a plan, started just before midnight",
      choices(plan("bid")),
      {
        aircraft,
        network: "VATSIM",
        gate: "A12",
        depIcao: "EDDF",
        altIcao: "LOWL",
        schedOut: "2026-05-02T00:10:00.000Z",
        schedIn: null,
        plannedFuelKg: null,
        cruiseLevel: 330,
        route: "BID ROUTE",
        bidId: 11,
      },
    ],
    [
      "bid with a plan",
      choices(plan("bid", { ofp }), { gate: "", privateTicked: true }),
      {
        aircraft,
        network: "VATSIM",
        depIcao: "EDDF",
        altIcao: "LOWL",
        schedOut: "2026-05-01T09:05:00Z",
        schedIn: "2026-05-01T10:20:00Z",
        plannedFuelKg: 3200,
        cruiseLevel: 330,
        route: "SULUS UZ650 ERNAS",
        ofpId: 9001,
        private: true,
        bidId: 11,
      },
    ],
    [
      "plan without trip fuel",
      choices(plan("ofp", { ofp: { ...ofp, tripFuelKg: null } }), { gate: "", flightNumber: "101" }),
      {
        aircraft,
        network: "VATSIM",
        depIcao: "EDDF",
        altIcao: "LOWL",
        schedOut: "2026-05-01T09:05:00Z",
        schedIn: "2026-05-01T10:20:00Z",
        plannedFuelKg: null,
        cruiseLevel: 330,
        route: "SULUS UZ650 ERNAS",
        ofpId: 9001,
        charter: { depIcao: "EDDF", arrIcao: "LOWW", flightNumber: "101" },
      },
    ],
    [
      "plain charter",
      choices(plan("charter", { altIcao: null, level: null }), { gate: "", privateAllowed: false, privateTicked: true, dep: "LFPG", arr: "EGLL" }),
      {
        aircraft,
        network: "VATSIM",
        depIcao: "LFPG",
        altIcao: null,
        schedOut: null,
        schedIn: null,
        plannedFuelKg: null,
        cruiseLevel: null,
        route: null,
        charter: { depIcao: "LFPG", arrIcao: "EGLL" },
      },
    ],
  ];
  for (const [name, input, want] of cases) assert.deepEqual(setup.buildStartRequest(input), want, name);
  assert.equal(setup.plannedFuelKg({ tripFuelKg: 3000 }), 3000);
  assert.equal(setup.plannedFuelKg({ taxiFuelKg: 200 }), null);
});

test("setup rules: prefix strip, fleet order, automatic choice, readiness and the hint", () => {
  assert.equal(setup.startFlightNumber(plan("ofp", { flightNumber: "ABC123" })), "123");
  assert.equal(setup.startFlightNumber(plan("ofp", { flightNumber: "AB123" })), "AB123");
  assert.equal(setup.startFlightNumber(plan("ofp", { flightNumber: "ABCD12" })), "ABCD12");
  assert.equal(setup.startFlightNumber(plan("bid")), "");

  const fleet = [
    { id: 1, registration: "D-AIZZ", icaoType: "A320", locationIcao: "LOWW" },
    { id: 2, registration: "D-AIBB", icaoType: "A20N", locationIcao: "EDDF" },
    { id: 3, registration: "D-AIAA", icaoType: "A320", locationIcao: null },
    { id: 4, registration: "D-AICC", icaoType: "A320", locationIcao: "EDDF" },
  ];
  assert.deepEqual(setup.orderFleet(fleet, "EDDF", "").map((a) => a.id), [2, 4, 3, 1]);
  assert.deepEqual(setup.orderFleet(fleet, "EDDF", "A320").map((a) => a.id), [4, 3, 1]);

  const choose = (p, selected = null) => setup.chooseAircraft(fleet, selected, p, "EDDF");
  assert.equal(choose(plan("bid"), 3), 3, "a chosen aircraft still offered stays");
  assert.equal(choose(plan("bid", { bid: { ...bid, aircraft: { id: 1 } } })), 1, "the bid's own, also elsewhere");
  assert.equal(choose(plan("ofp", { registration: "D-AIAA" })), 3);
  assert.equal(choose(plan("charter"), 99), 2, "first at the departure, in the order received");
  assert.equal(setup.chooseAircraft(fleet, null, plan("charter"), "KJFK"), null);

  assert.equal(setup.airportsAcceptable("bid", "", "", "!!"), true);
  assert.equal(setup.airportsAcceptable("charter", "EDDF", "EDDF", ""), false);
  assert.equal(setup.airportsAcceptable("charter", "EDDF", "LOWW", "TOOLONG1"), false);
  assert.equal(setup.airportsAcceptable("ofp", "EDDF", "LOWW", "ABCD123"), true);

  const notOk = { ok: false, message: "Your aircraft is 40 nm from EDDF." };
  const hints = [
    [{ simActive: false, check: notOk, aircraftChosen: false, airportsOk: false }, "Connect your simulator to start."],
    [{ simActive: true, check: notOk, aircraftChosen: false, airportsOk: false }, "Your aircraft is 40 nm from EDDF."],
    [{ simActive: true, check: null, aircraftChosen: false, airportsOk: false }, "Choose an aircraft."],
    [{ simActive: true, check: { ok: true }, aircraftChosen: true, airportsOk: false }, "Enter departure and arrival airports."],
    [{ simActive: true, check: { ok: true }, aircraftChosen: true, airportsOk: true }, null],
  ];
  for (const [input, want] of hints) assert.equal(setup.startHint(input), want);

  const sim = { nearestIcao: "EDDM", nearestNm: 0.4 };
  assert.equal(setup.simSuggestion(sim, notOk, "EDDF"), "EDDM");
  assert.equal(setup.simSuggestion({ ...sim, nearestNm: 5.1 }, notOk, "EDDF"), null);
  assert.equal(setup.simSuggestion(sim, { ok: true, message: "" }, "EDDF"), null);
  assert.equal(setup.simSuggestion(sim, notOk, "EDDM"), null);
});

test("report lines: fuel, altitude, score, money and pay", () => {
  const fuel = [
    [2200, 2000, "kg", "2,200 kg vs 2,000 kg planned (+10%)"],
    [1900, 2000, "kg", "1,900 kg vs 2,000 kg planned (-5%)"],
    [null, 2000, "kg", "— vs 2,000 kg planned"],
    [2200, null, "kg", "2,200 kg"],
    [2200, 0, "kg", "2,200 kg"],
    [1000, 1000, "lb", "2,205 lb vs 2,205 lb planned (0%)"],
  ];
  for (const [used, planned, units, want] of fuel) assert.equal(report.fuelUsedText(used, planned, units), want);

  const alt = [
    [null, "—"],
    [{ onGround: true, altitudeFt: 400 }, "Ground"],
    [{ onGround: false, altitudeFt: 18000, flightLevel: 180 }, "FL180"],
    [{ onGround: false, altitudeFt: 17999, flightLevel: 180 }, "17,999 ft"],
  ];
  for (const [live, want] of alt) assert.equal(report.altitudeText(live), want);
  assert.equal(report.verticalSpeedText(1200), "+1,200 fpm");
  assert.equal(report.verticalSpeedText(-800), "-800 fpm");

  assert.deepEqual([85, 84, 70, 69].map((s) => report.scoreTone(s).label), ["Good", "Fair", "Fair", "Needs review"]);
  assert.equal(report.needsDelayCode(15), false);
  assert.equal(report.needsDelayCode(16), true);
  assert.equal(report.needsDelayCode(null), false);
  assert.equal(report.delayCodes.length, 64);
  assert.ok(report.delayCodes.every(([c]) => /^\d\d$/.test(c)));
  assert.equal(new Set(report.delayCodes.map(([c]) => c)).size, 64);

  assert.equal(report.formatMoney(123456), "$1,235");
  assert.equal(report.formatMoney(-4999), "-$50");
  assert.equal(report.formatMoney(0), "$0");

  const finance = {
    last: { pirepId: "P-1", money: { payCents: 45000, revenueCents: 900000, fuelCents: -300000, landingFeeCents: -25000, netCents: 575000 } },
    days30: { flights: 1, payCents: 45000 },
  };
  const mine = report.paySummary(finance, "P-1");
  assert.equal(mine.headline, "You earned $450 on this flight");
  assert.deepEqual(mine.figures.map((f) => f.label), ["Revenue", "Fuel", "Landing", "Net"]);
  assert.equal(mine.footer, "Last 30 days: 1 flight, $450 pay");
  const other = report.paySummary({ ...finance, days30: { flights: 3, payCents: 120000 } }, "P-2");
  assert.equal(other.headline, "Pay is booked once the report is accepted.");
  assert.deepEqual(other.figures, []);
  assert.equal(other.footer, "Last 30 days: 3 flights, $1,200 pay");
  assert.equal(report.paySummary(null, "P-1"), null);

  const status = (f) => report.reportStatus(f, (t) => t.slice(11, 16) + "Z");
  assert.equal(status({ lastError: "Offline.", queued: 3 }), "Reporting paused: Offline.");
  assert.equal(status({ queued: 1 }), "1 update waiting to send");
  assert.equal(status({ queued: 2, lastReportOkAt: "2026-05-01T10:00:00Z" }), "2 updates waiting to send");
  assert.equal(status({ queued: 0, lastReportOkAt: "2026-05-01T10:00:00Z" }), "Last report sent 10:00Z");
  assert.equal(status({ queued: 0 }), "Waiting for the first report");
});

const close = (a, b, eps = 1e-6) => Math.abs(a - b) < eps;

test("projection, great circle and the date line", () => {
  for (const [lon, lat, zoom] of [
    [0, 0, 0],
    [-40, 40, 1.2],
    [179.9, -60, 5],
    [-180, 84, 9],
  ]) {
    const p = geo.project(lon, lat, zoom);
    const back = geo.unproject(p.x, p.y, zoom);
    assert.ok(close(back.lon, lon) && close(back.lat, lat), `${lon},${lat}`);
  }
  assert.deepEqual(geo.project(0, 0, 0), { x: 128, y: 128 });
  assert.ok(close(geo.project(0, 89, 0).y, geo.project(0, 85.05, 0).y), "latitude clamp");

  const fra = { lat: 50.03, lon: 8.57 };
  const jfk = { lat: 40.64, lon: -73.78 };
  const route = geo.greatCircle(fra, jfk);
  assert.equal(route.length, 49);
  assert.ok(close(route[0].lat, fra.lat) && close(route[48].lon, jfk.lon));
  assert.ok(Math.max(...route.map((p) => p.lat)) > 52, "the great circle bows north");
  assert.deepEqual(geo.greatCircle(fra, fra), [fra]);
  assert.equal(geo.splitAtDateLine(route).length, 1);

  // Tokyo to Los Angeles crosses the date line once: two pieces, each
  // ending on the map's edge at the same latitude.
  const pieces = geo.splitAtDateLine(geo.greatCircle({ lat: 35.55, lon: 139.78 }, { lat: 33.94, lon: -118.41 }));
  assert.equal(pieces.length, 2);
  const [west, east] = pieces;
  assert.equal(west[west.length - 1].lon, 180);
  assert.equal(east[0].lon, -180);
  assert.ok(close(west[west.length - 1].lat, east[0].lat));
  for (const piece of pieces) {
    for (let i = 1; i < piece.length; i++) assert.ok(Math.abs(piece[i].lon - piece[i - 1].lon) <= 180);
  }
  assert.equal(pieces[0].length + pieces[1].length, 51);
});

test("drawn position: dead reckoning, its limit and the blend", () => {
  const track = (extra) => ({
    lat: 50,
    lon: 8,
    at: 0,
    fromLat: 50,
    fromLon: 8,
    blendStart: 1,
    headingDeg: 90,
    groundSpeedKt: 31,
    ...extra,
  });
  const hour = 3_600_000;
  assert.deepEqual(geo.trackPosition(track({ groundSpeedKt: 30 }), 60_000), { lat: 50, lon: 8 });
  assert.deepEqual(geo.trackPosition(track({ headingDeg: null }), 60_000), { lat: 50, lon: 8 });
  const moved = geo.trackPosition(track({ headingDeg: 0, groundSpeedKt: 600 }), 60_000);
  assert.ok(close(moved.lat, 50 + 10 / 60, 1e-9), "10 nm north is a sixth of a degree");
  // Reports stopped: the flight is moved on for at most the limit.
  const limit = geo.deadReckoningLimitMs;
  const atLimit = geo.trackPosition(track({ groundSpeedKt: 480 }), limit);
  assert.deepEqual(geo.trackPosition(track({ groundSpeedKt: 480 }), hour), atLimit);
  assert.ok(atLimit.lon > 8);

  // The ease-out blend from the drawn position.
  const blend = track({ groundSpeedKt: 0, fromLon: 6, blendStart: 0 });
  assert.deepEqual(geo.trackPosition(blend, 0), { lat: 50, lon: 6 });
  assert.ok(close(geo.trackPosition(blend, 600).lon, 6 + 2 * 0.75));
  assert.deepEqual(geo.trackPosition(blend, 1200), { lat: 50, lon: 8 });

  // Across the date line the blend goes the short way (2°), not round the world.
  const crossing = track({ lon: -179, fromLon: 179, groundSpeedKt: 0, blendStart: 0 });
  const mid = geo.trackPosition(crossing, 600);
  assert.ok(Math.abs(mid.lon) > 179, `mid-blend at ${mid.lon}`);
  // Dead reckoning past the date line wraps the longitude.
  const east = geo.trackPosition(track({ lon: 179.9, groundSpeedKt: 500 }), 60_000);
  assert.ok(east.lon < -179 && east.lon >= -180);
});

test("fit, pan and zoom limits, labels", () => {
  assert.deepEqual(geo.fitView([], 800, 600), { lon: -40, lat: 40, zoom: 1.2 });
  assert.deepEqual(geo.fitView([{ lat: 10, lon: 10 }], 0, 0), { lon: -40, lat: 40, zoom: 1.2 });
  const one = geo.fitView([{ lat: 50, lon: 8 }], 800, 600);
  assert.ok(one.zoom <= 7 && close(one.lon, 8) && close(one.lat, 50, 0.5));
  const spread = geo.fitView(
    [
      { lat: 50, lon: 8 },
      { lat: 40, lon: -74 },
    ],
    800,
    600,
  );
  assert.ok(spread.zoom > 3 && spread.zoom < 3.5 && close(spread.lon, -33), JSON.stringify(spread));
  const world = geo.fitView(
    [
      { lat: -80, lon: -180 },
      { lat: 85, lon: 180 },
    ],
    300,
    200,
  );
  assert.equal(world.zoom, 0.6);

  const start = { lon: 0, lat: 0, zoom: 2 };
  assert.equal(geo.dragView(start, 0, 100000).lat, 84);
  assert.equal(geo.dragView(start, 0, -100000).lat, -80);
  assert.equal(geo.dragView(start, 100000, 0).lon, -180);
  assert.equal(geo.wheelZoom(start, 100000), 0.6);
  assert.equal(geo.wheelZoom(start, -100000), 9);
  assert.ok(close(geo.wheelZoom(start, -100), 2.22));
  // The point under the pointer stays there.
  const zoomed = geo.zoomAbout(start, 3, 600, 100, 800, 600);
  const before = geo.fromScreen(600, 100, start, 800, 600);
  const after = geo.toScreen(before.lon, before.lat, zoomed, 800, 600);
  assert.ok(close(after.x, 600, 1e-6) && close(after.y, 100, 1e-6));

  assert.equal(geo.labelsOn(3, 12), true);
  assert.equal(geo.labelsOn(3, 13), false);
  assert.equal(geo.labelsOn(3.2, 13), true);
  assert.equal(geo.symbolSize(0), 14);
  assert.equal(geo.symbolSize(9), 26);
});

test("the committed coastline has the outline's form", () => {
  const rings = JSON.parse(readFileSync(path.join(webDir, "src/map/coastline.json"), "utf8"));
  const points = rings.reduce((n, r) => n + r.length / 2, 0);
  assert.ok(rings.length > 100 && points > 4000 && points < 6000, `${rings.length} rings, ${points} points`);
  for (const ring of rings) {
    assert.equal(ring.length % 2, 0);
    assert.equal(ring[0], ring[ring.length - 2]);
    assert.equal(ring[1], ring[ring.length - 1]);
    // No edge runs across the map, except the Antarctic closing along the pole.
    for (let i = 2; i < ring.length; i += 2) {
      if (Math.abs(ring[i] - ring[i - 2]) > 180) assert.ok(ring[i + 1] === -90 && ring[i - 1] === -90);
    }
    for (let i = 0; i < ring.length; i += 2) {
      assert.ok(ring[i] >= -180 && ring[i] <= 180 && ring[i + 1] >= -90 && ring[i + 1] <= 90);
      assert.equal(Math.round(ring[i] * 10) / 10, ring[i]);
    }
  }
  assert.ok(rings.some((r) => r.some((v, i) => i % 2 === 1 && v === -90)), "Antarctica closes along the pole");
});
