// The live map, read from the paths it draws on its canvas: the view (from
// the graticule), the aircraft (from their translations), the selected
// route; its fit, pan and zoom limits, the date line, dead reckoning, the
// side card and the refresh loop.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { bootstrap, homeFixtures, launch, openPage, pilot } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const recorder = path.join(here, "canvas_recorder.js");

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser?.close());

const fra = { icao: "EDDF", lat: 50.03, lon: 8.57 };
const vie = { icao: "LOWW", lat: 48.11, lon: 16.57 };
function flight(id, callsign, lat, lon, extra = {}) {
  return {
    id,
    callsign,
    lat,
    lon,
    headingDeg: 90,
    groundSpeedKt: 0,
    altitudeFt: 35000,
    phase: "CRUISE",
    network: "VATSIM",
    private: false,
    pilot: `Pilot ${id}`,
    aircraft: "A320 D-AINA",
    dep: fra,
    arr: vie,
    ...extra,
  };
}

async function openMap({ list, extra = {}, clock, flightInProgress = null, viewport } = {}) {
  const run = await openPage(browser, {
    scripts: [recorder],
    clock,
    viewport,
    fixtures: homeFixtures({
      bootstrap: { value: bootstrap({ flight: flightInProgress }) },
      get_live_map: Array.isArray(list) ? { value: list } : list,
      ...extra,
    }),
  });
  await run.page.getByRole("button", { name: "Map" }).click();
  await run.page.getByRole("heading", { name: "Live map" }).waitFor();
  return run;
}

// The next frame drawn after `action`.
async function frameAfter(page, action = async () => undefined) {
  const before = await page.evaluate(() => window.__draw.count);
  await action();
  await page.waitForFunction((n) => window.__draw.count > n, before);
  return page.evaluate(() => window.__draw.frame);
}

// The frame drawn last: the map draws only when something changed.
async function currentFrame(page) {
  await page.waitForFunction(() => window.__draw.count > 0);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return page.evaluate(() => window.__draw.frame);
}

// The view {lon, lat, zoom} read back from the graticule: 13 meridians from
// −180 to 180, then the parallels −60 … 60.
function viewOf(frame) {
  const grid = frame.ops.find((o) => o.op === "stroke" && o.lineWidth === 1 && o.paths.length === 18);
  assert.ok(grid, "the graticule is drawn");
  const meridians = grid.paths.slice(0, 13).map((p) => p[0].x);
  const parallels = grid.paths.slice(13).map((p) => p[0].y);
  const W = meridians[12] - meridians[0];
  const zoom = Math.log2(W / 256);
  const lon = ((frame.width / 2 - meridians[0]) / W) * 360 - 180;
  const cy = W / 2 + (frame.height / 2 - parallels[2]);
  const lat = (Math.atan(Math.sinh(Math.PI - (2 * Math.PI * cy) / W)) * 180) / Math.PI;
  return { lon, lat, zoom };
}

const aircraftAt = (frame) => frame.ops.filter((o) => o.op === "translate").map(({ x, y }) => ({ x, y }));
const route = (frame) => frame.ops.find((o) => o.op === "stroke" && o.dash.join() === "6,5");
const labels = (frame) => frame.ops.filter((o) => o.op === "text").map((o) => o.text);
const near = (a, b, eps) => Math.abs(a - b) <= eps;

test("an empty list shows the start view and its texts", async () => {
  const run = await openMap({ list: [] });
  const { page } = run;
  await page.getByText("No Tarnel flights in the air right now.").waitFor();
  await page.getByText("Nobody is flying at the moment.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Fit all" }).isDisabled(), true);
  await page.getByRole("img", { name: "Map of Tarnel Airlines flights in progress" }).waitFor();
  const v = viewOf(await currentFrame(page));
  assert.ok(near(v.lon, -40, 1e-6) && near(v.lat, 40, 1e-6) && near(v.zoom, 1.2, 1e-9), JSON.stringify(v));
  // The coastline is one path: one fill and one stroke with every ring.
  const frame = await page.evaluate(() => window.__draw.frame);
  const land = frame.ops.filter((o) => o.paths.length > 100);
  assert.deepEqual(land.map((o) => o.op), ["fill", "stroke"]);
  assert.deepEqual((await run.calls("get_live_map")).map((c) => c.args), [{ all: false }]);
  await run.close();
});

