// The top bar's radio against a stand-in station on 127.0.0.1, reached
// through the page's own radio origin with failures routed in, on
// Playwright's clock.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { bootstrap, homeFixtures, launch, openPage, policy, pauseClock } from "./harness.mjs";
import { startStation } from "./radio_station.mjs";

// The origin the page was built with is the one its policy lets media from.
const radioOrigin = /(?:^|;\s*)media-src (\S+)(?:;|$)/.exec(policy)?.[1];
const streamPath = "/listen/hyperion_radio/radio.mp3";
const start = new Date("2026-12-16T10:00:00Z");

let browser;
let station;
before(async () => {
  browser = await launch();
  station = await startStation({ seconds: 8 });
});
after(async () => {
  await browser?.close();
  await station?.close();
});

// Keeps the player's audio element and gain node, and counts Web Audio
// contexts.
function watchAudio() {
  window.__audioContexts = 0;
  const Context = window.AudioContext;
  window.AudioContext = class extends Context {
    constructor(...args) {
      super(...args);
      window.__audioContexts += 1;
    }
    createGain() {
      window.__gain = super.createGain();
      return window.__gain;
    }
  };
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    window.__radioAudio = this;
    return play.call(this);
  };
}

// `plan`: what each stream request gets, "ok", "fail" or "hang"; the last
// entry repeats.
async function openRadio(plan, { volume, dir, from = station } = {}) {
  const boot = bootstrap();
  const run = await openPage(browser, {
    dir,
    clock: start,
    init: watchAudio,
    fixtures: homeFixtures({
      bootstrap: { value: { ...boot, settings: { ...boot.settings, radio: true } } },
      save_settings: { value: { ...boot.settings, radio: true } },
    }),
  });
  const { page } = run;
  if (volume !== undefined) await page.evaluate((v) => localStorage.setItem("radio.volume", v), volume);
  const streams = [];
  await page.route(`${radioOrigin}/**`, async (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === streamPath) {
      const step = plan.length > 1 ? plan.shift() : plan[0];
      streams.push(step);
      if (step === "hang") return;
      if (step === "fail") return route.fulfill({ status: 503, body: "" });
    }
    const response = await route.fetch({ url: from.origin + url.pathname });
    await route.fulfill({ response });
  });
  await page.locator(".radio").waitFor();
  await pauseClock(page);
  await page.clock.runFor(100); // the paused clock holds the player's effects
  const radio = page.locator(".radio");
  const look = async () => ({
    state: await radio.getAttribute("data-state"),
    text: await page.locator(".radio-text").innerText(),
    button: await page.locator(".radio-btn").getAttribute("aria-label"),
    slider: await page.getByRole("slider", { name: "Radio volume" }).count(),
  });
  const waitFor = async (what) => {
    for (let i = 0; i < 200 && !(await what()); i++) await page.waitForTimeout(50);
    assert.ok(await what(), String(what));
  };
  const press = () => page.locator(".radio-btn").click();
  const sourceDropped = () => page.waitForFunction(() => window.__radioAudio?.getAttribute("src") === null);
  // The routed failures are the only errors the page may log.
  const close = () => {
    const routed = /^console: Failed to load resource: the server responded with a status of 503/;
    const rest = run.problems.filter((p) => !routed.test(p));
    run.problems.splice(0, run.problems.length, ...rest);
    return run.close();
  };
  return { run, page, streams, look, waitFor, press, sourceDropped, close };
}

const off = { state: "off", text: "Hyperion Radio", button: "Play Hyperion Radio", slider: 0 };
const connecting = { state: "loading", text: "Connecting", button: "Stop Hyperion Radio", slider: 1 };
const reconnecting = { state: "loading", text: "Reconnecting", button: "Stop Hyperion Radio", slider: 1 };
const unavailable = { state: "error", text: "Radio unavailable", button: "Play Hyperion Radio", slider: 0 };

