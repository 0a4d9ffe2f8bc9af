// The frame: start-up states, navigation, banners, the three dialogs, the
// top bar's events, the right-click rule and the themes.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { bootstrap, flight, homeFixtures, launch, openPage } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser?.close());

const current = (run) => run.page.locator('.nav-item[aria-current="page"]').textContent();

test("the quit question in every page state: start-up error, sign-in, app", async () => {
  const states = [
    ["start-up error", { bootstrap: { error: "Could not read the settings." } }, ".boot .alert"],
    ["sign-in", { bootstrap: { value: bootstrap({ signedIn: false, flight }) } }, ".auth"],
    ["app", homeFixtures({ bootstrap: { value: bootstrap({ flight }) } }), ".nav"],
  ];
  for (const [name, fixtures, shown] of states) {
    const run = await openPage(browser, { fixtures: { ...fixtures, quit_app: { value: null } } });
    const { page } = run;
    await page.locator(shown).first().waitFor();
    await run.emit("confirm-quit");
    const dialog = page.locator("#quit-confirm-dialog");
    await dialog.getByText("Quit while a flight is active?").waitFor();
    await dialog
      .getByText("Tracking stops until you open Tarnel DIDAD again. Your flight stays open and picks up where it left off.")
      .waitFor();
    await dialog.getByRole("button", { name: "Quit", exact: true }).click();
    assert.equal(await run.count("quit_app"), 1, name);
    await run.close();
  }
});

test("the quit question on the sign-in screen: keep tracking, then ask again", async () => {
  const run = await openPage(browser, {
    fixtures: { bootstrap: { value: bootstrap({ signedIn: false, flight }) }, quit_app: { value: null } },
  });
  const { page } = run;
  await page.getByRole("button", { name: "Sign in with Tarnel Airlines" }).waitFor();
  const dialog = page.locator("#quit-confirm-dialog");
  // The dialog's "close" events come later than its closing: the test counts
  // them, to look at the dialog only once every one of them has been handled.
  await page.evaluate(() => {
    window.__quitCloses = 0;
    document.querySelector("#quit-confirm-dialog").addEventListener("close", () => window.__quitCloses++);
  });
  const afterCloses = async (count) => {
    await page.waitForFunction((n) => window.__quitCloses >= n, count);
    return page.evaluate(() => [window.__quitCloses, document.querySelector("#quit-confirm-dialog").open]);
  };

  await run.emit("confirm-quit");
  await dialog.getByRole("button", { name: "Keep tracking" }).click();
  assert.deepEqual(await afterCloses(1), [1, false], "Keep tracking closes the question");
  await run.emit("confirm-quit");
  await dialog.waitFor({ state: "visible" });

  // Keep tracking and the tray's next Quit in one turn of the page: the
  // question is asked again before the dialog's "close" event arrives.
  await page.evaluate(() => {
    [...document.querySelectorAll("#quit-confirm-dialog button")].find((b) => b.textContent === "Keep tracking").click();
    window.__tarnelEvent("confirm-quit", "null");
  });
  assert.deepEqual(await afterCloses(2), [2, true], "asked again at once after Keep tracking");

  // Escape, then the next Quit before the page has done anything else.
  await page.keyboard.press("Escape");
  await run.emit("confirm-quit");
  assert.deepEqual(await afterCloses(3), [3, true], "asked again at once after Escape");
  await dialog.waitFor({ state: "visible" });
  assert.equal(await run.count("quit_app"), 0);
  await run.close();
});

test("a flight in progress at start opens its screen; its end returns home", async () => {
  for (const [canFile, view] of [
    [true, "summary"],
    [false, "live"],
  ]) {
    const run = await openPage(browser, {
      fixtures: homeFixtures({ bootstrap: { value: bootstrap({ flight: { ...flight, canFile } }) } }),
    });
    const { page } = run;
    await page.locator(".nav").waitFor();
    assert.equal(await current(run), "Flight", view);
    assert.deepEqual(await page.locator(".nav-item").allTextContents(), [
      "Home",
      "Flight",
      "Crew",
      "Map",
      "Settings",
    ]);
    await run.emit("flight", null);
    await page.getByRole("heading", { name: "Ana Moreau" }).waitFor();
    assert.equal(await current(run), "Home");
    assert.deepEqual(await page.locator(".nav-item").allTextContents(), ["Home", "Crew", "Map", "Settings"]);
    await run.close();
  }
});