test("one flight: fitted no closer than zoom 7, projected to the centre; the side card", async () => {
  const mine = flight(2, "TNL101", 48.9, 12.2, { network: null, phase: "GO_AROUND", crew: ["Bo Li", "Ana Ruiz"], private: true });
  const run = await openMap({
    list: [mine],
    viewport: { width: 1600, height: 1400 },
    extra: { get_pilot: { value: { ...pilot, privateFlights: true } } },
    flightInProgress: { ctx: { callsign: "TNL101" }, phaseLabel: "Cruise", canFile: false, events: [], inbox: [] },
  });
  const { page } = run;
  await page.getByText("1 flight in progress.").waitFor();
  assert.deepEqual((await run.calls("get_live_map")).map((c) => c.args), [{ all: true }]);
  const frame = await currentFrame(page);
  const v = viewOf(frame);
  assert.ok(near(v.zoom, 7, 1e-9), `zoom ${v.zoom}`);
  // The centre is the middle of the projected box, 3° around the flight.
  const y = (lat) => {
    const phi = (lat * Math.PI) / 180;
    return ((1 - Math.log(Math.tan(phi) + 1 / Math.cos(phi)) / Math.PI) / 2) * 256 * 2 ** 7;
  };
  const [p] = aircraftAt(frame);
  const wantY = frame.height / 2 + y(48.9) - (y(51.9) + y(45.9)) / 2;
  assert.ok(near(p.x, frame.width / 2, 1e-6) && near(p.y, wantY, 1e-6), JSON.stringify([p, wantY]));
  // The own flight carries its label even without the label rule.
  assert.deepEqual(labels(frame), ["TNL101"]);

  const item = page.locator(".livemap-item");
  assert.equal(await item.evaluate((e) => e.innerText.replace(/\s+/g, " ").trim()), "TNL101 EDDF to LOWW Private You Go around");
  await item.click();
  const card = page.locator(".livemap-side");
  await card.getByRole("button", { name: "All flights" }).waitFor();
  assert.equal(
    await card.evaluate((e) => e.innerText.replace(/\s+/g, " ").trim()),
    "TNL101 All flights EDDF to LOWW Pilot Pilot 2 Crew Bo Li, Ana Ruiz Aircraft A320 D-AINA Phase Go around Altitude 35,000 ft Ground speed 0 kt Network Offline",
  );
  const selected = await currentFrame(page);
  const r = route(selected);
  assert.equal(r.paths.length, 1);
  assert.equal(r.paths[0].length, 49);
  assert.deepEqual(labels(selected).slice(0, 2), ["EDDF", "LOWW"]);
  await card.getByRole("button", { name: "All flights" }).click();
  await page.locator(".livemap-item").waitFor();
  await run.close();
});