test("a stream that never starts: the stall check, a retry, and Stop cancelling the next", async () => {
  const r = await openRadio(["hang"]);
  const { page } = r;
  const now = () => page.evaluate(() => Date.now());
  const connected = () => page.evaluate(() => window.__radioAudio?.getAttribute("src") != null);
  // Steps the clock until `done`, returning the time it first held.
  const stepUntil = async (done, limit) => {
    for (let t = 0; t <= limit; t += 250) {
      if (await done()) return now();
      await page.clock.runFor(250);
    }
    assert.fail(`not within ${limit} ms`);
  };
  assert.deepEqual(await r.look(), off);
  await r.press();
  const started = await now();
  assert.deepEqual(await r.look(), connecting);
  await r.waitFor(() => r.streams.length === 1);

  // Nothing moves: the stall check gives up 8 to 10 s after connecting.
  const failed = await stepUntil(async () => !(await connected()), 12_000);
  assert.ok(failed - started >= 8_000 && failed - started <= 10_250, `stalled after ${failed - started} ms`);
  assert.deepEqual(await r.look(), reconnecting);
  const retried = await stepUntil(connected, 2_000);
  assert.ok(retried - failed >= 1_000 && retried - failed <= 1_250, `retried after ${retried - failed} ms`);
  await r.waitFor(() => r.streams.length === 2);
  assert.deepEqual(await r.look(), reconnecting);

  // The second stall leaves a retry pending: Stop cancels it.
  await stepUntil(async () => !(await connected()), 12_000);
  assert.deepEqual(await r.look(), reconnecting);
  await r.press();
  assert.deepEqual(await r.look(), off);
  await page.clock.runFor(60_000);
  await page.waitForTimeout(100);
  assert.equal(r.streams.length, 2);
  await r.close();
});

test("failures retry after 1, 2, 4, 8, 15 and 15 s; the seventh ends in Radio unavailable", async () => {
  const r = await openRadio(["fail"]);
  await r.press();
  await r.waitFor(() => r.streams.length === 1);
  await r.sourceDropped();
  for (const [i, delay] of [1_000, 2_000, 4_000, 8_000, 15_000, 15_000].entries()) {
    assert.deepEqual(await r.look(), reconnecting, `before retry ${i + 1}`);
    await r.page.clock.runFor(delay - 100);
    await r.page.waitForTimeout(100);
    assert.equal(r.streams.length, i + 1, `retry ${i + 1} not before ${delay} ms`);
    await r.page.clock.runFor(100);
    await r.waitFor(() => r.streams.length === i + 2);
    await r.sourceDropped();
  }
  await r.waitFor(async () => (await r.look()).state === "error");
  assert.deepEqual(await r.look(), unavailable);
  await r.page.clock.runFor(60_000);
  assert.equal(r.streams.length, 7);

  // Play again starts over from the first delay.
  await r.press();
  await r.waitFor(() => r.streams.length === 8);
  await r.sourceDropped();
  assert.deepEqual(await r.look(), reconnecting);
  await r.page.clock.runFor(900);
  await r.page.waitForTimeout(100);
  assert.equal(r.streams.length, 8);
  await r.page.clock.runFor(100);
  await r.waitFor(() => r.streams.length === 9);
  await r.press();
  await r.close();
});

