// Measures, in the page, how long the live map takes to draw one frame with
// many moving flights (every frame redraws). Run on demand, not a test:
//   TARNEL_PAGE_DIR=… TARNEL_PAGE_POLICY=… node tests/web/map_bench.mjs [flights] [frames]
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { bootstrap, homeFixtures, launch, openPage } from "./harness.mjs";

const count = Number(process.argv[2] ?? 500);
const frames = Number(process.argv[3] ?? 300);

// Times every animation-frame callback; the map's callback is its drawing.
const dir = mkdtempSync(path.join(tmpdir(), "map-bench-"));
const timer = path.join(dir, "frame_timer.js");
writeFileSync(
  timer,
  `(() => {
    const times = [];
    window.__frameTimes = times;
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (cb) => raf((t) => {
      const start = performance.now();
      cb(t);
      times.push(performance.now() - start);
    });
  })();`,
);

function flights(n) {
  let seed = 7;
  const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  return Array.from({ length: n }, (_, i) => ({
    id: i + 1,
    callsign: `TNL${1000 + i}`,
    lat: -50 + random() * 110,
    lon: -180 + random() * 360,
    headingDeg: random() * 360,
    groundSpeedKt: 250 + random() * 250,
    altitudeFt: 35000,
    phase: "CRUISE",
    network: "VATSIM",
    private: false,
    pilot: `Pilot ${i + 1}`,
    aircraft: "A320",
    dep: { icao: "EDDF", lat: 50.03, lon: 8.57 },
    arr: { icao: "RJTT", lat: 35.55, lon: 139.78 },
  }));
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const browser = await launch();
try {
  for (const colorScheme of ["light", "dark"]) {
    const run = await openPage(browser, {
      colorScheme,
      scripts: [timer],
      fixtures: homeFixtures({ bootstrap: { value: bootstrap() }, get_live_map: { value: flights(count) } }),
    });
    const { page } = run;
    await page.getByRole("button", { name: "Map" }).click();
    await page.getByText(`${count} flights in progress.`).waitFor();
    await page.locator(".livemap-item").first().click();
    await page.evaluate(() => window.__frameTimes.splice(0));
    await page.waitForFunction((n) => window.__frameTimes.length >= n, frames, { timeout: 120_000 });
    const times = (await page.evaluate(() => window.__frameTimes.slice())).sort((a, b) => a - b);
    console.log(
      `${colorScheme}: ${count} flights, ${times.length} frames at 1100x720: median ${quantile(times, 0.5).toFixed(2)} ms, p90 ${quantile(times, 0.9).toFixed(2)} ms, max ${times[times.length - 1].toFixed(2)} ms`,
    );
    await run.close();
  }
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}