test("navigation marks the current entry", async () => {
  const run = await openPage(browser, { fixtures: homeFixtures({ bootstrap: { value: bootstrap() } }) });
  const { page } = run;
  await page.getByRole("heading", { name: "Ana Moreau" }).waitFor();
  assert.equal(await current(run), "Home");
  for (const label of ["Settings", "Map", "Crew", "Home"]) {
    await page.locator(".nav-item", { hasText: label }).click();
    assert.equal(await current(run), label);
  }
  await run.close();
});

test("the update-required dialog: over the sign-in screen, Escape quits", async () => {
  const required = { minimum: "0.3.14", message: "This version is no longer supported." };
  const run = await openPage(browser, {
    fixtures: {
      bootstrap: { value: bootstrap({ signedIn: false, required, update: { state: "downloading", version: "0.3.14" } }) },
      quit_app: { value: null },
      apply_update: { value: null },
    },
  });
  const { page } = run;
  const dialog = page.locator("#required-update-dialog");
  await dialog.getByText("This version is no longer supported.").waitFor();
  await dialog.getByText("Downloading version 0.3.14.").waitFor();
  const install = dialog.getByRole("button", { name: "Install and restart" });
  assert.equal(await install.isDisabled(), true);
  await run.emit("update-status", { state: "ready", version: "0.3.14" });
  await dialog.getByText("Version 0.3.14 is downloaded and ready.").waitFor();
  await install.click();
  assert.equal(await run.count("apply_update"), 1);
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "quit_app"));
  assert.equal(await dialog.isVisible(), true);
  await run.close();
});

test("the update-required dialog after a failed download offers to try again", async () => {
  const required = { minimum: null, message: "A required update is available." };
  const run = await openPage(browser, {
    fixtures: homeFixtures({
      bootstrap: { value: bootstrap({ required, update: { state: "failed", message: "x" } }) },
      check_updates: { value: { state: "downloading", version: "0.4.0" } },
    }),
  });
  const dialog = run.page.locator("#required-update-dialog");
  await dialog
    .getByText("The update couldn't be downloaded. Check your connection and try again.")
    .waitFor();
  await dialog.getByRole("button", { name: "Try again" }).click();
  await dialog.getByText("Downloading version 0.4.0.").waitFor();
  await run.close();
});

test("no update-required modal during a flight, signed in or not: the banner instead", async () => {
  const required = { minimum: "0.3.14", message: "Update needed." };
  for (const signedIn of [true, false]) {
    const run = await openPage(browser, {
      fixtures: homeFixtures({ bootstrap: { value: bootstrap({ signedIn, flight, required }) } }),
    });
    const { page } = run;
    await page.getByText("Update needed. It installs after you file this flight.").waitFor();
    assert.equal(await page.locator("#required-update-dialog").count(), 0, `signed in: ${signedIn}`);
    await run.emit("flight", null);
    await page.locator("#required-update-dialog").getByText("Update needed.").waitFor();
    await run.close();
  }
});

test("update banner: every view but settings, a failed install shows why", async () => {
  const run = await openPage(browser, {
    fixtures: homeFixtures({
      bootstrap: { value: bootstrap({ update: { state: "ready", version: "0.3.14" } }) },
      apply_update: { error: "The update could not be installed. It will be retried on the next launch." },
    }),
  });
  const { page } = run;
  const banner = page.getByText("Version 0.3.14 is ready to install.");
  await banner.waitFor();
  // The radio offer waits while the update banner shows.
  assert.equal(await page.getByText(/listen to Hyperion Radio/).count(), 0);
  await page.locator(".nav-item", { hasText: "Settings" }).click();
  await page.getByRole("heading", { name: "Settings" }).waitFor();
  assert.equal(await page.locator(".update-bar").count(), 0);
  await page.locator(".nav-item", { hasText: "Map" }).click();
  await page.getByRole("button", { name: "Restart and update" }).click();
  await page.getByText("The update could not be installed. It will be retried on the next launch.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Restart and update" }).count(), 0);
  // A new status from the back end replaces the failure.
  await run.emit("update-status", { state: "ready", version: "0.3.15" });
  await page.getByText("Version 0.3.15 is ready to install.").waitFor();
  assert.equal(await page.locator(".alert-bad").count(), 0);
  await run.close();
});