test("pan and zoom stop at their limits; a click selects, a drag does not", async () => {
  const list = [flight(1, "TNL200", 50, 8), flight(2, "TNL300", 40.6, -73.8, { network: "XNET" })];
  const run = await openMap({ list });
  const { page } = run;
  await page.getByText("2 flights in progress.").waitFor();
  const canvas = page.locator("canvas");
  const box = await canvas.boundingBox();
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  let frame = await currentFrame(page);
  const fitted = viewOf(frame);

  // A press and release that moves 3 px selects the flight under it.
  const [a] = aircraftAt(frame);
  await page.mouse.move(box.x + a.x, box.y + a.y);
  await page.mouse.down();
  await page.mouse.move(box.x + a.x + 2, box.y + a.y + 1);
  await page.mouse.up();
  await page.locator(".livemap-side").getByText("Pilot 1").waitFor();
  await page.getByRole("button", { name: "All flights" }).click();
  // 4 px is a drag: the map moves, nothing is selected.
  frame = await frameAfter(page, async () => {
    await page.mouse.move(box.x + a.x, box.y + a.y);
    await page.mouse.down();
    await page.mouse.move(box.x + a.x + 4, box.y + a.y, { steps: 2 });
    await page.mouse.up();
  });
  assert.equal(await page.getByRole("button", { name: "All flights" }).count(), 0);
  assert.ok(viewOf(frame).lon < fitted.lon);

  // Dragging far south moves the centre north until latitude 84.
  frame = await frameAfter(page, async () => {
    await page.mouse.move(cx, box.y + 5);
    await page.mouse.down();
    for (let i = 1; i <= 6; i++) await page.mouse.move(cx, box.y + 5 + i * 3000);
    await page.mouse.up();
  });
  assert.ok(near(viewOf(frame).lat, 84, 1e-6), `lat ${viewOf(frame).lat}`);

  // The wheel zooms out no further than 0.6, in no further than 9.
  await page.mouse.move(cx, cy);
  frame = await frameAfter(page, async () => {
    for (let i = 0; i < 5; i++) await page.mouse.wheel(0, 2000);
  });
  assert.ok(near(viewOf(frame).zoom, 0.6, 1e-9), `zoom ${viewOf(frame).zoom}`);
  frame = await frameAfter(page, async () => {
    for (let i = 0; i < 8; i++) await page.mouse.wheel(0, -2000);
  });
  assert.ok(near(viewOf(frame).zoom, 9, 1e-9));
  // One wheel step keeps the point under the pointer.
  const before = viewOf(frame);
  frame = await frameAfter(page, () => page.mouse.wheel(0, 100));
  assert.ok(near(viewOf(frame).zoom, 9 - 0.22, 1e-9));
  assert.ok(near(viewOf(frame).lon, before.lon, 1e-6));

  // "Fit all" brings back the fitted view; a double click zooms in by one.
  frame = await frameAfter(page, () => page.getByRole("button", { name: "Fit all" }).click());
  assert.ok(near(viewOf(frame).zoom, fitted.zoom, 1e-9) && near(viewOf(frame).lon, fitted.lon, 1e-9));
  frame = await frameAfter(page, () => page.mouse.dblclick(cx, cy));
  assert.ok(near(viewOf(frame).zoom, fitted.zoom + 1, 1e-9));

  // The side card's network: an unknown value is shown as it comes.
  await page.locator(".livemap-item", { hasText: "TNL300" }).click();
  await page.locator(".livemap-side dd", { hasText: "XNET" }).waitFor();
  await run.close();
});

test("labels: every flight of 12, only the marked ones of 13 below zoom 3.2", async () => {
  const many = (n) => Array.from({ length: n }, (_, i) => flight(i + 1, `TNL${100 + i}`, 30 + i * 2, -100 + i * 12));
  for (const [n, want] of [
    [12, 12],
    [13, 0],
  ]) {
    const run = await openMap({ list: many(n) });
    const { page } = run;
    await page.getByText(`${n} flights in progress.`).waitFor();
    const frame = await currentFrame(page);
    assert.ok(viewOf(frame).zoom < 3.2);
    assert.equal(labels(frame).length, want, `${n} flights`);
    await run.close();
  }
});

test("the date line: the route splits at the edge, the glide takes the short way", async () => {
  const hnd = { icao: "RJTT", lat: 35.55, lon: 139.78 };
  const lax = { icao: "KLAX", lat: 33.94, lon: -118.41 };
  const pacific = flight(7, "TNL7", 47, 179.6, { headingDeg: 90, groundSpeedKt: 20, dep: hnd, arr: lax });
  const run = await openMap({
    list: { queue: [{ value: [pacific] }, { value: [{ ...pacific, lon: -179.6 }] }] },
    clock: new Date("2026-12-16T10:00:00Z"),
  });
  const { page } = run;
  await page.clock.runFor(500);
  await page.getByText("1 flight in progress.").waitFor();
  await page.locator(".livemap-item").click();
  await page.clock.runFor(100);
  let frame = await page.evaluate(() => window.__draw.frame);
  const r = route(frame);
  assert.equal(r.paths.length, 2, "two pieces");
  const W = 256 * 2 ** viewOf(frame).zoom;
  for (const piece of r.paths) {
    for (let i = 1; i < piece.length; i++) assert.ok(Math.abs(piece[i].x - piece[i - 1].x) < W / 10, "no line across the map");
  }
  const [west, east] = r.paths;
  assert.ok(near(east[0].x - west[west.length - 1].x, -W, 1e-6), "the pieces meet the two edges of the world");
  assert.ok(near(east[0].y, west[west.length - 1].y, 1e-6));

  // Zoomed out to the whole world, the next report is across the date line:
  // the glide stays at the edges and never crosses the map.
  const box = await page.locator("canvas").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 5; i++) await page.mouse.wheel(0, 2000);
  // …and dragged so that both edges of the world show.
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 194, box.y + box.height / 2, { steps: 4 });
  await page.mouse.up();
  await page.clock.runFor(14_400);
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "get_live_map").length === 2);
  for (let i = 0; i < 8; i++) {
    await page.clock.runFor(160);
    frame = await page.evaluate(() => window.__draw.frame);
    const view = viewOf(frame);
    const w = 256 * 2 ** view.zoom;
    const east = frame.width / 2 + ((180 - view.lon) / 360) * w;
    const [{ x }] = aircraftAt(frame);
    assert.ok(near(x, east, 2) || near(x, east - w, 2), `x ${x}, the edges at ${east - w} and ${east}`);
  }
  // At its end the glide has reached the west edge.
  await page.clock.runFor(1000);
  frame = await page.evaluate(() => window.__draw.frame);
  const v = viewOf(frame);
  const w = 256 * 2 ** v.zoom;
  assert.ok(near(aircraftAt(frame)[0].x, frame.width / 2 + ((-179.6 - v.lon) / 360) * w, 0.01));
  await run.close();
});

