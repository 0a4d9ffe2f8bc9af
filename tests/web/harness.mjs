// Drives the built page in headless Chromium: served from its build folder
// with the program's own content-security policy, the program replaced by
// the scripted stand-in of fake_bridge.js.
//   TARNEL_PAGE_DIR      the built page (index.html and assets/)
//   TARNEL_PAGE_POLICY   a program that prints the page's policy
import { execFileSync } from "node:child_process";
import { readFileSync, existsSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = path.resolve(here, "../../web");
const require = createRequire(path.join(webDir, "package.json"));
const { chromium } = require("playwright-core");

const pageDir = process.env.TARNEL_PAGE_DIR;
if (!pageDir || !existsSync(path.join(pageDir, "index.html"))) {
  throw new Error("TARNEL_PAGE_DIR must name the built page");
}
const policyTool = process.env.TARNEL_PAGE_POLICY;
if (!policyTool) throw new Error("TARNEL_PAGE_POLICY must name the policy printer");
export const policy = execFileSync(policyTool, { encoding: "utf8" }).trim();

const origin = "http://app.test";
const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};
const fakeBridge = readFileSync(path.join(here, "fake_bridge.js"), "utf8");

export const hostile = '<img src=x onerror="window.__pwned=1">';

export async function launch() {
  return chromium.launch({
    executablePath: process.env.TARNEL_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      "--disable-extensions",
      "--no-first-run",
      "--disable-features=Translate,MediaRouter,OptimizationHints",
    ],
  });
}

// The start-up snapshot of a signed-in pilot without a flight.
export function bootstrap(overrides = {}) {
  return {
    version: "0.3.13",
    platform: "linux",
    signedIn: true,
    baseUrl: "https://tarnel-airlines.example",
    settings: { sim: "xplane", launchAtLogin: false, units: "kg", baseUrlOverride: null, radio: false },
    sim: {
      active: null,
      statuses: [],
      info: null,
      lat: null,
      lon: null,
      onGround: null,
      nearestIcao: null,
      nearestNm: null,
    },
    flight: null,
    crew: null,
    crewSession: null,
    update: { state: "idle" },
    required: null,
    ...overrides,
  };
}

export const pilot = {
  name: "Ana Moreau",
  pilotId: "TNL1042",
  rank: "First Officer",
  locationIcao: "EDDF",
  homeIcao: "LFPG",
  simbriefLinked: true,
  charterEnabled: true,
  deadheadEnabled: true,
  privateFlights: false,
  banner: null,
  bannerLink: null,
};

export const bids = [
  {
    bidId: 11,
    flightNumber: "TN101",
    callsign: "TNL101",
    depIcao: "EDDF",
    arrIcao: "LOWW",
    altIcao: "LOWL",
    stdUtc: "09:05",
    blockMinutes: 75,
    level: 330,
    aircraft: null,
    eligibleTypes: ["A320", "A20N"],
  },
];

export const flight = {
  ctx: { callsign: "TNL101", flightNumber: "TN101", pirepId: "P-1", depIcao: "EDDF", arrIcao: "LOWW" },
  phaseLabel: "Cruise",
  canFile: false,
};

// The commands a home screen calls, answered quietly.
export function homeFixtures(extra = {}) {
  return {
    get_pilot: { value: pilot },
    get_bids: { value: bids },
    get_latest_ofp: { value: null },
    crew_invites: { value: { session: null, invites: [] } },
    get_fleet: { value: [] },
    ...extra,
  };
}

// A page under test. `fixtures` answer the commands; `clock` installs
// Playwright's clock at that time before the page loads; `scripts` are
// files run in the page before its own script, `init` a function run there
// likewise; `dir` serves another build of the page.
// Stops the page's clock half a second of its own time from now: from then on only the
// test moves it. The clock runs on while the request travels, and a busy machine can carry
// it past that moment first, which the page refuses ("fast-forward to the past"); the pause
// then goes half a second past where the clock has got to, where the page would have been
// anyway.
export async function pauseClock(page) {
  for (;;) {
    const at = new Date((await page.evaluate(() => Date.now())) + 500);
    try {
      await page.clock.pauseAt(at);
      return;
    } catch (error) {
      if (!String(error).includes("Cannot fast-forward to the past")) throw error;
    }
  }
}

export async function openPage(
  browser,
  { fixtures, clock, colorScheme = "light", viewport, scripts = [], init, dir } = {},
) {
  const context = await browser.newContext({
    colorScheme,
    viewport: viewport ?? { width: 1100, height: 720 },
    serviceWorkers: "block",
  });
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  await page.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== origin) return route.abort();
    const file = path.join(dir ?? pageDir, url.pathname);
    const known = url.pathname.startsWith("/") && !url.pathname.includes("..") && existsSync(file);
    const ext = path.extname(url.pathname);
    await route.fulfill({
      status: known && types[ext] ? 200 : 404,
      headers: { "content-type": types[ext] ?? "text/plain", "content-security-policy": policy },
      body: known && types[ext] ? readFileSync(file) : "",
    });
  });
  await page.addInitScript(fakeBridge);
  for (const script of scripts) await page.addInitScript({ path: script });
  await page.addInitScript((f) => window.__fake.load(f), fixtures ?? { bootstrap: { value: bootstrap() } });
  if (init) await page.addInitScript(init);
  if (clock) await page.clock.install({ time: clock });
  await page.goto(`${origin}/index.html`);

  const run = {
    page,
    context,
    problems,
    calls: (cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.cmd === c), cmd),
    count: async (cmd) => (await run.calls(cmd)).length,
    emit: (name, payload) =>
      page.evaluate(([n, p]) => window.__tarnelEvent(n, JSON.stringify(p)), [name, payload ?? null]),
    load: (fixtures) => page.evaluate((f) => window.__fake.load(f), fixtures),
    settle: (cmd, outcome) => page.evaluate(([c, o]) => window.__fake.settle(c, o), [cmd, outcome]),
    violations: () => page.evaluate(() => window.__violations),
    // Ends the page; fails when it logged an error or broke its policy.
    async close() {
      const violations = await page.evaluate(() => window.__violations);
      await context.close();
      if (violations.length || problems.length) {
        throw new Error(`page problems: ${[...violations, ...problems].join("; ")}`);
      }
    },
  };
  return run;
}
