// The sign-in screen: the browser sign-in, its outcome by event, and the
// server address with the back end's rule.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { bootstrap, homeFixtures, launch, openPage } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser?.close());

const signedOut = (extra = {}) =>
  homeFixtures({ bootstrap: { value: bootstrap({ signedIn: false }) }, sign_in: { value: null }, ...extra });

test("signing in: the browser opens, the event brings the home screen", async () => {
  const run = await openPage(browser, { fixtures: signedOut() });
  const { page } = run;
  await page.getByText("Your browser will open to the crew site to sign in.").waitFor();
  await page.getByText("Signing in to tarnel-airlines.example.").waitFor();
  assert.equal(await page.locator(".nav").count(), 0);
  await page.getByRole("button", { name: "Sign in with Tarnel Airlines" }).click();
  await page.getByText("Finish signing in in your browser. This window updates when you are done.").waitFor();
  await page.getByRole("button", { name: "Open the browser again" }).click();
  assert.equal(await run.count("sign_in"), 2);
  // Cancelled in the browser: the sentence shows; then a sign-in succeeds.
  await run.emit("auth-changed", { signedIn: false, error: "Sign-in was cancelled." });
  await page.getByRole("alert").getByText("Sign-in was cancelled.").waitFor();
  await run.emit("auth-changed", { signedIn: true, error: null });
  await page.getByRole("heading", { name: "Ana Moreau" }).waitFor();
  assert.equal(await page.locator(".auth").count(), 0);
  await run.close();
});

test("a browser that cannot be opened shows the back end's sentence", async () => {
  const run = await openPage(browser, { fixtures: signedOut({ sign_in: { error: "Could not open your browser." } }) });
  const { page } = run;
  await page.getByRole("button", { name: "Sign in with Tarnel Airlines" }).click();
  await page.getByRole("alert").getByText("Could not open your browser.").waitFor();
  await page.getByText("Your browser will open to the crew site to sign in.").waitFor();
  await run.close();
});

test("server address: checked with the back end's rule before it is saved", async () => {
  const settings = bootstrap().settings;
  const run = await openPage(browser, {
    fixtures: signedOut({
      save_settings: {
        queue: [
          { value: { ...settings, baseUrlOverride: "http://127.0.0.1:8080" } },
          { value: { ...settings, baseUrlOverride: null } },
        ],
      },
    }),
  });
  const { page } = run;
  await page.getByRole("button", { name: "Change server address" }).click();
  const field = page.locator("#signin-server");
  assert.equal(await field.getAttribute("placeholder"), "https://tarnel-airlines.example");
  const save = page.getByRole("button", { name: "Save server address" });
  const saved = page.getByText("Saved. Restart Tarnel DIDAD to sign in to the new server.");

  // Plain http to another machine would be ignored at the next start.
  await field.fill("http://crew.example");
  await save.click();
  await page.getByRole("alert").getByText("That server address can't be used. Use https, or http on localhost.").waitFor();
  assert.equal(await run.count("save_settings"), 0);
  assert.equal(await saved.count(), 0);

  await field.fill("  http://127.0.0.1:8080  ");
  await save.click();
  await saved.waitFor();
  assert.equal(await page.getByRole("alert").count(), 0);
  await field.fill("");
  await save.click();
  await saved.waitFor();
  const calls = await run.calls("save_settings");
  assert.deepEqual(
    calls.map((c) => c.args.settings.baseUrlOverride),
    ["http://127.0.0.1:8080", null],
  );
  assert.deepEqual(calls[1].args.settings, settings);
  await page.getByRole("button", { name: "Hide server address" }).click();
  assert.equal(await field.count(), 0);
  await run.close();
});

test("a refused save shows its sentence and no saved mark", async () => {
  const run = await openPage(browser, {
    fixtures: signedOut({ save_settings: { error: "Could not save settings." } }),
  });
  const { page } = run;
  await page.getByRole("button", { name: "Change server address" }).click();
  await page.locator("#signin-server").fill("https://crew.example");
  await page.getByRole("button", { name: "Save server address" }).click();
  await page.getByRole("alert").getByText("Could not save settings.").waitFor();
  assert.equal(await page.getByText(/^Saved\./).count(), 0);
  await run.close();
});