test("dead reckoning: 31 kt creeps on, 30 kt stays, and it stops after two minutes", async () => {
  const fast = flight(1, "TNL1", 50, 8, { headingDeg: 90, groundSpeedKt: 31 });
  const slow = flight(2, "TNL2", 48, 8, { headingDeg: 90, groundSpeedKt: 30 });
  const run = await openMap({
    viewport: { width: 1600, height: 1400 },
    list: { queue: [{ value: [fast, slow] }, { error: "Could not reach Tarnel Airlines. Check your connection and try again." }] },
    clock: new Date("2026-12-16T10:00:00Z"),
  });
  const { page } = run;
  await page.clock.runFor(500);
  await page.getByText("2 flights in progress.").waitFor();
  // Jumps ahead in time, then lets a few frames run.
  const at = async (ms) => {
    await page.clock.fastForward(ms);
    await page.clock.runFor(50);
    return aircraftAt(await page.evaluate(() => window.__draw.frame));
  };
  const start = await at(100);
  const later = await at(30_000);
  await page.getByText("Could not reach Tarnel Airlines. Check your connection and try again. Showing the last positions received.").waitFor();
  assert.ok(later[0].x > start[0].x + 0.3, `31 kt moves east: ${start[0].x} → ${later[0].x}`);
  assert.ok(near(later[1].x, start[1].x, 1e-9), "30 kt stays");
  const atLimit = await at(100_000);
  const muchLater = await at(240_000);
  assert.ok(atLimit[0].x > later[0].x);
  assert.deepEqual(muchLater[0], atLimit[0]);
  // The failed refreshes kept the flights.
  await page.getByText("2 flights in progress.").waitFor();
  await run.close();
});

test("refresh: a failed first load, nothing fetched while hidden, at once when shown", async () => {
  const run = await openMap({
    list: { queue: [{ error: "Not found." }, { value: [flight(1, "TNL1", 50, 8)] }] },
    clock: new Date("2026-12-16T10:00:00Z"),
  });
  const { page } = run;
  await page.getByText("Not found. Showing the last positions received.").waitFor();
  await page.getByText("Loading flights…").waitFor();
  const hide = (hidden) =>
    page.evaluate((h) => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (h ? "hidden" : "visible") });
      Object.defineProperty(document, "hidden", { configurable: true, get: () => h });
      document.dispatchEvent(new Event("visibilitychange"));
    }, hidden);
  await hide(true);
  const drawn = await page.evaluate(() => window.__draw.count);
  await page.clock.runFor(60_000);
  assert.equal(await run.count("get_live_map"), 1);
  assert.equal(await page.evaluate(() => window.__draw.count), drawn, "nothing drawn while hidden");
  await hide(false);
  await page.getByText("1 flight in progress.").waitFor();
  assert.equal(await run.count("get_live_map"), 2);
  assert.equal(await page.getByText("Showing the last positions received.").count(), 0);
  // Leaving the map stops the loop.
  await page.getByRole("button", { name: "Home" }).click();
  await page.clock.runFor(60_000);
  assert.equal(await run.count("get_live_map"), 2);
  await run.close();
});