test("the radio offer, once", async () => {
  const run = await openPage(browser, {
    fixtures: homeFixtures({
      bootstrap: { value: bootstrap() },
      save_settings: { value: { ...bootstrap().settings, radio: true } },
    }),
  });
  const { page } = run;
  await page.getByRole("button", { name: "Turn on" }).click();
  await page.getByText(/listen to Hyperion Radio/).waitFor({ state: "hidden" });
  const [save] = await run.calls("save_settings");
  assert.equal(save.args.settings.radio, true);
  assert.equal(await page.evaluate(() => localStorage.getItem("radio.tipSeen")), "1");
  await page.reload();
  await page.getByRole("heading", { name: "Ana Moreau" }).waitFor();
  assert.equal(await page.getByText(/listen to Hyperion Radio/).count(), 0);
  await run.close();
});

test("the top bar follows the simulator events", async () => {
  const run = await openPage(browser, { fixtures: homeFixtures({ bootstrap: { value: bootstrap() } }) });
  const { page } = run;
  const badge = page.locator(".sim-badge");
  await badge.getByText("No simulator").waitFor();
  const sim = bootstrap().sim;
  await run.emit("sim", { ...sim, active: "XPLANE", info: { aircraftIcao: "B738", tail: null, title: "Boeing" } });
  await badge.getByText("X-Plane connected, B738").waitFor();
  assert.match(await badge.getAttribute("class"), /sim-badge-ok/);
  await run.emit("sim", { ...sim, statuses: [{ sim: "XPLANE", state: "blocked", message: "Web API off." }] });
  await badge.getByText("Simulator needs attention").waitFor();
  await run.emit("sim", {
    ...sim,
    statuses: [
      { sim: "XPLANE", state: "blocked", message: "" },
      { sim: "MSFS", state: "waiting", message: "" },
    ],
  });
  await badge.getByText("No simulator").waitFor();
  await run.close();
});

test("right-click: the system menu only in text fields", async () => {
  const run = await openPage(browser, { fixtures: homeFixtures({ bootstrap: { value: bootstrap() } }) });
  const { page } = run;
  await page.getByRole("heading", { name: "Ana Moreau" }).waitFor();
  const suppressed = (selector) =>
    page.evaluate((s) => {
      const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.querySelector(s).dispatchEvent(event);
      return event.defaultPrevented;
    }, selector);
  assert.equal(await suppressed("h1"), true);
  assert.equal(await suppressed(".nav-item"), true);
  await page.locator(".nav-item", { hasText: "Settings" }).click();
  for (let i = 0; i < 7; i++) await page.getByRole("button", { name: "Version 0.3.13" }).click();
  assert.equal(await suppressed("#server"), false);
  await run.close();
});

test("light and dark themes follow the system", async () => {
  const colours = {};
  for (const scheme of ["light", "dark"]) {
    const run = await openPage(browser, {
      colorScheme: scheme,
      fixtures: homeFixtures({ bootstrap: { value: bootstrap() } }),
    });
    const { page } = run;
    await page.getByRole("heading", { name: "Ana Moreau" }).waitFor();
    colours[scheme] = await page.evaluate(() => {
      const css = (el, p) => getComputedStyle(el).getPropertyValue(p);
      return {
        bg: css(document.body, "background-color"),
        ink: css(document.body, "color"),
        nav: css(document.querySelector(".nav"), "background-color"),
        scheme: css(document.documentElement, "color-scheme"),
        font: css(document.body, "font-family"),
      };
    });
    assert.ok(await page.evaluate(() => document.fonts.check('800 1em "Bricolage Grotesque"')));
    await run.close();
  }
  assert.deepEqual(colours.light, {
    bg: "rgb(238, 242, 247)",
    ink: "rgb(13, 29, 56)",
    nav: "rgb(255, 255, 255)",
    scheme: "light",
    font: colours.light.font,
  });
  assert.deepEqual(colours.dark, {
    bg: "rgb(10, 20, 38)",
    ink: "rgb(232, 238, 249)",
    nav: "rgb(17, 32, 58)",
    scheme: "dark",
    font: colours.light.font,
  });
  assert.match(colours.light.font, /^Figtree/);
});
