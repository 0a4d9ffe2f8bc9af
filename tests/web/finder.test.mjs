// The variable finder screen with fixture rows. On Linux its Settings button
// is disabled, so these open it as the other platform's page would.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { bootstrap, homeFixtures, launch, openPage, pauseClock } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser?.close());

const start = new Date("2026-12-16T10:00:00Z");
const idle = { running: false, health: null, total: 0, nowMs: 0, overflow: false, capped: false, rows: [] };
const linuxAnswer = {
  ...idle,
  running: true,
  health: "The variable finder needs Microsoft Flight Simulator on Windows.",
};
const row = (name, value, previous, changes, lastChangedMs) => ({ name, value, previous, changes, lastChangedMs });

async function openFinder(fixtures) {
  const run = await openPage(browser, {
    clock: start,
    fixtures: homeFixtures({
      bootstrap: { value: bootstrap({ platform: "windows" }) },
      finder_start: { value: null },
      finder_stop: { value: null },
      finder_poll: { value: idle },
      ...fixtures,
    }),
  });
  const { page } = run;
  const settings = page.locator(".nav-item", { hasText: "Settings" });
  await settings.waitFor();
  await pauseClock(page);
  await settings.click();
  for (let i = 0; i < 7; i++) await page.getByRole("button", { name: "Version 0.3.13" }).click();
  await page.getByRole("button", { name: "Variable finder" }).click();
  await page.getByRole("heading", { name: "Variable finder" }).waitFor();
  await page.clock.runFor(100); // the paused clock holds the screen's effects
  assert.equal(await page.locator('.nav-item[aria-current="page"]').textContent(), "Settings");
  return run;
}

test("the back end without a variable source; polls every 500 ms and stops on leaving", async () => {
  const run = await openFinder({ finder_poll: { queue: [{ value: idle }, { value: linuxAnswer }] } });
  const { page } = run;
  await page.getByText("Press Start, then move a switch in the cockpit.").waitFor();
  await page.getByText("Not scanning").waitFor();
  await page.getByRole("button", { name: "Start" }).click();
  await page.getByRole("status").getByText("The variable finder needs Microsoft Flight Simulator on Windows.").waitFor();
  await page.getByText("0 variables in this aircraft").waitFor();
  await page.getByText("Nothing has changed yet. Move a switch.").waitFor();
  await page.getByRole("button", { name: "Stop" }).waitFor();

  const polls = await run.count("finder_poll");
  await page.clock.runFor(1_000);
  assert.equal(await run.count("finder_poll"), polls + 2);
  await page.getByRole("button", { name: "Back to settings" }).click();
  await page.getByRole("heading", { name: "Settings" }).waitFor();
  assert.equal(await run.count("finder_stop"), 1);
  await page.clock.runFor(2_000);
  assert.equal(await run.count("finder_poll"), polls + 2);
  await run.close();
});

