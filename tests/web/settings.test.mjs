// The settings screen: saves and their snap-back, saves one after another,
// the hidden developer section, updates and signing out.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { bootstrap, flight, homeFixtures, launch, openPage } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser?.close());

const settings = bootstrap().settings;

async function openSettings(fixtures, boot = {}) {
  const run = await openPage(browser, {
    fixtures: homeFixtures({ bootstrap: { value: bootstrap(boot) }, ...fixtures }),
  });
  await run.page.locator(".nav-item", { hasText: "Settings" }).click();
  await run.page.getByRole("heading", { name: "Settings" }).waitFor();
  return run;
}

test("a save sends the whole settings; a refusal snaps the control back", async () => {
  const run = await openSettings({
    save_settings: {
      queue: [
        { value: { ...settings, units: "lb" } },
        { error: "Could not change the launch at login setting." },
      ],
    },
  });
  const { page } = run;
  await page.locator("#units").selectOption("lb");
  await page.getByText("Settings saved").waitFor({ state: "attached" });
  assert.equal(await page.locator("#units").inputValue(), "lb");
  const box = page.getByRole("checkbox", { name: "Open Tarnel DIDAD when you log in" });
  await box.click();
  await page.getByRole("alert").getByText("Could not change the launch at login setting.").waitFor();
  assert.equal(await box.isChecked(), false);
  assert.equal(await page.getByText("Settings saved").count(), 0);
  assert.deepEqual(
    (await run.calls("save_settings")).map((c) => c.args.settings),
    [
      { ...settings, units: "lb" },
      { ...settings, units: "lb", launchAtLogin: true },
    ],
  );
  await run.close();
});

test("two quick changes: the second is sent after the first, built on it", async () => {
  const run = await openSettings({ save_settings: { hold: true } });
  const { page } = run;
  await page.locator("#units").selectOption("lb");
  await page.getByRole("checkbox", { name: "Show Hyperion Radio in the top bar" }).click();
  assert.equal(await run.count("save_settings"), 1);
  await run.settle("save_settings", { value: { ...settings, units: "lb" } });
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "save_settings").length === 2);
  const second = (await run.calls("save_settings"))[1].args.settings;
  assert.deepEqual(second, { ...settings, units: "lb", radio: true });
  await run.settle("save_settings", { value: second });
  await page.locator("#volume").waitFor();
  assert.equal(await page.locator("#units").inputValue(), "lb");
  // The slider is not a setting: it goes to the page's own storage.
  await page.locator("#volume").fill("0.3");
  assert.equal(await page.evaluate(() => localStorage.getItem("radio.volume")), "0.3");
  assert.equal(await run.count("save_settings"), 2);
  await run.close();
});

test("Linux: the X-Plane sentence, and the variable finder stays off", async () => {
  const run = await openSettings({});
  const { page } = run;
  await page.getByText("On Linux, Tarnel DIDAD connects to X-Plane 12 through its built-in Web API.").waitFor();
  assert.equal(await page.locator("#sim").count(), 0);
  const version = page.getByRole("button", { name: "Version 0.3.13" });
  for (let i = 0; i < 6; i++) await version.click();
  assert.equal(await page.getByRole("heading", { name: "Developer" }).count(), 0);
  await version.click();
  await page.getByRole("heading", { name: "Developer" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Variable finder" }).isDisabled(), true);
  // Leaving the screen hides the section again.
  await page.locator(".nav-item", { hasText: "Home" }).click();
  await page.locator(".nav-item", { hasText: "Settings" }).click();
  await page.getByRole("heading", { name: "Settings" }).waitFor();
  assert.equal(await page.getByRole("heading", { name: "Developer" }).count(), 0);
  await run.close();
});

test("developer server address: the back end's rule, empty saves null", async () => {
  const run = await openSettings({ save_settings: { value: settings } });
  const { page } = run;
  for (let i = 0; i < 7; i++) await page.getByRole("button", { name: "Version 0.3.13" }).click();
  const field = page.locator("#server");
  await field.fill("http://10.0.0.7:8080");
  await page.getByRole("button", { name: "Save server address" }).click();
  await page.getByRole("alert").getByText("That server address can't be used. Use https, or http on localhost.").waitFor();
  assert.equal(await run.count("save_settings"), 0);
  await field.fill("   ");
  await page.getByRole("button", { name: "Save server address" }).click();
  await page.getByText("Settings saved").waitFor({ state: "attached" });
  assert.deepEqual((await run.calls("save_settings"))[0].args.settings, settings);
  await run.close();
});

test("updates: check, progress by event, install, and a failed install shown", async () => {
  const run = await openSettings({
    check_updates: { value: { state: "checking" } },
    apply_update: { error: "The update could not be installed. It will be retried on the next launch." },
  });
  const { page } = run;
  const line = page.locator(".update-line");
  await line.getByText("Updates are checked at launch and every 6 hours.").waitFor();
  const check = page.getByRole("button", { name: "Check for updates" });
  await check.click();
  await line.getByText("Checking for updates").waitFor();
  assert.equal(await check.isDisabled(), true);
  await run.emit("update-status", { state: "ready", version: "0.3.14" });
  await line.getByText("Version 0.3.14 is ready to install.").waitFor();
  await page.getByRole("button", { name: "Restart and update" }).click();
  const sentence = "The update could not be installed. It will be retried on the next launch.";
  await page.getByRole("alert").getByText(sentence).waitFor();
  await line.getByText(sentence).waitFor();
  assert.equal(await page.getByRole("button", { name: "Restart and update" }).count(), 0);
  await run.close();
});

test("during a flight: no install, no sign-out, each with its reason", async () => {
  const run = await openSettings({}, { flight, update: { state: "ready", version: "0.3.14" } });
  const { page } = run;
  assert.equal(await page.getByRole("button", { name: "Restart and update" }).isDisabled(), true);
  await page.getByText("The update installs after your flight is filed.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Sign out" }).isDisabled(), true);
  await page.getByText("Finish or cancel your flight before signing out.").waitFor();
  await run.close();
});

test("signing out turns to the sign-in screen; a refusal shows", async () => {
  const run = await openSettings({
    sign_out: { queue: [{ error: "Could not reach Tarnel Airlines." }, { value: null }] },
  });
  const { page } = run;
  await page.getByText("Signed in to tarnel-airlines.example.").waitFor();
  await page.getByRole("button", { name: "Sign out" }).click();
  await page.getByRole("alert").getByText("Could not reach Tarnel Airlines.").waitFor();
  await page.getByRole("button", { name: "Sign out" }).click();
  await page.getByRole("button", { name: "Sign in with Tarnel Airlines" }).waitFor();
  await run.close();
});
