import { useLayoutEffect, useState } from "preact/hooks";
import { api } from "../bridge";
import { withoutScheme } from "../formats";
import { errorText } from "../loader";
import { radioVolumeEvent, readRadioVolume, setRadioVolume } from "../radio_storage";
import { serverOverride } from "../server_address";
import type { Bootstrap, Settings, UpdateStatus } from "../types";
import { updateStatusText } from "../update_text";

declare const __RADIO_ORIGIN__: string;
export const radioSiteAddress = __RADIO_ORIGIN__;
const developerClicks = 7;

export function SettingsScreen(props: {
  boot: Bootstrap;
  settings: Settings;
  update: UpdateStatus;
  flightInProgress: boolean;
  onSaveSettings: (change: Partial<Settings>) => Promise<Settings>;
  onUpdate: (status: UpdateStatus) => void;
  onInstallFailed: (message: string) => void;
  onSignedOut: () => void;
  onOpenFinder: () => void;
}) {
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [clicks, setClicks] = useState(0);
  const [server, setServer] = useState(props.settings.baseUrlOverride ?? "");
  const [volume, setVolume] = useState(readRadioVolume);
  const { boot, settings, update } = props;

  // The top bar's slider changes the same volume: this one follows it, so
  // touching it later moves on from the value the pilot hears. Listening
  // from the first render on: a change before the next paint counts too.
  useLayoutEffect(() => {
    const onVolume = (event: Event) => {
      const value = Number((event as CustomEvent<number>).detail);
      if (Number.isFinite(value)) setVolume(value);
    };
    window.addEventListener(radioVolumeEvent, onVolume);
    return () => window.removeEventListener(radioVolumeEvent, onVolume);
  }, []);
  const windows = boot.platform === "windows";

  // Each control shows the frame's settings: a failed save snaps back.
  const save = (change: Partial<Settings>) => {
    setError(null);
    setSaved(false);
    props.onSaveSettings(change).then(
      () => setSaved(true),
      (e: unknown) => setError(errorText(e)),
    );
  };

  const saveServer = () => {
    const override = serverOverride(server);
    if ("error" in override) {
      setSaved(false);
      setError(override.error);
      return;
    }
    save({ baseUrlOverride: override.value });
  };

  const checkUpdates = () => {
    api.checkUpdates().then(props.onUpdate, (e: unknown) => setError(errorText(e)));
  };

  const applyUpdate = () => {
    api.applyUpdate().catch((e: unknown) => {
      const message = errorText(e);
      setError(message);
      props.onInstallFailed(message);
    });
  };

  const signOut = () => {
    setError(null);
    api.signOut().then(props.onSignedOut, (e: unknown) => setError(errorText(e)));
  };

  return (
    <div class="stack settings" style={{ "--gap": "1.5rem" }}>
      <h1>Settings</h1>
      {error && (
        <div class="alert alert-bad" role="alert">
          {error}
        </div>
      )}
      {saved && !error && (
        <p class="visually-hidden" role="status">
          Settings saved
        </p>
      )}

      <section class="card" aria-labelledby="settings-sim">
        <div class="card-head">
          <h2 id="settings-sim">Simulator</h2>
        </div>
        <div class="card-body">
          {windows ? (
            <div class="field">
              <label class="label" for="sim">
                Connect to
              </label>
              <select
                id="sim"
                class="select"
                value={settings.sim}
                onChange={(e) => save({ sim: e.currentTarget.value as Settings["sim"] })}
              >
                <option value="auto">Detect automatically</option>
                <option value="msfs">Microsoft Flight Simulator 2020 or 2024</option>
                <option value="xplane">X-Plane 12</option>
              </select>
              <p class="hint">Automatic detection connects to whichever simulator is running.</p>
            </div>
          ) : (
            <p class="sim-sentence">On Linux, Tarnel DIDAD connects to X-Plane 12 through its built-in Web API.</p>
          )}
        </div>
      </section>

      <section class="card" aria-labelledby="settings-app">
        <div class="card-head">
          <h2 id="settings-app">App</h2>
        </div>
        <div class="card-body">
          <label class="check">
            <input
              type="checkbox"
              id="launch-at-login"
              checked={settings.launchAtLogin}
              onChange={(e) => {
                const wanted = e.currentTarget.checked;
                e.currentTarget.checked = settings.launchAtLogin;
                save({ launchAtLogin: wanted });
              }}
            />
            <span>Open Tarnel DIDAD when you log in</span>
          </label>
          <div class="field">
            <label class="label" for="units">
              Weight units
            </label>
            <select
              id="units"
              class="select"
              value={settings.units}
              onChange={(e) => {
                const wanted = e.currentTarget.value as Settings["units"];
                e.currentTarget.value = settings.units;
                save({ units: wanted });
              }}
            >
              <option value="kg">Kilograms</option>
              <option value="lb">Pounds</option>
            </select>
            <p class="hint">Reports are always filed in kilograms.</p>
          </div>
        </div>
      </section>

      <section class="card" aria-labelledby="settings-radio">
        <div class="card-head">
          <h2 id="settings-radio">Radio</h2>
        </div>
        <div class="card-body">
          <label class="check">
            <input
              type="checkbox"
              id="radio"
              checked={settings.radio}
              onChange={(e) => {
                const wanted = e.currentTarget.checked;
                e.currentTarget.checked = settings.radio;
                save({ radio: wanted });
              }}
            />
            <span>Show Hyperion Radio in the top bar</span>
          </label>
          {settings.radio && (
            <div class="field">
              <label class="label" for="volume">
                Volume
              </label>
              <input
                id="volume"
                class="volume"
                type="range"
                min={0.05}
                max={1}
                step={0.05}
                value={volume}
                onInput={(e) => setRadioVolume(Number(e.currentTarget.value))}
              />
            </div>
          )}
          <p class="hint">
            Free, community-run radio from {radioSiteAddress}. It only plays when you press play.
          </p>
        </div>
      </section>

      <section class="card" aria-labelledby="settings-version">
        <div class="card-head">
          <h2 id="settings-version">Version</h2>
        </div>
        <div class="card-body stack">
          <div>
            <button
              type="button"
              class="linkish"
              aria-label={`Version ${boot.version}`}
              onClick={() => setClicks((n) => n + 1)}
            >
              Tarnel DIDAD {boot.version}
            </button>
          </div>
          <p class="update-line" role="status">
            {updateStatusText(update)}
          </p>
          <div class="row">
            <button
              type="button"
              class="btn btn-quiet"
              disabled={update.state === "checking" || update.state === "downloading"}
              onClick={checkUpdates}
            >
              Check for updates
            </button>
            {update.state === "ready" && (
              <button type="button" class="btn btn-primary" disabled={props.flightInProgress} onClick={applyUpdate}>
                Restart and update
              </button>
            )}
          </div>
          {update.state === "ready" && props.flightInProgress && (
            <p class="hint">The update installs after your flight is filed.</p>
          )}
        </div>
      </section>

      {clicks >= developerClicks && (
        <section class="card" aria-labelledby="settings-developer">
          <div class="card-head">
            <h2 id="settings-developer">Developer</h2>
          </div>
          <div class="card-body">
            <div class="field">
              <label class="label" for="server">
                Server address
              </label>
              <input
                id="server"
                class="input"
                type="url"
                spellcheck={false}
                placeholder={boot.baseUrl}
                value={server}
                onInput={(e) => setServer(e.currentTarget.value)}
              />
              <p class="hint">Use https, or http on localhost. Restart Tarnel DIDAD and sign in again after changing it.</p>
              <div>
                <button type="button" class="btn btn-quiet" onClick={saveServer}>
                  Save server address
                </button>
              </div>
            </div>
            <div class="field">
              <span class="label">Crew profiles</span>
              <div class="row">
                <button type="button" class="btn btn-outline" disabled={!windows} onClick={props.onOpenFinder}>
                  Variable finder
                </button>
                <span class="hint">Lists the loaded aircraft's variables as you flip its switches.</span>
              </div>
            </div>
          </div>
        </section>
      )}

      <section class="card" aria-labelledby="settings-account">
        <div class="card-head">
          <h2 id="settings-account">Account</h2>
        </div>
        <div class="card-body stack">
          <p>Signed in to {withoutScheme(boot.baseUrl)}.</p>
          <div class="row">
            <button type="button" class="btn btn-danger" disabled={props.flightInProgress} onClick={signOut}>
              Sign out
            </button>
            {props.flightInProgress && <span class="hint">Finish or cancel your flight before signing out.</span>}
          </div>
        </div>
      </section>
    </div>
  );
}