test("a stream without CORS headers plays at the element's own volume; 20 s of playing resets the retries", async () => {
  const r = await openRadio(["fail", "fail", "ok", "fail", "ok"], { volume: "0.3" });
  const { page } = r;
  station.nowPlaying = { live: { is_live: true, streamer_name: "DJ Kite" }, now_playing: { song: { artist: "Nova", title: "Skyline" } } };
  await r.press();
  await r.waitFor(() => r.streams.length === 1);
  await r.sourceDropped();
  await page.clock.runFor(1_000);
  await r.waitFor(() => r.streams.length === 2);
  await r.sourceDropped();
  await page.clock.runFor(2_000);
  await r.waitFor(async () => (await r.look()).state === "on");
  assert.deepEqual(
    await page.evaluate(() => [window.__radioAudio.crossOrigin, window.__audioContexts, window.__radioAudio.volume]),
    [null, 0, 0.3],
  );
  await page.clock.runFor(100);
  await r.waitFor(async () => (await r.look()).text === "Live: DJ Kite");
  station.nowPlaying = { live: { is_live: false }, now_playing: { song: { artist: "Nova", title: "Skyline" } } };

  // Playing on for 21 s, with the stream moving between the clock's steps.
  for (let s = 0; s < 21; s++) {
    await page.clock.runFor(1_000);
    await page.waitForTimeout(80);
  }
  assert.equal((await r.look()).state, "on");
  await r.waitFor(async () => (await r.look()).text === "Nova – Skyline");

  await page.getByRole("slider", { name: "Radio volume" }).fill("0.8");
  assert.equal(await page.evaluate(() => window.__radioAudio.volume), 0.8);
  assert.equal(await page.evaluate(() => localStorage.getItem("radio.volume")), "0.8");

  // The stream ends: a first failure again, so the retry comes after 1 s;
  // that one fails too, and the next comes after 2 s.
  const before = r.streams.length;
  await r.waitFor(async () => (await r.look()).text === "Reconnecting");
  await r.sourceDropped();
  for (const [i, delay] of [1_000, 2_000].entries()) {
    await page.clock.runFor(delay - 100);
    await page.waitForTimeout(100);
    assert.equal(r.streams.length, before + i, `retry ${i + 1} not before ${delay} ms`);
    await page.clock.runFor(100);
    await r.waitFor(() => r.streams.length === before + i + 1);
    if (i === 0) await r.sourceDropped();
  }
  await r.waitFor(async () => (await r.look()).state === "on");
  // The last now-playing text stays until Stop.
  assert.equal((await r.look()).text, "Nova – Skyline");

  // The settings screen's slider follows the top bar's, so a step from the
  // keyboard moves on from what the pilot hears, not from the old value.
  await page.locator(".nav-item", { hasText: "Settings" }).click();
  assert.equal(await page.locator("#volume").inputValue(), "0.8");
  await page.getByRole("slider", { name: "Radio volume" }).fill("0.6");
  assert.equal(await page.locator("#volume").inputValue(), "0.6");
  await page.locator("#volume").press("ArrowRight");
  assert.equal(await page.evaluate(() => window.__radioAudio.volume), 0.65);
  assert.equal(await page.getByRole("slider", { name: "Radio volume" }).inputValue(), "0.65");
  // The settings screen's slider reaches the playing element at once.
  await page.locator("#volume").fill("0.45");
  assert.equal(await page.evaluate(() => window.__radioAudio.volume), 0.45);
  await r.press();
  assert.deepEqual(await r.look(), off);
  await r.close();
});

test("a stream known to allow CORS goes through the gain stage", async () => {
  const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../web");
  const dir = mkdtempSync(path.join(tmpdir(), "page-cors-"));
  const corsStation = await startStation({ seconds: 30, cors: true });
  try {
    execFileSync(process.execPath, ["build.mjs", dir, `--radio-origin=${radioOrigin}`, "--radio-stream-cors=1"], {
      cwd: webDir,
      stdio: "ignore",
    });
    const r = await openRadio(["ok"], { volume: "0.3", dir, from: corsStation });
    const { page } = r;
    await r.press();
    await r.waitFor(async () => (await r.look()).state === "on");
    const audio = () =>
      page.evaluate(() => [
        window.__radioAudio.crossOrigin,
        window.__audioContexts,
        window.__radioAudio.volume,
        Math.round(window.__gain.gain.value * 100) / 100,
      ]);
    assert.deepEqual(await audio(), ["anonymous", 1, 1, 0.3]);
    await page.getByRole("slider", { name: "Radio volume" }).fill("0.7");
    assert.deepEqual(await audio(), ["anonymous", 1, 1, 0.7]);
    await r.press();
    await r.close();
  } finally {
    await corsStation.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
