// Every text that comes from the server, a peer or the back end reaches the
// page as text: markup in it creates no element and breaks no policy.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { bootstrap, homeFixtures, hostile, launch, openPage, pilot } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser?.close());

const h = (label) => `${label}${hostile}`;

async function assertInert(run) {
  const { page } = run;
  assert.equal(await page.evaluate(() => document.querySelectorAll("img, iframe, object, embed").length), 0);
  assert.equal(await page.evaluate(() => document.querySelectorAll("script").length), 1); // the page's own
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(await run.violations(), []);
  assert.ok((await page.locator("body").textContent()).includes(hostile));
}

test("server and peer texts on the signed-in screens", async () => {
  const sim = {
    ...bootstrap().sim,
    active: "XPLANE",
    info: { aircraftIcao: h("B738"), tail: h("tail"), title: h("title") },
  };
  const run = await openPage(browser, {
    fixtures: homeFixtures({
      bootstrap: {
        value: bootstrap({
          sim,
          crew: { role: h("COPILOT"), callsign: h("TNL9"), flightNumber: h("TN9"), seenMinutes: 3, pirepId: null },
          required: null,
          update: { state: "ready", version: h("0.3.14") },
        }),
      },
      get_pilot: {
        value: {
          ...pilot,
          name: h("Ana"),
          pilotId: h("TNL"),
          rank: h("rank"),
          locationIcao: h("EDDF"),
          banner: h("banner"),
          bannerLink: "https://crew.example/news",
          charterEnabled: false,
        },
      },
      get_bids: {
        value: [
          {
            bidId: 1,
            flightNumber: h("TN1"),
            callsign: h("TNL1"),
            depIcao: h("EDDF"),
            arrIcao: h("LOWW"),
            stdUtc: h("09:05"),
            blockMinutes: 60,
            aircraft: null,
            eligibleTypes: [h("A320")],
          },
        ],
      },
      get_latest_ofp: {
        value: {
          callsign: h("TNL9"),
          flightNumber: h("TN9"),
          depIcao: h("LFPG"),
          arrIcao: h("EGLL"),
          aircraftIcao: h("A20N"),
          registration: h("D-AINA"),
          cruiseLevel: 35000,
          blockFuelKg: 1000,
          schedOut: h("time"),
          route: h("route"),
        },
      },
      crew_invites: {
        value: { session: null, invites: [{ code: "C1", hostName: h("host"), aircraftTitle: h("aircraft") }] },
      },
      crew_join: { error: h("join failed") },
      open_link: { value: null },
    }),
  });
  const { page } = run;
  await page.getByText("invited you to crew the").waitFor();
  await page.getByRole("button", { name: "Join" }).click();
  await page.locator(".error-text").waitFor();
  await page.getByText(`${h("banner")}`).click();
  assert.deepEqual((await run.calls("open_link")).map((c) => c.args.url), ["https://crew.example/news"]);
  await run.emit("flight", {
    ctx: { callsign: h("TNL101") },
    phaseLabel: h("Cruise"),
    canFile: false,
  });
  await run.emit("update-required", { minimum: null, message: h("required") });
  await page.getByText("It installs after you file this flight.").waitFor();
  await page.getByText(/is in progress/).waitFor();
  await assertInert(run);
  await run.close();
});

test("back-end sentences: start-up, sign-in, dialogs, settings", async () => {
  const boot = await openPage(browser, { fixtures: { bootstrap: { error: h("boot failed") } } });
  await boot.page.locator(".boot .alert").waitFor();
  await assertInert(boot);
  await boot.close();

  const run = await openPage(browser, {
    fixtures: homeFixtures({
      bootstrap: {
        value: bootstrap({
          signedIn: false,
          baseUrl: h("https://crew.example"),
          required: { minimum: null, message: h("required") },
          update: { state: "downloading", version: h("9") },
        }),
      },
      sign_in: { error: h("no browser") },
      get_pilot: { error: h("pilot failed") },
      get_bids: { error: h("bids failed") },
      get_latest_ofp: { error: h("plan failed") },
      save_settings: { error: h("save failed") },
      check_updates: { error: h("check failed") },
      sign_out: { error: h("sign out failed") },
    }),
  });
  const { page } = run;
  await page.locator("#required-update-dialog").getByText(/Downloading version/).waitFor();
  await assertInert(run);
  await run.emit("update-required", null);
  await page.getByRole("button", { name: "Sign in with Tarnel Airlines" }).click();
  await page.getByRole("alert").waitFor();
  await run.emit("auth-changed", { signedIn: false, error: h("cancelled") });
  await page.getByText(h("cancelled")).waitFor();
  await assertInert(run);

  await run.emit("auth-changed", { signedIn: true, error: null });
  await page.getByText(h("bids failed")).waitFor();
  await page.getByText(h("plan failed")).waitFor();
  await page.getByText(h("pilot failed")).waitFor();
  await assertInert(run);
  await page.locator(".nav-item", { hasText: "Settings" }).click();
  await page.locator("#units").selectOption("lb");
  await page.getByText(h("save failed")).waitFor();
  await run.emit("update-status", { state: "failed", message: h("download failed") });
  await page.locator(".update-line").getByText(h("download failed")).waitFor();
  await assertInert(run);
  await run.close();
});