test("rows, filter, pins that outlive their rows, and the copied profile lines", async () => {
  const first = {
    ...linuxAnswer,
    health: null,
    total: 5210,
    nowMs: 100_000,
    overflow: true,
    capped: true,
    rows: [
      row("L:A32NX_FCU_ALT_SEL", 35000, 34000, 3, 98_100),
      row('L:say "hi"\\now', 1, null, 1, 98_000),
      row("A:LIGHT LANDING", 0, 1, 2, 40_000),
    ],
  };
  const second = {
    ...first,
    nowMs: 101_000,
    overflow: false,
    capped: false,
    rows: [row("L:A32NX_FCU_ALT_SEL", 36000, 35000, 4, 100_500)],
  };
  const run = await openFinder({ finder_poll: { queue: [{ value: first }, { value: first }, { value: second }] } });
  const { page } = run;
  await page.getByText("5,210 variables in this aircraft").waitFor();
  await page.getByText("Too many variables changed at once and some changes were dropped. Move one switch at a time.").waitFor();
  await page.getByText("only the first 4,096 are listed.", { exact: false }).waitFor();
  const cells = async () =>
    page.locator("tbody tr").evaluateAll((rows) => rows.map((r) => [...r.cells].slice(0, 5).map((c) => c.textContent)));
  assert.deepEqual(await cells(), [
    ["L:A32NX_FCU_ALT_SEL", "35000", "34000", "3", "just now"],
    ['L:say "hi"\\now', "1", "—", "1", "2 s ago"],
    ["A:LIGHT LANDING", "0", "1", "2", "1 min ago"],
  ]);

  const copy = page.getByRole("button", { name: /pinned as TOML/ });
  assert.equal(await copy.isDisabled(), true);
  const pin = (name) => page.locator("tbody tr", { hasText: name }).getByRole("button");
  await pin("say").click();
  await pin("A:LIGHT LANDING").click();
  await page.getByRole("button", { name: "Copy 2 pinned as TOML" }).waitFor();

  // The next answer drops two rows: the pinned one stays with its last values.
  await page.clock.runFor(1_000);
  await page.getByText("36000").waitFor();
  assert.deepEqual(await cells(), [
    ["L:A32NX_FCU_ALT_SEL", "36000", "35000", "4", "just now"],
    ['L:say "hi"\\now', "1", "—", "1", "3 s ago"],
    ["A:LIGHT LANDING", "0", "1", "2", "1 min ago"],
  ]);
  assert.equal(await page.getByText(/Too many variables/).count(), 0);

  const filter = page.getByRole("textbox", { name: "Filter variables" });
  await filter.fill("  alt ");
  assert.deepEqual((await cells()).map((c) => c[0]), ["L:A32NX_FCU_ALT_SEL"]);
  await filter.fill("LIGHT");
  assert.deepEqual((await cells()).map((c) => c[0]), ["A:LIGHT LANDING"]);
  await filter.fill("");

  await page.evaluate(() => {
    window.__copied = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (text) => void window.__copied.push(text) },
    });
  });
  await page.getByRole("button", { name: "Copy 2 pinned as TOML" }).click();
  await page.getByRole("button", { name: "Copied" }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__copied), [
    '[[var]]\nget = "L:say \\"hi\\"\\\\now"\nclass = "state"\n [[var]]\nget = "A:LIGHT LANDING"\nclass = "state"\n',
  ]);
  await page.clock.runFor(1_400);
  assert.equal(await page.getByRole("button", { name: "Copied" }).count(), 1);
  await page.clock.runFor(200);
  await page.getByRole("button", { name: "Copy 2 pinned as TOML" }).waitFor();

  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new Error("denied"));
  });
  await page.getByRole("button", { name: "Copy 2 pinned as TOML" }).click();
  await page.getByRole("alert").getByText("Could not reach the clipboard.").waitFor();
  await run.close();
});

test("Stop clears the list at once and keeps the pins; a refused Stop shows its sentence", async () => {
  const scanning = { ...linuxAnswer, health: null, total: 12, nowMs: 5_000, rows: [row("L:GEAR", 1, 0, 1, 4_000)] };
  const run = await openFinder({
    finder_poll: { value: scanning },
    finder_stop: { queue: [{ error: "The variable finder is not running." }, { value: null }] },
  });
  const { page } = run;
  await page.locator("tbody tr", { hasText: "L:GEAR" }).getByRole("button", { name: "Pin" }).click();
  await page.getByRole("button", { name: "Stop" }).click();
  await page.getByRole("alert").getByText("The variable finder is not running.").waitFor();
  await page.getByRole("button", { name: "Stop" }).click();
  await page.getByText("Not scanning").waitFor();
  assert.deepEqual(await page.locator("tbody tr").allInnerTexts().then((r) => r.length), 1);
  await page.locator("tbody tr", { hasText: "L:GEAR" }).getByRole("button", { name: "Pinned" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Copy 1 pinned as TOML" }).isDisabled(), false);
  await run.close();
});

test("Start answered after the screen was left stops the finder again", async () => {
  const run = await openFinder({ finder_start: { hold: true } });
  const { page } = run;
  await page.getByRole("button", { name: "Start" }).click();
  await page.getByRole("button", { name: "Back to settings" }).click();
  await page.getByRole("heading", { name: "Settings" }).waitFor();
  const polls = await run.count("finder_poll");
  assert.equal(await run.count("finder_stop"), 1);
  await run.settle("finder_start", { value: null });
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "finder_stop").length === 2);
  assert.equal(await run.count("finder_poll"), polls);
  await run.close();
});
